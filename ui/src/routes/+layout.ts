import { windowRole } from '$lib/ipc/bridge';

// The interface runs only inside the app's webview: no server rendering, no pre-rendered pages.
export const ssr = false;
export const prerender = false;

// Each window loads the root it shows: the popup's holds its page alone, without the main
// window's frame and the features it plugs in. The import runs beside the page's own.
export async function load() {
  const root =
    windowRole() === 'quick-access'
      ? await import('$lib/app/QuickAccessRoot.svelte')
      : await import('$lib/app/MainRoot.svelte');
  return { Root: root.default };
}
