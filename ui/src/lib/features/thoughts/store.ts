// The thought-trap journal of the window: its entries and the notes of the mood check-ins of the
// same range, shown together as one feed, and the rotating writing prompts.
import { derived, writable, type Readable } from 'svelte/store';
import { getMoodEntries, type MoodEntryRecord } from '$lib/features/journal/commands';
import {
  createThoughtTrapEntry,
  deleteThoughtTrapEntry,
  getThoughtTrapEntries,
  type CreateThoughtTrapEntryRequest,
  type ThoughtTrapCategory,
  type ThoughtTrapEntry,
} from '$lib/features/thoughts/commands';
import { defaultInvoker, type Invoker } from '$lib/ipc/invoker';
import { todayLocalDate } from '$lib/util/time';

export type { CreateThoughtTrapEntryRequest, ThoughtTrapCategory, ThoughtTrapEntry };

/** The categories in picker order. */
export const THOUGHT_CATEGORIES: readonly { id: ThoughtTrapCategory; label: string }[] = [
  { id: 'brain_dump', label: 'Brain Dump' },
  { id: 'win', label: 'Win' },
  { id: 'blocker', label: 'Blocker' },
  { id: 'reflection', label: 'Reflection' },
];

const CATEGORY_IDS = new Set<string>(THOUGHT_CATEGORIES.map((c) => c.id));

export function categoryLabel(id: string): string {
  return THOUGHT_CATEGORIES.find((c) => c.id === id)?.label ?? 'Brain Dump';
}

/** One card of the feed: a journal entry, or the note of a mood check-in. */
export interface FeedItem {
  id: string;
  source: 'thought_trap' | 'mood_note';
  content: string;
  category: ThoughtTrapCategory;
  /** On the scale of the record it came from: 1 to 5 for an entry, 1 to 10 for a check-in. */
  moodScore?: number;
  moodOutOf?: 5 | 10;
  tags: string[];
  focusSessionId?: string;
  promptUsed?: string;
  createdAt: string;
  moodEntryType?: string;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isScore = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

// The back end's answer read leniently: an item without id, text or time is left out, the rest
// falls back to neutral values rather than breaking the feed.
function entryOf(value: unknown): ThoughtTrapEntry | null {
  if (!isObject(value)) return null;
  const { id, content, category, moodScore, tags, focusSessionId, promptUsed, createdAt } = value;
  if (typeof id !== 'string' || typeof content !== 'string' || typeof createdAt !== 'string') {
    return null;
  }
  const entry: ThoughtTrapEntry = {
    id,
    content,
    category: typeof category === 'string' && CATEGORY_IDS.has(category)
      ? (category as ThoughtTrapCategory)
      : 'brain_dump',
    tags: Array.isArray(tags) ? tags.filter((t): t is string => typeof t === 'string') : [],
    createdAt,
  };
  if (isScore(moodScore)) entry.moodScore = moodScore;
  if (typeof focusSessionId === 'string' && focusSessionId) entry.focusSessionId = focusSessionId;
  if (typeof promptUsed === 'string') entry.promptUsed = promptUsed;
  return entry;
}

function listOf<T>(value: unknown, read: (item: unknown) => T | null, what: string): T[] {
  if (!Array.isArray(value)) throw new Error(`the reply is not a list of ${what}`);
  return value.map(read).filter((item): item is T => item !== null);
}

function moodNoteOf(value: unknown): MoodEntryRecord | null {
  if (!isObject(value) || typeof value.id !== 'string') return null;
  if (typeof value.notes !== 'string' || !value.notes.trim()) return null;
  return value as MoodEntryRecord;
}

/** A check-in's mood on its own 1 to 10 scale, as the check-in recorded it: held in range. */
export function checkinMood(score: number): number {
  return Math.min(10, Math.max(1, Math.round(score)));
}

export function entryFeedItem(entry: ThoughtTrapEntry): FeedItem {
  const item: FeedItem = { ...entry, source: 'thought_trap' };
  if (item.moodScore !== undefined) item.moodOutOf = 5;
  return item;
}

export function moodNoteFeedItem(mood: MoodEntryRecord): FeedItem {
  const item: FeedItem = {
    id: `mood-${mood.id}`,
    source: 'mood_note',
    content: String(mood.notes ?? ''),
    category: 'reflection',
    tags: [],
    createdAt: typeof mood.createdAt === 'string' ? mood.createdAt : String(mood.recordedAt ?? ''),
    moodEntryType: String(mood.entryType ?? ''),
  };
  if (isScore(mood.moodScore)) {
    item.moodScore = checkinMood(mood.moodScore);
    item.moodOutOf = 10;
  }
  return item;
}

const timeOf = (item: FeedItem): number => {
  const at = Date.parse(item.createdAt);
  return Number.isNaN(at) ? 0 : at;
};

/** The feed under a filter: the entries of that category, and the mood notes with reflections. */
export function buildFeed(
  entries: ThoughtTrapEntry[],
  moodNotes: MoodEntryRecord[],
  category: ThoughtTrapCategory | null,
): FeedItem[] {
  const items = entries
    .filter((entry) => category === null || entry.category === category)
    .map(entryFeedItem);
  if (category === null || category === 'reflection') items.push(...moodNotes.map(moodNoteFeedItem));
  return items.sort((a, b) => timeOf(b) - timeOf(a));
}

export interface ThoughtTrapState {
  entries: ThoughtTrapEntry[];
  moodNotes: MoodEntryRecord[];
  loading: boolean;
  activeCategory: ThoughtTrapCategory | null;
}

export interface ThoughtTrapStoreDeps {
  invoke?: Invoker;
  clock?: () => Date;
}

export interface ThoughtTrapStore extends Readable<ThoughtTrapState> {
  feed: Readable<FeedItem[]>;
  loadFeed(days?: number): Promise<void>;
  createEntry(request: CreateThoughtTrapEntryRequest): Promise<ThoughtTrapEntry | null>;
  deleteEntry(id: string): Promise<boolean>;
  setCategory(category: ThoughtTrapCategory | null): void;
  init(): Promise<void>;
}

const FEED_DAYS = 30;

export function createThoughtTrapStore(deps: ThoughtTrapStoreDeps = {}): ThoughtTrapStore {
  const invoke = deps.invoke ?? defaultInvoker;
  const clock = deps.clock ?? (() => new Date());
  const state = writable<ThoughtTrapState>({
    entries: [],
    moodNotes: [],
    loading: false,
    activeCategory: null,
  });
  // Only the latest of overlapping loads is applied.
  let generation = 0;

  async function loadFeed(days = FEED_DAYS): Promise<void> {
    const now = clock();
    const from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days);
    const range = { startDate: todayLocalDate(from), endDate: todayLocalDate(now) };
    const mine = ++generation;
    state.update((s) => ({ ...s, loading: true }));
    try {
      const [entries, moods] = await Promise.all([
        getThoughtTrapEntries(range, undefined, invoke),
        getMoodEntries(range, invoke),
      ]);
      const read = listOf(entries, entryOf, 'entries');
      const notes = listOf(moods, moodNoteOf, 'mood entries');
      // The lists and the end of loading in one change: the page draws the feed once.
      if (mine === generation) {
        state.update((s) => ({ ...s, entries: read, moodNotes: notes, loading: false }));
      }
    } catch (e) {
      console.error('[ThoughtTrap] Failed to load feed:', e);
      if (mine === generation) state.update((s) => ({ ...s, loading: false }));
    }
  }

  // The feed follows the lists and the filter only: a change of `loading` alone keeps the same
  // feed, so the page neither rebuilds its day groups nor redraws its cards for it.
  let shown: { entries: unknown; moodNotes: unknown; category: unknown } | null = null;
  const feed = derived<typeof state, FeedItem[]>(
    state,
    (s, set) => {
      if (
        shown &&
        shown.entries === s.entries &&
        shown.moodNotes === s.moodNotes &&
        shown.category === s.activeCategory
      ) {
        return;
      }
      shown = { entries: s.entries, moodNotes: s.moodNotes, category: s.activeCategory };
      set(buildFeed(s.entries, s.moodNotes, s.activeCategory));
    },
    [],
  );

  async function createEntry(
    request: CreateThoughtTrapEntryRequest,
  ): Promise<ThoughtTrapEntry | null> {
    try {
      const entry = entryOf(await createThoughtTrapEntry(request, invoke));
      if (!entry) throw new Error('the reply is not an entry');
      state.update((s) => ({ ...s, entries: [entry, ...s.entries] }));
      return entry;
    } catch (e) {
      console.error('[ThoughtTrap] Failed to create entry:', e);
      return null;
    }
  }

  async function deleteEntry(id: string): Promise<boolean> {
    try {
      await deleteThoughtTrapEntry(id, invoke);
      state.update((s) => ({ ...s, entries: s.entries.filter((e) => e.id !== id) }));
      return true;
    } catch (e) {
      console.error('[ThoughtTrap] Failed to delete entry:', e);
      return false;
    }
  }

  return {
    subscribe: state.subscribe,
    feed,
    loadFeed,
    createEntry,
    deleteEntry,
    setCategory: (category) => state.update((s) => ({ ...s, activeCategory: category })),
    init: () => loadFeed(FEED_DAYS),
  };
}

export const thoughtTrapStore = createThoughtTrapStore();

// Writing prompts

export type TimeOfDay = 'morning' | 'afternoon' | 'evening';
export type PromptContext = TimeOfDay | 'post_session' | 'default';

export const CONTEXT_PROMPTS: Readonly<Record<PromptContext, readonly string[]>> = {
  morning: [
    "What's on your mind this morning?",
    "One thing you'd like to get done today?",
    'How are you feeling about the day ahead?',
    'What would make today a win?',
    'Anything keeping you stuck right now?',
  ],
  afternoon: [
    "What's been the highlight so far?",
    'Anything blocking your progress?',
    "Quick brain dump. What's floating around?",
    "One thing you're proud of today?",
    'What do you need to let go of?',
  ],
  evening: [
    'What went well today?',
    'What drained your energy?',
    "One thing you'd do differently tomorrow?",
    'What are you grateful for right now?',
    'Anything on your mind before winding down?',
  ],
  post_session: [
    'How did that focus session feel?',
    'What did you accomplish just now?',
    'Any blockers you ran into?',
    'Rate your flow state. Were you in the zone?',
    'One takeaway from that session?',
  ],
  default: [
    "What's on your mind?",
    'Quick brain dump. Get it out of your head.',
    'Note something you want to remember later.',
    'How are you feeling right now?',
    'Capture a thought before it disappears.',
  ],
};

export const CATEGORY_PROMPTS: Readonly<Record<Exclude<ThoughtTrapCategory, 'brain_dump'>, readonly string[]>> = {
  win: [
    'What went well?',
    "One thing you're proud of right now?",
    'Where did you show up today?',
    'What small thing felt like progress?',
    'Name a moment that worked.',
  ],
  blocker: [
    "What's in the way?",
    'What feels stuck right now?',
    'Where did you lose momentum?',
    "What's draining your energy?",
    'One thing you keep pushing aside?',
  ],
  reflection: [
    'What stood out today?',
    'What pattern are you noticing?',
    'What would you do differently?',
    "What's worth carrying forward?",
    'If today had a theme, what would it be?',
  ],
};

export const DAILY_REVIEW_PROMPTS: readonly string[] = [
  "What's one thing that went better than expected?",
  "What's one thing you'd skip if you could do today over?",
  'What did you learn about your energy today?',
  "What's the one thing tomorrow needs from you?",
  'What surprised you?',
];

export const PROMPT_COUNTER_KEY = 'thought-trap-prompt-counter';

export function timeOfDay(now: Date): TimeOfDay {
  const hour = now.getHours();
  if (hour < 12) return 'morning';
  if (hour < 17) return 'afternoon';
  return 'evening';
}

/** The local day of the year, 1 January being 1. */
export function dayOfYear(now: Date): number {
  const start = Date.UTC(now.getFullYear(), 0, 1);
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((today - start) / 86_400_000) + 1;
}

export function dailyReviewPrompt(now: Date): string {
  return DAILY_REVIEW_PROMPTS[dayOfYear(now) % DAILY_REVIEW_PROMPTS.length];
}

/** What the rotation needs of local storage. */
export type PromptStorage = Pick<Storage, 'getItem' | 'setItem'>;

export interface PromptRotationDeps {
  storage?: () => PromptStorage | undefined;
  clock?: () => Date;
}

export interface PromptRotation {
  /** The next prompt of a context; the time of day when none is given. */
  promptFor(context?: string): string;
  /** The next prompt of a category; brain dumps take the time of day's prompts. */
  promptForCategory(category: ThoughtTrapCategory): string;
}

const defaultCounters = (): Record<string, number> => ({
  morning: 0,
  afternoon: 0,
  evening: 0,
  post_session: 0,
  default: 0,
});

export function createPromptRotation(deps: PromptRotationDeps = {}): PromptRotation {
  const storage = deps.storage ?? (() => (typeof localStorage === 'undefined' ? undefined : localStorage));
  const clock = deps.clock ?? (() => new Date());

  // Storage that cannot be read or holds no counter object starts the rotation over.
  function readCounters(): Record<string, unknown> {
    try {
      const text = storage()?.getItem(PROMPT_COUNTER_KEY);
      if (text) {
        const parsed: unknown = JSON.parse(text);
        if (isObject(parsed)) return parsed;
      }
    } catch {
      // falls through to the defaults
    }
    return defaultCounters();
  }

  function next(key: string, list: readonly string[]): string {
    const counters = readCounters();
    const count = counters[key];
    const at = typeof count === 'number' && Number.isInteger(count) && count >= 0 ? count : 0;
    const index = at % list.length;
    try {
      storage()?.setItem(PROMPT_COUNTER_KEY, JSON.stringify({ ...counters, [key]: index + 1 }));
    } catch {
      // A lost counter only repeats a prompt.
    }
    return list[index];
  }

  function promptFor(context?: string): string {
    const wanted = context ?? timeOfDay(clock());
    const key = Object.hasOwn(CONTEXT_PROMPTS, wanted) ? (wanted as PromptContext) : 'default';
    return next(key, CONTEXT_PROMPTS[key]);
  }

  function promptForCategory(category: ThoughtTrapCategory): string {
    if (category === 'brain_dump' || !Object.hasOwn(CATEGORY_PROMPTS, category)) return promptFor();
    return next(`category:${category}`, CATEGORY_PROMPTS[category as keyof typeof CATEGORY_PROMPTS]);
  }

  return { promptFor, promptForCategory };
}

export const promptRotation = createPromptRotation();
