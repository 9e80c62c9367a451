import type { Action } from 'svelte/action';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

/** What Tab may reach inside the dialog: focusable, laid out, and not hidden on its own. */
export function focusableElements(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.getClientRects().length > 0 && !element.hasAttribute('aria-hidden'),
  );
}

/** Keeps Tab and Shift+Tab inside a shown dialog and hands the focus back when it goes away. */
export const focusTrap: Action<HTMLElement> = (dialog) => {
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;

  const firstFocus = setTimeout(() => {
    const [first] = focusableElements(dialog);
    if (first) first.focus();
    else if (dialog.tabIndex >= 0) dialog.focus();
  }, 0);

  function handleKeydown(event: KeyboardEvent): void {
    // WebKitGTK reports Shift+Tab from some input paths with the key "Unidentified"; the
    // physical key still says Tab.
    if (event.key !== 'Tab' && event.code !== 'Tab') return;
    const items = focusableElements(dialog);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }

  dialog.addEventListener('keydown', handleKeydown);
  return {
    destroy() {
      clearTimeout(firstFocus);
      dialog.removeEventListener('keydown', handleKeydown);
      if (opener?.isConnected) opener.focus();
    },
  };
};
