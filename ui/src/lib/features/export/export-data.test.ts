import { afterEach, describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS } from '$lib/features/settings/store';
import { fakeBackend, type CommandHandler, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import {
  backupText,
  exportFileName,
  gatherExportData,
  metricsCsv,
  moodCsv,
  saveExport,
  sessionsCsv,
  tasksCsv,
  toCsvCell,
} from './export-data';

const TASKS_HEADER =
  'ID,Title,Description,Status,Estimated Minutes,Actual Minutes,Scheduled Start,Due Date,Tags,Created At,Completed At';

function dataBackend(overrides: Record<string, CommandHandler> = {}): FakeBackend {
  return fakeBackend({
    get_tasks: () => [],
    get_focus_sessions: () => [],
    get_mood_entries: () => [],
    get_sleep_logs: () => [],
    get_thought_trap_entries: () => [],
    get_medication_profiles: () => [],
    get_dose_logs: () => [],
    get_recurring_tasks: () => [],
    get_daily_metrics: () => [],
    get_user_stats: () => ({ totalPoints: 3 }),
    get_progression: () => '{"level":2}',
    get_settings: () => ({ ...DEFAULT_SETTINGS }),
    export_save_file: ({ suggestedName }) => `/home/ada/Documents/${String(suggestedName)}`,
    ...overrides,
  });
}

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

describe('toCsvCell', () => {
  it.each([
    ['plain', 'plain'],
    ['=SUM(A1)', "'=SUM(A1)"],
    ['+1', "'+1"],
    ['@x', "'@x"],
    ['a,b', '"a,b"'],
    ['-a,b', `"'-a,b"`],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['cr\rhere', '"cr\rhere"'],
    ['', ''],
    ['a=b', 'a=b'],
  ])('%j gives %j', (input, cell) => {
    expect(toCsvCell(input)).toBe(cell);
  });
});

describe('CSV tables', () => {
  it('an empty task list is the header line alone', () => {
    expect(tasksCsv([])).toBe(TASKS_HEADER);
  });

  it('writes tasks with text cells under the rule and missing values empty', () => {
    const csv = tasksCsv([
      {
        id: 't1',
        title: '=cmd',
        description: 'line one\nline two',
        status: 'done',
        estimatedMinutes: 30,
        actualMinutes: 25,
        scheduledStart: '2026-03-04T09:00:00Z',
        dueDate: '2026-03-04',
        tags: ['a', 'b'],
        createdAt: '2026-03-01T08:00:00Z',
        completedAt: '2026-03-04T10:00:00Z',
      },
      { id: 't2', title: 'a,b', status: 'todo', createdAt: '2026-03-02T08:00:00Z' },
    ]);
    expect(csv.split('\n')).toEqual([
      TASKS_HEADER,
      `t1,'=cmd,"line one`,
      'line two",done,30,25,2026-03-04T09:00:00Z,2026-03-04,a; b,2026-03-01T08:00:00Z,2026-03-04T10:00:00Z',
      't2,"a,b",,todo,,,,,,2026-03-02T08:00:00Z,',
    ]);
    expect(csv.endsWith('\n')).toBe(false);
    expect(csv.charCodeAt(0)).not.toBe(0xfeff);
  });

  it.each([
    [['a,b', 'c'], '"a,b; c"'],
    [['=cmd'], "'=cmd"],
    [['say "hi"'], '"say ""hi"""'],
    [[], ''],
  ])('tags %j give the cell %j', (tags, cell) => {
    const csv = tasksCsv([{ id: 'x', title: 't', status: 's', createdAt: 'c', tags }]);
    expect(csv.split('\n')[1]).toBe(`x,t,,s,,,,,${cell},c,`);
  });

  it('writes sessions', () => {
    expect(
      sessionsCsv([
        {
          id: 's1',
          taskId: null,
          startedAt: '2026-03-04T09:00:00Z',
          endedAt: '2026-03-04T09:25:00Z',
          targetDurationMinutes: 25,
          pausedDurationSeconds: 0,
          pointsEarned: 10,
        },
      ]),
    ).toBe(
      'ID,Task ID,Started At,Ended At,Target Minutes,Paused Seconds,Points Earned\n' +
        's1,,2026-03-04T09:00:00Z,2026-03-04T09:25:00Z,25,0,10',
    );
  });

  it('a mood entry without a score has an empty cell; notes go through the rule', () => {
    expect(
      moodCsv([
        {
          id: 'm1',
          entryType: 'morning',
          moodScore: null,
          energyScore: 6,
          recordedAt: 'r',
          notes: '-tired, ok',
          createdAt: 'c',
        },
      ]),
    ).toBe(
      'ID,Type,Mood (1-10),Energy (1-10),Recorded At,Notes,Created At\n' +
        `m1,morning,,6,r,"'-tired, ok",c`,
    );
  });

  it('writes averages and sleep with one decimal', () => {
    expect(
      metricsCsv([
        {
          date: '2026-03-04',
          tasksCompleted: 3,
          tasksPlanned: 5,
          focusMinutes: 90,
          focusSessionsCount: 4,
          avgMood: 7,
          avgEnergy: 6.25,
          blocksCompleted: 2,
          sleepHours: null,
        },
      ]),
    ).toBe(
      'Date,Tasks Completed,Tasks Planned,Focus Minutes,Focus Sessions,Avg Mood,Avg Energy,Blocks Completed,Sleep Hours\n' +
        '2026-03-04,3,5,90,4,7.0,6.3,2,',
    );
  });
});

describe('exportFileName', () => {
  it.each([
    ['Europe/Berlin', 'backup', 'json', 'lumenwick-backup-2026-03-05.json'],
    ['America/New_York', 'backup', 'json', 'lumenwick-backup-2026-03-05.json'],
    ['America/New_York', 'tasks', 'csv', 'lumenwick-tasks-2026-03-05.csv'],
    ['America/New_York', 'sessions', 'csv', 'lumenwick-sessions-2026-03-05.csv'],
    ['America/New_York', 'mood', 'csv', 'lumenwick-mood-2026-03-05.csv'],
    ['America/New_York', 'metrics', 'csv', 'lumenwick-metrics-2026-03-05.csv'],
  ])('in %s: %s.%s is %s', (tz, stem, ext, name) => {
    process.env.TZ = tz;
    expect(exportFileName(stem, ext, new Date('2026-03-05T01:00:00Z'))).toBe(name);
  });
});

describe('gatherExportData', () => {
  it('builds the backup with its keys in order', async () => {
    const backend = dataBackend();
    const now = new Date('2026-03-05T01:00:00.000Z');
    const data = await gatherExportData(backend.invoke, now);
    expect(Object.keys(data)).toEqual([
      'exportedAt',
      'version',
      'tasks',
      'focusSessions',
      'moodEntries',
      'sleepLogs',
      'thoughtTrapEntries',
      'medicationProfiles',
      'doseLogs',
      'recurringRules',
      'dailyMetrics',
      'userStats',
      'progression',
      'settings',
    ]);
    expect(data.exportedAt).toBe('2026-03-05T01:00:00.000Z');
    expect(data.version).toBe('1.0.0');
    expect(data.progression).toBe('{"level":2}');
    expect(data.userStats).toEqual({ totalPoints: 3 });
    expect(backend.callsOf('get_dose_logs')).toEqual([]);
    const text = backupText(data);
    expect(text.startsWith('{\n  "exportedAt": "2026-03-05T01:00:00.000Z",\n  "version"')).toBe(true);
    expect(text.endsWith('}')).toBe(true);
  });

  it.each([
    ['America/New_York', '2026-03-05T01:00:00Z', '2026-03-04'],
    ['Australia/Brisbane', '2026-03-04T22:00:00Z', '2026-03-05'],
  ])('in %s at %s the range ends at the local date %s', async (tz, at, endDate) => {
    process.env.TZ = tz;
    const backend = dataBackend();
    await gatherExportData(backend.invoke, new Date(at));
    const ranged = ['get_mood_entries', 'get_sleep_logs', 'get_thought_trap_entries', 'get_daily_metrics'];
    for (const cmd of ranged) {
      expect(backend.callsOf(cmd)).toEqual([{ startDate: '2020-01-01', endDate }]);
    }
  });

  it('includes inactive profiles, all their doses in profile order and inactive rules', async () => {
    const doses: Record<string, unknown[]> = {
      active: [{ id: 'd1', medicationId: 'active' }],
      paused: [{ id: 'd2', medicationId: 'paused' }, { id: 'd3', medicationId: 'paused' }],
    };
    const backend = dataBackend({
      get_medication_profiles: () => [
        { id: 'active', isActive: true },
        { id: 'paused', isActive: false },
      ],
      get_dose_logs: (args) => doses[String(args.medicationId)],
      get_recurring_tasks: (args) =>
        args.activeOnly === false ? [{ id: 'r1', isActive: false }] : [],
    });
    process.env.TZ = 'UTC';
    const data = await gatherExportData(backend.invoke, new Date('2026-03-05T12:00:00Z'));
    expect(backend.callsOf('get_medication_profiles')).toEqual([{ activeOnly: false }]);
    expect(backend.callsOf('get_recurring_tasks')).toEqual([{ activeOnly: false }]);
    expect(backend.callsOf('get_dose_logs')).toEqual([
      { medicationId: 'active', startDate: '2020-01-01', endDate: '2026-03-05' },
      { medicationId: 'paused', startDate: '2020-01-01', endDate: '2026-03-05' },
    ]);
    expect(data.medicationProfiles.map((p) => p.id)).toEqual(['active', 'paused']);
    expect(data.doseLogs.map((d) => d.id)).toEqual(['d1', 'd2', 'd3']);
    expect(data.recurringRules.map((r) => r.id)).toEqual(['r1']);
  });

  it('starts the dose logs only after the other reads, one at a time', async () => {
    let inFlight = 0;
    let most = 0;
    const slow = (value: unknown) => () => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      return new Promise((resolve) =>
        setTimeout(() => {
          inFlight -= 1;
          resolve(value);
        }, 0),
      );
    };
    const backend = dataBackend({
      get_tasks: slow([]),
      get_medication_profiles: () => [{ id: 'a' }, { id: 'b' }],
      get_dose_logs: slow([]),
    });
    await gatherExportData(backend.invoke, new Date());
    const order = backend.calls.map((c) => c.cmd);
    expect(order.slice(0, 11)).not.toContain('get_dose_logs');
    expect(order.slice(11)).toEqual(['get_dose_logs', 'get_dose_logs']);
    expect(most).toBe(1);
  });

  it.each(['get_user_stats', 'get_progression'])('a failing %s gives null', async (cmd) => {
    const backend = dataBackend({
      [cmd]: () => {
        throw 'no record';
      },
    });
    const data = await gatherExportData(backend.invoke, new Date());
    expect(cmd === 'get_user_stats' ? data.userStats : data.progression).toBeNull();
  });

  it.each(['get_tasks', 'get_settings', 'get_dose_logs'])('a failing %s fails the export', async (cmd) => {
    const backend = dataBackend({
      get_medication_profiles: () => [{ id: 'a' }],
      [cmd]: () => {
        throw 'database is locked';
      },
    });
    await expect(gatherExportData(backend.invoke, new Date())).rejects.toBe('database is locked');
  });
});

describe('saveExport', () => {
  it('saves the backup with progression null when its read fails', async () => {
    const backend = dataBackend({
      get_progression: () => Promise.reject('none'),
    });
    process.env.TZ = 'America/New_York';
    const saved = await saveExport('json', backend.invoke, new Date('2026-03-05T01:00:00Z'));
    expect(saved).toBe('/home/ada/Documents/lumenwick-backup-2026-03-05.json');
    const [args] = backend.callsOf('export_save_file');
    expect(args.suggestedName).toBe('lumenwick-backup-2026-03-05.json');
    expect(JSON.parse(String(args.content)).progression).toBeNull();
  });

  it.each([
    [false, null],
    [true, ''],
    ['/tmp/x.csv', '/tmp/x.csv'],
  ])('reads the answer %j as %j', async (answer, saved) => {
    const backend = dataBackend({ export_save_file: () => answer });
    expect(await saveExport('tasks-csv', backend.invoke, new Date())).toBe(saved);
  });

  it('hands the chosen table to the save dialog', async () => {
    const backend = dataBackend();
    await saveExport('tasks-csv', backend.invoke, new Date('2026-03-05T01:00:00Z'));
    expect(backend.callsOf('export_save_file')).toEqual([
      { suggestedName: 'lumenwick-tasks-2026-03-05.csv', content: TASKS_HEADER },
    ]);
  });
});
