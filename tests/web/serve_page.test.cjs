// The page of `zirn serve` in headless Chromium (Playwright), against the
// built zirn on the simulated camera serving the demo card written to a
// folder: the grid shows every file; three are selected by click and
// shift-click and imported (the files are on disk byte for byte, the tiles say
// "imported"); one is deleted behind the confirmation (and not before it); the
// camera is pulled out and plugged back in, and the page says so both times
// without a reload. A screenshot of the grid goes to ZIRN_TEST_OUTPUT.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const zirnBin = process.env.ZIRN_BIN;
const output = process.env.ZIRN_TEST_OUTPUT;
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zirn-serve-page-'));
const card = path.join(root, 'card');
const out = path.join(root, 'out');
const plug = path.join(root, 'plugged');
const env = {
  ...process.env,
  HOME: path.join(root, 'home'),
  XDG_STATE_HOME: path.join(root, 'state'),
  XDG_CONFIG_HOME: path.join(root, 'config'),
  ZIRN_SIM_DELETE: '1',
  ZIRN_SIM_PLUG: plug,
};
let zirn, browser, page, address, zirnErr = '';

function cardFiles() {
  const files = new Map();
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p); else files.set(e.name, p);
    }
  };
  walk(card);
  return files;
}

// What the command line lists of the card: the page must show the same.
function listed() {
  const json = execFileSync(zirnBin, ['--simulate=' + card, '--json', 'list'],
    { env: { ...env, ZIRN_SIM_PLUG: '' } });
  return JSON.parse(json).pictures.map((p) => p.name);
}

before(async () => {
  execFileSync(process.env.ZIRN_WRITE_DEMO_CARD, [card]);
  fs.writeFileSync(plug, 'in\n');
  zirn = spawn(zirnBin, ['--simulate=' + card, 'serve', '--no-open', '--port', '0', '-o', out],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  zirn.stderr.on('data', (d) => { zirnErr += d; });
  address = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('no address printed: ' + zirnErr)), 30000);
    zirn.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    zirn.on('exit', (code) => reject(new Error('zirn ended with ' + code + ': ' + zirnErr)));
  });
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH,
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  page.on('pageerror', (e) => { throw e; });
});

after(async () => {
  if (browser) await browser.close();
  if (zirn && zirn.exitCode === null) {
    const ended = new Promise((r) => zirn.on('exit', r));
    zirn.kill('SIGTERM');
    const code = await ended;
    assert.equal(code, 0, 'zirn serve stops cleanly on SIGTERM: ' + zirnErr);
  }
  fs.rmSync(root, { recursive: true, force: true });
});

const tiles = () => page.locator('#grid .tile');
const tileNamed = (name) => page.locator(`#grid .tile[data-name="${name}"]`);

test('the page of zirn serve', async (t) => {
  const names = listed();
  assert.ok(names.length >= 4, 'the demo card has files to pick from');

  await t.test('the first visit with the token opens the page, and the address loses it', async () => {
    await page.goto(address);
    assert.equal(new URL(page.url()).search, '');
    await page.locator('#camera').filter({ hasText: 'Camera: Canon' }).waitFor();
    // A marker that a reload would lose.
    await page.evaluate(() => { window.zirnTestMarker = 42; });
  });

  await t.test('the grid shows every file of the card, with thumbnails', async () => {
    await page.waitForFunction((n) => document.querySelectorAll('#grid .tile').length === n, names.length);
    assert.deepEqual(await tiles().evaluateAll((ts) => ts.map((t) => t.dataset.name)), names);
    // Nothing was downloaded before: every file is new, and selected.
    assert.equal(await page.locator('#grid .tile.selected').count(), names.length);
    assert.equal(await page.locator('#grid .tile.known, #grid .tile.imported').count(), 0);
    await page.locator('#grid .tile img').first().waitFor();
    const shown = await page.locator('#grid .tile img').first().evaluate((img) => img.naturalWidth);
    assert.ok(shown > 0);
  });

  let chosen;
  await t.test('click and shift-click select three', async () => {
    await tiles().nth(0).click();
    await tiles().nth(2).click({ modifiers: ['Shift'] });
    chosen = names.slice(0, 3);
    assert.deepEqual(await page.locator('#grid .tile.selected').evaluateAll((ts) => ts.map((t) => t.dataset.name)), chosen);
    assert.match(await page.locator('#selection').textContent(), /^3 files selected/);
  });

  await t.test('import puts them on disk byte for byte and the tiles turn "imported"', async () => {
    await page.locator('#import').click();
    for (const name of chosen) await tileNamed(name).and(page.locator('.imported')).waitFor();
    const files = cardFiles();
    for (const name of chosen) {
      assert.ok(fs.readFileSync(path.join(out, name)).equals(fs.readFileSync(files.get(name))), name);
      assert.equal(await tileNamed(name).locator('.badge').textContent(), 'imported');
    }
    assert.deepEqual(fs.readdirSync(out).sort(), [...chosen].sort());
    await page.locator('#messages').filter({ hasText: '3 pictures of 3 imported' }).waitFor();
  });

  await t.test('the keyboard moves, ticks and opens the larger view of the imported file', async () => {
    await tiles().nth(0).click();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press(' ');
    assert.deepEqual(await page.locator('#grid .tile.selected').evaluateAll((ts) => ts.map((t) => t.dataset.name)), names.slice(0, 2));
    await page.keyboard.press('Shift+ArrowRight');
    assert.equal(await page.locator('#grid .tile.selected').count(), 2, 'shift-arrow selects from the anchor');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    const viewer = page.locator('#viewer-image');
    await page.waitForFunction(() => document.getElementById('viewer-image').naturalWidth > 0);
    // The imported file itself: larger than its 160-pixel thumbnail.
    const width = await viewer.evaluate((img) => img.naturalWidth);
    assert.ok(width > 160, 'the larger view is ' + width + ' pixels wide');
    assert.match(await page.locator('#viewer-name').textContent(), /the imported file/);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#viewer').isVisible(), false);
  });

  await t.test('a deletion waits for the confirmation, which says what was imported', async () => {
    const victim = chosen[0];
    await tileNamed(victim).click();
    await page.locator('#delete').click();
    const dialog = page.locator('#confirm');
    await dialog.waitFor();
    assert.equal(await page.locator('#confirm-text').textContent(), 'Delete 1 file from the camera?');
    assert.equal(await page.locator('#confirm-detail').textContent(), 'It is imported.');
    // Kept: nothing happens.
    await page.locator('#confirm-keep').click();
    assert.ok(cardFiles().has(victim));
    assert.equal(await tiles().count(), names.length);
    // Confirmed: it goes from the card and from the grid.
    await page.locator('#delete').click();
    await page.locator('#confirm-delete').click();
    await page.waitForFunction((n) => document.querySelectorAll('#grid .tile').length === n, names.length - 1);
    assert.equal(await tileNamed(victim).count(), 0);
    assert.ok(!cardFiles().has(victim));
    await page.locator('#messages').filter({ hasText: '1 picture deleted from the camera' }).waitFor();
    // The card read anew: what was imported is marked and not selected; the rest is.
    const left = chosen.slice(1);
    assert.deepEqual(await page.locator('#grid .tile.imported').evaluateAll((ts) => ts.map((t) => t.dataset.name)), left);
    assert.equal(await page.locator('#grid .tile.imported.selected').count(), 0);
    assert.equal(await page.locator('#grid .tile.selected').count(), names.length - 1 - left.length);
    // Every picture's thumbnail comes, one after the other (all are in view).
    const stills = names.filter((n) => n !== victim && /\.JPG$/i.test(n)).length;
    await page.waitForFunction((n) => document.querySelectorAll('#grid .tile img').length === n, stills);
    assert.equal(await page.locator('#progress').isVisible(), false, 'the progress bars went with the import');
    fs.mkdirSync(output, { recursive: true });
    await page.screenshot({ path: path.join(output, 'serve-grid.png'), fullPage: true });
  });

  await t.test('pulling the camera out and plugging it in shows on the page without a reload', async () => {
    fs.unlinkSync(plug);
    await page.locator('#camera').filter({ hasText: 'not attached' }).waitFor({ timeout: 20000 });
    await page.locator('#messages').filter({ hasText: 'The camera was pulled out.' }).waitFor();
    assert.equal(await page.locator('body.no-camera').count(), 1);
    fs.writeFileSync(plug, 'in\n');
    await page.locator('#camera').filter({ hasText: 'Camera: Canon' }).waitFor({ timeout: 20000 });
    await page.waitForFunction((n) => document.querySelectorAll('#grid .tile').length === n, names.length - 1);
    assert.equal(await page.evaluate(() => window.zirnTestMarker), 42, 'the page was not reloaded');
  });
});
