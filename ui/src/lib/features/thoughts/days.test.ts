import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FeedItem } from './store';
import { groupByDay } from './days';

const item = (id: string, createdAt: string): FeedItem => ({
  id,
  source: 'thought_trap',
  content: id,
  category: 'win',
  tags: [],
  createdAt,
});

afterEach(() => vi.unstubAllEnvs());

// Each zone with a time across midnight and the days of both its clock changes: the groups
// are local calendar days in feed order, headed as that day's own long date reads.
describe.each([
  {
    zone: 'America/New_York',
    now: '2026-11-02T05:30:00Z', // 00:30 on 2 November, the day after the clock went back
    items: ['2026-11-02T05:10:00Z', '2026-11-02T04:50:00Z', '2026-11-01T04:10:00Z', '2026-11-01T03:50:00Z', '2026-03-08T07:30:00Z', '2026-03-08T04:59:00Z'],
    keys: ['2026-11-02', '2026-11-01', '2026-10-31', '2026-03-08', '2026-03-07'],
  },
  {
    zone: 'Europe/Berlin',
    now: '2026-10-25T22:30:00Z', // 23:30 on 25 October, the day the clock went back
    items: ['2026-10-25T22:10:00Z', '2026-10-25T00:30:00Z', '2026-10-24T21:59:00Z', '2026-03-29T00:30:00Z', '2026-03-28T22:59:00Z'],
    keys: ['2026-10-25', '2026-10-24', '2026-03-29', '2026-03-28'],
  },
  {
    zone: 'Asia/Tokyo',
    now: '2026-03-29T15:01:00Z', // 00:01 on 30 March
    items: ['2026-03-29T15:00:00Z', '2026-03-29T14:59:00Z', '2026-03-28T14:59:00Z', '2026-03-08T15:00:00Z'],
    keys: ['2026-03-30', '2026-03-29', '2026-03-28', '2026-03-09'],
  },
])('the feed grouped in $zone', ({ zone, now, items, keys }) => {
  it('gives each local day one group, Today and Yesterday by name, the rest as a long date', () => {
    vi.stubEnv('TZ', zone);
    const feed = items.map((at, i) => item(`i${i}`, at));
    for (const locale of ['en-US', 'de-DE', 'ja-JP']) {
      const groups = groupByDay(feed, new Date(now), locale);
      expect(groups.map((g) => g.key)).toEqual(keys);
      expect(groups.flatMap((g) => g.items.map((i) => i.id))).toEqual(feed.map((i) => i.id));
      const first = new Date(groups[2].items[0].createdAt);
      expect(groups.map((g) => g.heading).slice(0, 3)).toEqual([
        'Today',
        'Yesterday',
        first.toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric' }),
      ]);
    }
  });
});

describe('an unreadable time', () => {
  it('gathers under one heading of its own, in feed order', () => {
    const groups = groupByDay(
      [item('a', 'never'), item('b', '2026-03-05T09:00:00Z'), item('c', '')],
      new Date(2026, 2, 5, 12),
      'en-US',
    );
    expect(groups.map((g) => [g.heading, g.items.map((i) => i.id)])).toEqual([
      ['Undated', ['a', 'c']],
      ['Today', ['b']],
    ]);
  });
});
