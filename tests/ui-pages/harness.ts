// Installed first in every page the harness serves: the fake bridge in place of the window
// shell's, answering from the scenario named in localStorage, plus the helpers the page tests
// reach through `window.__harness`.
import { focusTrap } from '../../ui/src/lib/actions/focusTrap';
import { FakeBridge, type CommandHandler } from '../../ui/src/lib/ipc/testing/fake-bridge';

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

const scenarios: Record<string, Record<string, CommandHandler>> = {
  fresh: {
    ...signedIn,
    get_settings: () => ({}),
    update_settings: (args) => args.settings,
  },
  // A first start before any sign-in: the main window shows the sign-in screen.
  'signed-out': {
    get_user_auth_status: () => ({ has_credentials: false, is_signed_in: false, user: null }),
    get_auto_ended_note: () => null,
    'plugin:app|version': () => '0.9.12',
    'plugin:updater|check': () => null,
    get_settings: () => ({}),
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
  'checkin-morning': checkinBase,
  'auto-ended-note': {
    ...focusBase,
    get_auto_ended_note: () => ({
      sessionId: 'session-0', taskId: 'write', taskTitle: 'Write', categoryClass: 'productive',
      loggedMinutes: 90, endedAt: inMinutes(-600),
    }),
    acknowledge_auto_ended_note: () => null,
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
