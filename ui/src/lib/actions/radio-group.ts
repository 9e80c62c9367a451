import type { Action } from 'svelte/action';

const STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/**
 * Makes the `[role="radio"]` items inside one Tab stop: the checked item (else the first) takes
 * the Tab, and the arrow keys, Home and End move the focus and pick, as a radio group does.
 */
export const radioGroup: Action<HTMLElement> = (group) => {
  const items = (): HTMLElement[] =>
    Array.from(group.querySelectorAll<HTMLElement>('[role="radio"]')).filter(
      (item) => !item.hasAttribute('disabled'),
    );

  function sync(): void {
    const all = items();
    const current = all.find((item) => item.getAttribute('aria-checked') === 'true') ?? all[0];
    for (const item of all) item.tabIndex = item === current ? 0 : -1;
  }

  function handleKeydown(event: KeyboardEvent): void {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const all = items();
    const at = all.indexOf(event.target as HTMLElement);
    if (at < 0) return;
    let next: number;
    if (event.key in STEPS) next = (at + STEPS[event.key] + all.length) % all.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = all.length - 1;
    else return;
    event.preventDefault();
    all[next].focus();
    all[next].click();
  }

  // Items come and go with their list, and a pick elsewhere moves the Tab stop.
  const observer = new MutationObserver(sync);
  observer.observe(group, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-checked', 'disabled'] });
  sync();
  group.addEventListener('keydown', handleKeydown);
  return {
    destroy() {
      observer.disconnect();
      group.removeEventListener('keydown', handleKeydown);
    },
  };
};
