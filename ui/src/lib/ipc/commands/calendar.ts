// Calendar records as the back end sends them (camelCase).

export interface CalendarSource {
  id: string;
  name: string;
  url: string;
  color: string;
  enabled: boolean;
  sourceType: 'ical' | 'google';
  lastSyncedAt?: string | null;
  syncError?: string | null;
  createdAt: string;
}

/** An imported event; `startTime` and `endTime` are UTC instants in RFC 3339. */
export interface ExternalEvent {
  id: string;
  sourceId: string;
  uid: string;
  title: string;
  description?: string | null;
  location?: string | null;
  startTime: string;
  endTime: string;
  allDay: boolean;
}
