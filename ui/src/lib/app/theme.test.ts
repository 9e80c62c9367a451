import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettingsStore, DEFAULT_SETTINGS } from '$lib/features/settings/store';
import { createNotifications } from '$lib/frame/toasts/store';
import { fakeBackend } from '$lib/ipc/testing/fake-backend';
import { createDayNight, isNightOf, type DayNightStore } from '$lib/frame/theme/day-night';
import { createThemeStore } from '$lib/frame/theme/store';

const HOUR = 3_600_000;

class MemoryStorage {
  readonly writes: string[] = [];
  constructor(private value: string | null = null) {}
  getItem(): string | null {
    return this.value;
  }
  setItem(_key: string, value: string): void {
    this.writes.push(value);
    this.value = value;
  }
}

let dayNight: DayNightStore;
let root: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('html');
});
afterEach(() => {
  dayNight?.destroy();
  vi.useRealTimers();
});

function startAt(at: Date): void {
  vi.setSystemTime(at);
  dayNight = createDayNight();
}

describe('dayNight', () => {
  it.each([
    [5, 59, 'night'],
    [6, 0, 'day'],
    [17, 59, 'day'],
    [18, 0, 'night'],
  ])('%i:%i is %s', (hour, minute, phase) => {
    startAt(new Date(2026, 2, 1, hour, minute));
    expect(get(dayNight)).toBe(phase);
  });

  it('follows the clock every minute until overridden', () => {
    startAt(new Date(2026, 2, 1, 17, 59));
    vi.advanceTimersByTime(60_000);
    expect(get(dayNight)).toBe('night');
  });

  it('a toggle at 17:59 is still night at 06:01 the next day, until resetToAuto', () => {
    startAt(new Date(2026, 2, 1, 17, 59));
    dayNight.toggle();
    expect(get(dayNight)).toBe('night');
    expect(get(dayNight.isOverridden)).toBe(true);
    vi.advanceTimersByTime(12 * HOUR + 2 * 60_000);
    expect(new Date().getHours()).toBe(6);
    expect(get(dayNight)).toBe('night');
    dayNight.resetToAuto();
    expect(get(dayNight)).toBe('day');
    expect(get(dayNight.isOverridden)).toBe(false);
  });
});

describe('theme', () => {
  it.each([
    ['blue', 'light'],
    [null, 'light'],
    ['dark', 'dark'],
  ])('a stored %j is first applied as %s', (stored, first) => {
    startAt(new Date(2026, 2, 1, 12, 0));
    const storage = new MemoryStorage(stored);
    const settings = writable({ theme: 'light' });
    createThemeStore({ settings, isNight: isNightOf(dayNight), storage, root });
    // Then the settings' own mode ("light" before they are loaded) takes over.
    expect(storage.writes).toEqual([first, 'light']);
    expect(root.classList.contains('dark')).toBe(false);
  });

  it('"auto", the default before the record loads, at 22:00 is dark and light within a minute of 06:00', async () => {
    startAt(new Date(2026, 2, 1, 22, 0));
    const backend = fakeBackend({ get_settings: () => ({ ...DEFAULT_SETTINGS, theme: 'auto' }) });
    const settings = createSettingsStore({
      invoke: backend.invoke,
      notifications: createNotifications(),
    });
    const storage = new MemoryStorage();
    const theme = createThemeStore({ settings, isNight: isNightOf(dayNight), storage, root });
    expect(get(theme)).toBe('dark');

    await settings.load();
    expect(get(theme)).toBe('dark');
    expect(root.classList.contains('dark')).toBe(true);
    expect(storage.getItem()).toBe('dark');

    vi.advanceTimersByTime(8 * HOUR - 1);
    expect(get(theme)).toBe('dark');
    vi.advanceTimersByTime(60_000);
    expect(get(theme)).toBe('light');
    expect(root.classList.contains('dark')).toBe(false);
  });

  it('a fixed "dark" ignores the day-or-night toggle', () => {
    startAt(new Date(2026, 2, 1, 22, 0));
    const theme = createThemeStore({
      settings: writable({ theme: 'dark' }),
      isNight: isNightOf(dayNight),
      storage: window.localStorage,
      root,
    });
    expect(window.localStorage.getItem('lumenwick-theme')).toBe('dark');
    dayNight.toggle();
    expect(get(dayNight)).toBe('day');
    expect(get(theme)).toBe('dark');
    expect(root.classList.contains('dark')).toBe(true);
  });

  it('applies the theme even when storage fails', () => {
    startAt(new Date(2026, 2, 1, 12, 0));
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    const theme = createThemeStore({
      settings: writable({ theme: 'dark' }),
      isNight: isNightOf(dayNight),
      storage: broken,
      root,
    });
    expect(get(theme)).toBe('dark');
    expect(root.classList.contains('dark')).toBe(true);
  });
});
