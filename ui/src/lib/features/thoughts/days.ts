// The feed's day groups: local calendar days, in feed order.
import type { FeedItem } from '$lib/features/thoughts/store';
import { todayLocalDate } from '$lib/util/time';

export interface DayGroup {
  key: string;
  heading: string;
  items: FeedItem[];
}

const LONG_DATE: Intl.DateTimeFormatOptions = { weekday: 'long', month: 'long', day: 'numeric' };

/** "Today", "Yesterday" or the long local date (weekday, month name, day). */
export function dayHeading(
  at: Date,
  now: Date,
  locale?: string,
  longDate: Intl.DateTimeFormat = new Intl.DateTimeFormat(locale, LONG_DATE),
): string {
  const key = todayLocalDate(at);
  if (key === todayLocalDate(now)) return 'Today';
  if (key === todayLocalDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1))) {
    return 'Yesterday';
  }
  return longDate.format(at);
}

export function groupByDay(items: FeedItem[], now: Date, locale?: string): DayGroup[] {
  const groups: DayGroup[] = [];
  const byKey = new Map<string, DayGroup>();
  // One formatter for every heading: building one is what a date's text costs most.
  let longDate: Intl.DateTimeFormat | undefined;
  for (const item of items) {
    const at = new Date(item.createdAt);
    // An unreadable time is shown, not lost: such items gather under one heading of their own.
    const valid = !Number.isNaN(at.getTime());
    const key = valid ? todayLocalDate(at) : 'undated';
    let group = byKey.get(key);
    if (!group) {
      longDate ??= new Intl.DateTimeFormat(locale, LONG_DATE);
      group = { key, heading: valid ? dayHeading(at, now, locale, longDate) : 'Undated', items: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.items.push(item);
  }
  return groups;
}

/** The groups as one list of rows: each day's heading, then its items. */
export type FeedRow =
  | { kind: 'heading'; key: string; heading: string; first: boolean }
  | { kind: 'item'; key: string; item: FeedItem };

export function feedRows(groups: readonly DayGroup[]): FeedRow[] {
  const rows: FeedRow[] = [];
  groups.forEach((g, i) => {
    rows.push({ kind: 'heading', key: `day:${g.key}`, heading: g.heading, first: i === 0 });
    for (const item of g.items) rows.push({ kind: 'item', key: `${item.source}:${item.id}`, item });
  });
  return rows;
}
