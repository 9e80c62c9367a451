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
  'auto-ended-note': {
    ...focusBase,
    get_auto_ended_note: () => ({
      sessionId: 'session-0', taskId: 'write', taskTitle: 'Write', categoryClass: 'productive',
      loggedMinutes: 90, endedAt: inMinutes(-600),
    }),
    acknowledge_auto_ended_note: () => null,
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
};

const name = localStorage.getItem(SCENARIO_KEY) ?? 'fresh';
const handlers = scenarios[name];
if (!handlers) throw new Error(`unknown harness scenario "${name}"`);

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
