// The page of `zirn serve` in headless Chromium (Playwright), against the
// built zirn on the simulated camera serving the demo card written to a
// folder (a RAW picture and a movie with their THM, a still with its sound
// memo, stills over several days, one of them just after midnight): one tile
// per item, each with its picture; groups by day with the day's start at
// 03:00 and their one-click selection; filters, sort and tile size kept over
// a reload; the names preview on a clash and the import's result line;
// the larger view's whole picture with previous and next; selection after a
// deletion; touch selection on a phone-sized screen; the camera pulled out
// and back; the server stopped. Screenshots at 1280x800 and 390x844 go to
// ZIRN_TEST_OUTPUT.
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
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (e) => { throw e; });
});

async function stopZirn() {
  if (!zirn || zirn.exitCode !== null) return zirn ? zirn.exitCode : 0;
  const ended = new Promise((r) => zirn.on('exit', r));
  zirn.kill('SIGTERM');
  return ended;
}

after(async () => {
  if (browser) await browser.close();
  await stopZirn();
  fs.rmSync(root, { recursive: true, force: true });
});

const tiles = () => page.locator('#grid .tile');
const tileNamed = (name, on = page) => on.locator(`#grid .tile[data-name="${name}"]`);
const shownNames = (on = page) => on.locator('#grid .tile').evaluateAll((ts) => ts.map((t) => t.dataset.name));
const selectedNames = (on = page) => on.locator('#grid .tile.selected').evaluateAll((ts) => ts.map((t) => t.dataset.name));
const settle = () => page.waitForFunction(() => !document.getElementById('import').disabled || document.querySelectorAll('#grid .tile.selected').length === 0);
async function setView(changes) {
  await page.evaluate((c) => {
    for (const [id, value] of Object.entries(c)) {
      const el = document.getElementById(id);
      if (el.type === 'checkbox') el.checked = value; else el.value = value;
    }
    document.getElementById('view').dispatchEvent(new Event('change'));
  }, changes);
}
async function setKinds(kinds) {
  await page.evaluate((k) => {
    for (const box of document.querySelectorAll('#kinds input')) box.checked = k.includes(box.value);
    document.getElementById('view').dispatchEvent(new Event('change'));
  }, kinds);
}
const boxOf = (locator) => locator.evaluate((e) => { const r = e.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; });
const overlaps = (a, b) => a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;

test('the page of zirn serve', async (t) => {
  const files = listed();
  // On the demo card every THM and WAV has its picture: the items are the other files.
  const items = files.filter((n) => !/\.(THM|WAV)$/.test(n));
  assert.ok(items.length >= 10 && files.length > items.length, 'the demo card has items with followers');

  await t.test('the first visit with the token opens the page with its first screen in it', async () => {
    await page.goto(address);
    assert.equal(new URL(page.url()).search, '');
    await page.locator('#camera').filter({ hasText: 'Camera: Canon' }).waitFor();
    const first = await page.evaluate(() => JSON.parse(document.getElementById('first-screen').textContent));
    assert.equal(first.csrf.length, 64);
    assert.equal(first.status.destination, out);
    // The server wrote every tile of this small card into the page with its
    // picture inside; the grid the script builds takes those pictures over
    // (it asks for none of them again).
    await page.locator('#grid .tile[tabindex="0"]').waitFor();
    const pictures = await page.evaluate(() => ({
      asked: performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/thumbnail/')).length,
      inline: [...document.querySelectorAll('#grid .tile img')].filter((i) => i.src.startsWith('data:image/jpeg;base64,')).length,
      tiles: document.querySelectorAll('#grid .tile').length,
    }));
    assert.equal(pictures.tiles, items.length);
    assert.equal(pictures.asked, 0);
    assert.ok(pictures.inline >= 10, pictures.inline + ' pictures came inside the page');
    // The style sheet inside the page is applied (the policy admits it by its hash).
    assert.equal(await page.locator('#grid .tiles').first().evaluate((e) => getComputedStyle(e).display), 'grid');
    await page.evaluate(() => { window.zirnTestMarker = 42; });
  });

  await t.test('every item is one tile with its picture, its followers marked on it', async () => {
    await setView({ group: 'none', sort: 'time' });
    await page.waitForFunction((n) => document.querySelectorAll('#grid .tile').length === n, items.length);
    assert.deepEqual((await shownNames()).sort(), [...items].sort());
    for (const name of ['CRW_0014.CRW', 'MVI_0010.AVI', 'IMG_0005.JPG', 'IMG_0002.JPG']) {
      await tileNamed(name).locator('img').waitFor();
      const width = await tileNamed(name).locator('img').evaluate((img) => img.naturalWidth);
      assert.ok(width > 0, name + ' shows a picture');
    }
    assert.match(await tileNamed('CRW_0014.CRW').locator('.kinds').textContent(), /RAW\+THM/);
    assert.match(await tileNamed('MVI_0010.AVI').locator('.kinds').textContent(), /movie/);
    assert.match(await tileNamed('IMG_0005.JPG').locator('.kinds').textContent(), /with sound/);
    // The picture turned by the camera (orientation 6) is turned upright on the page.
    assert.equal(await tileNamed('IMG_0002.JPG').locator('img').getAttribute('class'), 'o6');
    // Nothing was downloaded before: every item is new, and selected.
    assert.equal(await page.locator('#grid .tile.selected').count(), items.length);
  });

  await t.test('groups by day begin at 03:00 and a heading selects its day', async () => {
    await setView({ group: 'day', 'day-starts': '03:00' });
    const groupOf = (name) => tileNamed(name).evaluate((t) => t.closest('.group').getAttribute('aria-label'));
    // 00:00:05 on New Year's Day is still the night of the 31st.
    assert.equal(await groupOf('IMG_0013.JPG'), await groupOf('IMG_0012.JPG'));
    assert.notEqual(await groupOf('IMG_0002.JPG'), await groupOf('IMG_0003.JPG'));
    const heading = page.locator('.group:has(.tile[data-name="IMG_0012.JPG"]) .pick-group');
    assert.match(await heading.textContent(), /2002 · 2 items · \d+ kB$/);
    await heading.click();
    assert.deepEqual((await selectedNames()).sort(), ['IMG_0012.JPG', 'IMG_0013.JPG']);
    await setView({ 'day-starts': '00:00' });
    assert.notEqual(await groupOf('IMG_0013.JPG'), await groupOf('IMG_0012.JPG'));
    await page.locator('#select-latest').click();
    assert.deepEqual(await selectedNames(), ['CRW_0014.CRW']);
    // By shoots: the two pictures of 4 May, minutes apart, are one; a pause of days parts them.
    await setView({ group: 'gap', gap: '4' });
    assert.equal(await groupOf('IMG_0001.JPG'), await groupOf('IMG_0002.JPG'));
    assert.notEqual(await groupOf('IMG_0002.JPG'), await groupOf('IMG_0003.JPG'));
    await setView({ group: 'day', 'day-starts': '03:00' });
  });

  await t.test('filters hide, sorting orders, and a reload keeps both and the tile size', async () => {
    await setKinds(['raw', 'movie', 'sound']);
    // Photos off: the RAW picture, the movie, and the still that has a sound memo.
    assert.deepEqual((await shownNames()).sort(), ['CRW_0014.CRW', 'IMG_0005.JPG', 'MVI_0010.AVI']);
    await setView({ group: 'none', sort: 'name', size: '3' });
    assert.deepEqual(await shownNames(), ['CRW_0014.CRW', 'IMG_0005.JPG', 'MVI_0010.AVI']);
    const wide = (await boxOf(tiles().first())).r - (await boxOf(tiles().first())).l;
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#grid .tile').length === 3);
    assert.deepEqual(await shownNames(), ['CRW_0014.CRW', 'IMG_0005.JPG', 'MVI_0010.AVI']);
    assert.equal(await page.locator('#size').inputValue(), '3');
    assert.match(page.url(), /kinds=raw%2Cmovie%2Csound/);
    // The size also outlives the address: it is kept by the browser.
    await page.goto(new URL('/', page.url()).href);
    await page.waitForFunction((n) => document.querySelectorAll('#grid .tile').length === n, items.length);
    assert.equal(await page.locator('#size').inputValue(), '3');
    await setView({ size: '1', group: 'none', sort: 'time' });
    const narrow = (await boxOf(tiles().first())).r - (await boxOf(tiles().first())).l;
    assert.ok(narrow < wide, 'smaller tiles: ' + narrow + ' < ' + wide);
    await setView({ size: '2' });
  });

  await t.test('the names preview marks a clash before the import', async () => {
    // Another file already has the first picture's name in the destination.
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'IMG_0001.JPG'), 'not this picture');
    await tileNamed('IMG_0001.JPG').click();
    await tileNamed('IMG_0002.JPG').click({ modifiers: ['Control'] });
    await setView({ names: true });
    const clash = tileNamed('IMG_0001.JPG').locator('.path.clash');
    await clash.waitFor();
    assert.match(await clash.textContent(), /→ IMG_0001~\d+\.JPG \(name taken: renamed\)/);
    assert.equal(await tileNamed('IMG_0002.JPG').locator('.path').textContent(), '→ IMG_0002.JPG');
    assert.equal(await tileNamed('IMG_0002.JPG').locator('.path.clash').count(), 0);
    await setView({ names: false });
  });

  await t.test('the import takes whole items and its result says what it did', async () => {
    await tileNamed('IMG_0005.JPG').click({ modifiers: ['Control'] });
    await tileNamed('CRW_0014.CRW').click({ modifiers: ['Control'] });
    assert.match(await page.locator('#selection').textContent(), /^4 items selected/);
    await page.locator('#import').click();
    const result = page.locator('#messages p.done').filter({ hasText: 'placed in' });
    await result.waitFor();
    const text = await result.textContent();
    assert.match(text, /^6 files of 6 placed in /);
    assert.match(text, /1 renamed \(IMG_0001\.JPG as IMG_0001~\d+\.JPG\)/);
    const cardPaths = cardFiles();
    const renamed = /IMG_0001~\d+\.JPG/.exec(text)[0];
    assert.ok(fs.readFileSync(path.join(out, renamed)).equals(fs.readFileSync(cardPaths.get('IMG_0001.JPG'))));
    for (const name of ['IMG_0002.JPG', 'IMG_0005.JPG', 'IMG_0005.WAV', 'CRW_0014.CRW', 'CRW_0014.THM'])
      assert.ok(fs.readFileSync(path.join(out, name)).equals(fs.readFileSync(cardPaths.get(name))), name);
    // Imported: marked, and out of the selection.
    for (const name of ['IMG_0001.JPG', 'IMG_0002.JPG', 'IMG_0005.JPG', 'CRW_0014.CRW'])
      await tileNamed(name).and(page.locator('.imported:not(.selected)')).waitFor();
    assert.equal(await page.locator('#grid .tile.selected').count(), 0);
    // Dismissed, it goes.
    await result.locator('.dismiss').click();
    assert.equal(await page.locator('#messages p.done').filter({ hasText: 'placed in' }).count(), 0);
  });

  await t.test('hide imported hides what was imported', async () => {
    await setView({ 'hide-imported': true });
    const shown = await shownNames();
    assert.equal(shown.length, items.length - 4);
    for (const name of ['IMG_0001.JPG', 'IMG_0002.JPG', 'IMG_0005.JPG', 'CRW_0014.CRW']) assert.ok(!shown.includes(name), name);
    await setView({ 'hide-imported': false });
  });

  await t.test('the larger view shows the whole picture from the camera, with previous and next', async () => {
    await tileNamed('IMG_0003.JPG').click();
    await page.keyboard.press('Enter');
    await page.locator('#viewer-name').filter({ hasText: 'IMG_0003.JPG (the whole picture)' }).waitFor();
    const width = await page.locator('#viewer-image').evaluate((img) => img.naturalWidth);
    assert.ok(width > 160, 'the larger view is ' + width + ' pixels wide');
    const details = Object.fromEntries(await page.locator('#viewer-details div').evaluateAll((ds) =>
      ds.map((d) => [d.querySelector('dt').textContent, d.querySelector('dd').textContent])));
    assert.equal(details['Camera folder'], '100CANON');
    assert.match(details.Camera, /^Canon /);
    assert.match(details['Width × height'], /^\d+ × \d+$/);
    assert.equal(details.Kind, 'jpeg');
    // Kept in the state folder for a second look and the import.
    const cache = path.join(env.XDG_STATE_HOME, 'zirn', 'view-cache');
    assert.ok(fs.readdirSync(cache).some((f) => f.endsWith('-IMG_0003.JPG')));
    await page.keyboard.press('ArrowRight');
    await page.locator('#viewer-name').filter({ hasText: /^IMG_0004\.JPG/ }).waitFor();
    await page.keyboard.press('ArrowLeft');
    await page.locator('#viewer-name').filter({ hasText: /^IMG_0003\.JPG/ }).waitFor();
    await page.keyboard.press('Escape');
    // Imported now, it is taken from the copy the view fetched: the camera is not read twice.
    await tileNamed('IMG_0003.JPG').click();
    await page.locator('#import').click();
    await tileNamed('IMG_0003.JPG').and(page.locator('.imported')).waitFor();
    assert.ok(!fs.readdirSync(cache).some((f) => f.endsWith('-IMG_0003.JPG')), 'the kept copy went into the destination');
    assert.ok(fs.readFileSync(path.join(out, 'IMG_0003.JPG')).equals(fs.readFileSync(cardFiles().get('IMG_0003.JPG'))));
    // The still with a sound memo offers it to play.
    await tileNamed('IMG_0005.JPG').dblclick();
    await page.waitForFunction(() => { const a = document.getElementById('viewer-sound'); return !a.hidden && a.src.startsWith('blob:'); });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#viewer').isVisible(), false);
  });

  await t.test('after a deletion the selection is what the user chose, less what was deleted', async () => {
    await tileNamed('IMG_0006.JPG').click();
    await page.locator('#delete').click();
    assert.equal(await page.locator('#confirm-text').textContent(), 'Delete 1 item from the camera?');
    assert.equal(await page.locator('#confirm-detail').textContent(), 'It is not imported: it will be lost.');
    await page.locator('#confirm-delete').click();
    await page.waitForFunction((n) => document.querySelectorAll('#grid .tile').length === n, items.length - 1);
    assert.ok(!cardFiles().has('IMG_0006.JPG'));
    await page.locator('#messages p.warning').filter({ hasText: '1 picture deleted from the camera' }).waitFor();
    assert.equal(await page.locator('#grid .tile.selected').count(), 0, 'nothing is selected again');
    fs.mkdirSync(output, { recursive: true });
    await page.screenshot({ path: path.join(output, 'serve-1280x800.png') });
  });

  await t.test('pulling the camera out and plugging it in shows on the page without a reload', async () => {
    await tileNamed('IMG_0007.JPG').click();
    fs.unlinkSync(plug);
    await page.locator('#camera').filter({ hasText: 'not attached' }).waitFor({ timeout: 20000 });
    await page.locator('#messages p.warning').filter({ hasText: 'The camera was pulled out.' }).waitFor();
    assert.equal(await page.locator('body.no-camera').count(), 1);
    fs.writeFileSync(plug, 'in\n');
    await page.locator('#camera').filter({ hasText: 'Camera: Canon' }).waitFor({ timeout: 20000 });
    await page.waitForFunction((n) => document.querySelectorAll('#grid .tile').length === n, items.length - 1);
    assert.equal(await page.evaluate(() => window.zirnTestMarker), undefined, 'the marker went with the reload above');
    assert.deepEqual(await selectedNames(), ['IMG_0007.JPG'], 'the selection is kept');
  });

  await t.test('on a touch screen a tap on the tick adds, and a long press picks several', async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const touch = await phone.newPage();
    touch.on('pageerror', (e) => { throw e; });
    await touch.goto(address);
    await touch.waitForFunction((n) => document.querySelectorAll('#grid .tile').length === n, items.length - 1);
    assert.match(await touch.locator('#help').textContent(), /tap its tick to add or remove it; a long press starts picking several/);
    await touch.locator('#select-none').tap();
    await tileNamed('IMG_0003.JPG', touch).locator('.name').tap();
    assert.deepEqual(await selectedNames(touch), ['IMG_0003.JPG']);
    await tileNamed('IMG_0004.JPG', touch).locator('.tick').tap();
    assert.deepEqual((await selectedNames(touch)).sort(), ['IMG_0003.JPG', 'IMG_0004.JPG']);
    await touch.locator('#select-none').tap();
    // A long press: the pointer held down on a tile.
    const held = tileNamed('IMG_0008.JPG', touch);
    const box = await held.boundingBox();
    await held.dispatchEvent('pointerdown', { pointerType: 'touch', clientX: box.x + 20, clientY: box.y + 20, isPrimary: true });
    await touch.waitForFunction(() => document.querySelector('#grid .tile[data-name="IMG_0008.JPG"]').classList.contains('selected'));
    await held.dispatchEvent('pointerup', { pointerType: 'touch', clientX: box.x + 20, clientY: box.y + 20, isPrimary: true });
    await held.dispatchEvent('click');
    assert.deepEqual(await selectedNames(touch), ['IMG_0008.JPG'], 'the click that ends a long press does not undo it');
    // Now each tap adds or removes.
    await tileNamed('IMG_0009.JPG', touch).locator('.name').tap();
    assert.deepEqual((await selectedNames(touch)).sort(), ['IMG_0008.JPG', 'IMG_0009.JPG']);
    // Tick and badges stay off the picture (here on a portrait one, and an imported one).
    for (const name of ['IMG_0004.JPG', 'IMG_0002.JPG']) {
      const frame = await boxOf(tileNamed(name, touch).locator('.frame'));
      for (const part of ['.tick', '.badge', '.kinds']) {
        const b = await boxOf(tileNamed(name, touch).locator(part));
        assert.ok(!overlaps(frame, b), name + ' ' + part + ' is off the picture');
      }
    }
    await tileNamed('IMG_0002.JPG', touch).locator('img').waitFor();
    await touch.screenshot({ path: path.join(output, 'serve-390x844.png') });
    await phone.close();
  });

  await t.test('a stopped server is said, and every action is disabled', async () => {
    await tileNamed('IMG_0007.JPG').click();
    assert.equal(await page.locator('#import').isDisabled(), false);
    assert.equal(await stopZirn(), 0, 'zirn serve stops cleanly on SIGTERM: ' + zirnErr);
    await page.locator('#camera').filter({ hasText: 'zirn serve has stopped' }).waitFor({ timeout: 30000 });
    await page.locator('#messages p.error').filter({ hasText: 'The server does not answer' }).waitFor();
    for (const id of ['import', 'delete', 'select-all', 'select-none', 'select-new', 'select-latest'])
      assert.equal(await page.locator('#' + id).isDisabled(), true, id);
    assert.equal(await page.locator('#cancel').isVisible(), false);
  });
});
