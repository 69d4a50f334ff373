// The page of `zirn serve`: the camera's files as a grid to pick from, import
// and delete. It talks to the server only through /api/* on its own origin;
// every change is a POST with the CSRF token. Text from the camera goes into
// the page as text, never as markup.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  csrf: '', version: 0, generation: -1, revision: -1,
  pictures: [], tiles: [], selected: new Set(), anchor: -1, focus: 0,
  attached: false, busy: false, wasBusy: false, importing: false, seenMessage: 0, failing: false,
};

function bytes(n) {
  if (n >= 1e9) return (n / 1e9).toFixed(1) + ' GB';
  if (n >= 1e6) return (n / 1e6).toFixed(1) + ' MB';
  if (n >= 1e3) return Math.round(n / 1e3) + ' kB';
  return n + ' B';
}

function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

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

function say(text, error) {
  const p = document.createElement('p');
  p.textContent = text;
  if (error) p.className = 'error';
  const box = $('messages');
  box.prepend(p);
  while (box.children.length > 4) box.lastChild.remove();
}

// Thumbnails: loaded as their tiles scroll into view, the nearest first. The
// server fetches them from the camera one at a time (it has one pipe) and
// ahead of the page while the camera is idle; the page asks for what is in
// view (and a margin) at once: an answer that waited for the decoding of the
// one before would wait for a frame each.
const kThumbsInFlight = 64;
const thumbs = { wanted: new Set(), inFlight: 0, retry: new Set() };
const observer = new IntersectionObserver((entries) => {
  for (const e of entries) {
    const i = Number(e.target.dataset.index);
    if (e.isIntersecting) thumbs.wanted.add(i); else thumbs.wanted.delete(i);
  }
  pumpThumbs();
}, { rootMargin: '200px' });

function pumpThumbs() {
  while (thumbs.inFlight < kThumbsInFlight && thumbs.wanted.size > 0 && state.attached && !state.busy) {
    const i = Math.min(...thumbs.wanted);
    thumbs.wanted.delete(i);
    const tile = state.tiles[i - 1];
    const picture = state.pictures[i - 1];
    if (!tile || tile.dataset.loaded || tile.dataset.loading || !picture.thumbnail) continue;
    tile.dataset.loading = 'yes';
    ++thumbs.inFlight;
    loadThumb(i, tile, picture, state.generation).finally(() => {
      delete tile.dataset.loading;
      --thumbs.inFlight;
      pumpThumbs();
    });
  }
}

// The browser fetches and decodes the image itself, off the page's thread.
function loadThumb(i, tile, picture, generation) {
  return new Promise((resolve) => {
    const img = new Image();
    img.alt = picture.name;
    img.onload = () => {
      if (generation === state.generation) {
        tile.querySelector('.frame').replaceChildren(img);
        tile.dataset.loaded = 'yes';
      }
      resolve();
    };
    img.onerror = () => {
      // Busy (an import) or gone for a moment: asked again later; else none.
      if (state.busy || !state.attached) thumbs.retry.add(i);
      else if (generation === state.generation) {
        tile.dataset.loaded = 'none';
        tile.querySelector('.frame span').textContent = 'no preview';
      }
      resolve();
    };
    img.src = '/api/thumbnail/' + i + '?g=' + generation;
  });
}

function retryThumbs() {
  for (const i of thumbs.retry) thumbs.wanted.add(i);
  thumbs.retry.clear();
  pumpThumbs();
}

function caption(p) {
  const fig = document.createElement('figcaption');
  const name = document.createElement('div');
  name.className = 'name';
  name.textContent = p.name;
  fig.append(name);
  const lines = [];
  if (p.folder) lines.push(p.folder);
  lines.push(p.date.replace('T', ' '));
  lines.push(bytes(p.size) + ' · ' + p.kind);
  for (const text of lines) {
    const div = document.createElement('div');
    div.className = 'meta';
    div.textContent = text;
    fig.append(div);
  }
  const note = document.createElement('div');
  note.className = 'note';
  fig.append(note);
  return fig;
}

function buildGrid() {
  const grid = $('grid');
  observer.disconnect();
  thumbs.wanted.clear();
  thumbs.retry.clear();
  state.tiles = state.pictures.map((p) => {
    const tile = document.createElement('figure');
    tile.className = 'tile';
    tile.dataset.index = p.index;
    tile.dataset.name = p.name;
    tile.setAttribute('role', 'option');
    tile.tabIndex = -1;
    const tick = document.createElement('span');
    tick.className = 'tick';
    const badge = document.createElement('span');
    badge.className = 'badge';
    const frame = document.createElement('div');
    frame.className = 'frame';
    const label = document.createElement('span');
    label.textContent = p.thumbnail ? '…' : p.kind;
    frame.append(label);
    tile.append(frame, tick, badge, caption(p));
    return tile;
  });
  // The tiles that the first screen will show are asked for at once, before
  // the grid goes into the page and its first layout (that the observer waits
  // for): the server has them ready.
  const across = Math.max(1, Math.floor((window.innerWidth - 32) / 182));
  const down = Math.ceil(window.innerHeight / 200);
  for (let i = 1; i <= Math.min(state.pictures.length, across * down); ++i) thumbs.wanted.add(state.pictures[i - 1].index);
  pumpThumbs();
  grid.replaceChildren(...state.tiles);
  $('empty').hidden = state.pictures.length > 0;
  state.tiles.forEach((t) => observer.observe(t));
  state.focus = Math.min(state.focus, Math.max(0, state.tiles.length - 1));
}

function markTiles() {
  state.pictures.forEach((p, n) => {
    const tile = state.tiles[n];
    tile.classList.toggle('imported', p.imported);
    tile.classList.toggle('known', p.known && !p.imported);
    tile.classList.toggle('selected', state.selected.has(p.index));
    tile.setAttribute('aria-selected', state.selected.has(p.index) ? 'true' : 'false');
    tile.querySelector('.badge').textContent = p.imported ? 'imported' : (p.known ? 'downloaded before' : '');
    tile.querySelector('.note').textContent = p.note || '';
    tile.tabIndex = n === state.focus ? 0 : -1;
  });
  showSelection();
}

function showSelection() {
  let size = 0, count = 0;
  for (const p of state.pictures) if (state.selected.has(p.index)) { size += p.size; ++count; }
  $('selection').textContent = count === 0 ? 'Nothing selected'
    : plural(count, 'file') + ' selected, ' + bytes(size);
  const can = count > 0 && state.attached && !state.busy;
  $('import').disabled = !can;
  $('delete').disabled = !can;
}

async function loadPictures(keepSelection) {
  showPictures(await api('/api/pictures'), keepSelection);
}

function showPictures(data, keepSelection) {
  const fresh = data.generation !== state.generation;
  state.pictures = data.pictures;
  state.revision = data.revision;
  if (fresh) {
    state.generation = data.generation;
    buildGrid();
  }
  if (fresh && !keepSelection) {
    // What the history knows is not picked again by default.
    state.selected = new Set(state.pictures.filter((p) => !p.known && !p.imported).map((p) => p.index));
    state.anchor = -1;
  } else {
    const valid = new Set(state.pictures.map((p) => p.index));
    state.selected = new Set([...state.selected].filter((i) => valid.has(i)));
  }
  markTiles();
}

function showStatus(s) {
  const camera = s.camera;
  state.attached = camera.attached;
  document.body.classList.toggle('no-camera', !camera.attached);
  $('camera').textContent = camera.attached ? 'Camera: ' + camera.model
    : (camera.model ? 'The camera is not attached: plug it in and switch it on.' : 'Waiting for a camera: plug it in and switch it on.');
  $('destination').textContent = 'Imports go to ' + s.destination;
  const wasBusy = state.wasBusy;
  state.busy = s.busy;
  state.wasBusy = s.busy;
  const imp = s.import;
  state.importing = imp.running;
  $('progress').hidden = !imp.running;
  $('cancel').hidden = !imp.running;
  $('cancel').disabled = imp.cancelling;
  if (imp.running) {
    const file = imp.fileSize ? Math.min(imp.fileBytes, imp.fileSize) / imp.fileSize : 0;
    $('file-bar').value = file;
    $('file-text').textContent = imp.current > 0 ? imp.name + ' ' + Math.round(file * 100) + ' %' : 'Starting…';
    const done = imp.doneBytes + Math.min(imp.fileBytes, imp.fileSize);
    $('total-bar').value = imp.bytes ? done / imp.bytes : 0;
    $('total-text').textContent = 'File ' + Math.min(imp.doneFiles + 1, imp.files) + ' of ' + imp.files +
      ', ' + bytes(done) + ' of ' + bytes(imp.bytes) + (imp.cancelling ? ' (stopping after this file)' : '');
  }
  state.tiles.forEach((t) => t.classList.toggle('current', imp.running && Number(t.dataset.index) === imp.current));
  for (const m of s.messages) {
    if (m.id > state.seenMessage) { say(m.text, m.error); state.seenMessage = m.id; }
  }
  showSelection();
  if (wasBusy && !state.busy) retryThumbs();
  if (state.attached) pumpThumbs();
}

async function poll() {
  for (;;) {
    try {
      const s = await api('/api/status?since=' + state.version);
      if (state.failing) { say('The server answers again.'); state.failing = false; }
      state.version = s.version;
      state.attached = s.camera.attached;
      state.busy = s.busy;
      if (s.generation !== state.generation) await loadPictures(false);
      else if (s.revision !== state.revision) await loadPictures(true);
      showStatus(s);
    } catch (e) {
      if (!state.failing) say('The server does not answer (' + e.message + '); trying again.', true);
      state.failing = true;
      await new Promise((r) => setTimeout(r, 2000));
    }
  }
}

// Selection: click, Ctrl-click, Shift-click; keys.
function choose(n, how) {
  const index = state.pictures[n].index;
  if (how.shift && state.anchor >= 0) {
    const a = Math.min(state.anchor, n), b = Math.max(state.anchor, n);
    if (!how.ctrl) state.selected.clear();
    for (let k = a; k <= b; ++k) state.selected.add(state.pictures[k].index);
  } else if (how.ctrl || how.toggle) {
    if (state.selected.has(index)) state.selected.delete(index); else state.selected.add(index);
    state.anchor = n;
  } else {
    state.selected = new Set([index]);
    state.anchor = n;
  }
  state.focus = n;
  markTiles();
}

function tileOf(event) {
  const tile = event.target.closest('.tile');
  return tile ? state.tiles.indexOf(tile) : -1;
}

function columns() {
  if (state.tiles.length === 0) return 1;
  const top = state.tiles[0].offsetTop;
  let n = 0;
  while (n < state.tiles.length && state.tiles[n].offsetTop === top) ++n;
  return Math.max(1, n);
}

function moveFocus(to, extend) {
  if (state.tiles.length === 0) return;
  to = Math.max(0, Math.min(state.tiles.length - 1, to));
  if (extend) {
    if (state.anchor < 0) state.anchor = state.focus;
    choose(to, { shift: true });
  } else {
    state.focus = to;
    markTiles();
  }
  state.tiles[to].focus();
  state.tiles[to].scrollIntoView({ block: 'nearest' });
}

function openViewer(n) {
  const p = state.pictures[n];
  if (!p) return;
  const img = $('viewer-image');
  img.alt = p.name;
  img.removeAttribute('src');
  $('viewer-name').textContent = p.name + (p.imported ? ' (the imported file)' : ' (its thumbnail)');
  fetch('/api/view/' + p.index + '?g=' + state.generation).then((res) => {
    if (!res.ok) throw new Error('no picture');
    return res.blob();
  }).then((blob) => {
    if (img.src) URL.revokeObjectURL(img.src);
    img.src = URL.createObjectURL(blob);
  }).catch(() => { $('viewer-name').textContent = p.name + ': the camera gives no picture to show'; });
  $('viewer').showModal();
}

function chosen() {
  return state.pictures.filter((p) => state.selected.has(p.index));
}

async function startImport() {
  const pictures = chosen().map((p) => p.index);
  if (pictures.length === 0) return;
  try {
    await api('/api/import', { generation: state.generation, pictures });
  } catch (e) { say('Not imported: ' + e.message, true); }
}

function askDelete() {
  const pictures = chosen();
  if (pictures.length === 0) return;
  const notImported = pictures.filter((p) => !p.imported).length;
  $('confirm-text').textContent = 'Delete ' + plural(pictures.length, 'file') + ' from the camera?';
  $('confirm-detail').textContent = notImported === 0
    ? (pictures.length === 1 ? 'It is imported.' : 'All of them are imported.')
    : (notImported === pictures.length ? (pictures.length === 1 ? 'It is not imported: it will be lost.' : 'None of them is imported: they will be lost.')
      : notImported + ' of them ' + (notImported === 1 ? 'is' : 'are') + ' not imported: ' + (notImported === 1 ? 'it' : 'they') + ' will be lost.');
  const dialog = $('confirm');
  dialog.dataset.pictures = JSON.stringify(pictures.map((p) => p.index));
  dialog.dataset.generation = state.generation;
  dialog.showModal();
}

async function confirmDelete() {
  const dialog = $('confirm');
  const pictures = JSON.parse(dialog.dataset.pictures || '[]');
  dialog.close();
  try {
    await api('/api/delete', { generation: Number(dialog.dataset.generation), pictures, confirmed: pictures.length });
    state.selected.clear();
  } catch (e) { say('Nothing deleted: ' + e.message, true); }
}

function wire() {
  const grid = $('grid');
  grid.addEventListener('click', (e) => {
    const n = tileOf(e);
    if (n < 0) return;
    const toggle = e.target.classList.contains('tick');
    choose(n, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey, toggle });
    state.tiles[n].focus();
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
  $('select-all').addEventListener('click', () => { state.selected = new Set(state.pictures.map((p) => p.index)); markTiles(); });
  $('select-none').addEventListener('click', () => { state.selected.clear(); markTiles(); });
  $('select-new').addEventListener('click', () => {
    state.selected = new Set(state.pictures.filter((p) => !p.known && !p.imported).map((p) => p.index));
    markTiles();
  });
  $('import').addEventListener('click', startImport);
  $('cancel').addEventListener('click', () => api('/api/cancel', {}).catch((e) => say(e.message, true)));
  $('delete').addEventListener('click', askDelete);
  $('confirm-keep').addEventListener('click', () => $('confirm').close());
  $('confirm-delete').addEventListener('click', confirmDelete);
  $('viewer-close').addEventListener('click', () => $('viewer').close());
}

async function start() {
  wire();
  // The session's CSRF token, the state and the pictures, asked for together.
  const first = Promise.all([api('/api/status'), api('/api/pictures')]);
  try {
    state.csrf = (await api('/api/session')).csrf;
  } catch (e) {
    say('The server refused the page (' + e.message + '): open the address that zirn serve printed.', true);
    return;
  }
  try {
    const [s, pictures] = await first;
    state.version = s.version;
    state.attached = s.camera.attached;
    state.busy = s.busy;
    showPictures(pictures, false);
    showStatus(s);
  } catch (e) { /* the poll tells */ }
  poll();
}

start();
