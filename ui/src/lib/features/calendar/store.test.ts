import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { CalendarSource, ExternalEvent } from '$lib/features/calendar/commands';
import { IpcError } from '$lib/ipc/invoke';
import { fakeBackend, type CommandHandler } from '$lib/ipc/testing/fake-backend';
import { createCalendarSourcesStore, createExternalEventsStore } from './store';

const source = (id: string, extra: Partial<CalendarSource> = {}): CalendarSource => ({
  id,
  name: id,
  url: `https://example.test/${id}.ics`,
  color: '#4285f4',
  enabled: true,
  sourceType: 'ical',
  createdAt: '2026-03-01T08:00:00Z',
  ...extra,
});

const fail: CommandHandler = () => {
  throw 'database is locked';
};

function setup(handlers: Record<string, CommandHandler>) {
  const backend = fakeBackend(handlers);
  const errors: string[] = [];
  const logError = (message: string, e: unknown) => void errors.push(`${message} ${String(e)}`);
  return {
    backend,
    errors,
    sources: createCalendarSourcesStore({ invoke: backend.invoke, logError }),
    events: createExternalEventsStore({ invoke: backend.invoke, logError }),
  };
}

describe('calendarSources', () => {
  it('changes the list by what succeeded and keeps it when a command fails', async () => {
    let stored = [source('a'), source('b')];
    const { sources, backend, errors } = setup({
      get_calendar_sources: () => stored,
      add_calendar_source: (args) => source('c', { ...(args.request as object) }),
      toggle_calendar_source: () => null,
      delete_calendar_source: () => null,
    });
    await sources.load();
    expect(get(sources).map((s) => s.id)).toEqual(['a', 'b']);

    const added = await sources.add({ name: 'Work', url: 'https://x', color: '#0D9488' });
    expect(added?.name).toBe('Work');
    expect(backend.callsOf('add_calendar_source')).toEqual([
      { request: { name: 'Work', url: 'https://x', color: '#0D9488' } },
    ]);
    expect(get(sources).map((s) => s.id)).toEqual(['a', 'b', 'c']);

    expect(await sources.toggle('b', false)).toBe(true);
    expect(backend.callsOf('toggle_calendar_source')).toEqual([{ sourceId: 'b', enabled: false }]);
    expect(get(sources).find((s) => s.id === 'b')?.enabled).toBe(false);

    expect(await sources.delete('a')).toBe(true);
    expect(backend.callsOf('delete_calendar_source')).toEqual([{ sourceId: 'a' }]);
    expect(get(sources).map((s) => s.id)).toEqual(['b', 'c']);

    for (const cmd of ['get_calendar_sources', 'add_calendar_source', 'toggle_calendar_source', 'delete_calendar_source'])
      backend.handle(cmd, fail);
    stored = [];
    await sources.load();
    expect(await sources.add({ name: 'X', url: 'https://y' })).toEqual({ refused: null });
    expect(await sources.toggle('c', false)).toBe(false);
    expect(await sources.delete('c')).toBe(false);
    expect(get(sources).map((s) => [s.id, s.enabled])).toEqual([
      ['b', false],
      ['c', true],
    ]);
    expect(errors).toEqual([
      'Failed to load calendar sources: database is locked',
      'Failed to add calendar source: database is locked',
      'Failed to toggle calendar source: database is locked',
      'Failed to delete calendar source: database is locked',
    ]);
  });

  it('an address the back end refuses comes back as its reason, adds nothing and is not logged', async () => {
    const { sources, errors } = setup({
      get_calendar_sources: () => [],
      add_calendar_source: () => {
        throw new IpcError('Local URLs are not allowed', 'invalid_input');
      },
    });
    await sources.load();
    expect(await sources.add({ name: 'X', url: 'https://localhost/x.ics' })).toEqual({
      refused: 'Local URLs are not allowed',
    });
    expect(get(sources)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it.each([
    ['sync', 'sync_calendar_source', 'Failed to sync calendar source:'],
    ['syncAll', 'sync_all_calendars', 'Failed to sync all calendars:'],
  ] as const)('%s answers the count and reloads the sources, also when it fails', async (method, cmd, message) => {
    let stored = [source('a')];
    const { sources, backend, errors } = setup({
      get_calendar_sources: () => stored,
      [cmd]: () => {
        stored = [source('a', { lastSyncedAt: '2026-03-05T10:00:00Z' })];
        return 7;
      },
    });
    const run = () => (method === 'sync' ? sources.sync('a') : sources.syncAll());
    expect(await run()).toBe(7);
    expect(get(sources)[0].lastSyncedAt).toBe('2026-03-05T10:00:00Z');
    if (method === 'sync') expect(backend.callsOf(cmd)).toEqual([{ sourceId: 'a' }]);

    backend.handle(cmd, () => {
      stored = [source('a', { syncError: 'Only HTTPS URLs are allowed for calendar sync' })];
      throw 'Only HTTPS URLs are allowed for calendar sync';
    });
    expect(await run()).toBe(0);
    expect(get(sources)[0].syncError).toBe('Only HTTPS URLs are allowed for calendar sync');
    expect(errors).toEqual([`${message} Only HTTPS URLs are allowed for calendar sync`]);
  });
});

describe('externalEvents', () => {
  const standup: ExternalEvent = {
    id: 'e1', sourceId: 'a', uid: 'u1', title: 'Standup',
    startTime: '2026-03-05T10:00:00+00:00', endTime: '2026-03-05T10:30:00+00:00', allDay: false,
  };

  it('sends the range as UTC ISO text, keeps the list on a failure and empties on clear', async () => {
    const { events, backend, errors } = setup({ get_external_events: () => [standup] });
    const start = new Date(2026, 2, 4, 0, 0, 0, 0);
    const end = new Date(2026, 2, 6, 23, 59, 59, 999);
    await events.loadForDateRange(start, end);
    expect(backend.callsOf('get_external_events')).toEqual([
      { start: start.toISOString(), end: end.toISOString() },
    ]);
    // Berlin in March is an hour ahead of UTC.
    expect(backend.callsOf('get_external_events')[0]).toEqual({
      start: '2026-03-03T23:00:00.000Z',
      end: '2026-03-06T22:59:59.999Z',
    });
    expect(get(events)).toEqual([standup]);

    backend.handle('get_external_events', fail);
    await events.loadForDateRange(start, end);
    expect(get(events)).toEqual([standup]);
    expect(errors).toEqual(['[Calendar Store] Failed to load external events: database is locked']);

    events.clear();
    expect(get(events)).toEqual([]);
  });
});
