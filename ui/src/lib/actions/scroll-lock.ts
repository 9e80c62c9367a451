import type { Action } from 'svelte/action';

// Modal dialogs hold the page's scroll: the wheel over one must not move the page behind it.
// Counted, since a dialog may open over another; the page's width is kept while its scroll bar
// is hidden, so nothing behind the backdrop shifts.
let holders = 0;
let saved: { overflow: string; paddingRight: string } | null = null;

function hold(): void {
  if (holders++ > 0) return;
  const root = document.documentElement;
  const bar = window.innerWidth - root.clientWidth;
  saved = { overflow: root.style.overflow, paddingRight: root.style.paddingRight };
  root.style.overflow = 'hidden';
  if (bar > 0) root.style.paddingRight = `${bar}px`;
}

function release(): void {
  if (holders === 0 || --holders > 0) return;
  const root = document.documentElement;
  root.style.overflow = saved?.overflow ?? '';
  root.style.paddingRight = saved?.paddingRight ?? '';
  saved = null;
}

export const scrollLock: Action<HTMLElement> = () => {
  hold();
  let held = true;
  return {
    destroy() {
      if (held) release();
      held = false;
    },
  };
};
