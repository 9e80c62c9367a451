// The navigation frame's rules: which tab a path belongs to, the header's texts, the sidebar's
// categories, its collapsed flag and when a narrow page folds it.
import { readable, writable, type Readable, type Writable } from 'svelte/store';
import type { Settings } from '$lib/ipc/records';
import type { TaskRecord } from '$lib/ipc/records';
import type { UserInfo } from './ports';
import { defaultStorage, type KeyStorage } from '$lib/util/storage';

export type Tab = 'today' | 'upcoming' | 'all-tasks' | 'trophies' | 'thoughts' | 'settings';

const TAB_PREFIXES: [string[], Tab][] = [
  [['/today'], 'today'],
  [['/this-week'], 'upcoming'],
  [['/focus', '/review'], 'today'],
  [['/all-tasks'], 'all-tasks'],
  [['/trophies', '/wins', '/history'], 'trophies'],
  [['/thoughts'], 'thoughts'],
  [['/settings'], 'settings'],
];

export function activeTabOf(path: string): Tab {
  for (const [prefixes, tab] of TAB_PREFIXES) {
    if (prefixes.some((prefix) => path.startsWith(prefix))) return tab;
  }
  return 'today';
}

export const TAB_TITLES: Record<Tab, string> = {
  today: 'Today',
  upcoming: 'This week',
  'all-tasks': 'All tasks',
  trophies: 'Trophies',
  thoughts: 'Thoughts',
  settings: 'Settings',
};

export function greetingOf(at: Date): string {
  const hour = at.getHours();
  if (hour < 5) return 'Still up';
  if (hour < 12) return 'Good morning';
  if (hour < 17) return 'Good afternoon';
  if (hour < 21) return 'Good evening';
  return 'Winding down';
}

function emailName(user: UserInfo | null): string {
  return (user?.email ?? '').split('@')[0];
}

/** The first piece of the display name, else of the e-mail's local part; "" when neither. */
export function firstNameOf(user: UserInfo | null): string {
  const source = user?.display_name?.trim() || emailName(user);
  return source.split(/[\s.]+/).find((piece) => piece !== '') ?? '';
}

export function greetingHeading(at: Date, user: UserInfo | null): string {
  const name = firstNameOf(user);
  return name ? `${greetingOf(at)}, ${name}.` : `${greetingOf(at)}.`;
}

/** The user button's name: the display name, else the e-mail's local part, else "You". */
export function userNameOf(user: UserInfo | null): string {
  return user?.display_name?.trim() || emailName(user) || 'You';
}

export function dateLabel(at: Date, locale?: string): string {
  const text = at.toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric' });
  return text.replace(',', ' ·');
}

export interface CategoryEntry {
  key: string;
  count: number;
}

/** Open tasks per category, subtasks included; most first, ties in first-seen order; top 5. */
export function topCategories(tasks: TaskRecord[]): CategoryEntry[] {
  const counts = new Map<string, number>();
  for (const task of tasks) {
    if (task.status === 'done' || !task.category) continue;
    counts.set(task.category, (counts.get(task.category) ?? 0) + 1);
  }
  return [...counts]
    .map(([key, count]) => ({ key, count }))
    .sort((a, b) => b.count - a.count)
    .slice(0, 5);
}

export const CATEGORY_PALETTE = ['mint', 'pink', 'lilac', 'peach', 'butter'] as const;

export function categoryTarget(key: string): string {
  return key ? `/all-tasks?category=${encodeURIComponent(key)}` : '/all-tasks';
}

/** Where a tab that the settings switched off sends the user, or null to stay. */
export function redirectFor(tab: Tab, settings: Settings): string | null {
  if (tab === 'thoughts' && !settings.thoughtTrapEnabled) return '/today';
  if (tab === 'trophies' && !settings.gamificationEnabled && !settings.historyEnabled) {
    return '/today';
  }
  return null;
}

export const COLLAPSED_KEY = 'lumenwick:sidebar-collapsed';

/** Below this page width (CSS px, so a larger text reaches it sooner) the sidebar folds. */
export const NARROW_QUERY = '(max-width: 640px)';

interface MediaList {
  matches: boolean;
  addEventListener?(type: 'change', listener: () => void): void;
  removeEventListener?(type: 'change', listener: () => void): void;
}

/** Whether the page is too narrow for the open sidebar, following the window as it changes. */
export function createNarrow(
  match: ((query: string) => MediaList | undefined) | null = typeof globalThis.matchMedia === 'function'
    ? (query) => globalThis.matchMedia(query)
    : null,
): Readable<boolean> {
  return readable(false, (set) => {
    const list = match?.(NARROW_QUERY);
    if (!list) return;
    const update = () => set(list.matches);
    update();
    list.addEventListener?.('change', update);
    return () => list.removeEventListener?.('change', update);
  });
}

/** The sidebar's collapsed flag, kept in local storage; every value is written back. */
export function createCollapsed(storage: KeyStorage | null = defaultStorage()): Writable<boolean> {
  let initial = false;
  try {
    initial = storage?.getItem(COLLAPSED_KEY) === 'true';
  } catch {
    // Unreadable: expanded.
  }
  const flag = writable(initial);
  flag.subscribe((value) => {
    try {
      storage?.setItem(COLLAPSED_KEY, value ? 'true' : 'false');
    } catch {
      // Kept for this page only.
    }
  });
  return flag;
}
