import type { Handle } from '@sveltejs/kit';

// Runs once, when the build writes the single page every path falls back to.

// The first screen sets its text in the interface face (Nunito) from the Latin range: that face
// alone is preloaded. The others load when text first needs them; until then the text shows in
// a fallback face, swapped once the file is in (every face is declared with swap).
const firstScreenFont = /\/nunito-latin-wght-normal\.[^/]*\.woff2$/;

// The stylesheet arrives without holding up the first frame: app.html paints the page's colours
// from its critical rules, keeps the interface hidden, and applies the sheet once it has loaded.
const blockingStylesheet = /<link href="([^"]+\.css)" rel="stylesheet">/g;

export const handle: Handle = ({ event, resolve }) =>
  resolve(event, {
    preload: ({ type, path }) => type === 'js' || (type === 'font' && firstScreenFont.test(path)),
    transformPageChunk: ({ html }) =>
      html.replace(blockingStylesheet, '<link href="$1" rel="stylesheet" media="print" data-deferred>'),
  });
