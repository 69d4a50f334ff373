// The page of `zirn serve`: the camera's items (a picture with its THM and
// sound memo) as a grid grouped by day or shoot, to pick from, import and
// delete. It talks to the server only through /api/* on its own origin; every
// change is a POST with the CSRF token. Text from the camera goes into the
// page as text, never as markup. The first state and listing come inside the
// page (a JSON data block), and the server writes the first screen's tiles
// into the grid with their thumbnails inside; the grid built here takes
// those pictures over.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  csrf: '', version: 0, generation: -1, revision: -1,
  pictures: [], byIndex: new Map(), items: [], order: [], tiles: new Map(),
  selected: new Set(), anchor: -1, focus: 0,
  attached: false, busy: false, wasBusy: false, seenMessage: 0, failing: false, stopped: false,
  importing: null, multi: false, names: new Map(), model: '',
};
const view = { group: 'day', dayStarts: 3, gap: 4, kinds: new Set(['photo', 'raw', 'movie', 'sound']), hide: false, sort: 'time', size: 2, names: false };
const touch = window.matchMedia('(pointer: coarse)').matches;

function bytes(n) {
  if (n >= 1e9) return (n / 1e9).toFixed(1) + ' GB';
  if (n >= 1e6) return (n / 1e6).toFixed(1) + ' MB';
  if (n >= 1e3) return Math.round(n / 1e3) + ' kB';
  return n + ' B';
}
function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }
function duration(s) {
  if (!isFinite(s) || s < 0) return '…';
  if (s < 60) return Math.ceil(s) + ' s';
  return Math.floor(s / 60) + ' min ' + String(Math.ceil(s % 60)).padStart(2, '0') + ' s';
}

async function api(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST', body: JSON.stringify(body),
    headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': state.csrf },
  };
  init.credentials = 'same-origin';
  const res = await fetch(path, init);
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (!res.ok) throw new Error((data && data.error) || ('the server answered ' + res.status));
  return data;
}

// Messages: the newest first, each dismissable; a success reads green, news
// plain, what was not done amber and what failed red.
function say(text, level) {
  const p = document.createElement('p');
  p.className = level || 'info';
  const span = document.createElement('span');
  span.textContent = text;
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'dismiss';
  close.setAttribute('aria-label', 'Dismiss');
  close.textContent = '×';
  close.addEventListener('click', () => p.remove());
  p.append(span, close);
  const box = $('messages');
  box.prepend(p);
  while (box.children.length > 6) box.lastChild.remove();
}

// Items: a main file and what goes with it (part_of / companions).
function kindOf(p) {
  return { jpeg: 'photo', raw: 'raw', movie: 'movie', sound: 'sound' }[p.kind] || 'other';
}
function buildItems() {
  state.byIndex = new Map(state.pictures.map((p) => [p.index, p]));
  state.items = state.pictures.filter((p) => !p.part_of).map((p) => {
    const companions = (p.companions || []).map((i) => state.byIndex.get(i)).filter(Boolean);
    const size = companions.reduce((s, c) => s + c.size, p.size);
    const memo = companions.find((c) => c.kind === 'sound');
    const thm = companions.find((c) => c.kind === 'sidecar');
    return { p, companions, size, memo, thm, time: timeOf(p), kind: kindOf(p) };
  });
}
function filesOf(indexes) {
  const files = new Set();
  for (const i of indexes) {
    const p = state.byIndex.get(i);
    if (!p) continue;
    files.add(i);
    for (const c of p.companions || []) files.add(c);
  }
  return [...files].sort((a, b) => a - b);
}
function itemOf(index) { return state.items.find((it) => it.p.index === index); }
const key = (p) => p.folder + '\\' + p.name + '|' + p.size + '|' + p.date;

// "2002-05-04T09:12:30" as milliseconds, the camera's clock read as UTC (it has no zone).
function timeOf(p) {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)/.exec(p.date || '');
  return m ? Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : 0;
}
// One formatter for every heading: making one costs about a millisecond.
let dayFormat = null;
function dayText(ms) {
  if (!dayFormat) dayFormat = new Intl.DateTimeFormat(undefined, { timeZone: 'UTC', weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
  return dayFormat.format(new Date(ms));
}
function clockText(ms) { return new Date(ms).toISOString().slice(11, 16); }

// Shoots: by day, the day beginning at view.dayStarts (a photo at 01:30
// belongs to the evening before), or by pauses longer than view.gap hours.
function groupsOf(items) {
  const byTime = [...items].sort((a, b) => a.time - b.time || a.p.index - b.p.index);
  const groups = [];
  if (view.group === 'none') return [{ items: byTime }];
  for (const it of byTime) {
    const last = groups[groups.length - 1];
    if (view.group === 'day') {
      const day = Math.floor((it.time - view.dayStarts * 3600e3) / 86400e3);
      if (last && last.day === day) last.items.push(it);
      else groups.push({ day, items: [it] });
    } else if (last && it.time - last.end <= view.gap * 3600e3) {
      last.items.push(it);
      last.end = it.time;
    } else {
      groups.push({ start: it.time, end: it.time, items: [it] });
    }
  }
  return groups;
}
// A group's heading (made only for what is shown: dates in words cost time).
function titleOf(g) {
  if (g.day !== undefined) return dayText(g.day * 86400e3);
  if (g.start !== undefined) return dayText(g.start) + ' ' + clockText(g.start) + '–' + clockText(g.end);
  return '';
}

function visible(it) {
  if (view.hide && (it.p.imported || it.p.known)) return false;
  if (it.kind === 'other') return true;
  if (view.kinds.has(it.kind)) return true;
  return !!it.memo && view.kinds.has('sound');
}

function sorted(items) {
  if (view.sort === 'name') return [...items].sort((a, b) => a.p.name.localeCompare(b.p.name) || a.p.index - b.p.index);
  return [...items].sort((a, b) => a.time - b.time || a.p.index - b.p.index);
}

// Thumbnails: asked for as their tiles come near the view, the nearest first.
// The server fetches them from the camera one at a time and ahead of the
// page while the camera is idle; each comes as the camera's JPEG with the
// orientation to turn it by.
const kThumbsInFlight = 64;
const thumbs = { wanted: new Set(), inFlight: 0, retry: new Set(), got: new Map(), asked: new Map() };
const observer = new IntersectionObserver((entries) => {
  for (const e of entries) {
    const i = Number(e.target.dataset.index);
    if (e.isIntersecting) thumbs.wanted.add(i); else thumbs.wanted.delete(i);
  }
  pumpThumbs();
}, { rootMargin: '200px' });

// A thumbnail as a data: address, made in the page: a blob: address costs a
// synchronous round trip to the browser's blob registry for each (a
// millisecond or more, on the page's thread, while the first screen loads).
function dataUrl(type, bytes) {
  if (bytes.toBase64) return 'data:' + type + ';base64,' + bytes.toBase64();
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  return 'data:' + type + ';base64,' + btoa(text);
}

function askThumb(i, generation) {
  if (thumbs.generation !== generation) {
    thumbs.asked.clear();
    thumbs.generation = generation;
  }
  if (thumbs.asked.has(i)) return thumbs.asked.get(i);
  const asked = fetch('/api/thumbnail/' + i + '?g=' + generation, { credentials: 'same-origin' })
    .then(async (res) => {
      if (!res.ok) throw Object.assign(new Error('no thumbnail'), { status: res.status });
      const type = res.headers.get('Content-Type') || 'image/jpeg';
      return { url: dataUrl(type, new Uint8Array(await res.arrayBuffer())), orientation: Number(res.headers.get('X-Orientation')) || 1 };
    });
  thumbs.asked.set(i, asked);
  asked.catch(() => thumbs.asked.delete(i));
  return asked;
}

function pumpThumbs() {
  while (thumbs.inFlight < kThumbsInFlight && thumbs.wanted.size > 0 && state.attached && !state.busy) {
    const i = Math.min(...thumbs.wanted);
    thumbs.wanted.delete(i);
    const tile = state.tiles.get(i);
    const p = state.byIndex.get(i);
    if (!tile || !p || tile.dataset.loaded || tile.dataset.loading || !p.thumbnail) continue;
    tile.dataset.loading = 'yes';
    ++thumbs.inFlight;
    loadThumb(i, tile, p, state.generation).finally(() => {
      delete tile.dataset.loading;
      --thumbs.inFlight;
      pumpThumbs();
    });
  }
}

async function loadThumb(i, tile, p, generation) {
  try {
    const got = await askThumb(i, generation);
    const img = new Image();
    img.alt = p.name;
    img.src = got.url;
    img.className = 'o' + got.orientation;
    // Put in at once: the browser decodes it for the next frame (waiting for
    // decode() here costs a turn of the page's thread for each).
    if (generation !== state.generation) return;
    img.onerror = () => {
      tile.dataset.loaded = 'none';
      const none = document.createElement('span');
      none.textContent = 'no preview';
      tile.querySelector('.frame').replaceChildren(none);
    };
    thumbs.got.set(i, got);
    tile.querySelector('.frame').replaceChildren(img);
    tile.dataset.loaded = 'yes';
    performance.mark('zirn-thumb');
  } catch (e) {
    // Busy (an import) or gone for a moment: asked again later; else none.
    if (state.busy || !state.attached || e.status === 503) thumbs.retry.add(i);
    else if (generation === state.generation) {
      tile.dataset.loaded = 'none';
      tile.querySelector('.frame span').textContent = 'no preview';
    }
  }
}

function retryThumbs() {
  for (const i of thumbs.retry) thumbs.wanted.add(i);
  thumbs.retry.clear();
  pumpThumbs();
}

function line(cls, text) {
  const div = document.createElement('div');
  div.className = cls;
  div.textContent = text;
  return div;
}

function makeTile(it) {
  const p = it.p;
  const tile = document.createElement('figure');
  tile.className = 'tile';
  tile.dataset.index = p.index;
  tile.dataset.name = p.name;
  tile.setAttribute('role', 'option');
  tile.tabIndex = -1;
  const frame = document.createElement('div');
  frame.className = 'frame';
  const label = document.createElement('span');
  label.textContent = p.thumbnail ? '…' : p.kind;
  frame.append(label);
  const fig = document.createElement('figcaption');
  const top = document.createElement('div');
  top.className = 'top';
  const tick = document.createElement('span');
  tick.className = 'tick';
  tick.setAttribute('aria-hidden', 'true');
  const name = line('name', p.name);
  const badge = document.createElement('span');
  badge.className = 'badge';
  top.append(tick, name, badge);
  const marks = [];
  if (it.thm && p.kind === 'raw') marks.push('RAW+THM');
  else if (p.kind === 'raw') marks.push('RAW');
  if (p.kind === 'movie') marks.push('movie');
  if (it.memo) marks.push('with sound');
  const kinds = line('kinds', marks.join(' · '));
  fig.append(top, line('meta', p.date.replace('T', ' ')),
    line('meta', bytes(it.size) + (p.width ? ' · ' + p.width + '×' + p.height : '')), kinds,
    line('path', ''), line('note', ''));
  tile.append(frame, fig);
  return tile;
}

function tileInfo(tile, p) {
  const shown = p.imported ? 'imported' : (p.known ? 'downloaded before' : '');
  tile.querySelector('.badge').textContent = shown;
}

// The grid: each group's heading (date, count, size; a click selects the
// group), then its tiles. The tiles are made once per listing and moved.
function buildGrid() {
  observer.disconnect();
  thumbs.wanted.clear();
  thumbs.retry.clear();
  thumbs.got.clear();
  buildItems();
  state.tiles = new Map(state.items.map((it) => [it.p.index, makeTile(it)]));
  adoptServed();
  layout(true);
}

// The pictures of the tiles the server wrote into the page (of the listing
// the page came with), moved into the tiles made here: decoded once.
const served = { generation: -1, images: new Map() };
function adoptServed() {
  if (served.generation !== state.generation) return;
  for (const [i, img] of served.images) {
    const tile = state.tiles.get(i);
    if (!tile) continue;
    const orientation = Number(img.className.slice(1)) || 1;
    thumbs.got.set(i, { url: img.src, orientation });
    tile.querySelector('.frame').replaceChildren(img);
    tile.dataset.loaded = 'yes';
  }
  served.images.clear();
}
// then() in a task after the frame that shows the served pictures (once
// each has loaded or failed, or after a quarter of a second at most).
function afterServedShown(then) {
  const pending = [...served.images.values()].filter((img) => !img.complete);
  let left = pending.length, done = false;
  const go = () => {
    if (done) return;
    done = true;
    requestAnimationFrame(() => setTimeout(then, 0));
  };
  if (left === 0) return go();
  const one = () => { if (--left === 0) go(); };
  for (const img of pending) {
    img.addEventListener('load', one, { once: true });
    img.addEventListener('error', one, { once: true });
  }
  setTimeout(go, 250);
}
function takeServed(generation) {
  served.generation = generation;
  for (const img of $('grid').querySelectorAll('.tile .frame img')) {
    const i = Number(img.closest('.tile').dataset.index);
    if (i > 0) served.images.set(i, img);
  }
}

// The grid's items in the order shown: [[group, items sorted], ...].
function arranged() {
  return groupsOf(state.items.filter(visible)).map((g) => [g, sorted(g.items)]);
}
function firstScreen() {
  const across = Math.max(1, Math.floor((window.innerWidth - 32) / tileWidth()));
  const down = Math.ceil(window.innerHeight / (tileWidth() + 40));
  return arranged().flatMap(([, items]) => items).slice(0, across * down).map((it) => it.p);
}

function layout(fresh) {
  const grid = $('grid');
  const arrangement = arranged();
  const shown = arrangement.flatMap(([, items]) => items);
  state.order = [];
  state.groups = arrangement.map(([g]) => g);
  const parts = [];
  for (const [g, items] of arrangement) {
    const section = document.createElement('section');
    section.className = 'group';
    section.setAttribute('role', 'group');
    const title = titleOf(g);
    if (title) {
      const h = document.createElement('h2');
      const pick = document.createElement('button');
      pick.type = 'button';
      pick.className = 'pick-group';
      const size = items.reduce((s, it) => s + it.size, 0);
      pick.textContent = title + ' · ' + plural(items.length, 'item') + ' · ' + bytes(size);
      pick.title = 'Select this group';
      pick.dataset.items = items.map((it) => it.p.index).join(',');
      h.append(pick);
      section.append(h);
      section.setAttribute('aria-label', title);
    }
    const box = document.createElement('div');
    box.className = 'tiles';
    for (const it of items) {
      box.append(state.tiles.get(it.p.index));
      state.order.push(it.p.index);
    }
    section.append(box);
    parts.push(section);
  }
  if (fresh) {
    // The first screen's thumbnails are asked for before the grid goes into
    // the page and its first layout (that the observer waits for).
    for (const p of firstScreen()) thumbs.wanted.add(p.index);
    pumpThumbs();
  }
  grid.replaceChildren(...parts);
  performance.mark('zirn-grid');
  $('empty').hidden = state.pictures.length > 0;
  $('all-hidden').hidden = state.pictures.length === 0 || shown.length > 0;
  for (const t of state.tiles.values()) observer.observe(t);
  state.focus = Math.min(state.focus, Math.max(0, state.order.length - 1));
  markTiles();
}

function tileWidth() { return [0, 130, 182, 270][view.size]; }

function markTiles() {
  for (const it of state.items) {
    const p = it.p;
    const tile = state.tiles.get(p.index);
    if (!tile) continue;
    const on = state.selected.has(p.index);
    tile.classList.toggle('imported', p.imported);
    tile.classList.toggle('known', p.known && !p.imported);
    tile.classList.toggle('selected', on);
    tile.setAttribute('aria-selected', on ? 'true' : 'false');
    tileInfo(tile, p);
    tile.querySelector('.note').textContent = p.note || '';
    tile.tabIndex = state.order[state.focus] === p.index ? 0 : -1;
    const name = view.names && on ? state.names.get(p.index) : null;
    const path = tile.querySelector('.path');
    path.textContent = name ? '→ ' + name.path + (name.there ? ' (already there)' : name.renamed ? ' (name taken: renamed)' : '') : '';
    path.className = 'path' + (name && name.renamed ? ' clash' : '') + (name && name.there ? ' there' : '');
  }
  showSelection();
}

function chosen() {
  const shown = new Set(state.order);
  return state.items.filter((it) => state.selected.has(it.p.index) && shown.has(it.p.index));
}

function showSelection() {
  const items = chosen();
  const size = items.reduce((s, it) => s + it.size, 0);
  $('selection').textContent = items.length === 0 ? 'Nothing selected'
    : plural(items.length, 'item') + ' selected, ' + bytes(size);
  const can = items.length > 0 && state.attached && !state.busy && !state.stopped;
  $('import').disabled = !can;
  $('delete').disabled = !can;
  for (const id of ['select-all', 'select-none', 'select-new', 'select-latest']) $(id).disabled = state.stopped;
  if (view.names) askNames();
}

// The names an import would give the selected files, from the server's dry
// run; asked again only when the selection or the listing changed.
let namesTimer = 0, namesAsked = '';
function askNames() {
  const files = filesOf(chosen().map((it) => it.p.index));
  const ask = state.generation + ':' + state.revision + ':' + files.join(',');
  if (ask === namesAsked || files.length === 0 || !state.attached || state.busy) return;
  clearTimeout(namesTimer);
  namesTimer = setTimeout(async () => {
    namesAsked = ask;
    try {
      const data = await api('/api/names', { generation: state.generation, pictures: files });
      if (data.generation !== state.generation) return;
      state.names = new Map(data.names.map((n) => [n.index, n]));
      markTiles();
    } catch (e) { /* said by the poll; asked again when the selection changes */ }
  }, 250);
}

async function loadPictures(keepSelection) {
  showPictures(await api('/api/pictures'), keepSelection);
}

function showPictures(data, keepSelection) {
  const fresh = data.generation !== state.generation;
  const before = new Map(state.pictures.map((p) => [p.index, key(p)]));
  const chosenKeys = new Set([...state.selected].map((i) => before.get(i)));
  const hadListing = state.pictures.length > 0;
  state.pictures = data.pictures;
  state.revision = data.revision;
  if (fresh) {
    state.generation = data.generation;
    state.names = new Map();
    buildGrid();
    if (hadListing && state.attached) {
      // A listing read anew (after a deletion, or the camera back): the
      // user's selection, less what is gone; nothing is selected again.
      state.selected = new Set(state.items.filter((it) => chosenKeys.has(key(it.p))).map((it) => it.p.index));
    } else if (!keepSelection) {
      // What the history knows is not picked by default.
      state.selected = new Set(state.items.filter((it) => !it.p.known && !it.p.imported).map((it) => it.p.index));
    }
    state.anchor = -1;
  } else {
    buildItems();
    const valid = new Set(state.items.map((it) => it.p.index));
    state.selected = new Set([...state.selected].filter((i) => valid.has(i)));
    if (view.hide) layout(false);
  }
  markTiles();
}

function showSettings(s) {
  $('destination').textContent = s.destination;
  const set = s.settings || {};
  $('set-folders').textContent = set.folders || 'none: all in one folder';
  $('set-name').textContent = set.name || "the camera's names";
  $('set-backup').textContent = set.backup || 'none';
  $('set-verify').textContent = set.verify ? 'each copy read back' : 'no';
}

function showProgress(imp) {
  $('progress').hidden = !imp.running;
  $('cancel').hidden = !imp.running || state.stopped;
  $('cancel').disabled = imp.cancelling;
  if (!imp.running) return;
  const file = imp.fileSize ? Math.min(imp.fileBytes, imp.fileSize) / imp.fileSize : 0;
  $('file-bar').value = file;
  $('file-text').textContent = imp.current > 0 ? imp.name + ' ' + Math.round(file * 100) + ' %' : 'Starting…';
  const done = imp.doneBytes + Math.min(imp.fileBytes, imp.fileSize);
  $('total-bar').value = imp.bytes ? done / imp.bytes : 0;
  const speed = imp.elapsed > 0.5 ? done / imp.elapsed : 0;
  const rate = speed > 0 ? ', ' + bytes(speed) + '/s, ' + duration((imp.bytes - done) / speed) + ' left' : '';
  $('total-text').textContent = 'File ' + Math.min(imp.doneFiles + 1, imp.files) + ' of ' + imp.files +
    ', ' + bytes(done) + ' of ' + bytes(imp.bytes) + rate + (imp.cancelling ? ' (stopping after this file)' : '');
}

function showStatus(s) {
  const camera = s.camera;
  state.attached = camera.attached;
  state.model = camera.model;
  document.body.classList.toggle('no-camera', !camera.attached);
  $('camera').textContent = camera.attached ? 'Camera: ' + camera.model
    : (camera.model ? 'The camera is not attached: plug it in and switch it on.' : 'Waiting for a camera: plug it in and switch it on.');
  showSettings(s);
  const wasBusy = state.wasBusy;
  state.busy = s.busy;
  state.wasBusy = s.busy;
  showProgress(s.import);
  for (const t of state.tiles.values()) t.classList.toggle('current', s.import.running && Number(t.dataset.index) === s.import.current);
  for (const m of s.messages) {
    if (m.id > state.seenMessage) { say(m.text, m.level || (m.error ? 'error' : 'info')); state.seenMessage = m.id; }
  }
  if (wasBusy && !state.busy && state.importing) {
    // What was imported leaves the selection; the tiles say "imported".
    for (const i of state.importing) {
      const p = state.byIndex.get(i);
      if (p && (p.imported || p.known)) state.selected.delete(i);
    }
    state.importing = null;
    markTiles();
  }
  showSelection();
  if (wasBusy && !state.busy) retryThumbs();
  if (state.attached) pumpThumbs();
}

function stopped(yes) {
  state.stopped = yes;
  document.body.classList.toggle('stopped', yes);
  if (yes) {
    $('camera').textContent = 'zirn serve has stopped: start it again to go on.';
    $('progress').hidden = true;
    $('cancel').hidden = true;
  }
  showSelection();
}

async function poll() {
  for (;;) {
    try {
      const s = await api('/api/status?since=' + state.version);
      if (state.failing) { say('The server answers again.', 'info'); state.failing = false; stopped(false); }
      state.version = s.version;
      state.attached = s.camera.attached;
      state.busy = s.busy;
      if (s.generation !== state.generation) await loadPictures(false);
      else if (s.revision !== state.revision) await loadPictures(true);
      showStatus(s);
    } catch (e) {
      if (!state.failing) say('The server does not answer (' + e.message + '): nothing can be done until it is back.', 'error');
      state.failing = true;
      stopped(true);
      await new Promise((r) => setTimeout(r, 2000));
    }
  }
}

// Selection: click, Ctrl-click, Shift-click; keys; on a touch screen a tap
// on the tick adds or removes, and a long press starts picking several.
function choose(n, how) {
  const index = state.order[n];
  if (index === undefined) return;
  if (how.shift && state.anchor >= 0) {
    const a = Math.min(state.anchor, n), b = Math.max(state.anchor, n);
    if (!how.ctrl) state.selected.clear();
    for (let k = a; k <= b; ++k) state.selected.add(state.order[k]);
  } else if (how.ctrl || how.toggle || state.multi) {
    if (state.selected.has(index)) state.selected.delete(index); else state.selected.add(index);
    state.anchor = n;
    if (state.multi && state.selected.size === 0) state.multi = false;
  } else {
    state.selected = new Set([index]);
    state.anchor = n;
  }
  state.focus = n;
  markTiles();
}

function tileOf(event) {
  const tile = event.target.closest('.tile');
  return tile ? state.order.indexOf(Number(tile.dataset.index)) : -1;
}

function columns() {
  const tiles = state.order.map((i) => state.tiles.get(i));
  if (tiles.length === 0) return 1;
  const at = tiles[Math.min(state.focus, tiles.length - 1)];
  const box = at.parentElement;
  const top = box.firstElementChild.offsetTop;
  let n = 0;
  for (const t of box.children) { if (t.offsetTop !== top) break; ++n; }
  return Math.max(1, n);
}

function moveFocus(to, extend) {
  if (state.order.length === 0) return;
  to = Math.max(0, Math.min(state.order.length - 1, to));
  if (extend) {
    if (state.anchor < 0) state.anchor = state.focus;
    choose(to, { shift: true });
  } else {
    state.focus = to;
    markTiles();
  }
  const tile = state.tiles.get(state.order[to]);
  tile.focus();
  tile.scrollIntoView({ block: 'nearest' });
}

// The larger view: the whole file (the imported copy, or fetched from the
// camera into the server's cache), its details, the sound memo; previous and
// next by the arrow keys, the buttons and a swipe.
const viewer = { at: -1, urls: [] };
function detail(dl, term, text) {
  if (text === '' || text === undefined || text === null) return;
  const div = document.createElement('div');
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = text;
  div.append(dt, dd);
  dl.append(div);
}
const orientations = ['', 'level', 'mirrored', 'upside down', 'upside down, mirrored', 'turned right, mirrored', 'turned right', 'turned left, mirrored', 'turned left'];

async function fetchBlob(path) {
  const res = await fetch(path, { credentials: 'same-origin' });
  if (!res.ok) {
    let why = 'the server answered ' + res.status;
    try { why = (await res.json()).error || why; } catch (e) { /* no words */ }
    throw new Error(why);
  }
  const url = URL.createObjectURL(await res.blob());
  viewer.urls.push(url);
  return url;
}

function openViewer(n) {
  const index = state.order[n];
  const it = index === undefined ? null : itemOf(index);
  if (!it) return;
  viewer.at = n;
  for (const u of viewer.urls) URL.revokeObjectURL(u);
  viewer.urls = [];
  const p = it.p;
  const img = $('viewer-image'), movie = $('viewer-movie'), sound = $('viewer-sound');
  img.removeAttribute('src');
  img.className = '';
  img.alt = p.name;
  movie.hidden = true;
  movie.removeAttribute('src');
  sound.hidden = true;
  sound.removeAttribute('src');
  img.hidden = false;
  const caption = $('viewer-name');
  caption.textContent = p.name + ': fetching…';
  const dl = $('viewer-details');
  dl.replaceChildren();
  detail(dl, 'Camera folder', p.folder);
  detail(dl, 'Name', p.name + (it.companions.length ? ' with ' + it.companions.map((c) => c.name).join(', ') : ''));
  detail(dl, 'Size', bytes(it.size));
  detail(dl, 'Date', p.date.replace('T', ' '));
  detail(dl, 'Width × height', p.width ? p.width + ' × ' + p.height : '');
  detail(dl, 'Orientation', orientations[p.orientation] || '');
  if (p.flash !== undefined) detail(dl, 'Flash', p.flash ? 'fired' : 'did not fire');
  detail(dl, 'Kind', p.kind);
  detail(dl, 'Camera', state.model);
  const g = state.generation;
  const thumb = () => {
    const got = thumbs.got.get(index);
    if (got) { img.src = got.url; img.className = 'o' + got.orientation; }
  };
  const shown = (what) => { if (viewer.at === n) caption.textContent = p.name + ' (' + what + ')'; };
  if (p.kind === 'jpeg') {
    fetchBlob('/api/view/' + index + '?g=' + g).then((url) => { if (viewer.at === n) { img.src = url; shown(p.imported ? 'the imported file' : 'the whole picture'); } })
      .catch((e) => { thumb(); shown('its thumbnail: ' + e.message); });
  } else if (p.kind === 'movie') {
    thumb();
    fetchBlob('/api/view/' + index + '?g=' + g).then((url) => {
      if (viewer.at !== n) return;
      movie.src = url;
      movie.hidden = false;
      img.hidden = true;
      shown('the movie');
      movie.onerror = () => { movie.hidden = true; img.hidden = false; shown('the browser cannot play this movie; its preview'); };
    }).catch((e) => shown('its preview: ' + e.message));
  } else if (p.kind === 'sound') {
    img.hidden = true;
    fetchBlob('/api/view/' + index + '?g=' + g).then((url) => { sound.src = url; sound.hidden = false; shown('a sound recording'); })
      .catch((e) => shown(e.message));
  } else {
    thumb();
    shown(it.thm ? 'its THM preview: the browser cannot show ' + p.kind + ' files' : 'nothing the browser can show');
  }
  if (it.memo) {
    fetchBlob('/api/view/' + it.memo.index + '?g=' + g).then((url) => { if (viewer.at === n) { sound.src = url; sound.hidden = false; } })
      .catch(() => {});
  }
  $('viewer-prev').disabled = n <= 0;
  $('viewer-next').disabled = n >= state.order.length - 1;
  if (!$('viewer').open) $('viewer').showModal();
}
function stepViewer(by) {
  const to = viewer.at + by;
  if (to < 0 || to >= state.order.length) return;
  state.focus = to;
  markTiles();
  openViewer(to);
}

async function startImport() {
  const items = chosen().map((it) => it.p.index);
  if (items.length === 0) return;
  try {
    state.importing = new Set(items);
    await api('/api/import', { generation: state.generation, pictures: filesOf(items) });
  } catch (e) { state.importing = null; say('Not imported: ' + e.message, 'error'); }
}

function askDelete() {
  const items = chosen();
  if (items.length === 0) return;
  const files = filesOf(items.map((it) => it.p.index));
  const notImported = items.filter((it) => !it.p.imported).length;
  const n = items.length;
  $('confirm-text').textContent = 'Delete ' + plural(n, 'item') + ' from the camera?' +
    (files.length > n ? ' (' + files.length + ' files, with what goes with them)' : '');
  $('confirm-detail').textContent = notImported === 0
    ? (n === 1 ? 'It is imported.' : 'All of them are imported.')
    : (notImported === n ? (n === 1 ? 'It is not imported: it will be lost.' : 'None of them is imported: they will be lost.')
      : notImported + ' of them ' + (notImported === 1 ? 'is' : 'are') + ' not imported: ' + (notImported === 1 ? 'it' : 'they') + ' will be lost.');
  const dialog = $('confirm');
  dialog.dataset.pictures = JSON.stringify(files);
  dialog.dataset.items = JSON.stringify(items.map((it) => it.p.index));
  dialog.dataset.generation = state.generation;
  dialog.showModal();
}

async function confirmDelete() {
  const dialog = $('confirm');
  const pictures = JSON.parse(dialog.dataset.pictures || '[]');
  const items = JSON.parse(dialog.dataset.items || '[]');
  dialog.close();
  try {
    await api('/api/delete', { generation: Number(dialog.dataset.generation), pictures, confirmed: pictures.length });
    // What is deleted leaves the selection; the rest of it stays.
    for (const i of items) state.selected.delete(i);
    markTiles();
  } catch (e) { say('Nothing deleted: ' + e.message, 'error'); }
}

function selectLatestShoot() {
  const groups = state.groups || [];
  const latest = groups[groups.length - 1];
  if (!latest) return;
  state.selected = new Set(latest.items.map((it) => it.p.index));
  markTiles();
}

// The view's settings live in the address's fragment (a reload keeps them);
// the tile size also in the browser's storage.
function readView() {
  const f = new URLSearchParams(location.hash.slice(1));
  let stored = 0;
  try { stored = Number(localStorage.getItem('zirn.size')); } catch (e) { stored = 0; }
  if (['day', 'gap', 'none'].includes(f.get('group'))) view.group = f.get('group');
  const day = Number(f.get('day'));
  if (f.has('day') && day >= 0 && day < 24) view.dayStarts = day;
  const gap = Number(f.get('gap'));
  if (gap >= 1 && gap <= 72) view.gap = gap;
  if (f.has('kinds')) view.kinds = new Set(f.get('kinds').split(',').filter(Boolean));
  view.hide = f.get('hide') === '1';
  if (['time', 'name'].includes(f.get('sort'))) view.sort = f.get('sort');
  const size = Number(f.get('size')) || stored;
  if (size >= 1 && size <= 3) view.size = size;
  view.names = f.get('names') === '1';
  $('group').value = view.group;
  $('day-starts').value = String(view.dayStarts).padStart(2, '0') + ':00';
  $('gap').value = view.gap;
  for (const box of $('kinds').querySelectorAll('input')) box.checked = view.kinds.has(box.value);
  $('hide-imported').checked = view.hide;
  $('sort').value = view.sort;
  $('size').value = view.size;
  $('names').checked = view.names;
  applySize();
}
function writeView() {
  const f = new URLSearchParams({ group: view.group, day: view.dayStarts, gap: view.gap, kinds: [...view.kinds].join(','),
    hide: view.hide ? 1 : 0, sort: view.sort, size: view.size, names: view.names ? 1 : 0 });
  history.replaceState(null, '', '#' + f.toString());
  try { localStorage.setItem('zirn.size', String(view.size)); } catch (e) { /* private window */ }
}
function applySize() {
  document.documentElement.style.setProperty('--tile-width', tileWidth() + 'px');
  document.documentElement.style.setProperty('--frame', Math.round(tileWidth() * 0.66) + 'px');
  $('day-starts-label').hidden = view.group !== 'day';
  $('gap-label').hidden = view.group !== 'gap';
}
function viewChanged() {
  view.group = $('group').value;
  view.dayStarts = Number($('day-starts').value.slice(0, 2)) || 0;
  view.gap = Math.max(1, Math.min(72, Number($('gap').value) || 4));
  view.kinds = new Set([...$('kinds').querySelectorAll('input')].filter((b) => b.checked).map((b) => b.value));
  view.hide = $('hide-imported').checked;
  view.sort = $('sort').value;
  view.size = Number($('size').value);
  view.names = $('names').checked;
  writeView();
  applySize();
  layout(false);
}

function wireTouch(grid) {
  let timer = 0, pressed = false, start = null;
  grid.addEventListener('pointerdown', (e) => {
    if (e.pointerType !== 'touch') return;
    const n = tileOf(e);
    if (n < 0) return;
    start = { x: e.clientX, y: e.clientY };
    pressed = false;
    timer = setTimeout(() => {
      // A long press starts picking several: this one is added, and each tap
      // after adds or removes one, until none is left.
      pressed = true;
      state.multi = true;
      state.selected.add(state.order[n]);
      state.focus = n;
      markTiles();
    }, 550);
  });
  const cancel = (e) => {
    if (start && e.type === 'pointermove' && Math.hypot(e.clientX - start.x, e.clientY - start.y) < 10) return;
    clearTimeout(timer);
  };
  grid.addEventListener('pointermove', cancel);
  grid.addEventListener('pointerup', cancel);
  grid.addEventListener('pointercancel', cancel);
  grid.addEventListener('click', (e) => { if (pressed) { e.stopImmediatePropagation(); pressed = false; } }, true);
  grid.addEventListener('contextmenu', (e) => { if (e.target.closest('.tile')) e.preventDefault(); });
}

function wireViewer() {
  $('viewer-close').addEventListener('click', () => $('viewer').close());
  $('viewer-prev').addEventListener('click', () => stepViewer(-1));
  $('viewer-next').addEventListener('click', () => stepViewer(1));
  $('viewer').addEventListener('keydown', (e) => {
    if (e.key === 'ArrowLeft') { e.preventDefault(); stepViewer(-1); }
    if (e.key === 'ArrowRight') { e.preventDefault(); stepViewer(1); }
  });
  $('viewer').addEventListener('close', () => { $('viewer-movie').pause(); $('viewer-sound').pause(); });
  let from = null;
  const stage = $('viewer-stage');
  stage.addEventListener('pointerdown', (e) => { from = { x: e.clientX, y: e.clientY }; });
  stage.addEventListener('pointerup', (e) => {
    if (!from) return;
    const dx = e.clientX - from.x, dy = e.clientY - from.y;
    from = null;
    if (Math.abs(dx) > 50 && Math.abs(dx) > 2 * Math.abs(dy)) stepViewer(dx < 0 ? 1 : -1);
  });
}

function wire() {
  const grid = $('grid');
  wireTouch(grid);
  grid.addEventListener('click', (e) => {
    const pick = e.target.closest('.pick-group');
    if (pick) {
      const items = pick.dataset.items.split(',').map(Number);
      if (!(e.ctrlKey || e.metaKey)) state.selected.clear();
      for (const i of items) state.selected.add(i);
      markTiles();
      return;
    }
    const n = tileOf(e);
    if (n < 0) return;
    const toggle = e.target.classList.contains('tick');
    choose(n, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey, toggle });
    state.tiles.get(state.order[n]).focus();
  });
  grid.addEventListener('dblclick', (e) => { const n = tileOf(e); if (n >= 0) openViewer(n); });
  grid.addEventListener('keydown', (e) => {
    const cols = columns();
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -cols, ArrowDown: cols, Home: -1e9, End: 1e9 };
    if (e.key in moves) {
      e.preventDefault();
      moveFocus(state.focus + moves[e.key], e.shiftKey);
    } else if (e.key === ' ') {
      e.preventDefault();
      choose(state.focus, { toggle: true });
    } else if (e.key === 'Enter') {
      e.preventDefault();
      openViewer(state.focus);
    } else if ((e.key === 'a' || e.key === 'A') && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      $('select-all').click();
    }
  });
  $('select-all').addEventListener('click', () => { state.selected = new Set(state.order); markTiles(); });
  $('select-none').addEventListener('click', () => { state.selected.clear(); state.multi = false; markTiles(); });
  $('select-new').addEventListener('click', () => {
    state.selected = new Set(state.items.filter((it) => !it.p.known && !it.p.imported).map((it) => it.p.index));
    markTiles();
  });
  $('select-latest').addEventListener('click', selectLatestShoot);
  $('import').addEventListener('click', startImport);
  $('cancel').addEventListener('click', () => api('/api/cancel', {}).catch((e) => say(e.message, 'error')));
  $('delete').addEventListener('click', askDelete);
  $('confirm-keep').addEventListener('click', () => $('confirm').close());
  $('confirm-delete').addEventListener('click', confirmDelete);
  $('view').addEventListener('change', viewChanged);
  $('view').addEventListener('submit', (e) => e.preventDefault());
  window.addEventListener('hashchange', () => { readView(); layout(false); });
  wireViewer();
  if (touch) {
    $('help').textContent = 'Tap selects an item; tap its tick to add or remove it; a long press starts picking several (each tap then adds or removes one). ' +
      'A day’s heading selects the day; tap a picture twice to see it larger, swipe for the next.';
  }
}

function start() {
  const dialogs = $('dialogs');
  if (dialogs) dialogs.replaceWith(dialogs.content);
  readView();
  wire();
  // The page came with the state and the listing: the first screen's
  // thumbnails are asked for at once (layout does it before the grid is built).
  const data = $('first-screen');
  let first = null;
  try { first = data ? JSON.parse(data.textContent) : null; } catch (e) { first = null; }
  if (first) {
    state.csrf = first.csrf;
    takeServed(first.pictures.generation);
    // The grid is built once the tiles the server wrote are painted.
    afterServedShown(() => {
      const s = first.status;
      if (s.camera.attached && !s.busy) {
        // The first screen's thumbnails the server did not write in, before
        // anything is built.
        state.pictures = first.pictures.pictures;
        buildItems();
        for (const p of firstScreen()) if (p.thumbnail && !served.images.has(p.index)) askThumb(p.index, first.pictures.generation);
        state.pictures = [];
      }
      state.version = s.version;
      state.attached = s.camera.attached;
      state.busy = s.busy;
      showPictures(first.pictures, false);
      showStatus(s);
      poll();
    });
    return;
  }
  api('/api/session').then((r) => { state.csrf = r.csrf; poll(); })
    .catch((e) => say('The server refused the page (' + e.message + '): open the address that zirn serve printed.', 'error'));
}

start();
