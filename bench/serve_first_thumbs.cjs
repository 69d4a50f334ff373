// The time from starting `zirn --simulate=CARD serve` until headless Chromium
// shows the first 24 thumbnails of the page (the browser is started before
// the clock). Prints one number: seconds. Run by bench/serve_vs_thumbs.sh.
// The end is taken in the page: the first frame in which the first 24 tiles'
// pictures are loaded (each complete, its size known: the frame then paints
// them; their pixels are decoded as it does), read from the wall clock that the start was read
// from (a poll from here would add its own delay).
// ZIRN_BENCH_DEBUG=1 also shows the steps of the page's loading and when its
// script (and a style sheet of its own, if any) was asked for and in;
// ZIRN_BENCH_TRACE=FILE also writes Chromium's trace of the run to FILE
// (chrome://tracing or Perfetto read it: the renderer's main thread between
// the document and the end).
//   node serve_first_thumbs.cjs ZIRN CARD
'use strict';
const { spawn } = require('node:child_process');
const { chromium } = require(process.env.PLAYWRIGHT_CORE || 'playwright-core');

// Starts Chromium's trace of the page (timeline, loading, frames, with the
// stacks of forced layouts); the function returned ends it and writes it out.
async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const complete = new Promise((resolve) => cdp.on('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: [
    'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
    'disabled-by-default-devtools.timeline.stack', 'blink', 'loading', 'fonts'] } });
  return async (file) => {
    await cdp.send('Tracing.end');
    await complete;
    require('node:fs').writeFileSync(file, JSON.stringify({ traceEvents: events }));
  };
}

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
    // From then on, looked at in each frame until all are loaded:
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
  const trace = process.env.ZIRN_BENCH_TRACE ? await startTrace(page) : null;
  await page.goto(address);
  let timer;
  const shownWall = await Promise.race([shownSeen, new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('the first 24 thumbnails did not show in 120 s')), 120000);
  })]);
  clearTimeout(timer);
  if (process.env.ZIRN_BENCH_DEBUG) {
    // One line per run, in ms: when the navigation began after the spawn,
    // and from then the document's redirect, first and last byte, when it
    // was parsed, its first paints, when its script was asked for and in,
    // and the end.
    const nav = await page.evaluate(() => {
      const n = performance.getEntriesByType('navigation')[0];
      return { origin: performance.timeOrigin, redirect: n.redirectEnd, first: n.responseStart, last: n.responseEnd,
        interactive: n.domInteractive, paints: performance.getEntriesByType('paint').map((e) => e.name + ' ' + e.startTime.toFixed(0)),
      assets: performance.getEntriesByType('resource').filter((e) => /\/app\.(css|js)$/.test(e.name))
        .map((e) => `${e.name.replace(/^.*\//, '')} ${e.requestStart.toFixed(0)}-${e.responseEnd.toFixed(0)}`) };
    });
    console.error(`navigation ${(nav.origin - startWall).toFixed(0)} after the spawn; redirect ${nav.redirect.toFixed(0)},`,
      `document ${nav.first.toFixed(0)}-${nav.last.toFixed(0)}, parsed ${nav.interactive.toFixed(0)}, ${nav.paints.join(', ')},`,
      `${nav.assets.join(', ')}, shown ${(shownWall - nav.origin).toFixed(0)}`);
  }
  if (trace) await trace(process.env.ZIRN_BENCH_TRACE);
  const seconds = (shownWall - startWall) / 1000;
  await browser.close();
  const ended = new Promise((r) => zirn.on('exit', r));
  zirn.kill('SIGTERM');
  await ended;
  console.log(seconds.toFixed(3));
}

main().catch((e) => { console.error(e); process.exit(1); });
