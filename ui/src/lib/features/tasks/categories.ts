// The fixed task categories: how each looks, which class of time it counts as, and the one the
// words of a title suggest.
import { iconPathUrl } from '$lib/icons/table';

export const TASK_CATEGORIES = [
  'work',
  'exercise',
  'creative',
  'social',
  'cooking',
  'learning',
  'selfcare',
  'chores',
  'rest',
  'health',
  'research',
  'journal',
  'discovery',
  'growth',
  'errands',
  'finance',
  'cactus',
  'medication',
] as const;

export type TaskCategory = (typeof TASK_CATEGORIES)[number];

/** Productive and restorative time are counted apart; the rest is neither. */
export type CategoryClass = 'productive' | 'restorative' | 'neutral';

export interface CategoryInfo {
  key: TaskCategory;
  label: string;
  /** The icon's place in the icon set. */
  icon: string;
  color: string;
  class: CategoryClass;
}

const row = (key: TaskCategory, label: string, color: string, cls: CategoryClass): CategoryInfo => ({
  key,
  label,
  icon: key === 'medication' ? 'checkin/medication' : `categories/${key}`,
  color,
  class: cls,
});

/** In the picker's order. */
export const CATEGORIES: readonly CategoryInfo[] = Object.freeze([
  row('work', 'Work', '#0D9488', 'productive'),
  row('exercise', 'Exercise', '#F87171', 'productive'),
  row('creative', 'Creative', '#A78BFA', 'productive'),
  row('social', 'Social', '#F87171', 'neutral'),
  row('cooking', 'Cooking', '#0D9488', 'productive'),
  row('learning', 'Learning', '#0D9488', 'productive'),
  row('selfcare', 'Self-care', '#C084FC', 'restorative'),
  row('chores', 'Chores', '#86EFAC', 'productive'),
  row('rest', 'Rest', '#F87171', 'restorative'),
  row('health', 'Health', '#F87171', 'neutral'),
  row('research', 'Research', '#0D9488', 'productive'),
  row('journal', 'Journal', '#FBBF24', 'productive'),
  row('discovery', 'Discovery', '#0D9488', 'neutral'),
  row('growth', 'Growth', '#86EFAC', 'restorative'),
  row('errands', 'Errands', '#0D9488', 'productive'),
  row('finance', 'Finance', '#F87171', 'productive'),
  row('cactus', 'Patience', '#86EFAC', 'neutral'),
  row('medication', 'Medication', '#C084FC', 'neutral'),
]);

const BY_KEY: ReadonlyMap<string, CategoryInfo> = new Map(CATEGORIES.map((c) => [c.key, c]));

export function categoryInfo(key: string | null | undefined): CategoryInfo | undefined {
  return key ? BY_KEY.get(key) : undefined;
}

/** The category's icon image at a display size; "" for a key that is no category. */
export function categoryIcon(key: string, size = 32): string {
  const info = categoryInfo(key);
  return info ? iconPathUrl(info.icon, size) : '';
}

/** Unknown keys count as neutral. */
export function categoryClass(key: string | null | undefined): CategoryClass {
  return categoryInfo(key)?.class ?? 'neutral';
}

/** Category labels by key, as the sidebar shows them. */
export function categoryLabels(): Record<string, { label: string }> {
  return Object.fromEntries(CATEGORIES.map((c) => [c.key, { label: c.label }]));
}

const keywords = (category: TaskCategory, words: string): [TaskCategory, string][] =>
  words.split(' ').map((word) => [category, word]);

/**
 * Searched in this order, each keyword as a part of the lower-cased title: the first hit wins,
 * so "meeting" is work before "meet" is social and "meditation" is self-care before "med".
 */
export const CATEGORY_KEYWORDS: readonly (readonly [TaskCategory, string])[] = Object.freeze([
  ...keywords('work', 'meeting email report project deadline presentation office client'),
  ...keywords('exercise', 'run gym workout walk yoga stretch swim bike hike'),
  ...keywords('creative', 'draw paint write design music art sketch craft photo'),
  ...keywords('social', 'call meet friend family party hangout chat date'),
  ...keywords('cooking', 'cook recipe meal bake dinner lunch breakfast grocery'),
  ...keywords('learning', 'study read course learn tutorial class lecture book practice'),
  ...keywords('selfcare', 'meditat relax bath skincare'),
  ...keywords('journal', 'journal'),
  ...keywords('selfcare', 'therapy breathe'),
  ...keywords('chores', 'clean laundry dishes vacuum tidy organize trash mop'),
  ...keywords('rest', 'nap sleep rest break'),
  ...keywords('health', 'doctor dentist appointment checkup'),
  ...keywords('research', 'research investigate analyze explore'),
  ...keywords('errands', 'errand post pickup dropoff return'),
  ...keywords('finance', 'budget bill tax invoice bank pay expense'),
  ...keywords('medication', 'med pill prescription pharmacy'),
]);

/** The category the title's words suggest, or null. */
export function suggestCategory(title: string): TaskCategory | null {
  const text = title.toLowerCase();
  return CATEGORY_KEYWORDS.find(([, word]) => text.includes(word))?.[0] ?? null;
}
