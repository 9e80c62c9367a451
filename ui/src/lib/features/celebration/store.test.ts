import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '$lib/features/settings/types';
import {
  CONFETTI_COLOURS,
  confettiCanvas,
  createCelebrationStore,
  followSettings,
  type CelebrationDeps,
  type CelebrationStore,
  type ConfettiOptions,
  type ToneContext,
} from './store';

/** An audio context that writes down every note it is asked to play. */
class FakeAudio {
  currentTime = 10;
  state: AudioContextState = 'running';
  /** What was asked of the context's running, in order. */
  steps: string[] = [];

  suspend(): Promise<void> {
    this.steps.push('suspend');
    this.state = 'suspended';
    return Promise.resolve();
  }

  resume(): Promise<void> {
    this.steps.push('resume');
    this.state = 'running';
    return Promise.resolve();
  }
  destination = { node: 'speakers' } as unknown as AudioDestinationNode;
  notes: { type?: string; frequencies: [number, number][]; gains: [string, number, number][]; start?: number; stop?: number }[] = [];

  createOscillator(): OscillatorNode {
    const note: FakeAudio['notes'][number] = { frequencies: [], gains: [] };
    this.notes.push(note);
    const oscillator = {
      set type(value: string) {
        note.type = value;
      },
      frequency: { setValueAtTime: (hz: number, at: number) => note.frequencies.push([hz, at]) },
      connect: (gain: { bind(n: typeof note): void }) => gain.bind(note),
      start: (at: number) => (note.start = at),
      stop: (at: number) => (note.stop = at),
    };
    return oscillator as unknown as OscillatorNode;
  }

  createGain(): GainNode {
    const gains: [string, number, number][] = [];
    return {
      gain: {
        setValueAtTime: (value: number, at: number) => gains.push(['set', value, at]),
        exponentialRampToValueAtTime: (value: number, at: number) => gains.push(['ramp', value, at]),
      },
      bind: (note: FakeAudio['notes'][number]) => (note.gains = gains),
      connect: () => {},
    } as unknown as GainNode;
  }
}

let audio: FakeAudio;
let contexts: number;
let bursts: { at: number; options: ConfettiOptions }[];
let reduced: boolean;
let warnings: string[];
let store: CelebrationStore;

function setup(deps: CelebrationDeps = {}): CelebrationStore {
  store = createCelebrationStore({
    rng: () => 0,
    audio: () => {
      contexts += 1;
      return audio as unknown as ToneContext;
    },
    confetti: (options) => void bursts.push({ at: Date.now(), options }),
    matchMedia: (query) => ({ matches: reduced && query === '(prefers-reduced-motion: reduce)' }),
    ...deps,
  });
  return store;
}

/** Every change of what is on screen, with its time from the start. */
function screenLog(s: CelebrationStore) {
  const start = Date.now();
  const log: [number, boolean, string][] = [];
  s.subscribe(({ showToast, toastMessage }) => {
    const last = log.at(-1);
    if (!last || last[1] !== showToast || (showToast && last[2] !== toastMessage)) {
      log.push([Date.now() - start, showToast, showToast ? toastMessage : '']);
    }
  });
  return log;
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 5, 9, 0) });
  audio = new FakeAudio();
  contexts = 0;
  bursts = [];
  reduced = false;
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args) => void warnings.push(args.map(String).join(' ')));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the queue', () => {
  it('shows announcements one after another, each for its time, with 250 ms hidden between', async () => {
    setup();
    const log = screenLog(store);
    store.celebrate('task', 10);
    store.celebrateQuest('Morning run', 40);
    store.levelUp(3);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(log).toEqual([
      [0, false, ''],
      [0, true, 'Nice!'],
      [2500, false, ''],
      [2750, true, 'Quest complete · Morning run'],
      [5250, false, ''],
      [5500, true, 'Level 3!'],
      [9500, false, ''],
    ]);
  });

  it('dismiss of the last hides it and nothing follows; the next announcement shows at once', async () => {
    setup();
    const log = screenLog(store);
    store.celebrate('session', 25);
    await vi.advanceTimersByTimeAsync(1000);
    store.dismiss();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log).toEqual([
      [0, false, ''],
      [0, true, 'Focus complete!'],
      [1000, false, ''],
    ]);
    store.levelUp(2);
    expect(get(store.toastMessage)).toBe('Level 2!');
  });

  it('dismiss cancels the shown one’s timer: the next gets its full time after the gap', async () => {
    setup();
    const log = screenLog(store);
    store.celebrate('task', 10);
    store.celebrate('task', 3);
    await vi.advanceTimersByTimeAsync(500);
    store.dismiss();
    // During the gap nothing is on screen to dismiss.
    await vi.advanceTimersByTimeAsync(100);
    store.dismiss();
    await vi.advanceTimersByTimeAsync(400);
    // Still queued behind the one on screen.
    store.celebrate('session', 5);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log.slice(1)).toEqual([
      [0, true, 'Nice!'],
      [500, false, ''],
      [750, true, 'Nice!'],
      [3250, false, ''],
      [3500, true, 'Focus complete!'],
      [6000, false, ''],
    ]);
  });

  it('the views follow the value', () => {
    setup();
    store.celebrateQuest('Inbox zero', 20);
    expect([get(store.showToast), get(store.toastMessage), get(store.toastPoints), get(store.toastIcon)]).toEqual([
      true,
      'Quest complete · Inbox zero',
      20,
      './icons/gamification/task-complete@48.png',
    ]);
  });
});

describe('what each announcement shows', () => {
  it.each<[string, (s: CelebrationStore) => void, number, string, number, string]>([
    ['a task', (s) => s.celebrate('task', 10), 0, 'Nice!', 10, 'task-complete'],
    ['a task', (s) => s.celebrate('task', 10), 0.99, 'Yes!', 10, 'task-complete'],
    ['a task', (s) => s.celebrate('task', 3), 0.5, 'Done!', 3, 'task-complete'],
    ['a session', (s) => s.celebrate('session', 45), 0, 'Focus complete!', 45, 'self-growth'],
    ['a session', (s) => s.celebrate('session', 45), 0.75, 'Time well spent!', 45, 'self-growth'],
    ['a bonus of 1.5', (s) => s.celebrateBonus('Momentum', 1.5, 135), 0, 'Bonus! Momentum', 135, 'self-growth'],
    ['a bonus of 2', (s) => s.celebrateBonus('Momentum', 2, 135), 0, 'Double XP! Momentum', 135, 'self-growth'],
    ['a bonus of 3', (s) => s.celebrateBonus('Streak', 3, 10), 0, 'Double XP! Streak', 10, 'self-growth'],
    ['a quest', (s) => s.celebrateQuest('Plan the day', 30), 0, 'Quest complete · Plan the day', 30, 'task-complete'],
    ['a level-up', (s) => s.levelUp(7), 0, 'Level 7!', 0, 'spinning-top'],
  ])('%s (random %s) reads %j with %i points and the %s icon', (_name, run, random, message, points, icon) => {
    setup({ rng: () => random });
    run(store);
    expect(get(store)).toMatchObject({
      showToast: true,
      toastMessage: message,
      toastPoints: points,
      toastIcon: `./icons/gamification/${icon}@48.png`,
    });
  });

  it.each<[string, (s: CelebrationStore) => void, number]>([
    ['a task', (s) => s.celebrate('task', 1), 2500],
    ['a session', (s) => s.celebrate('session', 1), 2500],
    ['a bonus', (s) => s.celebrateBonus('x', 1, 1), 3000],
    ['a quest', (s) => s.celebrateQuest('x', 1), 2500],
    ['a level-up', (s) => s.levelUp(2), 4000],
  ])('%s stays %i ms', async (_name, run, ms) => {
    setup();
    run(store);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(get(store.showToast)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(store.showToast)).toBe(false);
  });
});

describe('tones', () => {
  it('a task plays 880 Hz rising to 1174.66 Hz, falling from 0.3 × volume to 0.01 at 0.3 s', () => {
    setup();
    store.setSoundVolume(0.8);
    store.celebrate('task', 10);
    expect(audio.notes).toEqual([
      {
        type: 'sine',
        frequencies: [
          [880, 10],
          [1174.66, 10.1],
        ],
        gains: [
          ['set', 0.8 * 0.3, 10],
          ['ramp', 0.01, 10.3],
        ],
        start: 10,
        stop: 10.3,
      },
    ]);
  });

  it('a session plays a chord of three notes for 0.6 s', () => {
    setup();
    store.celebrate('session', 10);
    expect(audio.notes.map((n) => [n.frequencies, n.gains, n.start, n.stop])).toEqual(
      [523.25, 659.25, 783.99].map((hz) => [[[hz, 10]], [['set', 0.5 * 0.2, 10], ['ramp', 0.01, 10.6]], 10, 10.6]),
    );
  });

  it('a level-up plays four notes 0.1 s apart, 0.3 s each', () => {
    setup();
    store.levelUp(2);
    const starts = [10, 10.1, 10.2, 10.3];
    expect(audio.notes.map((n) => n.frequencies[0][0])).toEqual([523.25, 659.25, 783.99, 1046.5]);
    audio.notes.forEach((note, i) => {
      expect(note.start).toBeCloseTo(starts[i]);
      expect(note.stop).toBeCloseTo(starts[i] + 0.3);
      expect(note.gains[0][1]).toBeCloseTo(0.5 * 0.25);
      expect(note.gains[1].slice(0, 2)).toEqual(['ramp', 0.01]);
      expect(note.gains[1][2]).toBeCloseTo(starts[i] + 0.3);
    });
  });

  it('one audio context serves every tone, made at the first', () => {
    setup();
    expect(contexts).toBe(0);
    store.celebrate('task', 1);
    store.dismiss();
    store.levelUp(2);
    vi.advanceTimersByTime(300);
    expect(contexts).toBe(1);
    expect(audio.notes).toHaveLength(5);
  });

  // A running context keeps the engine's audio thread busy: it rests between tones.
  it('the context rests once a tone has played and wakes for the next', async () => {
    setup();
    store.celebrate('task', 1); // its note ends 0.3 s in
    await vi.advanceTimersByTimeAsync(799);
    expect(audio.steps).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(audio.steps).toEqual(['suspend']);
    store.dismiss();
    await vi.advanceTimersByTimeAsync(300);
    store.levelUp(2); // its last note ends 0.6 s in
    expect(audio.steps).toEqual(['suspend', 'resume']);
    expect(audio.notes).toHaveLength(5);
    // A tone while the last one still rings keeps the context running until the later one ends.
    store.dismiss();
    await vi.advanceTimersByTimeAsync(300);
    store.celebrate('session', 1); // 0.6 s
    await vi.advanceTimersByTimeAsync(1000);
    expect(audio.steps).toEqual(['suspend', 'resume']);
    await vi.advanceTimersByTimeAsync(100);
    expect(audio.steps).toEqual(['suspend', 'resume', 'suspend']);
    expect(contexts).toBe(1);
  });

  it('with sound off the toast and the confetti still come and no audio context is made', () => {
    setup();
    store.setSoundEnabled(false);
    store.celebrate('task', 10);
    expect(get(store.showToast)).toBe(true);
    expect(bursts).toHaveLength(1);
    expect(contexts).toBe(0);
  });

  it('a tone that fails is reported and the toast goes on', () => {
    setup({
      audio: () => {
        throw new Error('no audio device');
      },
    });
    store.celebrate('task', 10);
    expect(warnings).toEqual(['Could not play celebration sound: Error: no audio device']);
    expect(get(store.toastMessage)).toBe('Nice!');
    expect(bursts).toHaveLength(1);
  });

  it.each([
    [1.7, 1],
    [-0.2, 0],
    [0.35, 0.35],
    [Number.NaN, 0],
  ])('setSoundVolume(%d) stores %d', (volume, stored) => {
    setup();
    store.setSoundVolume(volume);
    expect(get(store).soundVolume).toBe(stored);
  });
});

describe('confetti', () => {
  const colors = CONFETTI_COLOURS;

  it.each<[string, (s: CelebrationStore) => void, { at: number; options: ConfettiOptions }[]]>([
    ['a task', (s) => s.celebrate('task', 1), [{ at: 0, options: { particleCount: 60, spread: 55, origin: { x: 0.5, y: 0.7 }, colors } }]],
    ['a quest', (s) => s.celebrateQuest('q', 1), [{ at: 0, options: { particleCount: 60, spread: 55, origin: { x: 0.5, y: 0.7 }, colors } }]],
    ['a session', (s) => s.celebrate('session', 1), [{ at: 0, options: { particleCount: 100, spread: 70, origin: { x: 0.5, y: 0.6 }, colors } }]],
    ['a bonus', (s) => s.celebrateBonus('b', 2, 1), [{ at: 0, options: { particleCount: 100, spread: 70, origin: { x: 0.5, y: 0.6 }, colors } }]],
    [
      'a level-up',
      (s) => s.levelUp(2),
      [
        { at: 0, options: { particleCount: 100, angle: 60, spread: 55, origin: { x: 0, y: 0.65 }, colors } },
        { at: 200, options: { particleCount: 100, angle: 120, spread: 55, origin: { x: 1, y: 0.65 }, colors } },
      ],
    ],
  ])('%s fires its bursts', async (_name, run, expected) => {
    setup();
    const start = Date.now();
    run(store);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bursts.map((b) => ({ ...b, at: b.at - start }))).toEqual(expected);
    expect(colors).toEqual(['#0D9488', '#FFB88C', '#FFBD59', '#C4B5FD']);
  });

  it('under reduced motion there is none, and the toast and tone stay', async () => {
    reduced = true;
    setup();
    store.levelUp(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bursts).toEqual([]);
    expect(audio.notes).toHaveLength(4);
    expect(get(store.toastMessage)).toBe('Level 2!');
  });

  it('a confetti function that throws does not stop the queue', async () => {
    setup({
      confetti: () => {
        throw new Error('no canvas');
      },
    });
    store.celebrate('task', 1);
    store.celebrate('session', 1);
    await vi.advanceTimersByTimeAsync(2750);
    expect(get(store.toastMessage)).toBe('Focus complete!');
  });

  it('falls on one window-wide canvas that takes no click and is not read out', () => {
    const canvas = confettiCanvas();
    expect([canvas.style.pointerEvents, canvas.style.position, canvas.getAttribute('aria-hidden')]).toEqual([
      'none',
      'fixed',
      'true',
    ]);
    expect(confettiCanvas()).toBe(canvas);
    expect(document.querySelectorAll('canvas')).toHaveLength(1);
    canvas.remove();
  });
});

describe('gamification off, level-ups and the idle point', () => {
  it('while off announces nothing at all: no toast, no tone, no confetti; a change on shows again', async () => {
    setup();
    const log = screenLog(store);
    store.setEnabled(false);
    store.celebrate('task', 10);
    store.celebrateBonus('Early bird', 2, 20);
    store.celebrateQuest('Morning run', 40);
    store.levelUp(3);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(log).toEqual([[0, false, '']]);
    expect([bursts.length, audio.notes.length, contexts]).toEqual([0, 0, 0]);
    store.setEnabled(true);
    store.celebrate('task', 10);
    expect(get(store.showToast)).toBe(true);
  });

  it('turned off mid-queue hides the toast on screen and drops what waits', async () => {
    setup();
    const log = screenLog(store);
    store.celebrate('task', 10);
    store.celebrate('session', 25);
    await vi.advanceTimersByTimeAsync(1000);
    store.setEnabled(false);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(log).toEqual([
      [0, false, ''],
      [0, true, 'Nice!'],
      [1000, false, ''],
    ]);
    expect(bursts).toHaveLength(1);
  });

  it.each<[string, number[], string]>([
    ['two levels in one action, the first on screen', [3, 4], 'Level 4!'],
    ['three levels, out of order', [3, 5, 4], 'Level 5!'],
  ])('%s: one level-up, raised to the highest', async (_, levels, highest) => {
    setup();
    const log = screenLog(store);
    for (const level of levels) store.levelUp(level);
    // The raise lands in the same task, before the page draws the toast.
    expect(get(store.toastMessage)).toBe(highest);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(log.at(-2)).toEqual([0, true, highest]);
    expect(log.at(-1)).toEqual([4000, false, '']);
    expect(bursts).toHaveLength(2); // one level-up's two bursts
    expect(audio.notes).toHaveLength(4); // and its four notes
  });

  it('a level-up waiting behind another announcement is raised in its place', async () => {
    setup();
    const log = screenLog(store);
    store.celebrate('session', 25);
    store.levelUp(3);
    store.celebrateQuest('Morning run', 40);
    store.levelUp(4);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(log.filter(([, on]) => on).map(([, , text]) => text)).toEqual([
      'Focus complete!',
      'Level 4!',
      'Quest complete · Morning run',
    ]);
  });

  it('whenIdle resolves once the last announcement has gone, at once when nothing shows', async () => {
    setup();
    let idle = false;
    await store.whenIdle();
    store.celebrate('session', 25);
    store.levelUp(3);
    void store.whenIdle().then(() => (idle = true));
    await vi.advanceTimersByTimeAsync(2500 + 250 + 3999);
    expect(idle).toBe(false);
    await vi.advanceTimersByTimeAsync(1 + 250);
    expect(idle).toBe(true);
  });

  it('whenIdle resolves when gamification is turned off meanwhile', async () => {
    setup();
    let idle = false;
    store.celebrate('task', 10);
    void store.whenIdle().then(() => (idle = true));
    store.setEnabled(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(idle).toBe(true);
  });
});

describe('followSettings', () => {
  it.each<[Partial<Settings>, boolean, number]>([
    [{ soundEnabled: true, soundVolume: 40 }, true, 0.4],
    [{}, true, 0.7],
    [{ soundEnabled: false, soundVolume: 100 }, false, 1],
    [{ soundVolume: 250 }, true, 1],
  ])('settings %j: sound %s at %d', (settings, enabled, volume) => {
    setup();
    const stop = followSettings(store, writable(settings));
    expect(get(store)).toMatchObject({ soundEnabled: enabled, soundVolume: volume });
    stop();
  });

  it.each<[Partial<Settings>, boolean]>([
    [{}, true],
    [{ gamificationEnabled: true }, true],
    [{ gamificationEnabled: false }, false],
  ])('settings %j: announcements shown %s', (settings, shown) => {
    setup();
    const stop = followSettings(store, writable(settings));
    store.celebrate('task', 10);
    expect(get(store.showToast)).toBe(shown);
    stop();
  });

  it('follows each change until stopped', () => {
    setup();
    const settings = writable<Partial<Settings>>({ soundVolume: 40 });
    const stop = followSettings(store, settings);
    settings.set({ soundVolume: 90, soundEnabled: false });
    expect(get(store)).toMatchObject({ soundEnabled: false, soundVolume: 0.9 });
    stop();
    settings.set({ soundVolume: 10 });
    expect(get(store).soundVolume).toBe(0.9);
  });
});
