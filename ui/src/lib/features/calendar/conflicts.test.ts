import { describe, expect, it } from 'vitest';
import type { ExternalEvent } from '$lib/features/calendar/commands';
import { task } from '$lib/frame/testing/task';
import {
  findEventConflicts,
  findTaskConflicts,
  formatConflictDuration,
  formatLastSynced,
  formatTimeRange,
} from './conflicts';

const event = (id: string, start: string, end: string, extra: Partial<ExternalEvent> = {}): ExternalEvent => ({
  id,
  sourceId: 'src',
  uid: `${id}@feed`,
  title: id,
  startTime: start,
  endTime: end,
  allDay: false,
  ...extra,
});

const STANDUP = event('standup', '2026-03-05T10:00:00Z', '2026-03-05T10:30:00Z');

describe('findEventConflicts', () => {
  it.each([
    ['starting inside the event', '2026-03-05T10:20:00Z', 25, 10],
    ['running into the event', '2026-03-05T09:50:00Z', 25, 15],
    ['covering the whole event', '2026-03-05T09:00:00Z', 120, 30],
    ['a 20.5-minute overlap rounds up', '2026-03-05T10:09:30Z', 25, 21],
    ['a 20.4-minute overlap rounds down', '2026-03-05T10:09:36Z', 25, 20],
  ])('%s', (_name, start, minutes, overlap) => {
    const [found] = findEventConflicts(start, minutes, [STANDUP]);
    expect(found.event).toBe(STANDUP);
    expect(found.overlapMinutes).toBe(overlap);
    expect(found.overlapStart.getTime()).toBe(Math.max(Date.parse(start), Date.parse(STANDUP.startTime)));
    expect(found.overlapEnd.getTime()).toBe(
      Math.min(Date.parse(start) + minutes * 60_000, Date.parse(STANDUP.endTime)),
    );
  });

  it.each([
    ['starting as the event ends', '2026-03-05T10:30:00Z'],
    ['ending as the event starts', '2026-03-05T09:35:00Z'],
    ['well before', '2026-03-05T08:00:00Z'],
  ])('touching or apart is no conflict: %s', (_name, start) => {
    expect(findEventConflicts(start, 25, [STANDUP])).toEqual([]);
  });

  it('never counts all-day events and keeps the events in their given order', () => {
    const allDay = event('holiday', '2026-03-05T00:00:00Z', '2026-03-06T00:00:00Z', { allDay: true });
    const later = event('later', '2026-03-05T10:25:00Z', '2026-03-05T11:00:00Z');
    const found = findEventConflicts(new Date('2026-03-05T10:20:00Z'), 25, [later, allDay, STANDUP]);
    expect(found.map((c) => c.event.id)).toEqual(['later', 'standup']);
  });

  it('compares instants, not texts: an offset time is the same instant', () => {
    const offset = event('offset', '2026-03-05T11:00:00+01:00', '2026-03-05T11:30:00+01:00');
    expect(findEventConflicts('2026-03-05T10:20:00Z', 25, [offset])[0].overlapMinutes).toBe(10);
  });
});

describe('findTaskConflicts', () => {
  const at = '2026-03-05T10:00:00Z';

  it('a task without an estimate lasts 30 minutes; one with an estimate lasts it', () => {
    const noEstimate = task({ id: 'a', status: 'scheduled', scheduledStart: '2026-03-05T09:45:00Z' });
    const zero = task({ id: 'z', status: 'scheduled', scheduledStart: '2026-03-05T09:45:00Z', estimatedMinutes: 0 });
    const short = task({ id: 'b', status: 'scheduled', scheduledStart: '2026-03-05T09:45:00Z', estimatedMinutes: 10 });
    const found = findTaskConflicts(at, 25, [noEstimate, zero, short]);
    expect(found.map((c) => [c.task.id, c.overlapMinutes])).toEqual([
      ['a', 15],
      ['z', 15],
    ]);
  });

  it('skips done tasks, tasks without a start and the task left out', () => {
    const tasks = [
      task({ id: 'done', status: 'done', scheduledStart: at }),
      task({ id: 'unscheduled', status: 'inbox' }),
      task({ id: 'self', status: 'scheduled', scheduledStart: at }),
      task({ id: 'other', status: 'scheduled', scheduledStart: at, estimatedMinutes: 60 }),
    ];
    expect(findTaskConflicts(at, 25, tasks, 'self').map((c) => c.task.id)).toEqual(['other']);
    expect(findTaskConflicts(at, 25, tasks).map((c) => c.task.id)).toEqual(['self', 'other']);
  });
});

describe('formatting', () => {
  it.each([
    [45, '45min'],
    [60, '1h'],
    [90, '1h 30m'],
    [125, '2h 5m'],
  ])('%d minutes read %s', (minutes, text) => expect(formatConflictDuration(minutes)).toBe(text));

  const NOW = Date.parse('2026-03-05T12:00:00Z');
  const ago = (ms: number) => new Date(NOW - ms).toISOString();
  it.each([
    [null, 'Never synced'],
    ['', 'Never synced'],
    [ago(59_000), 'Just now'],
    [ago(60_000), '1m ago'],
    [ago(59 * 60_000 + 59_000), '59m ago'],
    [ago(60 * 60_000), '1h ago'],
    [ago(23 * 3_600_000 + 3_599_000), '23h ago'],
    [ago(24 * 3_600_000), '1d ago'],
    [ago(49 * 3_600_000), '2d ago'],
  ])('last synced %s reads %s', (at, text) => expect(formatLastSynced(at, NOW)).toBe(text));

  it('a time range follows the user\'s clock form in local time', () => {
    const start = new Date(2026, 2, 5, 9, 5);
    const end = new Date(2026, 2, 5, 13, 30);
    expect(formatTimeRange(start, end, true)).toBe('09:05 - 13:30');
    expect(formatTimeRange(start.toISOString(), end.toISOString(), false)).toBe('9:05 AM - 1:30 PM');
  });
});
