// The illustrated icon set. The build renders icons-src/<category>/<name>.svg into
// icons/<category>/<name>.png (256 px) and <name>@<size>.png for the smaller sizes.

export type IconCategory = 'gamification' | 'mood' | 'routine' | 'categories' | 'ui' | 'checkin';

export interface IconEntry {
  name?: string;
  category: IconCategory;
  /** The 256-pixel image below "icons/". */
  file: string;
  /** Largest first. */
  sizes: readonly number[];
  keywords: readonly string[];
}

export const ICON_SIZES: readonly number[] = Object.freeze([256, 128, 64, 48, 32, 24]);

// Names whose manifest entry carries no `name` key.
const UNNAMED = new Set([
  'progress',
  'breakthrough',
  'learning',
  'work',
  'research',
  'cooking',
  'medication',
  'evening',
  'sleep',
  'mid-morning',
]);

const KEYWORDS: Record<IconCategory, Record<string, string[]>> = {
  gamification: {
    acorn: ['acorn', 'points', 'reward', 'seed'],
    progress: ['progress', 'level', 'bars', 'advance'],
    'task-complete': ['done', 'complete', 'check', 'finished'],
    breakthrough: ['breakthrough', 'star', 'achievement', 'milestone'],
    'self-growth': ['growth', 'sprout', 'improve', 'plant'],
    'spinning-top': ['momentum', 'spin', 'toy', 'streak'],
    lightning: ['energy', 'bolt', 'fast', 'power'],
  },
  mood: {
    'overwhelm-spiral': ['overwhelm', 'spiral', 'stress', 'dizzy'],
    'brain-fog': ['fog', 'cloud', 'unclear', 'tired'],
    'overwhelm-cup': ['overflow', 'cup', 'too much', 'overwhelm'],
    calm: ['calm', 'peaceful', 'relaxed', 'serene'],
    energized: ['energized', 'happy', 'excited', 'upbeat'],
    'low-battery': ['tired', 'drained', 'battery', 'low energy'],
    restless: ['restless', 'fidgety', 'uneasy', 'jittery'],
    anxious: ['anxious', 'worried', 'nervous', 'tense'],
    proud: ['proud', 'accomplished', 'pleased', 'confident'],
    chill: ['chill', 'cool', 'easygoing', 'relaxed'],
  },
  routine: {
    morning: ['morning', 'sunrise', 'wake', 'dawn'],
    outdoors: ['outdoors', 'nature', 'tree', 'walk'],
    evening: ['evening', 'sunset', 'dusk', 'wind down'],
    sleep: ['sleep', 'night', 'moon', 'bedtime'],
    'mid-morning': ['mid-morning', 'sun', 'late morning', 'daytime'],
  },
  categories: {
    cactus: ['cactus', 'plant', 'resilient', 'desert'],
    errands: ['errands', 'shopping', 'bag', 'chores'],
    finance: ['finance', 'money', 'coins', 'budget'],
    learning: ['learning', 'book', 'study', 'read'],
    health: ['health', 'heart', 'pulse', 'medical'],
    creative: ['creative', 'art', 'palette', 'paint'],
    social: ['social', 'people', 'friends', 'family'],
    chores: ['chores', 'cleaning', 'broom', 'housework'],
    selfcare: ['self-care', 'lotus', 'wellbeing', 'relax'],
    exercise: ['exercise', 'fitness', 'dumbbell', 'workout'],
    work: ['work', 'briefcase', 'job', 'office'],
    journal: ['journal', 'notebook', 'writing', 'diary'],
    research: ['research', 'search', 'magnifier', 'investigate'],
    cooking: ['cooking', 'pot', 'meal', 'kitchen'],
    discovery: ['discovery', 'compass', 'explore', 'adventure'],
    growth: ['growth', 'chart', 'trend', 'improve'],
    rest: ['rest', 'bed', 'nap', 'recover'],
  },
  ui: {
    info: ['info', 'information', 'help', 'about'],
    'cloud-sync': ['sync', 'cloud', 'backup', 'devices'],
    themes: ['theme', 'appearance', 'dark', 'light'],
    notifications: ['notifications', 'bell', 'alerts', 'reminders'],
    unlock: ['unlock', 'open', 'padlock', 'access'],
    'break-time': ['break', 'coffee', 'pause', 'rest'],
    rewards: ['rewards', 'gift', 'present', 'bonus'],
    wellness: ['wellness', 'leaf', 'wellbeing', 'health'],
    tasks: ['tasks', 'checklist', 'todo', 'list'],
    onboarding: ['onboarding', 'welcome', 'flag', 'start'],
    home: ['home', 'house', 'main', 'start'],
    'calendar-sync': ['calendar', 'sync', 'events', 'connect'],
    gamification: ['gamification', 'medal', 'badge', 'points'],
    'medication-tracking': ['medication', 'pill', 'capsule', 'doses'],
    'recurring-tasks': ['recurring', 'repeat', 'routine', 'cycle'],
    security: ['security', 'shield', 'protect', 'encryption'],
    'thought-trap': ['thought', 'bubble', 'capture', 'mind'],
    'timer-safety': ['timer', 'hourglass', 'safety', 'limit'],
    settings: ['settings', 'gear', 'preferences', 'options'],
    calendar: ['calendar', 'date', 'schedule', 'month'],
    stats: ['stats', 'chart', 'insights', 'analytics'],
    'add-task': ['add', 'new', 'plus', 'create'],
    privacy: ['privacy', 'lock', 'private', 'data'],
    'focus-timer': ['focus', 'stopwatch', 'timer', 'session'],
    today: ['today', 'day', 'calendar', 'now'],
    trophies: ['trophies', 'trophy', 'cup', 'awards'],
  },
  checkin: {
    medication: ['medication', 'pill bottle', 'dose', 'check-in'],
  },
};

function buildTable(): Record<string, IconEntry> {
  const table: Record<string, IconEntry> = {};
  for (const category of Object.keys(KEYWORDS) as IconCategory[]) {
    for (const [name, keywords] of Object.entries(KEYWORDS[category])) {
      const entry: IconEntry = {
        category,
        file: `${category}/${name}.png`,
        sizes: ICON_SIZES,
        keywords: Object.freeze(keywords),
      };
      table[name] = Object.freeze(UNNAMED.has(name) ? entry : { name, ...entry });
    }
  }
  return Object.freeze(table);
}

export const iconTable: Readonly<Record<string, IconEntry>> = buildTable();

function iconEntry(name: string): IconEntry | undefined {
  return Object.prototype.hasOwnProperty.call(iconTable, name) ? iconTable[name] : undefined;
}

export function isIcon(name: string): boolean {
  return iconEntry(name) !== undefined;
}

/** The smallest size not below the request; the largest when all are smaller. */
export function bestIconSize(sizes: readonly number[], requested: number): number {
  if (sizes.length === 0) return requested;
  const ascending = [...sizes].sort((a, b) => a - b);
  return ascending.find((size) => size >= requested) ?? ascending[ascending.length - 1];
}

/** The image to load for an icon at a display size; "" for an unknown name. */
export function iconUrl(name: string, size = 32): string {
  const entry = iconEntry(name);
  if (!entry) return '';
  const chosen = bestIconSize(entry.sizes, size);
  if (chosen === 256) return `./icons/${entry.file}`;
  return `./icons/${entry.file.replace(/\.png$/, '')}@${chosen}.png`;
}

/** An icon named by its place in the set, as "category/name" (for instance "ui/security"). */
export type IconPath = `${IconCategory}/${string}`;

/** `iconUrl` for an icon named by its path; "" unless the name is in the table under that category. */
export function iconPathUrl(path: string, size = 32): string {
  const slash = path.indexOf('/');
  if (slash < 0) return '';
  const name = path.slice(slash + 1);
  return iconEntry(name)?.category === path.slice(0, slash) ? iconUrl(name, size) : '';
}

/** The manifest that ships next to the images. */
export function iconManifest(): {
  version: string;
  generated: string;
  icons: Record<string, IconEntry>;
} {
  return { version: '2.0', generated: '2026-02-20', icons: { ...iconTable } };
}
