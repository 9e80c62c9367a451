import { get, writable, type Readable } from 'svelte/store';
import type { Settings } from '$lib/ipc/records';
import { isNight as windowIsNight } from './day-night';

export type Theme = 'light' | 'dark';
type ThemeMode = Theme | 'auto';

export const THEME_KEY = 'lumenwick-theme';

export interface ThemeDeps {
  settings: Readable<Pick<Settings, 'theme'>>;
  isNight?: Readable<boolean>;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  root?: HTMLElement;
}

export interface ThemeStore extends Readable<Theme> {
  destroy(): void;
}

function storedTheme(storage: ThemeDeps['storage']): Theme {
  try {
    const stored = storage?.getItem(THEME_KEY);
    return stored === 'dark' ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

/** Applies light or dark to the document from the settings' mode and, for "auto", the clock. */
export function createThemeStore(deps: ThemeDeps): ThemeStore {
  const settings = deps.settings;
  const night = deps.isNight ?? windowIsNight;
  const storage = deps.storage === undefined ? globalStorage() : deps.storage;
  const root = deps.root ?? document.documentElement;

  const theme = writable<Theme>(storedTheme(storage));
  let mode: ThemeMode = 'auto';

  function apply(value: Theme): void {
    theme.set(value);
    root.classList.toggle('dark', value === 'dark');
    try {
      storage?.setItem(THEME_KEY, value);
    } catch {
      // The document still shows the theme.
    }
  }

  apply(get(theme));
  const stopSettings = settings.subscribe((s) => {
    mode = s.theme === 'light' || s.theme === 'dark' ? s.theme : 'auto';
    apply(mode === 'auto' ? (get(night) ? 'dark' : 'light') : mode);
  });
  const stopNight = night.subscribe((isNightNow) => {
    if (mode === 'auto') apply(isNightNow ? 'dark' : 'light');
  });

  return {
    subscribe: theme.subscribe,
    destroy() {
      stopSettings();
      stopNight();
    },
  };
}

function globalStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
