import { focusableElements } from './focus-trap';

/** The first element of `list` that comes after `anchor` in document order. */
function firstAfter(list: HTMLElement[], anchor: Node | null): HTMLElement | undefined {
  if (!anchor) return list[0];
  return list.find((element) => anchor.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING);
}

/**
 * Keeps the keyboard focus in place when the focused control goes away under it (a list
 * re-rendered, a step replaced): the focus moves to what now stands where it was, else to the
 * control after it, else to the one before, within its dialog when it was in one; when nothing
 * around it is left, to that dialog while it stays (a step that replaced all its controls), else
 * (a whole dialog gone) to `fallback`. Returns the function that stops watching.
 */
export function keepFocusInPlace(root: HTMLElement, fallback: () => HTMLElement | null = () => null): () => void {
  let focused: HTMLElement | null = null;
  let dialog: HTMLElement | null = null;
  let around: HTMLElement[] = [];

  function remember(event: FocusEvent): void {
    const target = event.target;
    if (!(target instanceof HTMLElement) || target === root) return;
    focused = target;
    dialog = target.closest<HTMLElement>('[role="dialog"]');
    around = focusableElements(scopeOf(target));
  }

  function scopeOf(element: HTMLElement): HTMLElement {
    return element.closest<HTMLElement>('[role="dialog"]') ?? root;
  }

  function restore(): void {
    if (!focused || focused.isConnected) return;
    const active = document.activeElement;
    if (active && active !== document.body && active !== root) return;
    const at = around.indexOf(focused);
    const before = around.slice(0, at).reverse().find((element) => element.isConnected) ?? null;
    const after = around.slice(at + 1).find((element) => element.isConnected) ?? null;
    focused = null;
    if (!before && !after) {
      // The focus must not leave a modal dialog for the page it covers.
      if (dialog?.isConnected) dialog.focus();
      else fallback()?.focus();
      return;
    }
    const scope = (after ?? before)?.closest<HTMLElement>('[role="dialog"]') ?? root;
    const next = firstAfter(focusableElements(scope), before) ?? before;
    next?.focus();
  }

  const observer = new MutationObserver(restore);
  observer.observe(root, { subtree: true, childList: true });
  root.addEventListener('focusin', remember);
  return () => {
    observer.disconnect();
    root.removeEventListener('focusin', remember);
  };
}
