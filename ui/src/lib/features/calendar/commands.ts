// Calendar records as the back end sends them (camelCase), and the calendar commands.
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import type { CalendarSource, ExternalEvent } from '$lib/ipc/records';
export type { CalendarSource, ExternalEvent } from '$lib/ipc/records';

/** A new iCalendar feed; the back end stores the texts as given and defaults the colour. */
export interface AddCalendarSourceRequest {
  name: string;
  url: string;
  color?: string;
}

export interface GoogleConnectionStatus {
  isConnected: boolean;
}

export function getCalendarSources(call: Invoker = defaultInvoker): Promise<CalendarSource[]> {
  return call<CalendarSource[]>('get_calendar_sources');
}

export function addCalendarSource(
  request: AddCalendarSourceRequest,
  call: Invoker = defaultInvoker,
): Promise<CalendarSource> {
  return call<CalendarSource>('add_calendar_source', { request });
}

export function toggleCalendarSource(
  sourceId: string,
  enabled: boolean,
  call: Invoker = defaultInvoker,
): Promise<void> {
  return call<void>('toggle_calendar_source', { sourceId, enabled });
}

export function deleteCalendarSource(sourceId: string, call: Invoker = defaultInvoker): Promise<void> {
  return call<void>('delete_calendar_source', { sourceId });
}

/** Fetches one feed again; answers how many events it stored. */
export function syncCalendarSource(sourceId: string, call: Invoker = defaultInvoker): Promise<number> {
  return call<number>('sync_calendar_source', { sourceId });
}

/** Every enabled feed, then the Google calendars when connected; answers the events stored. */
export function syncAllCalendars(call: Invoker = defaultInvoker): Promise<number> {
  return call<number>('sync_all_calendars');
}

/** The events of enabled sources starting in [start, end]; both sent as UTC ISO text. */
export function getExternalEvents(
  start: Date,
  end: Date,
  call: Invoker = defaultInvoker,
): Promise<ExternalEvent[]> {
  return call<ExternalEvent[]>('get_external_events', {
    start: start.toISOString(),
    end: end.toISOString(),
  });
}

/** Downloads the feed again and answers a plain-text report; nothing is stored. */
export function debugCalendarSource(sourceId: string, call: Invoker = defaultInvoker): Promise<string> {
  return call<string>('debug_calendar_source', { sourceId });
}

export function getGoogleConnectionStatus(
  call: Invoker = defaultInvoker,
): Promise<GoogleConnectionStatus> {
  return call<GoogleConnectionStatus>('get_google_connection_status');
}

/**
 * Opens Google's consent page; answers the authorisation address, also when no browser came up
 * (then "google-oauth-browser-failed" came first, with the reason).
 */
export function startGoogleOauth(call: Invoker = defaultInvoker): Promise<string> {
  return call<string>('start_google_oauth');
}

/** Stops waiting for the consent page's answer; a later answer connects nothing. */
export function cancelGoogleOauth(call: Invoker = defaultInvoker): Promise<void> {
  return call<void>('cancel_google_oauth');
}

/** Imports the connected account's calendars and their events; answers the events stored. */
export function syncGoogleCalendars(call: Invoker = defaultInvoker): Promise<number> {
  return call<number>('sync_google_calendars');
}

export function disconnectGoogle(call: Invoker = defaultInvoker): Promise<void> {
  return call<void>('disconnect_google');
}
