import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CalendarSource } from '$lib/features/calendar/commands';
import { IpcError } from '$lib/ipc/invoke';
import { FakeBridge, installFakeBridge, type CommandHandler } from '$lib/ipc/testing/fake-bridge';
import { createCalendarSourcesStore } from '$lib/features/calendar/store';
import CalendarSyncSection from './CalendarSyncSection.svelte';
import { CLOUD_CONSOLE_TEXT } from './section';

const NOW = new Date('2026-03-05T12:00:00Z');

const source = (id: string, extra: Partial<CalendarSource> = {}): CalendarSource => ({
  id,
  name: id,
  url: `https://example.test/${id}.ics`,
  color: '#0D9488',
  enabled: true,
  sourceType: 'ical',
  lastSyncedAt: new Date(NOW.getTime() - 5 * 60_000).toISOString(),
  createdAt: '2026-03-01T08:00:00Z',
  ...extra,
});

const TEAM = source('team', { name: 'Team', sourceType: 'google', url: 'google://team' });

let bridge: FakeBridge;
let stored: CalendarSource[];
let connected: boolean;
let logs: string[];

function show(handlers: Record<string, CommandHandler> = {}) {
  bridge = installFakeBridge({
    handlers: {
      get_calendar_sources: () => stored,
      get_google_connection_status: () => ({ isConnected: connected }),
      start_google_oauth: () => 'https://accounts.example.test/auth',
      sync_google_calendars: () => {
        stored = [...stored.filter((s) => s.id !== TEAM.id), TEAM];
        return 3;
      },
      sync_calendar_source: () => 1,
      sync_all_calendars: () => 2,
      ...handlers,
    },
  });
  // The window's store has loaded once before the page opens.
  const sources = createCalendarSourcesStore();
  void sources.load();
  const onSync = vi.fn();
  const view = render(CalendarSyncSection, { onSync, sources, now: () => NOW.getTime() });
  return { onSync, sources, view };
}

const calls = (cmd: string) => bridge.callsOf(cmd).length;
const settle = () => vi.advanceTimersByTimeAsync(0);
const googleCard = () => within(screen.getByTestId('google-card'));

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  stored = [];
  connected = false;
  logs = [];
  const keep = (...args: unknown[]) => void logs.push(args.map(String).join(' '));
  vi.spyOn(console, 'log').mockImplementation(keep);
  vi.spyOn(console, 'error').mockImplementation(keep);
});

afterEach(() => {
  FakeBridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('connecting Google', () => {
  it('gives up after 60 polls without a connection: Connect again, no import', async () => {
    show();
    await settle();
    await fireEvent.click(googleCard().getByText('Connect'));
    await settle();
    expect(googleCard().getByText('Connecting...')).toBeTruthy();
    expect(screen.getByText('Waiting for authentication in browser...')).toBeTruthy();
    expect(bridge.listenedEvents()).toEqual(['google-oauth-complete', 'google-oauth-browser-failed']);

    await vi.advanceTimersByTimeAsync(59 * 2000);
    expect(calls('get_google_connection_status')).toBe(1 + 59);
    expect(googleCard().getByText('Connecting...')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls('get_google_connection_status')).toBe(1 + 60);
    expect(googleCard().getByText('Connect')).toBeTruthy();
    expect(googleCard().getByText('Not connected')).toBeTruthy();
    expect(bridge.listenedEvents()).toEqual([]);
    // Said, not a silent reset; the back end stops listening for the answer too.
    expect(googleCard().getByRole('alert').textContent).toBe('No answer came from Google. Try Connect again.');
    expect(calls('cancel_google_oauth')).toBe(1);

    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls('get_google_connection_status')).toBe(1 + 60);
    expect(calls('sync_google_calendars')).toBe(0);
  });

  it.each([
    ['the browser opened', null, "Browser didn't open? Paste this link into your browser."],
    ['no browser came up', "Couldn't open a web browser.", "Couldn't open a web browser."],
  ])('while waiting (%s) it shows the link, Copy link and Cancel', async (_name, failure, first) => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    show({
      start_google_oauth: () => {
        if (failure) bridge.emitEvent('google-oauth-browser-failed', failure);
        return 'https://accounts.example.test/auth';
      },
      cancel_google_oauth: () => null,
    });
    await settle();
    await fireEvent.click(googleCard().getByText('Connect'));
    await settle();
    const link = within(screen.getByTestId('google-auth-link'));
    expect(screen.getByTestId('google-auth-link').querySelector('p')?.textContent).toBe(first);
    expect(link.getByText('https://accounts.example.test/auth')).toBeTruthy();
    await fireEvent.click(link.getByText('Copy link'));
    await settle();
    expect(writeText).toHaveBeenCalledWith('https://accounts.example.test/auth');
    expect(link.getByText('Copied')).toBeTruthy();

    await fireEvent.click(googleCard().getByText('Cancel'));
    await settle();
    expect(calls('cancel_google_oauth')).toBe(1);
    expect(googleCard().getByText('Connect')).toBeTruthy();
    expect(screen.queryByTestId('google-auth-link')).toBeNull();
    expect(googleCard().queryByRole('alert')).toBeNull();
    expect(bridge.listenedEvents()).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls('get_google_connection_status')).toBe(1);
    vi.unstubAllGlobals();
  });

  it('failed polls count as ticks and are logged', async () => {
    show();
    await settle();
    bridge.handle('get_google_connection_status', () => {
      throw 'secret store locked';
    });
    await fireEvent.click(googleCard().getByText('Connect'));
    await vi.advanceTimersByTimeAsync(60 * 2000);
    expect(calls('get_google_connection_status')).toBe(1 + 60);
    expect(googleCard().getByText('Connect')).toBeTruthy();
    expect(logs.filter((l) => l.startsWith('Poll error:'))).toHaveLength(60);
  });

  it('a poll that finds the connection imports once and lists the calendars', async () => {
    const { onSync } = show();
    await settle();
    await fireEvent.click(googleCard().getByText('Connect'));
    await vi.advanceTimersByTimeAsync(2 * 2000);
    connected = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls('sync_google_calendars')).toBe(1);
    expect(googleCard().getByText('Connected')).toBeTruthy();
    expect(googleCard().getByText('Team')).toBeTruthy();
    expect(googleCard().getByText('5m ago')).toBeTruthy();
    expect(googleCard().getByTitle('Disable sync')).toBeTruthy();
    expect(onSync).toHaveBeenCalledTimes(1);
    expect(bridge.listenedEvents()).toEqual([]);
    await vi.advanceTimersByTimeAsync(10 * 2000);
    expect(calls('get_google_connection_status')).toBe(1 + 3);
    expect(logs).toContain('[Calendar] Synced 3 Google events');
  });

  it('the completion event stops the poll and imports once', async () => {
    show();
    await settle();
    await fireEvent.click(googleCard().getByText('Connect'));
    await vi.advanceTimersByTimeAsync(2000);
    bridge.emitEvent('google-oauth-complete', true);
    await settle();
    expect(logs).toContain('[Calendar] OAuth complete event received');
    expect(calls('sync_google_calendars')).toBe(1);
    expect(googleCard().getByText('Connected')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(10 * 2000);
    expect(calls('get_google_connection_status')).toBe(1 + 1);
    expect(calls('sync_google_calendars')).toBe(1);
    expect(bridge.listenedEvents()).toEqual([]);
  });

  it('a refused start shows Connect again and listens no more', async () => {
    show({
      start_google_oauth: () => {
        throw 'Couldn\'t open a web browser.';
      },
    });
    await settle();
    await fireEvent.click(googleCard().getByText('Connect'));
    await settle();
    expect(googleCard().getByText('Connect')).toBeTruthy();
    expect(googleCard().getByRole('alert').textContent).toBe("Couldn't start connecting: Couldn't open a web browser.");
    expect(bridge.listenedEvents()).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls('get_google_connection_status')).toBe(1);
    expect(logs.some((l) => l.startsWith('Failed to start Google OAuth:'))).toBe(true);
  });

  it('leaving the page stops the poll and the subscription', async () => {
    const { view } = show();
    await settle();
    await fireEvent.click(googleCard().getByText('Connect'));
    await vi.advanceTimersByTimeAsync(2000);
    view.unmount();
    await settle();
    expect(bridge.listenedEvents()).toEqual([]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls('get_google_connection_status')).toBe(1 + 1);
  });
});

describe('the Google import', () => {
  it.each([
    [
      new IpcError('Google Calendar API returned HTTP 403 Forbidden: {"error":"accessNotConfigured"}', 'forbidden', 403),
      CLOUD_CONSOLE_TEXT,
    ],
    ['boom', 'Sync failed: boom'],
  ])('an import failing with %s shows its error and Retry Sync', async (error, text) => {
    connected = true;
    let fails = true;
    const { onSync } = show({
      sync_google_calendars: () => {
        if (fails) throw error;
        stored = [TEAM];
        return 4;
      },
    });
    await settle();
    expect(calls('sync_google_calendars')).toBe(1);
    expect(googleCard().getByRole('alert').textContent).toContain(text);
    expect(googleCard().queryByText('Sync Google Calendars')).toBeNull();
    expect(onSync).toHaveBeenCalledTimes(1);
    // The window's load, the section start's reload, and the reload after the import.
    expect(calls('get_calendar_sources')).toBe(3);

    fails = false;
    await fireEvent.click(googleCard().getByText('Retry Sync'));
    await settle();
    expect(googleCard().queryByRole('alert')).toBeNull();
    expect(googleCard().getByText('Team')).toBeTruthy();
    expect(onSync).toHaveBeenCalledTimes(2);
  });

  it('opening while connected imports only when no Google calendar is known', async () => {
    connected = true;
    show();
    await settle();
    expect(calls('sync_google_calendars')).toBe(1);
    FakeBridge.uninstall();
    document.body.innerHTML = '';

    stored = [TEAM];
    show();
    await settle();
    expect(calls('sync_google_calendars')).toBe(0);
    expect(googleCard().getByText('Team')).toBeTruthy();
  });

  it('while it runs without calendars the card says so; Disconnect goes back to Connect', async () => {
    connected = true;
    let finish: (n: number) => void = () => {};
    const { onSync } = show({
      sync_google_calendars: () => new Promise<number>((resolve) => (finish = resolve)),
      disconnect_google: () => null,
    });
    await settle();
    expect(googleCard().getByText('Syncing Google calendars...')).toBeTruthy();
    finish(0);
    await settle();
    expect(googleCard().getByText('Sync Google Calendars')).toBeTruthy();
    await fireEvent.click(googleCard().getByText('Disconnect'));
    await settle();
    expect(googleCard().getByText('Not connected')).toBeTruthy();
    expect(googleCard().getByText('Connect')).toBeTruthy();
    expect(onSync).toHaveBeenCalledTimes(2);
  });
});

describe('adding a feed', () => {
  async function fill(name: string, url: string) {
    await fireEvent.input(screen.getByPlaceholderText('Work Calendar'), { target: { value: name } });
    await fireEvent.input(screen.getByPlaceholderText('https://calendar.example.com/feed.ics'), {
      target: { value: url },
    });
    await fireEvent.click(screen.getByText('Add Calendar'));
    await settle();
  }

  it.each([
    ['  ', 'https://x', 'Name and URL are required'],
    ['Work', 'ftp://x', 'URL must start with http://, https://, or webcal://'],
    ['Work', ' https://x', 'URL must start with http://, https://, or webcal://'],
  ])('refuses %j with %j', async (name, url, error) => {
    show();
    await settle();
    await fireEvent.click(screen.getByText('Add iCal Calendar'));
    await fill(name, url);
    expect(screen.getByRole('alert').textContent).toBe(error);
    expect(calls('add_calendar_source')).toBe(0);
  });

  it.each([
    ['http://example.test/cal.ics', 'Only HTTPS URLs are allowed for calendar sync'],
    ['https://localhost/cal.ics', 'Local URLs are not allowed'],
  ])('an address the back end refuses (%s) is not added and the form says why', async (url, reason) => {
    const { onSync } = show({
      add_calendar_source: () => {
        throw new IpcError(reason, 'invalid_input');
      },
    });
    await settle();
    await fireEvent.click(screen.getByText('Add iCal Calendar'));
    await fill('Work', url);
    expect(screen.getByRole('alert').textContent).toBe(reason);
    expect((screen.getByPlaceholderText('https://calendar.example.com/feed.ics') as HTMLInputElement).value).toBe(url);
    expect(bridge.callsOf('sync_calendar_source')).toEqual([]);
    expect(onSync).not.toHaveBeenCalled();
  });

  it('a refused add keeps the form; a good one sends trimmed texts, closes and syncs the source', async () => {
    let refuse = true;
    const { onSync } = show({
      add_calendar_source: (args) => {
        if (refuse) throw 'database is locked';
        const added = source('work', { ...(args.request as object), lastSyncedAt: null });
        stored = [added];
        return added;
      },
      sync_calendar_source: () => {
        stored = [{ ...stored[0], syncError: 'Only HTTPS URLs are allowed for calendar sync' }];
        throw 'Only HTTPS URLs are allowed for calendar sync';
      },
    });
    await settle();
    await fireEvent.click(screen.getByText('Add iCal Calendar'));
    await fireEvent.click(screen.getByRole('radio', { name: '#ea4335' }));
    await fill(' Work ', 'http://example.test/cal.ics  ');
    expect(screen.getByRole('alert').textContent).toBe('Failed to add calendar');
    expect((screen.getByPlaceholderText('Work Calendar') as HTMLInputElement).value).toBe(' Work ');

    refuse = false;
    await fireEvent.click(screen.getByText('Add Calendar'));
    await settle();
    expect(bridge.callsOf('add_calendar_source').at(-1)).toEqual({
      request: { name: 'Work', url: 'http://example.test/cal.ics', color: '#ea4335' },
    });
    expect(screen.queryByPlaceholderText('Work Calendar')).toBeNull();
    expect(bridge.callsOf('sync_calendar_source')).toEqual([{ sourceId: 'work' }]);
    expect(screen.getByText('Sync failed')).toBeTruthy();
    expect(screen.getByTestId('sync-error').textContent?.trim()).toBe(
      'Only HTTPS URLs are allowed for calendar sync',
    );
    expect(onSync).toHaveBeenCalledTimes(1);

    // The form opens again empty, with the first colour.
    await fireEvent.click(screen.getByText('Add Another iCal Calendar'));
    expect((screen.getByPlaceholderText('Work Calendar') as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('radio', { name: '#4285f4' }).getAttribute('aria-checked')).toBe('true');
  });
});

describe('a feed\'s actions', () => {
  it('toggle sends the opposite state and reports it; Sync All is off without sources', async () => {
    stored = [source('home', { name: 'Home' })];
    const { onSync } = show({ toggle_calendar_source: () => null });
    await settle();
    expect((screen.getByText('Sync All').closest('button') as HTMLButtonElement).disabled).toBe(false);
    await fireEvent.click(screen.getByTitle('Disable'));
    await settle();
    expect(bridge.callsOf('toggle_calendar_source')).toEqual([{ sourceId: 'home', enabled: false }]);
    expect(screen.getByText('Disabled')).toBeTruthy();
    expect(screen.getByTitle('Enable')).toBeTruthy();
    expect(onSync).toHaveBeenCalledTimes(1);

    await fireEvent.click(screen.getByText('Sync All'));
    await settle();
    expect(calls('sync_all_calendars')).toBe(1);
    expect(onSync).toHaveBeenCalledTimes(2);
  });

  it('Sync All is disabled with no source at all', async () => {
    show();
    await settle();
    expect((screen.getByText('Sync All').closest('button') as HTMLButtonElement).disabled).toBe(true);
  });

  it('the delete confirmation closes on Escape and deletes on its button', async () => {
    stored = [source('home', { name: 'Home' })];
    const { onSync } = show({ delete_calendar_source: () => null });
    await settle();
    await fireEvent.click(screen.getByTitle('Remove calendar'));
    const dialog = screen.getByRole('dialog', { name: 'Confirm delete' });
    expect(within(dialog).getByText('Home')).toBeTruthy();
    await fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls('delete_calendar_source')).toBe(0);

    await fireEvent.click(screen.getByTitle('Remove calendar'));
    await fireEvent.click(screen.getByText('Delete Calendar', { selector: 'button' }));
    await settle();
    expect(bridge.callsOf('delete_calendar_source')).toEqual([{ sourceId: 'home' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('No iCal calendars added yet')).toBeTruthy();
    expect(onSync).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the report', () => 'Fetched 2 events\nBEGIN:VCALENDAR', 'Fetched 2 events\nBEGIN:VCALENDAR'],
    ['the error', () => {
      throw 'Failed to fetch: timed out';
    }, 'Error: Failed to fetch: timed out'],
  ])('the debug view shows %s in a preformatted block', async (_name, reply, text) => {
    stored = [source('home')];
    show({ debug_calendar_source: reply });
    await settle();
    await fireEvent.click(screen.getByTitle('Debug calendar (shows raw iCal data)'));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Calendar debug info' });
    expect(dialog.querySelector('pre')?.textContent).toBe(text);
    expect(bridge.callsOf('debug_calendar_source')).toEqual([{ sourceId: 'home' }]);
    await fireEvent.click(screen.getByTestId('calendar-debug-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
