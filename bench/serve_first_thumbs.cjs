// The time from starting `zirn --simulate=CARD serve` until headless Chromium
// shows the first 24 thumbnails of the page (the browser is started before
// the clock). Prints one number: seconds. Run by bench/serve_vs_thumbs.sh.
// The end is taken in the page: the first frame after the 24th thumbnail is
// in its tile and decoded, read from the wall clock that the start was read
// from (a poll from here would add its own delay).
// ZIRN_BENCH_DEBUG=1 also shows when the address, the page and the first
// thumbnail came, and the page's first requests (start-end, ms).
//   node serve_first_thumbs.cjs ZIRN CARD
'use strict';
const { spawn } = require('node:child_process');
const { chromium } = require(process.env.PLAYWRIGHT_CORE || 'playwright-core');

async function main() {
  const [zirnBin, card] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH, headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  // Eight columns of three rows and more: the first 24 tiles are in view.
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.addInitScript(() => {
    // The pictures of the first 24 tiles, once each tile has one.
    const pictures = () => {
      const tiles = [...document.querySelectorAll('#grid .tile')].slice(0, 24);
      const images = tiles.map((t) => t.querySelector('img'));
      return tiles.length === 24 && images.every(Boolean) ? images : null;
    };
    // From then on, looked at in each frame until all are loaded and decoded:
    // the end is that frame. Only their state is read until then (a
    // picture's size would force the page's layout at every look).
    let looking = false;
    const look = () => {
      const images = pictures();
      if (!images) { looking = false; return; }  // the grid was built anew: the observer looks again
      if (images.every((i) => i.complete) && images.every((i) => i.naturalWidth > 0)) {
        window.zirnShown = performance.timeOrigin + performance.now();
        console.debug('zirn-shown ' + window.zirnShown);
        return;
      }
      requestAnimationFrame(look);
    };
    const check = () => {
      if (window.zirnShown !== undefined || looking || !pictures()) return;
      looking = true;
      requestAnimationFrame(look);
    };
    new MutationObserver(check).observe(document, { childList: true, subtree: true });
    document.addEventListener('load', check, true);
  });
  // The end comes as a console message: polling the page from here would put
  // work of its own on the page's thread while it builds the first screen.
  const shownSeen = new Promise((resolve) => page.on('console', (m) => {
    const t = /^zirn-shown (\d+(\.\d+)?)$/.exec(m.text());
    if (t) resolve(Number(t[1]));
  }));
  const startWall = performance.timeOrigin + performance.now();
  const start = process.hrtime.bigint();
  const zirn = spawn(zirnBin, ['--quiet', '--simulate=' + card, 'serve', '--no-open', '-o', process.env.ZIRN_BENCH_OUT],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    zirn.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
      if (m) resolve(m[0]);
    });
    zirn.on('exit', (code) => reject(new Error('zirn ended: ' + code)));
  });
  const tAddr = process.hrtime.bigint();
  await page.goto(address);
  const tPage = process.hrtime.bigint();
  if (process.env.ZIRN_BENCH_DEBUG) {
    await page.locator("#grid .tile img").first().waitFor({ timeout: 60000 });
    const tFirst = process.hrtime.bigint();
    console.error("address", Number(tAddr - start) / 1e9, "page", Number(tPage - start) / 1e9, "first", Number(tFirst - start) / 1e9);
  }
  let timer;
  const shownWall = await Promise.race([shownSeen, new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('the first 24 thumbnails did not show in 120 s')), 120000);
  })]);
  clearTimeout(timer);
  if (process.env.ZIRN_BENCH_DEBUG) {
    const entries = await page.evaluate(() => performance.getEntriesByType('resource').slice(0, 40).map((e) => e.name.replace(/^.*\/\/[^/]*/, '') + ' ' + e.startTime.toFixed(0) + '-' + e.responseEnd.toFixed(0)));
    console.error(entries.join('\n'));
    const nav = await page.evaluate(() => {
      const n = performance.getEntriesByType('navigation')[0];
      const marks = performance.getEntriesByType('mark').map((m) => m.name + ' ' + m.startTime.toFixed(1));
      return { origin: performance.timeOrigin, doc: n.requestStart.toFixed(1) + '-' + n.responseStart.toFixed(1) + '-' + n.responseEnd.toFixed(1),
        interactive: n.domInteractive.toFixed(1), loaded: n.domContentLoadedEventEnd.toFixed(1), marks: marks.slice(0, 12).concat(marks.slice(-3)),
        zb: window.zb, zc: window.zc, shown: (window.zirnShown - performance.timeOrigin).toFixed(1) };
    });
    console.error('navigation began', (nav.origin - startWall).toFixed(1), 'ms after spawn; document', nav.doc,
      'interactive', nav.interactive, 'DOMContentLoaded', nav.loaded, 'shown', nav.shown, nav.zb, nav.zc);
    console.error(nav.marks.join('\n'));
  }
  const seconds = (shownWall - startWall) / 1000;
  if (process.env.ZIRN_BENCH_DEBUG) console.error('seen here after', Number(process.hrtime.bigint() - start) / 1e9);
  await browser.close();
  const ended = new Promise((r) => zirn.on('exit', r));
  zirn.kill('SIGTERM');
  await ended;
  console.log(seconds.toFixed(3));
}

main().catch((e) => { console.error(e); process.exit(1); });
