// The window's local storage for the stores that keep a key there; none where the page may not
// reach it (a sandboxed or storage-less context throws on access), and the stores then keep
// their values in memory only.

export type KeyStorage = Pick<Storage, 'getItem' | 'setItem'>;

export function defaultStorage(): KeyStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
