import { get, writable, type Readable } from 'svelte/store';
import { windowRole } from '$lib/ipc/bridge';
import { Channel } from '$lib/ipc/channel';
import { errorKind, type ErrorKind } from '$lib/ipc/invoke';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { appVersion, checkForUpdate, downloadAndInstall, restartApp } from './commands';
import type { DownloadEvent, UpdateRecord } from './types';
import { defaultStorage, type KeyStorage } from '$lib/util/storage';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdateState {
  phase: UpdatePhase;
  version: string;
  releaseNotes: string;
  downloadedBytes: number;
  totalBytes: number;
  progress: number;
  errorMessage: string;
  lastCheckedAt: number;
  manualResult: 'update' | 'up-to-date' | 'error' | null;
  currentVersion: string;
}

export const DISMISSAL_KEY = 'lumenwick-update-dismissal';
export const FIRST_CHECK_MS = 10_000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const DISMISS_MS = 86_400_000;

export interface UpdaterDeps {
  invoke?: Invoker;
  now?: () => number;
  storage?: KeyStorage | null;
  /** The popup window checks too, but never writes the dismissal. */
  writesDismissal?: boolean;
}

export interface UpdaterStore extends Readable<UpdateState> {
  start(): void;
  checkNow(): Promise<void>;
  install(): Promise<void>;
  restart(): Promise<void>;
  dismiss(): void;
}

/** No answer from the update server, or an answer refusing the check or the download. */
const UNREACHED: ReadonlySet<ErrorKind> = new Set<ErrorKind>([
  'network',
  'server',
  'not_found',
  'forbidden',
  'unauthorized',
  'conflict',
  'invalid_input',
  'limit',
]);

/**
 * The user's text for an updater failure, by its kind. A failure without one (the bridge's own,
 * a feed that cannot be read, a restart that cannot run) gets the general text.
 */
export function updateErrorText(error: unknown): string {
  const kind = errorKind(error);
  if (kind !== null && UNREACHED.has(kind)) {
    return "Couldn't reach the update server. It will retry on its own.";
  }
  if (kind === 'unverified') {
    return "The download didn't verify, so it was discarded. Nothing was installed.";
  }
  if (kind === 'write_denied') {
    return "The update couldn't be written. Try restarting the app and updating again.";
  }
  return 'The update ran into a problem. It will try again later.';
}

// Math.round rounds halves up for the positive values seen here.
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${Math.round((bytes / 1_048_576) * 10) / 10} MB`;
}

interface Dismissal {
  version: string;
  until: number;
}

function readDismissal(storage: KeyStorage | null): Dismissal | null {
  try {
    const raw = storage?.getItem(DISMISSAL_KEY);
    if (!raw) return null;
    const value: unknown = JSON.parse(raw);
    if (typeof value !== 'object' || value === null) return null;
    const { version, until } = value as Record<string, unknown>;
    if (typeof version !== 'string' || typeof until !== 'number' || !Number.isFinite(until)) {
      return null;
    }
    return { version, until };
  } catch {
    return null;
  }
}

export function initialUpdateState(): UpdateState {
  return {
    phase: 'idle',
    version: '',
    releaseNotes: '',
    downloadedBytes: 0,
    totalBytes: 0,
    progress: 0,
    errorMessage: '',
    lastCheckedAt: 0,
    manualResult: null,
    currentVersion: '',
  };
}

export function createUpdater(deps: UpdaterDeps = {}): UpdaterStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const now = deps.now ?? Date.now;
  const storage = deps.storage === undefined ? defaultStorage() : deps.storage;
  const writesDismissal = deps.writesDismissal ?? true;

  const state = writable<UpdateState>(initialUpdateState());
  let pending: UpdateRecord | null = null;
  let checking = false;
  let started = false;

  const patch = (next: Partial<UpdateState>) => state.update((s) => ({ ...s, ...next }));

  function shown(update: UpdateRecord, at: number): boolean {
    const record = readDismissal(storage);
    return !record || record.version !== update.version || at >= record.until;
  }

  async function check(manual: boolean): Promise<void> {
    if (checking) return;
    const { phase } = get(state);
    if (phase === 'downloading' || phase === 'ready') return;
    checking = true;
    if (manual) patch({ phase: 'checking', errorMessage: '', manualResult: null });
    try {
      const update = await checkForUpdate(invoke);
      const at = now();
      if (update) {
        pending = update;
        patch({
          phase: manual || shown(update, at) ? 'available' : 'idle',
          version: update.version,
          releaseNotes: update.body || '',
          lastCheckedAt: at,
          ...(manual ? { manualResult: 'update' as const } : {}),
        });
      } else {
        pending = null;
        state.update((s) => ({
          ...s,
          phase: s.phase === 'checking' ? 'idle' : s.phase,
          lastCheckedAt: at,
          manualResult: manual ? 'up-to-date' : s.manualResult,
        }));
      }
    } catch (e) {
      console.warn('[Updater] Check failed:', e);
      if (manual) patch({ phase: 'error', errorMessage: updateErrorText(e), manualResult: 'error' });
    } finally {
      checking = false;
    }
  }

  async function install(): Promise<void> {
    if (!pending) return;
    patch({ phase: 'downloading', downloadedBytes: 0, totalBytes: 0, progress: 0, errorMessage: '' });
    const channel = new Channel<DownloadEvent>((message) => {
      state.update((s) => {
        switch (message.event) {
          case 'Started': {
            const length = message.data?.contentLength;
            return length ? { ...s, totalBytes: length } : s;
          }
          case 'Progress': {
            const downloadedBytes = s.downloadedBytes + message.data.chunkLength;
            const progress =
              s.totalBytes > 0 ? Math.min((downloadedBytes / s.totalBytes) * 100, 100) : 0;
            return { ...s, downloadedBytes, progress };
          }
          case 'Finished':
            return { ...s, progress: 100 };
          default:
            return s;
        }
      });
    });
    try {
      await downloadAndInstall(pending.rid, channel, invoke);
      patch({ phase: 'ready' });
    } catch (e) {
      console.error('[Updater] Install failed:', e);
      patch({ phase: 'available', errorMessage: updateErrorText(e) });
    }
  }

  async function restart(): Promise<void> {
    if (get(state).phase !== 'ready') return;
    try {
      await restartApp(invoke);
    } catch (e) {
      patch({ errorMessage: updateErrorText(e) });
    }
  }

  function dismiss(): void {
    const { version } = get(state);
    if (version && writesDismissal) {
      try {
        storage?.setItem(DISMISSAL_KEY, JSON.stringify({ version, until: now() + DISMISS_MS }));
      } catch {
        // The banner still goes away for this page.
      }
    }
    state.update((s) => (s.phase === 'ready' ? s : { ...s, phase: 'idle', errorMessage: '' }));
  }

  function start(): void {
    if (started) return;
    started = true;
    appVersion(invoke).then(
      (currentVersion) => patch({ currentVersion }),
      () => {},
    );
    setTimeout(() => void check(false), FIRST_CHECK_MS);
    setInterval(() => void check(false), CHECK_INTERVAL_MS);
  }

  return {
    subscribe: state.subscribe,
    start,
    checkNow: () => check(true),
    install,
    restart,
    dismiss,
  };
}

export const updater = createUpdater({ writesDismissal: windowRole() !== 'quick-access' });
