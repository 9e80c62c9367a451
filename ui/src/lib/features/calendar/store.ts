// The window's calendar sources and the imported events loaded for the day views. Failures are
// logged and swallowed: the list keeps what it had and the caller gets a refusal, false or 0.
import { writable, type Readable } from 'svelte/store';
import {
  addCalendarSource,
  deleteCalendarSource,
  getCalendarSources,
  getExternalEvents,
  syncAllCalendars,
  syncCalendarSource,
  toggleCalendarSource,
  type AddCalendarSourceRequest,
  type CalendarSource,
  type ExternalEvent,
} from '$lib/features/calendar/commands';
import { errorKind, errorText } from '$lib/ipc/invoke';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';

export type { CalendarSource, ExternalEvent };

/** An add that did not happen: the reason the back end gave for the address, or null for a failure. */
export interface AddRefusal {
  refused: string | null;
}

export const isRefusal = (added: CalendarSource | AddRefusal): added is AddRefusal => 'refused' in added;

/** Where failures are written; the console unless a test hands in its own. */
export type ErrorLog = (message: string, error: unknown) => void;

export interface CalendarStoreDeps {
  invoke?: Invoker;
  logError?: ErrorLog;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function isSource(value: unknown): value is CalendarSource {
  return isObject(value) && typeof value.id === 'string';
}

function isEvent(value: unknown): value is ExternalEvent {
  return (
    isObject(value) &&
    typeof value.id === 'string' &&
    typeof value.startTime === 'string' &&
    typeof value.endTime === 'string'
  );
}

function listOf<T>(value: unknown, keep: (item: unknown) => item is T, what: string): T[] {
  if (!Array.isArray(value)) throw new Error(`the reply is not a list of ${what}`);
  return value.filter(keep);
}

const count = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0;

export interface CalendarSourcesStore extends Readable<CalendarSource[]> {
  load(): Promise<void>;
  /** The added source, or why it was not added: the back end's words for a refused address. */
  add(request: AddCalendarSourceRequest): Promise<CalendarSource | AddRefusal>;
  toggle(sourceId: string, enabled: boolean): Promise<boolean>;
  delete(sourceId: string): Promise<boolean>;
  /** Fetches one source again; the sources are reloaded either way. */
  sync(sourceId: string): Promise<number>;
  syncAll(): Promise<number>;
}

export function createCalendarSourcesStore(deps: CalendarStoreDeps = {}): CalendarSourcesStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const logError: ErrorLog = deps.logError ?? ((message, e) => console.error(message, e));
  const list = writable<CalendarSource[]>([]);

  async function load(): Promise<void> {
    try {
      list.set(listOf(await getCalendarSources(invoke), isSource, 'calendar sources'));
    } catch (e) {
      logError('Failed to load calendar sources:', e);
    }
  }

  async function add(request: AddCalendarSourceRequest): Promise<CalendarSource | AddRefusal> {
    try {
      const source = await addCalendarSource(request, invoke);
      if (!isSource(source)) throw new Error('the reply is not a calendar source');
      list.update((all) => [...all, source]);
      return source;
    } catch (e) {
      if (errorKind(e) === 'invalid_input') return { refused: errorText(e) };
      logError('Failed to add calendar source:', e);
      return { refused: null };
    }
  }

  async function toggle(sourceId: string, enabled: boolean): Promise<boolean> {
    try {
      await toggleCalendarSource(sourceId, enabled, invoke);
    } catch (e) {
      logError('Failed to toggle calendar source:', e);
      return false;
    }
    list.update((all) => all.map((s) => (s.id === sourceId ? { ...s, enabled } : s)));
    return true;
  }

  async function remove(sourceId: string): Promise<boolean> {
    try {
      await deleteCalendarSource(sourceId, invoke);
    } catch (e) {
      logError('Failed to delete calendar source:', e);
      return false;
    }
    list.update((all) => all.filter((s) => s.id !== sourceId));
    return true;
  }

  // A failed sync is recorded on the source itself, so the list is reloaded either way.
  async function syncThen(run: () => Promise<number>, failure: string): Promise<number> {
    let stored = 0;
    try {
      stored = count(await run());
    } catch (e) {
      logError(failure, e);
    }
    await load();
    return stored;
  }

  return {
    subscribe: list.subscribe,
    load,
    add,
    toggle,
    delete: remove,
    sync: (sourceId) =>
      syncThen(() => syncCalendarSource(sourceId, invoke), 'Failed to sync calendar source:'),
    syncAll: () => syncThen(() => syncAllCalendars(invoke), 'Failed to sync all calendars:'),
  };
}

export interface ExternalEventsStore extends Readable<ExternalEvent[]> {
  loadForDateRange(start: Date, end: Date): Promise<void>;
  clear(): void;
}

export function createExternalEventsStore(deps: CalendarStoreDeps = {}): ExternalEventsStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const logError: ErrorLog = deps.logError ?? ((message, e) => console.error(message, e));
  const list = writable<ExternalEvent[]>([]);

  return {
    subscribe: list.subscribe,
    async loadForDateRange(start, end) {
      try {
        list.set(listOf(await getExternalEvents(start, end, invoke), isEvent, 'events'));
      } catch (e) {
        logError('[Calendar Store] Failed to load external events:', e);
      }
    },
    clear: () => list.set([]),
  };
}

/** This window's stores; the sources load once when the window's code first runs. */
export const calendarSources = createCalendarSourcesStore();
export const externalEvents = createExternalEventsStore();
// The shell injects its bridge before the page runs; a page without one has no back end to ask.
if (typeof window !== 'undefined' && window.__LUMENWICK_IPC__) void calendarSources.load();
