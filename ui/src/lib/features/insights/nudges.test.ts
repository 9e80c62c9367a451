// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { task } from '$lib/frame/testing/task';
import type { MoodEntryRecord } from '$lib/features/journal/commands';
import { chooseNudge, insightHour, nudgeCandidates, type NudgeInputs } from './nudges';
import type { PatternInsight } from './types';

const NOW = new Date(2026, 2, 10, 9, 30);
const DAY = NOW.toDateString();
const inbox = [task({ id: 'i1', status: 'inbox' })];
const planned = [task({ id: 'p1', status: 'scheduled' })];

function insight(insightType: string, title: string): PatternInsight {
  return {
    id: `${insightType}-x-1`,
    insightType,
    title,
    description: '',
    confidence: 'high',
    confidencePercent: 70,
    dataPoints: 7,
    recommendation: '',
    detectedAt: NOW.toISOString(),
  };
}

function entry(fields: Partial<MoodEntryRecord>, minutesAgo: number): MoodEntryRecord {
  const at = new Date(NOW.getTime() - minutesAgo * 60_000).toISOString();
  return { id: 'e1', entryType: 'morning', recordedAt: at, createdAt: at, ...fields };
}

function inputs(fields: Partial<NudgeInputs>): NudgeInputs {
  return {
    hour: NOW.getHours(),
    now: NOW,
    todayTasks: [],
    inboxTasks: [],
    allTasks: [],
    sessionActive: false,
    elapsedSeconds: 0,
    entries: [],
    insights: [],
    ...fields,
  };
}

const types = (i: Partial<NudgeInputs>) => nudgeCandidates(inputs(i)).map((n) => n.type);

describe('the hour an insight names', () => {
  it.each([
    ['Peak Hour: 9 AM', 9],
    ['Energy Dip: 3 PM', 15],
    ['Energy Dip: 12 AM', 0],
    ['Peak Hour: 12 PM', 12],
    ['dip at 4pm', 16],
    ['Peak Hour: 11  am', 11],
    ['Productivity Window: 9 AM - 12 PM', 9],
    ['Best Day: Monday', null],
    ['13 PM', null],
    ['Peak Hour: 09:00', 9],
    ['Productivity Window: 15:00 - 18:00', 15],
    ['Energy Dip: 00:00', 0],
    ['at 25:00', null],
  ])('%s is %s', (title, hour) => expect(insightHour(title)).toBe(hour));
});

describe('the nudge candidates', () => {
  it.each([
    [7, false],
    [8, true],
    [9, true],
    [10, false],
  ])('start the day at %i: %s', (hour, shown) => {
    expect(types({ hour, inboxTasks: inbox }).includes('start_day')).toBe(shown);
    expect(types({ hour, inboxTasks: inbox, todayTasks: planned })).not.toContain('start_day');
  });

  it('count the inbox in the morning message', () => {
    const three = [...inbox, task({ id: 'i2', status: 'inbox' }), task({ id: 'i3', status: 'inbox' })];
    expect(nudgeCandidates(inputs({ hour: 8, inboxTasks: three }))[0]).toEqual({
      id: `start_day-${DAY}`,
      type: 'start_day',
      title: 'Good morning',
      message: 'You have 3 tasks in your inbox. Schedule one to start your day with intention.',
      icon: 'overwhelm-spiral',
      color: 'mint',
      priority: 8,
    });
  });

  it.each([
    ['at 11', { hour: 11 }, false],
    ['at 12', { hour: 12 }, true],
    ['at 13', { hour: 13 }, true],
    ['at 14', { hour: 14 }, false],
    ['during a session', { hour: 12, sessionActive: true }, false],
    [
      'after a task done today',
      { hour: 12, allTasks: [task({ id: 'd', status: 'done', completedAt: NOW.toISOString() })] },
      false,
    ],
    [
      'when the only task was done yesterday',
      { hour: 12, allTasks: [task({ id: 'd', status: 'done', completedAt: '2026-03-09T10:00:00Z' })] },
      true,
    ],
  ])('no progress %s: %s', (_name, fields, shown) => {
    expect(types(fields).includes('no_progress')).toBe(shown);
  });

  it.each([
    [14, 'Energy Dip: 3 PM', true],
    [16, 'Energy Dip: 3 PM', true],
    [17, 'Energy Dip: 3 PM', false],
    [18, 'Energy Dip: 7 PM', true],
    [19, 'Energy Dip: 7 PM', false],
    [7, 'Energy Dip: 8 AM', false],
  ])('energy dip at %i with %s: %s', (hour, title, shown) => {
    const found = nudgeCandidates(inputs({ hour, insights: [insight('energy_dip_time', title)] }));
    expect(found.find((n) => n.type === 'energy_dip')?.id ?? null).toBe(
      shown ? `energy_dip-${DAY}-${hour}` : null,
    );
  });

  it('read only the latest check-in, within two hours, a missing score as 5', () => {
    const low = entry({ id: 'low', moodScore: 3 }, 10);
    const older = entry({ id: 'old', moodScore: 2 }, 30);
    expect(nudgeCandidates(inputs({ entries: [older, low] })).map((n) => n.id)).toEqual([
      `low_mood-${DAY}-low`,
    ]);
    expect(types({ entries: [entry({ moodScore: 3 }, 120)] })).toEqual([]);
    expect(types({ entries: [entry({ moodScore: 5 }, 10), older] })).toEqual([]);
    const unscored = entry({ moodScore: null, energyScore: null }, 10);
    expect(types({ hour: 11, entries: [unscored], inboxTasks: inbox })).toEqual([]);
  });

  it.each([
    [{ energyScore: 8 }, { inboxTasks: inbox }, true],
    [{ energyScore: 7 }, { inboxTasks: inbox }, false],
    [{ energyScore: 8 }, {}, false],
    [{ energyScore: 8 }, { inboxTasks: inbox, sessionActive: true }, false],
  ])('high energy with %j and %j: %s', (scores, fields, shown) => {
    expect(types({ entries: [entry(scores, 5)], ...fields }).includes('high_energy')).toBe(shown);
  });

  it.each([
    [{ todayTasks: planned }, true],
    [{ inboxTasks: inbox }, true],
    [{}, false],
    [{ todayTasks: planned, sessionActive: true }, false],
    [{ todayTasks: planned, hour: 10 }, false],
  ])('peak hour at 9 AM with %j: %s', (fields, shown) => {
    const insights = [insight('peak_productivity_hour', 'Peak Hour: 9 AM')];
    expect(types({ insights, ...fields }).includes('peak_hour')).toBe(shown);
  });

  it.each([
    [5399, true, false],
    [5400, true, true],
    [9000, false, false],
  ])('break reminder after %i seconds, session %s: %s', (elapsedSeconds, sessionActive, shown) => {
    const found = nudgeCandidates(inputs({ elapsedSeconds, sessionActive, hour: 15 }));
    expect(found.find((n) => n.type === 'break_reminder')?.id ?? null).toBe(
      shown ? `break_reminder-${DAY}-15` : null,
    );
  });
});

describe('the nudge shown', () => {
  it('is the highest priority, the first among equals, unless dismissed', () => {
    const all = inputs({
      hour: 9,
      inboxTasks: inbox,
      entries: [entry({ id: 'e9', moodScore: 8, energyScore: 9 }, 5)],
    });
    expect(types(all)).toEqual(['start_day', 'high_energy']);
    expect(chooseNudge(all, new Set())?.type).toBe('start_day');
    expect(chooseNudge(all, new Set([`start_day-${DAY}`]))?.type).toBe('high_energy');
    expect(chooseNudge(all, new Set([`start_day-${DAY}`, `high_energy-${DAY}-e9`]))).toBeNull();
  });
});
