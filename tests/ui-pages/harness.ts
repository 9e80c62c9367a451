// Installed first in every page the harness serves: the fake bridge in place of the window
// shell's, answering from the scenario named in localStorage, plus the helpers the page tests
// reach through `window.__harness`.
import { focusTrap } from '../../ui/src/lib/actions/focus-trap';
import { FakeBridge, type CommandHandler } from '../../ui/src/lib/ipc/testing/fake-bridge';
import { taskBackend } from '../../ui/src/lib/features/tasks/testing/task-backend';
import { logicalDate, mondayKey } from '../../ui/src/lib/util/time';
import { recount } from '../../ui/src/lib/features/badges/metrics';
import { scheduledTasksHandler, sessionWindowHandlers } from '../../ui/src/lib/features/trophies/testing/session-window';

const SCENARIO_KEY = 'lumenwick-harness:scenario';

// A scenario is the back end a page meets; later page suites add theirs here. "fresh" is a
// first start with nothing stored, by a user who is signed in and whose device holds the account
// key, so the pages render inside the main frame.
const signedIn: Record<string, CommandHandler> = {
  get_user_auth_status: () => ({ has_credentials: true, is_signed_in: true, user: null }),
  get_encryption_status: () => ({ is_configured: true, server_enabled: true }),
  get_auto_ended_note: () => null,
  'plugin:notification|is_permission_granted': () => true,
  'plugin:app|version': () => '0.9.12',
  'plugin:updater|check': () => null,
};

// The focus scenarios' session, tasks and note, timed from the page's load.
const loadedAt = Date.now();
const inMinutes = (n: number): string => new Date(loadedAt + n * 60_000).toISOString();
const focusTasks = [
  { id: 'essay', title: 'Draft the essay', status: 'in_progress', category: 'creative',
    scheduledStart: inMinutes(-10), estimatedMinutes: 25, tags: [], createdAt: inMinutes(-60) },
  { id: 'call', title: 'Call the landlord', status: 'scheduled', scheduledStart: inMinutes(20),
    estimatedMinutes: 15, tags: [], createdAt: inMinutes(-60) },
  { id: 'walk', title: 'Evening walk', status: 'scheduled', scheduledStart: inMinutes(45),
    estimatedMinutes: 30, tags: [], createdAt: inMinutes(-60) },
];
const focusBase: Record<string, CommandHandler> = {
  ...signedIn,
  get_settings: () => ({}),
  update_settings: (args) => args.settings,
  get_current_session: () => null,
  get_remote_active_session: () => null,
  validate_session_freshness: () => null,
  heartbeat_session: () => null,
  save_pause_intervals: () => null,
};

// The thought-journal scenario's entries and check-in notes, timed from the page's load.
const thoughtEntries = [
  { id: 'j1', content: 'Finished the outline before lunch.\nFelt easier than expected.',
    category: 'win', moodScore: 4, tags: [], focusSessionId: 'session-0', createdAt: inMinutes(-20) },
  { id: 'j2', content: 'Inbox keeps pulling me away from the draft.', category: 'blocker', tags: [],
    createdAt: inMinutes(-90) },
  { id: 'j3', content: 'Groceries, call mum, renew the bike lock, book the dentist.',
    category: 'brain_dump', tags: [], createdAt: inMinutes(-26 * 60) },
];
const thoughtMoodNotes = [
  { id: 'mood-a', entryType: 'morning', moodScore: 7, energyScore: 6, recordedAt: inMinutes(-60),
    createdAt: inMinutes(-60), notes: 'Slept well, a slow start though.' },
];

// The calendar card's sources: a connected Google account with one calendar, and a feed whose
// last sync was refused.
const calendarSources = [
  { id: 'team', name: 'Team', url: 'google://team', color: '#34a853', enabled: true,
    sourceType: 'google', lastSyncedAt: inMinutes(-5), syncError: null, createdAt: inMinutes(-600) },
  { id: 'work', name: 'Work', url: 'http://example.test/cal.ics', color: '#9333ea', enabled: true,
    sourceType: 'ical', lastSyncedAt: null, createdAt: inMinutes(-60),
    syncError: 'Only HTTPS URLs are allowed for calendar sync' },
];
// The today scenario's day: tasks in three buckets and the inbox, the task commands answered
// from one list they change.
const todayAt = (hour: number, minute = 0): string => {
  // The day runs from 04:00, so at 02:00 "today" is the day before.
  const d = new Date(loadedAt - 4 * 3_600_000);
  d.setHours(hour, minute, 0, 0);
  return d.toISOString();
};
const todayTasks = taskBackend([
  { id: 'standup', title: 'Team standup', status: 'done', category: 'work', scheduledStart: todayAt(9),
    estimatedMinutes: 15, completedAt: todayAt(9, 20), tags: [], createdAt: inMinutes(-600) },
  { id: 'report', title: 'Write the quarterly report', status: 'scheduled', category: 'work',
    scheduledStart: todayAt(10, 30), estimatedMinutes: 90, tags: [], createdAt: inMinutes(-600) },
  { id: 'walk', title: 'Walk in the park', status: 'scheduled', category: 'exercise',
    scheduledStart: todayAt(13), estimatedMinutes: 10, tags: [], createdAt: inMinutes(-600) },
  { id: 'dinner', title: 'Cook dinner', status: 'scheduled', category: 'cooking',
    scheduledStart: todayAt(18, 30), estimatedMinutes: 45, tags: [], createdAt: inMinutes(-600) },
  { id: 'dentist', title: 'Dentist check-up', status: 'scheduled', category: 'health',
    scheduledStart: inMinutes(26 * 60), estimatedMinutes: 60, tags: [], createdAt: inMinutes(-600) },
  { id: 'plants', title: 'Water the plants', status: 'inbox', category: 'chores', actualMinutes: 5,
    tags: [], createdAt: inMinutes(-600) },
]);
// A day of years of use: a thousand tasks planned on earlier days and never done, in the
// morning, afternoon and evening buckets and anytime. Within a bucket the ids follow the rows'
// order (earliest start first), so a page test can tell each drawn row's place.
const overdueTasks = taskBackend(
  Array.from({ length: 1000 }, (_, i) => {
    const bucket = ['morning', 'afternoon', 'evening', 'anytime'][i % 4]!;
    const rank = Math.floor(i / 4);
    const start = new Date(loadedAt - 4 * 3_600_000);
    start.setDate(start.getDate() - 300 + rank);
    start.setHours([8, 13, 19, 0][i % 4]!, rank % 60, 0, 0);
    return {
      id: `overdue-${bucket}-${String(rank).padStart(3, '0')}`, title: `Overdue ${bucket} task ${rank + 1}`,
      status: 'scheduled', category: ['work', 'exercise', 'cooking', 'chores'][i % 4],
      ...(bucket === 'anytime' ? {} : { scheduledStart: start.toISOString() }),
      estimatedMinutes: 30, tags: [], createdAt: inMinutes(-600 - i),
    };
  }),
);
// A task waiting in the inbox, and a start that changes it as the back end's start does: in
// progress, moved to now when nothing had elapsed yet.
const inboxTasks = taskBackend([
  { id: 'plants', title: 'Water the plants', status: 'inbox', category: 'chores', estimatedMinutes: 10,
    tags: [], createdAt: inMinutes(-600) },
]);
let startedSession: Record<string, unknown> | null = null;
const startOnTheBackEnd: CommandHandler = ({ taskId, durationMinutes, elapsedOffsetSeconds }) => {
  const at = new Date().toISOString();
  const offset = Number(elapsedOffsetSeconds ?? 0);
  const request = offset === 0 ? { status: 'in_progress', scheduledStart: at } : { status: 'in_progress' };
  inboxTasks.handlers.update_task({ id: taskId, request });
  startedSession = { id: 'session-3', taskId, startedAt: at, targetDurationMinutes: durationMinutes ?? 25,
    pausedDurationSeconds: 0, elapsedOffsetSeconds: offset, isPaused: false, pauseIntervals: [] };
  return startedSession;
};
// The quests scenario's progression record: today's three quests with one done, an open bonus
// quest and the week's four goals, stored today so the page shows it as it is.
const quest = (id: string, title: string, description: string, xpReward: number, type: string,
  target: number, difficulty: string, progress: number) => ({
  definition: { id, title, description, xpReward, type, target, difficulty },
  progress, completed: progress >= target,
});
const goal = (id: string, title: string, xpReward: number, target: number, progress: number) => ({
  id, title, description: '', xpReward, type: id, target, progress, completed: progress >= target,
});
const questsRecord = {
  totalXp: 340, level: 4, dailyQuestsLastReset: logicalDate(new Date(loadedAt)),
  weeklyGoalsLastReset: mondayKey(new Date(loadedAt)),
  // Last seen four days ago: the page welcomes the user back.
  lastActiveDate: logicalDate(new Date(loadedAt - 4 * 24 * 3_600_000)),
  dailyQuests: [
    quest('quick_focus', 'Quick focus', 'Focus for 10 minutes', 20, 'minutes', 10, 'easy', 10),
    quest('deep_dive', 'Deep dive', 'Focus for 90 minutes in total', 50, 'minutes', 90, 'stretch', 75),
    quest('variety', 'Mix it up', 'Work in three categories', 30, 'variety', 3, 'medium', 1),
  ],
  bonusQuest: quest('bonus_tasks', 'Bonus round', 'Finish two more tasks', 75, 'tasks', 2, 'medium', 0),
  weeklyGoals: [
    goal('weekly_minutes', 'Focus for 3 hours', 500, 180, 180),
    goal('weekly_tasks', 'Finish 10 tasks', 500, 10, 4),
    goal('weekly_streak', 'Show up 4 days', 625, 4, 2),
    goal('weekly_breaks', 'Take 5 breaks', 625, 5, 0),
  ],
};

// The medication scenario's profiles: one taken 90 minutes before the page loaded, one not yet.
const medicationDose = {
  id: 'dose-1', medicationId: 'med-xr', actualTime: inMinutes(-90), skipped: false,
  createdAt: inMinutes(-90),
};
const medicationProfiles = [
  { id: 'med-xr', name: 'Adderall XR', dosage: '20mg', medicationType: 'stimulant',
    onsetMinutes: 45, peakStartMinutes: 90, peakEndMinutes: 420, durationMinutes: 600,
    scheduledTimes: ['08:00'], color: '#3B82F6', active: true, windowStatus: 'peak',
    lastDose: medicationDose },
  { id: 'med-omega', name: 'Omega-3', medicationType: 'supplement', onsetMinutes: 30,
    peakStartMinutes: 60, peakEndMinutes: 240, durationMinutes: 360, scheduledTimes: ['21:00'],
    color: '#EC4899', active: true, windowStatus: 'inactive' },
];

// The check-in scenario's journal: two medications, nothing logged today, and the entries the
// page saves kept for its reads.
const checkinEntries: Record<string, unknown>[] = [];
const checkinBase: Record<string, CommandHandler> = {
  ...focusBase,
  get_settings: () => ({ moodCheckinsEnabled: true, medicationTrackingEnabled: true }),
  get_tasks: () => [],
  get_medication_profiles: () => [
    { id: '7d2f6a52-1c3e-4a8e-9a51-0c2b6f1e9a01', name: 'Focusin', dosage: '10 mg', active: true },
    { id: '7d2f6a52-1c3e-4a8e-9a51-0c2b6f1e9a02', name: 'Calmex', active: true },
  ],
  get_today_doses: () => [],
  log_dose: (args) => ({
    id: `dose-${Date.now()}`,
    medicationId: (args.request as { medicationId: string }).medicationId,
    actualTime: new Date().toISOString(),
    skipped: false,
    createdAt: new Date().toISOString(),
  }),
  get_today_checkin_status: () => ({
    morningCompleted: checkinEntries.some((e) => e.entryType === 'morning'),
    afternoonCompleted: checkinEntries.some((e) => e.entryType === 'afternoon'),
    eveningCompleted: checkinEntries.some((e) => e.entryType === 'evening'),
  }),
  get_mood_entries: () => checkinEntries,
  get_sleep_logs: () => [],
  create_mood_entry: (args) => {
    const request = args.request as Record<string, unknown>;
    const now = new Date().toISOString();
    const entry = { id: `entry-${checkinEntries.length}`, recordedAt: now, createdAt: now,
      entryType: request.entryType, moodScore: request.moodScore,
      energyScore: request.energyScore };
    checkinEntries.unshift(entry);
    return { ...entry, symptoms: [], medications: [] };
  },
};

// The trophies scenario: a user with some badges met and most not, 14 days of metrics, a week of
// sessions and check-ins, and this month's tasks, all timed from the page's load.
const daysAgo = (n: number, hour: number, minute = 0): string => {
  const d = new Date(loadedAt);
  d.setDate(d.getDate() - n);
  d.setHours(hour, minute, 0, 0);
  return d.toISOString();
};
const localDateAgo = (n: number): string => {
  const d = new Date(loadedAt);
  d.setDate(d.getDate() - n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};
const trophyFocus = [25, 40, 0, 55, 30, 0, 70, 45, 20, 0, 60, 35, 50, 30];
const trophyMetrics = trophyFocus.map((focusMinutes, i) => ({
  date: localDateAgo(13 - i), focusMinutes, tasksCompleted: focusMinutes > 0 ? 1 + (i % 3) : 0,
  focusSessionsCount: focusMinutes > 0 ? 2 : 0, avgMood: focusMinutes > 0 ? 5 + (i % 4) : null,
  avgEnergy: focusMinutes > 0 ? 4 + (i % 5) : null,
}));
const trophyHours = Array.from({ length: 24 }, (_, hour) => {
  const busy = hour >= 8 && hour <= 20;
  const focus = busy ? 20 + ((hour * 37) % 90) : 0;
  return { hour, focusMinutes: focus, productiveMinutes: Math.round(focus * 0.7),
    restorativeMinutes: Math.round(focus * 0.2), tasksCompleted: busy ? hour % 4 : 0,
    sessionsStarted: busy ? 1 : 0, avgMood: null, avgEnergy: null, sampleCount: busy ? 3 : 0 };
});
const trophyDays = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'].map(
  (dayName, day) => ({ day, dayName, focusMinutes: 60 + day * 25, productiveMinutes: 40 + day * 20,
    restorativeMinutes: 10 + day * 3, tasksCompleted: 2 + (day % 3), avgMood: null, avgEnergy: null,
    sampleCount: 2 }),
);
const trophyTasks = [
  { id: 'essay', title: 'Draft the essay', status: 'done', category: 'creative', estimatedMinutes: 45,
    scheduledStart: daysAgo(0, 9), tags: [], createdAt: daysAgo(20, 9) },
  { id: 'run', title: 'Morning run', status: 'done', category: 'exercise', estimatedMinutes: 30,
    scheduledStart: daysAgo(0, 7), tags: [], createdAt: daysAgo(20, 9) },
  { id: 'taxes', title: 'Sort the receipts', status: 'scheduled', category: 'finance',
    estimatedMinutes: 25, scheduledStart: daysAgo(0, 15), tags: [], createdAt: daysAgo(20, 9) },
  { id: 'nap', title: 'Nap', status: 'done', category: 'rest', estimatedMinutes: 20,
    scheduledStart: daysAgo(1, 14), tags: [], createdAt: daysAgo(20, 9) },
  { id: 'read', title: 'Read a chapter', status: 'done', category: 'learning', estimatedMinutes: 30,
    scheduledStart: daysAgo(2, 21), tags: [], createdAt: daysAgo(20, 9) },
];
const trophySessions = [
  { id: 't1', taskId: 'essay', taskTitle: 'Draft the essay', startedAt: daysAgo(0, 9),
    endedAt: daysAgo(0, 9, 50), pausedDurationSeconds: 300, pointsEarned: 45 },
  { id: 't2', taskId: 'run', taskTitle: 'Morning run', startedAt: daysAgo(0, 7),
    endedAt: daysAgo(0, 7, 30), pausedDurationSeconds: 0, pointsEarned: 30 },
  { id: 't3', taskId: 'nap', taskTitle: null, startedAt: daysAgo(1, 14), endedAt: daysAgo(1, 14, 20),
    pausedDurationSeconds: 0, pointsEarned: 20 },
  { id: 't4', taskId: null, startedAt: daysAgo(2, 22, 15), endedAt: daysAgo(2, 22, 55),
    pausedDurationSeconds: 120, pointsEarned: 38 },
];
const trophyMoods = [
  { id: 'm1', entryType: 'morning', moodScore: 8, energyScore: 7, recordedAt: daysAgo(0, 8), createdAt: daysAgo(0, 8) },
  { id: 'm2', entryType: 'evening', moodScore: 7, energyScore: 5, recordedAt: daysAgo(1, 19), createdAt: daysAgo(1, 19) },
  { id: 'm3', entryType: 'afternoon', moodScore: 6, recordedAt: daysAgo(1, 14), createdAt: daysAgo(1, 14) },
  { id: 'm4', entryType: 'morning', moodScore: 5, energyScore: 6, recordedAt: daysAgo(2, 9), createdAt: daysAgo(2, 9) },
  { id: 'm5', entryType: 'afternoon', moodScore: 4, energyScore: 3, recordedAt: daysAgo(3, 15), createdAt: daysAgo(3, 15) },
];
const trophySleep = [
  { id: 's1', date: localDateAgo(0), bedTime: '23:00:00', wakeTime: '07:00:00', qualityScore: 4 },
  { id: 's2', date: localDateAgo(1), bedTime: '23:30:00', wakeTime: '06:45:00', qualityScore: 3 },
];

// Every settings card with its options open: each feature on, a medication and calendars to
// list, a notification test that fails and a desktop without an idle service.
const settingsAll: Record<string, CommandHandler> = {
  ...focusBase,
  get_settings: () => ({
    gamificationEnabled: true, moodCheckinsEnabled: true, medicationTrackingEnabled: true,
    thoughtTrapEnabled: true, historyEnabled: true, notificationsEnabled: true,
    autoRescheduleEnabled: true, use24HourTime: true, taskReminderLeadMinutes: 10,
    missedTaskNudgeEnabled: true, missedTaskNudgeDelayMinutes: 30, breakReminderEnabled: true,
    breakIntervalMinutes: 90, sessionTransitionWarnings: true, overrunAlertsEnabled: true,
    returnNudgeEnabled: true, quietHoursEnabled: true, quietHoursStart: 22, quietHoursEnd: 8,
    pauseTimeoutMinutes: 30,
  }),
  get_tasks: () => [],
  get_medication_profiles_with_windows: () => medicationProfiles,
  get_today_doses: () => [medicationDose],
  get_calendar_sources: () => calendarSources,
  get_google_connection_status: () => ({ isConnected: true }),
  get_external_events: () => [],
  get_idle_detection_status: () => 'unavailable',
  diagnose_notifications: () => ({
    platform: 'linux', delivery_method: 'notify-send', test_result: false,
    notify_send_path: '/usr/bin/notify-send', dbus_session: 'unix:path=/run/user/1000/bus',
    error_message: "No notification service showed it. Start your desktop's notification "
      + 'service (on a plain window manager, install one such as dunst), then test again.',
  }),
};

const scenarios: Record<string, Record<string, CommandHandler>> = {
  'settings-all': settingsAll,
  // A signed-in account whose device holds no key yet: the encryption screens come first.
  'encryption-setup': {
    ...focusBase,
    get_user_auth_status: () => ({
      has_credentials: true,
      is_signed_in: true,
      user: { id: 'u-ada', email: 'ada@example.com', display_name: 'Ada Lovelace', auth_provider: 'google' },
    }),
    get_encryption_status: () => ({ is_configured: false, server_enabled: false }),
    setup_encryption: () => 'ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567',
  },
  'encryption-import': {
    ...focusBase,
    get_encryption_status: () => ({ is_configured: false, server_enabled: true }),
  },
  fresh: {
    ...signedIn,
    get_settings: () => ({}),
    update_settings: (args) => args.settings,
    get_medication_profiles_with_windows: () => [],
    get_today_doses: () => [],
  },
  medication: {
    ...signedIn,
    get_settings: () => ({ medicationTrackingEnabled: true, use24HourTime: true }),
    update_settings: (args) => args.settings,
    get_medication_profiles_with_windows: () => medicationProfiles,
    get_today_doses: () => [medicationDose],
  },
  // A first start before any sign-in: the main window shows the sign-in screen.
  'signed-out': {
    get_user_auth_status: () => ({ has_credentials: false, is_signed_in: false, user: null }),
    get_auto_ended_note: () => null,
    'plugin:app|version': () => '0.9.12',
    'plugin:updater|check': () => null,
    get_settings: () => ({}),
    // A sign-in that waits for its browser's answer until cancelled.
    start_user_sign_in: () => new Promise(() => {}),
    cancel_sign_in: () => null,
  },
  // A sign-in whose browser answered for another account than the last one here, with five of
  // that account's changes unsent: the screen asks before anything changes.
  'sign-in-switch': {
    get_user_auth_status: () => ({ has_credentials: false, is_signed_in: false, user: null }),
    get_auto_ended_note: () => null,
    'plugin:app|version': () => '0.9.12',
    'plugin:updater|check': () => null,
    get_settings: () => ({}),
    start_user_sign_in: () => ({
      has_credentials: false,
      is_signed_in: false,
      user: null,
      pending_switch: {
        account_id: 'u-2',
        email: 'someone.else@example.com',
        prior_email: 'ann@example.com',
        unsynced_changes: 5,
      },
    }),
    cancel_account_switch: () => null,
    confirm_account_switch: () => new Promise(() => {}),
  },
  'quick-access-running': {
    ...focusBase,
    get_tasks: () => focusTasks,
    get_current_session: () => ({
      id: 'session-1', taskId: 'essay', startedAt: inMinutes(-10), targetDurationMinutes: 25,
      pausedDurationSeconds: 0, elapsedOffsetSeconds: 0, isPaused: false, pauseIntervals: [],
    }),
  },
  'quick-access-empty': { ...focusBase, get_tasks: () => [] },
  // The essay's session paused three minutes ago, and a second one run past its target.
  'quick-access-paused': {
    ...focusBase,
    get_tasks: () => focusTasks,
    get_current_session: () => ({
      id: 'session-1', taskId: 'essay', startedAt: inMinutes(-10), targetDurationMinutes: 25,
      pausedDurationSeconds: 0, elapsedOffsetSeconds: 0, isPaused: true,
      pauseIntervals: [{ pausedAt: inMinutes(-3), resumedAt: null }],
    }),
  },
  'quick-access-over': {
    ...focusBase,
    get_tasks: () => focusTasks,
    get_current_session: () => ({
      id: 'session-1', taskId: 'essay', startedAt: inMinutes(-40), targetDurationMinutes: 25,
      pausedDurationSeconds: 0, elapsedOffsetSeconds: 0, isPaused: false, pauseIntervals: [],
    }),
  },
  // A task to start focus on, with two calendar events in the way of a 25-minute session.
  'schedule-conflict': {
    ...focusBase,
    get_tasks: () => [
      { id: 'plan', title: 'Plan the week', status: 'inbox', tags: [], createdAt: inMinutes(-60) },
    ],
    get_calendar_sources: () => calendarSources,
    get_external_events: () => [
      { id: 'e1', sourceId: 'team', uid: 'standup', title: 'Standup', location: null,
        startTime: inMinutes(10), endTime: inMinutes(40), allDay: false },
      { id: 'e2', sourceId: 'team', uid: 'review', title: 'Design review', location: 'Room 4',
        startTime: inMinutes(20), endTime: inMinutes(50), allDay: false },
    ],
  },
  'calendar-sync': {
    ...focusBase,
    get_tasks: () => [],
    get_calendar_sources: () => calendarSources,
    get_google_connection_status: () => ({ isConnected: true }),
    get_external_events: () => [],
  },
  // Not connected yet; "Connect" finds no browser to open and waits with the link.
  'calendar-connect': {
    ...focusBase,
    get_tasks: () => [],
    get_calendar_sources: () => calendarSources.filter((s) => s.sourceType !== 'google'),
    get_google_connection_status: () => ({ isConnected: false }),
    get_external_events: () => [],
    start_google_oauth: () => {
      bridge.emitEvent('google-oauth-browser-failed', "Couldn't open a web browser.");
      return 'https://accounts.google.com/o/oauth2/v2/auth?client_id=lumenwick-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A19285&response_type=code&state=Yq3v';
    },
    cancel_google_oauth: () => null,
  },
  // Signed in as a named user whose last sync, offline, left three changes unsent.
  'sign-out-unsent': {
    ...focusBase,
    get_user_auth_status: () => ({
      has_credentials: true,
      is_signed_in: true,
      user: { id: 'u-ada', email: 'ada@example.com', display_name: 'Ada Lovelace', auth_provider: 'google' },
    }),
    get_tasks: () => [],
    sync_data: () => Promise.reject('error sending request for url (https://api.example.test/api/sync/push)'),
    get_unsynced_change_count: () => 3,
  },
  'today-tasks': {
    ...focusBase,
    get_settings: () => ({ gamificationEnabled: true, use24HourTime: true }),
    get_user_stats: () => ({ currentStreakDays: 2, totalPoints: 120 }),
    ...todayTasks.handlers,
  },
  'today-overdue': {
    ...focusBase,
    get_settings: () => ({ gamificationEnabled: false, use24HourTime: true }),
    get_user_stats: () => ({ currentStreakDays: 0, totalPoints: 0 }),
    ...overdueTasks.handlers,
  },
  // The day with a focus session running on the report, for the sticky header and card.
  'today-running': {
    ...focusBase,
    get_settings: () => ({ gamificationEnabled: true, use24HourTime: true }),
    get_user_stats: () => ({ currentStreakDays: 0, totalPoints: 120 }),
    ...todayTasks.handlers,
    get_current_session: () => ({
      id: 'session-2', taskId: 'report', startedAt: inMinutes(-10), targetDurationMinutes: 90,
      pausedDurationSeconds: 0, elapsedOffsetSeconds: 0, isPaused: false, pauseIntervals: [],
    }),
  },
  // The same session run 20 minutes past its 90: finishing asks how much of the extra to log.
  'today-overrun': {
    ...focusBase,
    get_settings: () => ({ gamificationEnabled: true, use24HourTime: true }),
    get_user_stats: () => ({ currentStreakDays: 0, totalPoints: 120 }),
    ...todayTasks.handlers,
    get_current_session: () => ({
      id: 'session-3', taskId: 'report', startedAt: inMinutes(-110), targetDurationMinutes: 90,
      pausedDurationSeconds: 0, elapsedOffsetSeconds: 0, isPaused: false, pauseIntervals: [],
    }),
  },
  'today-start-inbox': {
    ...focusBase,
    get_settings: () => ({ use24HourTime: true }),
    get_user_stats: () => ({ currentStreakDays: 0, totalPoints: 0 }),
    ...inboxTasks.handlers,
    start_focus_session: startOnTheBackEnd,
    get_current_session: () => startedSession,
  },
  'today-quests': {
    ...focusBase,
    get_settings: () => ({ gamificationEnabled: true, use24HourTime: true, moodCheckinsEnabled: false }),
    get_user_stats: () => ({ currentStreakDays: 2, totalPoints: 120 }),
    get_progression: () => JSON.stringify(questsRecord),
    save_progression: () => null,
    // A low check-in ten minutes ago: the nudge card answers it.
    get_mood_entries: () => [{ id: 'mood-low', entryType: 'morning', moodScore: 3, energyScore: 4,
      recordedAt: inMinutes(-10), createdAt: inMinutes(-10) }],
    get_today_checkin_status: () => ({ morningCompleted: true, afternoonCompleted: false,
      eveningCompleted: false }),
    get_sleep_logs: () => [],
    ...todayTasks.handlers,
  },
  // The settings page with the reminders switched on and the reminder options at their defaults.
  reminders: {
    ...signedIn,
    get_settings: () => ({
      notificationsEnabled: true, taskReminderLeadMinutes: 10, missedTaskNudgeEnabled: true,
      missedTaskNudgeDelayMinutes: 30, breakReminderEnabled: true, breakIntervalMinutes: 90,
      sessionTransitionWarnings: true, overrunAlertsEnabled: true, returnNudgeEnabled: true,
      quietHoursEnabled: false, quietHoursStart: 22, quietHoursEnd: 8, use24HourTime: true,
    }),
    update_settings: (args) => args.settings,
  },
  'checkin-morning': checkinBase,
  // The same journal with the prompts off: the check-in starts from the today page's row.
  'checkin-row': {
    ...checkinBase,
    get_settings: () => ({
      moodCheckinsEnabled: true, medicationTrackingEnabled: true, morningCheckinEnabled: false,
      afternoonCheckinEnabled: false, eveningCheckinEnabled: false,
    }),
  },
  'auto-ended-note': {
    ...focusBase,
    get_auto_ended_note: () => ({
      sessionId: 'session-0', taskId: 'write', taskTitle: 'Write', categoryClass: 'productive',
      loggedMinutes: 90, endedAt: inMinutes(-600),
    }),
    acknowledge_auto_ended_note: () => null,
  },
  'thought-journal': {
    ...focusBase,
    get_settings: () => ({ thoughtTrapEnabled: true }),
    get_tasks: () => [],
    get_thought_trap_entries: () => thoughtEntries,
    get_mood_entries: () => thoughtMoodNotes,
  },
  // A signed-in account that synced five minutes ago, with a session running on another device.
  'sync-status': {
    ...focusBase,
    get_user_auth_status: () => ({
      has_credentials: true,
      is_signed_in: true,
      user: { id: 'u-1', email: 'ada@example.com', display_name: 'Ada', auth_provider: 'google' },
    }),
    get_tasks: () => focusTasks,
    get_sync_status: () => ({
      is_syncing: false, last_sync: inMinutes(-5), last_error: null, pending_changes: 0,
      dead_lettered: 0,
    }),
    sync_data: () => ({ pushed: 0, pulled: 0, tasks_pulled: 0, last_sync: inMinutes(-5) }),
    start_sse: () => 'started',
    get_remote_active_session: () => ({
      sessionId: 'remote-1', deviceId: 'laptop', deviceName: 'Laptop', startedAt: inMinutes(-10),
      taskId: 'essay', isStale: false, isPaused: false, pauseIntervals: [],
      targetDurationMinutes: 25, elapsedOffsetSeconds: 0, pausedDurationSeconds: 0,
    }),
    clear_local_active_session: () => null,
  },
  // The same account, one change from another device set aside as it could not be applied.
  'sync-set-aside': {
    ...focusBase,
    get_user_auth_status: () => ({
      has_credentials: true,
      is_signed_in: true,
      user: { id: 'u-1', email: 'ada@example.com', display_name: 'Ada', auth_provider: 'google' },
    }),
    get_tasks: () => focusTasks,
    get_sync_status: () => ({
      is_syncing: false, last_sync: inMinutes(-5), last_error: null, pending_changes: 0,
      dead_lettered: 0, set_aside: 1,
    }),
    sync_data: () => ({ pushed: 0, pulled: 0, tasks_pulled: 0, last_sync: inMinutes(-5), set_aside: 1 }),
    get_set_aside_changes: () => [
      { entity_type: 'task', entity_id: '0badc0de-0000-4000-8000-000000000001',
        error: 'Value out of range: estimatedMinutes', set_aside_at: inMinutes(-5) },
    ],
    start_sse: () => 'started',
    get_remote_active_session: () => null,
  },
  trophies: {
    ...focusBase,
    get_settings: () => ({ gamificationEnabled: true, historyEnabled: true, moodCheckinsEnabled: true,
      use24HourTime: true }),
    get_user_stats: () => ({ totalFocusMinutes: 640, tasksCompleted: 31, currentStreakDays: 4,
      longestStreakDays: 9, points: 900, level: 6, totalXp: 900 }),
    get_progression: () => null,
    save_progression: () => null,
    get_tasks: () => trophyTasks,
    ...sessionWindowHandlers(() => trophySessions as never),
    get_scheduled_tasks: scheduledTasksHandler(() => trophyTasks as never),
    get_session_habits: () => recount(trophySessions as never, trophyTasks as never),
    get_today_checkin_status: () => ({ morningCompleted: true, afternoonCompleted: false,
      eveningCompleted: false }),
    get_mood_entries: () => trophyMoods,
    get_sleep_logs: () => trophySleep,
    aggregate_recent_metrics: () => 14,
    aggregate_daily_metrics: () => trophyMetrics[13],
    get_daily_metrics: () => trophyMetrics,
    get_hourly_productivity: () => trophyHours,
    get_day_of_week_productivity: () => trophyDays,
    get_data_day_count: () => 14,
  },
};

const name = localStorage.getItem(SCENARIO_KEY) ?? 'fresh';
const handlers = scenarios[name];
if (!handlers) throw new Error(`unknown harness scenario "${name}"`);

// The check-in scenario meets the prompt of a morning whatever the hour of the run: the page's
// clock reads 09:00 local time today, and the frame's 60-second checks come every second.
function pinMorning(): void {
  const Real = Date;
  const nine = new Real();
  nine.setHours(9, 0, 0, 0);
  const offset = nine.getTime() - Real.now();
  class Pinned extends Real {
    constructor(...args: ConstructorParameters<DateConstructor> | []) {
      if (args.length === 0) super(Real.now() + offset);
      else super(...(args as [string | number | Date]));
    }
    static now(): number {
      return Real.now() + offset;
    }
  }
  window.Date = Pinned as DateConstructor;
  const every = window.setInterval.bind(window);
  window.setInterval = ((fn: TimerHandler, ms?: number, ...rest: unknown[]) =>
    every(fn, ms === 60_000 ? 1000 : ms, ...rest)) as typeof window.setInterval;
}
if (name === 'checkin-morning') pinMorning();

const label = location.pathname.startsWith('/quick-access') ? 'quick-access' : 'main';
const bridge = new FakeBridge({ label, handlers });

// What went wrong in the page, for the tests' failure messages.
const errors: string[] = [];
window.addEventListener('error', (event) => errors.push(String(event.message)));
window.addEventListener('unhandledrejection', (event) => errors.push(String(event.reason)));

declare global {
  interface Window {
    __harness: {
      bridge: FakeBridge;
      focusTrap: typeof focusTrap;
      scenario: string;
      errors: string[];
    };
  }
}

window.__LUMENWICK_IPC__ = bridge;
window.__harness = { bridge, focusTrap, scenario: name, errors };
