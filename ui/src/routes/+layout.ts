// The interface runs only inside the app's webview: no server rendering, no pre-rendered pages.
export const ssr = false;
export const prerender = false;
