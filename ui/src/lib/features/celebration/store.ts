// Short announcements after completions, level-ups, quests and bonuses: shown one at a time as
// a toast, each with a tone and a burst of confetti.
import confettiLibrary from 'canvas-confetti';
import { derived, get, writable, type Readable } from 'svelte/store';
import type { Settings } from '$lib/features/settings/types';
import { globalTimers, type Timers } from '$lib/frame/runtime';
import { iconUrl } from '$lib/icons/table';

export interface CelebrationState {
  showToast: boolean;
  toastMessage: string;
  /** 0: none shown. */
  toastPoints: number;
  /** The icon image's address; "" for none. */
  toastIcon: string;
  soundEnabled: boolean;
  /** 0 to 1. */
  soundVolume: number;
}

export type ToneKind = 'task' | 'session' | 'level-up';
export type ConfettiKind = ToneKind;

interface Announcement {
  message: string;
  points: number;
  icon: string;
  durationMs: number;
  tone: ToneKind;
  confetti: ConfettiKind;
  /** A level-up's level. */
  level?: number;
}

const levelMessage = (level: number): string => `Level ${level}!`;

export const TASK_MESSAGES = ['Nice!', 'Got it!', 'Done!', 'Crushed it!', 'Yes!'] as const;
export const SESSION_MESSAGES = ['Focus complete!', 'Great session!', 'You did it!', 'Time well spent!'] as const;

const ICON_SIZE = 48;
const ICONS: Record<ToneKind, string> = {
  task: 'task-complete',
  session: 'self-growth',
  'level-up': 'spinning-top',
};
const GAP_MS = 250;
const SECOND_BURST_MS = 200;
export const CONFETTI_COLOURS = ['#0D9488', '#FFB88C', '#FFBD59', '#C4B5FD'];

export type ConfettiOptions = confettiLibrary.Options;
export type ConfettiFn = (options: ConfettiOptions) => unknown;

/** The part of the webview's audio context the tones use; resting it is optional. */
export type ToneContext = Pick<AudioContext, 'currentTime' | 'destination' | 'createOscillator' | 'createGain'> &
  Partial<Pick<AudioContext, 'state' | 'suspend' | 'resume'>>;

/** How long after a tone's last note its context rests. */
const REST_AFTER_MS = 500;

type Burst = { delayMs: number; options: ConfettiOptions };
const burst = (options: ConfettiOptions, delayMs = 0): Burst => ({
  delayMs,
  options: { ...options, colors: CONFETTI_COLOURS },
});

export const CONFETTI_BURSTS: Record<ConfettiKind, Burst[]> = {
  task: [burst({ particleCount: 60, spread: 55, origin: { x: 0.5, y: 0.7 } })],
  session: [burst({ particleCount: 100, spread: 70, origin: { x: 0.5, y: 0.6 } })],
  'level-up': [
    burst({ particleCount: 100, angle: 60, spread: 55, origin: { x: 0, y: 0.65 } }),
    burst({ particleCount: 100, angle: 120, spread: 55, origin: { x: 1, y: 0.65 } }, SECOND_BURST_MS),
  ],
};

/** One sine note: its frequencies over time, its gain's fall and its span, in seconds from now. */
interface Note {
  frequencies: [at: number, hz: number][];
  gain: number;
  start: number;
  stop: number;
}

function notesOf(kind: ToneKind, volume: number): Note[] {
  switch (kind) {
    case 'task':
      return [{ frequencies: [[0, 880], [0.1, 1174.66]], gain: volume * 0.3, start: 0, stop: 0.3 }];
    case 'session':
      return [523.25, 659.25, 783.99].map((hz) => ({
        frequencies: [[0, hz]],
        gain: volume * 0.2,
        start: 0,
        stop: 0.6,
      }));
    case 'level-up':
      return [523.25, 659.25, 783.99, 1046.5].map((hz, i) => ({
        frequencies: [[i * 0.1, hz]],
        gain: volume * 0.25,
        start: i * 0.1,
        stop: i * 0.1 + 0.3,
      }));
  }
}

/** Plays the tone; the seconds until its last note ends. */
function play(context: ToneContext, kind: ToneKind, volume: number): number {
  const now = context.currentTime;
  const notes = notesOf(kind, volume);
  for (const note of notes) {
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'sine';
    for (const [at, hz] of note.frequencies) oscillator.frequency.setValueAtTime(hz, now + at);
    gain.gain.setValueAtTime(note.gain, now + note.start);
    gain.gain.exponentialRampToValueAtTime(0.01, now + note.stop);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(now + note.start);
    oscillator.stop(now + note.stop);
  }
  return Math.max(...notes.map((note) => note.stop));
}

/**
 * The window-wide canvas the confetti falls on. It never takes a click or the pointer: what is
 * under it stays usable while it falls. Made once and kept, so no burst makes another.
 */
export function confettiCanvas(doc: Document = document): HTMLCanvasElement {
  const found = doc.querySelector<HTMLCanvasElement>('canvas[data-celebration-confetti]');
  if (found) return found;
  const canvas = doc.createElement('canvas');
  canvas.dataset.celebrationConfetti = '';
  canvas.setAttribute('aria-hidden', 'true');
  Object.assign(canvas.style, {
    position: 'fixed',
    inset: '0',
    width: '100%',
    height: '100%',
    pointerEvents: 'none',
    zIndex: '100',
  });
  doc.body.append(canvas);
  return canvas;
}

// Drawn on the page's own canvas: a worker would need a script source the page does not allow.
let pageConfetti: ReturnType<typeof confettiLibrary.create> | null = null;
const defaultConfetti: ConfettiFn = (options) => {
  pageConfetti ??= confettiLibrary.create(confettiCanvas(), { resize: true, useWorker: false });
  return pageConfetti(options);
};

export interface CelebrationDeps {
  timers?: Timers;
  /** In [0, 1), to pick a message. */
  rng?: () => number;
  /** Makes the audio context; called on the first tone only. */
  audio?: () => ToneContext;
  confetti?: ConfettiFn;
  matchMedia?: (query: string) => { matches: boolean };
}

export interface CelebrationStore extends Readable<CelebrationState> {
  celebrate(kind: 'task' | 'session', points: number): void;
  celebrateBonus(title: string, multiplier: number, experience: number): void;
  celebrateQuest(title: string, experience: number): void;
  levelUp(level: number): void;
  setSoundEnabled(enabled: boolean): void;
  setSoundVolume(volume: number): void;
  /** Off: nothing is announced (no toast, tone or confetti) and what waits is dropped. */
  setEnabled(enabled: boolean): void;
  dismiss(): void;
  /** Resolves once no announcement is shown or waiting. */
  whenIdle(): Promise<void>;
  showToast: Readable<boolean>;
  toastMessage: Readable<string>;
  toastPoints: Readable<number>;
  toastIcon: Readable<string>;
}

export function initialCelebrationState(): CelebrationState {
  return {
    showToast: false,
    toastMessage: '',
    toastPoints: 0,
    toastIcon: '',
    soundEnabled: true,
    soundVolume: 0.5,
  };
}

export function createCelebrationStore(deps: CelebrationDeps = {}): CelebrationStore {
  const timers = deps.timers ?? globalTimers;
  const rng = deps.rng ?? Math.random;
  const makeAudio = deps.audio ?? (() => new AudioContext());
  const confetti = deps.confetti ?? defaultConfetti;
  const matchMedia =
    deps.matchMedia ?? ((query: string) => globalThis.matchMedia?.(query) ?? { matches: false });

  const state = writable<CelebrationState>(initialCelebrationState());
  const queue: Announcement[] = [];
  let showing: Announcement | null = null;
  let enabled = true;
  let idleWaiters: (() => void)[] = [];
  let durationTimer: unknown = null;
  let gapTimer: unknown = null;
  let audio: ToneContext | null = null;
  let restTimer: unknown = null;

  const patch = (next: Partial<CelebrationState>) => state.update((s) => ({ ...s, ...next }));
  const pick = <T>(choices: readonly T[]): T =>
    choices[Math.min(choices.length - 1, Math.max(0, Math.floor(rng() * choices.length)))];

  function tone(kind: ToneKind): void {
    const { soundEnabled, soundVolume } = get(state);
    if (!soundEnabled) return;
    try {
      audio ??= makeAudio();
      const context = audio;
      if (restTimer !== null) timers.clearTimeout(restTimer);
      restTimer = null;
      if (context.state === 'suspended') void context.resume?.().catch(() => {});
      const lasts = play(context, kind, soundVolume);
      // A running context keeps the engine's audio thread working for as long as the page
      // lives, tone or not: it rests once the tone has played.
      restTimer = timers.setTimeout(() => {
        restTimer = null;
        void context.suspend?.().catch(() => {});
      }, lasts * 1000 + REST_AFTER_MS);
    } catch (e) {
      console.warn('Could not play celebration sound:', e);
    }
  }

  function fireConfetti(kind: ConfettiKind): void {
    try {
      if (matchMedia('(prefers-reduced-motion: reduce)').matches) return;
    } catch {
      // No answer about motion: the confetti flies.
    }
    for (const { delayMs, options } of CONFETTI_BURSTS[kind]) {
      const fire = () => {
        try {
          void Promise.resolve(confetti(options)).catch(() => {});
        } catch {
          // Decoration only.
        }
      };
      if (delayMs === 0) fire();
      else timers.setTimeout(fire, delayMs);
    }
  }

  function showNext(): void {
    gapTimer = null;
    const next = queue.shift();
    if (!next) {
      showing = null;
      const waiters = idleWaiters;
      idleWaiters = [];
      for (const resolve of waiters) resolve();
      return;
    }
    showing = next;
    patch({ showToast: true, toastMessage: next.message, toastPoints: next.points, toastIcon: next.icon });
    tone(next.tone);
    fireConfetti(next.confetti);
    durationTimer = timers.setTimeout(hideThenNext, next.durationMs);
  }

  function hideThenNext(): void {
    durationTimer = null;
    patch({ showToast: false });
    gapTimer = timers.setTimeout(showNext, GAP_MS);
  }

  function announce(announcement: Announcement): void {
    if (!enabled) return;
    queue.push(announcement);
    if (!showing) showNext();
  }

  // One action can pass several levels (a session's experience, then its quest's): the user
  // hears of the highest once, in the level-up already on screen or waiting.
  function raiseLevelUp(level: number): boolean {
    const pending = [showing, ...queue].find((a) => a?.tone === 'level-up');
    if (!pending) return false;
    if (pending.level !== undefined && level > pending.level) {
      pending.level = level;
      pending.message = levelMessage(level);
      if (pending === showing) patch({ toastMessage: pending.message });
    }
    return true;
  }

  function stopAll(): void {
    queue.length = 0;
    if (durationTimer !== null) timers.clearTimeout(durationTimer);
    if (gapTimer !== null) timers.clearTimeout(gapTimer);
    durationTimer = null;
    patch({ showToast: false });
    showNext();
  }

  const announcement = (
    kind: ToneKind,
    message: string,
    points: number,
    durationMs: number,
    iconKind: ToneKind = kind,
  ): Announcement => ({
    message,
    points,
    icon: iconUrl(ICONS[iconKind], ICON_SIZE),
    durationMs,
    tone: kind,
    confetti: kind,
  });

  return {
    subscribe: state.subscribe,
    celebrate(kind, points) {
      const messages = kind === 'task' ? TASK_MESSAGES : SESSION_MESSAGES;
      announce(announcement(kind, pick(messages), points, 2500));
    },
    celebrateBonus(title, multiplier, experience) {
      const prefix = multiplier >= 2 ? 'Double XP! ' : 'Bonus! ';
      announce(announcement('session', prefix + title, experience, 3000));
    },
    celebrateQuest(title, experience) {
      announce(announcement('task', `Quest complete · ${title}`, experience, 2500));
    },
    levelUp(level) {
      if (!enabled || raiseLevelUp(level)) return;
      announce({ ...announcement('level-up', levelMessage(level), 0, 4000), level });
    },
    setEnabled(next) {
      enabled = next;
      if (!next) stopAll();
    },
    whenIdle: () =>
      showing === null && queue.length === 0
        ? Promise.resolve()
        : new Promise<void>((resolve) => idleWaiters.push(resolve)),
    setSoundEnabled: (enabled) => patch({ soundEnabled: enabled }),
    setSoundVolume(volume) {
      patch({ soundVolume: Number.isNaN(volume) ? 0 : Math.min(1, Math.max(0, volume)) });
    },
    dismiss() {
      // Only the toast on screen: during the gap the next one is already on its way.
      if (durationTimer === null) return;
      timers.clearTimeout(durationTimer);
      hideThenNext();
    },
    showToast: derived(state, (s) => s.showToast),
    toastMessage: derived(state, (s) => s.toastMessage),
    toastPoints: derived(state, (s) => s.toastPoints),
    toastIcon: derived(state, (s) => s.toastIcon),
  };
}

/**
 * Keeps the store equal to the settings: announcements only with gamification on, sound on unless
 * turned off, at 70 % unless set.
 */
export function followSettings(
  store: Pick<CelebrationStore, 'setSoundEnabled' | 'setSoundVolume' | 'setEnabled'>,
  settings: Readable<Partial<Settings>>,
): () => void {
  return settings.subscribe((s) => {
    store.setEnabled(s.gamificationEnabled !== false);
    store.setSoundEnabled(s.soundEnabled !== false);
    const volume = typeof s.soundVolume === 'number' && Number.isFinite(s.soundVolume) ? s.soundVolume : 70;
    store.setSoundVolume(volume / 100);
  });
}

export const celebration = createCelebrationStore();
