// The feed's day groups: local calendar days, in feed order.
import type { FeedItem } from '$lib/features/thoughts/store';
import { todayLocalDate } from '$lib/util/time';

export interface DayGroup {
  key: string;
  heading: string;
  items: FeedItem[];
}

/** "Today", "Yesterday" or the long local date (weekday, month name, day). */
export function dayHeading(at: Date, now: Date, locale?: string): string {
  const key = todayLocalDate(at);
  if (key === todayLocalDate(now)) return 'Today';
  if (key === todayLocalDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1))) {
    return 'Yesterday';
  }
  return at.toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric' });
}

export function groupByDay(items: FeedItem[], now: Date, locale?: string): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const item of items) {
    const at = new Date(item.createdAt);
    // An unreadable time is shown, not lost: such items gather under one heading of their own.
    const valid = !Number.isNaN(at.getTime());
    const key = valid ? todayLocalDate(at) : 'undated';
    let group = groups.find((g) => g.key === key);
    if (!group) {
      group = { key, heading: valid ? dayHeading(at, now, locale) : 'Undated', items: [] };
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
