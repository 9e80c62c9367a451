import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IpcError, NOT_READY_TEXT } from '$lib/ipc/invoke';
import { createNotifications } from './store';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('notifications', () => {
  it('numbers toasts from 1 and keeps them oldest first', () => {
    const toasts = createNotifications();
    expect(toasts.info('a')).toBe('notification-1');
    expect(toasts.warning('b')).toBe('notification-2');
    expect(get(toasts.list).map((t) => [t.id, t.type, t.message])).toEqual([
      ['notification-1', 'info', 'a'],
      ['notification-2', 'warning', 'b'],
    ]);
  });

  it.each([
    ['disk full', "Couldn't save setting: disk full"],
    [new Error('disk full'), "Couldn't save setting: disk full"],
    [undefined, "Couldn't save setting. Try again?"],
    ['', "Couldn't save setting. Try again?"],
  ])('error("save setting", %o) reads %j and logs the error', (error, message) => {
    const toasts = createNotifications();
    toasts.error('save setting', error);
    expect(get(toasts.list)).toEqual([
      { id: 'notification-1', type: 'error', message, action: 'save setting' },
    ]);
    expect(console.error).toHaveBeenCalledWith('[Notification] save setting:', error);
  });

  it('error() with the "still starting" answer shows that text as it is, not a failure', () => {
    const toasts = createNotifications();
    toasts.error('save setting', new IpcError(NOT_READY_TEXT, 'not_ready'));
    expect(get(toasts.list)).toEqual([{ id: 'notification-1', type: 'info', message: NOT_READY_TEXT }]);
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([NOT_READY_TEXT, new Error(NOT_READY_TEXT)])(
    'error() with only the "still starting" words %o is a failure like any other',
    (error) => {
      const toasts = createNotifications();
      toasts.error('save setting', error);
      expect(get(toasts.list)).toEqual([
        {
          id: 'notification-1',
          type: 'error',
          message: `Couldn't save setting: ${NOT_READY_TEXT}`,
          action: 'save setting',
        },
      ]);
    },
  );

  it("a damaged database is told once, in the back end's words, and stays until dismissed", () => {
    const toasts = createNotifications();
    const damaged = (code: number) =>
      new IpcError('The database file is damaged.', 'database', code);
    const id = toasts.error('save the task', damaged(11));
    expect(toasts.error('load tasks', damaged(26))).toBe(id);
    expect(toasts.error('load tasks', damaged(779))).toBe(id); // corrupt in an index
    const other = new IpcError('disk I/O error (code: 10)', 'database', 10);
    expect(toasts.error('save setting', other)).not.toBe(id);
    vi.advanceTimersByTime(60_000);
    expect(get(toasts.list)).toEqual([
      { id, type: 'error', message: 'The database file is damaged.', sticky: true },
    ]);
    toasts.dismiss(id);
    toasts.error('save the task', damaged(11));
    expect(get(toasts.list)).toEqual([]);
  });

  it('errorText shows its text unchanged as an error toast, without an action', () => {
    const toasts = createNotifications();
    toasts.errorText("Couldn't save your reflection. Try again.");
    expect(get(toasts.list)).toEqual([
      { id: 'notification-1', type: 'error', message: "Couldn't save your reflection. Try again." },
    ]);
    vi.advanceTimersByTime(4000);
    expect(get(toasts.list)).toEqual([]);
  });

  it.each([
    ['error', 4000],
    ['warning', 4000],
    ['info', 3000],
    ['success', 3000],
  ] as const)('a %s toast lasts %i ms', (type, lifetime) => {
    const toasts = createNotifications();
    if (type === 'error') toasts.error('save setting', 'disk full');
    else toasts[type]('hello');
    vi.advanceTimersByTime(lifetime - 1);
    expect(get(toasts.list)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(get(toasts.list)).toHaveLength(0);
  });

  it('toasts made a second apart leave a second apart', () => {
    const toasts = createNotifications();
    toasts.info('first');
    vi.advanceTimersByTime(1000);
    toasts.info('second');
    vi.advanceTimersByTime(2000);
    expect(get(toasts.list).map((t) => t.message)).toEqual(['second']);
    vi.advanceTimersByTime(1000);
    expect(get(toasts.list)).toEqual([]);
  });

  it('dismiss removes one toast, an unknown id changes nothing, dismissAll clears', () => {
    const toasts = createNotifications();
    toasts.info('a');
    toasts.info('b');
    toasts.dismiss('notification-9');
    expect(get(toasts.list).map((t) => t.id)).toEqual(['notification-1', 'notification-2']);
    toasts.dismiss('notification-1');
    expect(get(toasts.list).map((t) => t.id)).toEqual(['notification-2']);
    toasts.dismissAll();
    expect(get(toasts)).toEqual({ notifications: [] });
    // A late timer for a dismissed toast does nothing, and the counter never resets.
    vi.advanceTimersByTime(5000);
    expect(toasts.success('c')).toBe('notification-3');
  });
});
