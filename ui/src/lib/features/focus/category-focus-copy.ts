// What the focus views say about the session by the task's category.
import { categoryClass } from '$lib/features/tasks/categories';

export interface FocusCopy {
  banner: string;
  status: string;
}

const DEFAULT_COPY: FocusCopy = Object.freeze({ banner: 'Now Focusing', status: 'In the zone' });

const COPY: Readonly<Record<string, FocusCopy>> = Object.freeze({
  work: { banner: 'Now Working', status: 'In the zone' },
  exercise: { banner: 'Getting Moving', status: 'Feeling good' },
  creative: { banner: 'Creating', status: 'Making things' },
  social: { banner: 'Connecting', status: 'Quality time' },
  cooking: { banner: 'Cooking', status: 'Chef mode' },
  learning: { banner: 'Now Learning', status: 'Growing' },
  selfcare: { banner: 'Self-care Time', status: 'Recharging' },
  chores: { banner: 'Tidying Up', status: 'Knocking it out' },
  rest: { banner: 'Resting Up', status: 'Taking it easy' },
  health: { banner: 'Health Time', status: 'Taking care' },
  research: { banner: 'Researching', status: 'Deep diving' },
  journal: { banner: 'Journaling', status: 'Reflecting' },
  discovery: { banner: 'Exploring', status: 'Curious mode' },
  growth: { banner: 'Growing', status: 'Leveling up' },
  errands: { banner: 'On a Mission', status: 'Getting it done' },
  finance: { banner: 'Sorting Finances', status: 'On top of it' },
  cactus: { banner: 'Being Patient', status: 'Steady pace' },
  medication: { banner: 'Med Time', status: 'Taking care' },
});

/** The banner and status texts; a category without its own row gets the default one. */
export function categoryFocusCopy(category: string | null | undefined): FocusCopy {
  return (category && Object.hasOwn(COPY, category) ? COPY[category] : null) ?? DEFAULT_COPY;
}

/** What the views say once the planned time has run out. */
export function overTimeText(category: string | null | undefined): string {
  return categoryClass(category) === 'restorative' ? 'No rush' : 'Keep going!';
}

/** The fullscreen view's form of the same. */
export function fullscreenOverTimeText(category: string | null | undefined): string {
  return `over time, ${overTimeText(category).toLowerCase()}`;
}
