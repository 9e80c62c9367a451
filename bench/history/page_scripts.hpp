#pragma once

// The page-side halves of the history bench: counting the bridge's traffic and timing a page's
// open from the click to its drawn content.

namespace lumenwick::bench::history {

// Counts the bridge's calls and answers from the page's own world: the bridge sends each call
// as a document event and gets its answer as another, "<id>:<text>" both ways, so a listener on
// the document sees every call the page makes and every reply's size without any hook in the
// program. Installed once per document; `window.__benchIpc` holds the counts.
inline constexpr const char* kInstallCounter = R"js(
if (!window.__benchIpc) {
  const counts = { calls: 0, bytes: 0, largest: 0, open: new Set(), names: {}, lastAnswer: 0 };
  window.__benchIpc = counts;
  document.addEventListener('__lumenwick_ipc_call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    counts.calls += 1;
    counts.open.add(detail.slice(0, colon));
    const name = /"cmd":"([^"]*)"/.exec(detail.slice(colon + 1));
    const cmd = name ? name[1] : '?';
    counts.names[cmd] = (counts.names[cmd] || 0) + 1;
  }, true);
  document.addEventListener('__lumenwick_ipc_answer', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    const id = detail.slice(0, colon);
    if (!counts.open.delete(id)) return;
    const size = detail.length - colon - 1;
    counts.bytes += size;
    counts.largest = Math.max(counts.largest, size);
    counts.lastAnswer = performance.now();
  }, true);
}
return true;
)js";

// An async body of (action, path, done): resets the counts, runs the action ("nav:<label>"
// clicks the sidebar entry so labelled, "tab:<id>" the tab so identified), then waits for the
// page: the address on `path`, no busy region, every call made since the click answered and
// the element count unchanged over a frame; then two more frames for the drawing. Answers
// {ms, calls, bytes, largest, elements, names} or {error}, and where the time went: `answered`,
// the last reply's arrival, `ready`, the first frame with the page's address, no busy region and
// no call open, and `frames`, the frames waited.
inline constexpr const char* kOpenPage = R"js(
const [action, path, done] = arguments;
const counts = window.__benchIpc;
counts.calls = 0; counts.bytes = 0; counts.largest = 0; counts.open = new Set(); counts.names = {};
counts.lastAnswer = 0;
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const find = () => {
  const [kind, name] = [action.slice(0, action.indexOf(':')), action.slice(action.indexOf(':') + 1)];
  if (kind === 'tab') return document.getElementById('tab-' + name);
  for (const item of document.querySelectorAll('nav[aria-label="Primary navigation"] button')) {
    const label = item.querySelector('.label');
    if (label && label.textContent.trim() === name) return item;
  }
  return null;
};
const target = find();
if (!target) { done({error: 'nothing to click for ' + action}); return; }
const start = performance.now();
target.click();
(async () => {
  let last = -1;
  let ready = -1;
  let frames = 0;
  const limit = start + 120000;
  for (;;) {
    await frame();
    frames += 1;
    if (performance.now() > limit) { done({error: 'not drawn within 120 s: ' + action}); return; }
    const main = document.getElementById('main-content') || document.body;
    const shown = location.pathname.startsWith(path) && counts.open.size === 0 &&
      !main.querySelector('[aria-busy="true"]');
    if (shown && ready < 0) ready = performance.now() - start;
    const elements = document.getElementsByTagName('*').length;
    if (shown && elements === last) break;
    last = shown ? elements : -1;
  }
  await frame();
  await frame();
  done({ms: performance.now() - start, calls: counts.calls, bytes: counts.bytes,
        largest: counts.largest, elements: document.getElementsByTagName('*').length,
        names: counts.names, answered: counts.lastAnswer > start ? counts.lastAnswer - start : 0,
        ready, frames: frames + 2});
})();
)js";

// An async body of (title, done): opens the quick capture as its shortcut does and focuses its
// field. Answers true, {dialog} when another dialog is in the way, or {error}.
inline constexpr const char* kOpenCapture = R"js(
const [title, done] = arguments;
window.__LUMENWICK_IPC__.invoke('plugin:event|emit', {event: 'show-quick-capture'}).then(async () => {
  const limit = performance.now() + 30000;
  let field = null;
  while (!(field = document.querySelector('input[aria-label="What\'s on your mind?"]'))) {
    // A dialog the program opened by itself (a prompt, a note) holds the capture back.
    const dialog = document.querySelector('[role="dialog"], [role="alertdialog"], dialog[open]');
    if (dialog && performance.now() > limit - 27000) {
      const close = dialog.querySelector('button[aria-label="Close"]');
      if (close) close.click();
      done({dialog: (dialog.getAttribute('aria-label') || dialog.textContent || '').slice(0, 120),
            closed: Boolean(close)});
      return;
    }
    if (performance.now() > limit) { done({error: 'no quick capture field'}); return; }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  field.focus();
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && window.__benchEnter === undefined) {
      window.__benchEnter = performance.now();
    }
  }, true);
  const counts = window.__benchIpc;
  counts.calls = 0; counts.bytes = 0; counts.largest = 0; counts.open = new Set(); counts.names = {};
  done(true);
}, (error) => done({error: String(error)}));
)js";

// An async body of (title, done), after the Enter: waits until the dialog has gone, the title
// shows on the page, every call since the Enter was answered and the element count held over
// a frame, then two frames. Answers {ms, calls, bytes} from the Enter's keydown, or {error}.
inline constexpr const char* kCaptureSettled = R"js(
const [title, done] = arguments;
const counts = window.__benchIpc;
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
(async () => {
  let last = -1;
  const limit = performance.now() + 60000;
  for (;;) {
    await frame();
    if (performance.now() > limit) { done({error: 'the captured task did not show'}); return; }
    const gone = !document.querySelector('input[aria-label="What\'s on your mind?"]');
    const main = document.getElementById('main-content') || document.body;
    const shown = main.textContent.includes(title);
    const elements = document.getElementsByTagName('*').length;
    const ready = gone && shown && counts.open.size === 0;
    if (ready && elements === last) break;
    last = ready ? elements : -1;
  }
  await frame();
  await frame();
  if (window.__benchEnter === undefined) { done({error: 'no Enter was seen'}); return; }
  done({ms: performance.now() - window.__benchEnter, calls: counts.calls, bytes: counts.bytes});
})();
)js";

}  // namespace lumenwick::bench::history
