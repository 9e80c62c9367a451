// The settings page's cards, in page order: what each shows in its heading, the setting its
// master switch turns, and what fills it. The page draws them all with one loop.
import type { IconPath } from '$lib/icons/table';
import type { SettingsPlace } from './places';
import type { Settings } from './types';

/** The settings a switch turns on and off. */
export type SwitchKey = { [K in keyof Settings]: Settings[K] extends boolean ? K : never }[keyof Settings];

/** The contents the page itself draws, by name. */
export type PageBody = 'task-scheduling' | 'reminders' | 'display' | 'timer-safety' | 'support';

/** A card that is nothing but another feature's block, left out while no feature fills it. */
export interface WholeCard {
  card: string;
  whole: SettingsPlace;
}

export interface FramedCard {
  card: string;
  icon: IconPath;
  title: string;
  subtitle?: string;
  /** The element id a link to the card scrolls to. */
  id?: string;
  /** The pill beside the heading. */
  badge?: string;
  /** The setting of the card's master switch. */
  toggle?: SwitchKey;
  /** Shown whether the switch is on or off. */
  text?: string;
  /** Shown instead of the contents while the switch is off. */
  offText?: string;
  /** The contents: the page's own, or another feature's block. */
  body?: PageBody;
  place?: SettingsPlace;
}

export type CardSpec = WholeCard | FramedCard;

export const SETTINGS_CARDS: readonly CardSpec[] = [
  { card: 'account', whole: 'account' },
  {
    card: 'security',
    icon: 'ui/security',
    title: 'Security',
    subtitle: 'End-to-end encryption for synced data',
    badge: 'Active',
    place: 'security',
  },
  {
    card: 'gamification',
    icon: 'ui/gamification',
    title: 'Gamification',
    subtitle: 'Track progress and earn rewards',
    toggle: 'gamificationEnabled',
    text: 'When enabled, earn XP for completing tasks, track your level progress, maintain streaks, and unlock trophies.',
  },
  {
    card: 'mood',
    icon: 'ui/wellness',
    title: 'Mood and Energy Tracking',
    subtitle: 'Track how you feel throughout the day',
    toggle: 'moodCheckinsEnabled',
    offText:
      'Turn on to get gentle check-in prompts throughout the day. Track mood, energy, sleep, and symptoms.',
    place: 'mood',
  },
  {
    card: 'medication',
    id: 'medication-settings',
    icon: 'checkin/medication',
    title: 'Medication Tracking',
    subtitle: 'Track ADHD medications and effectiveness',
    toggle: 'medicationTrackingEnabled',
    offText:
      'Enable to track your medications, log doses, and visualize medication effectiveness windows throughout the day.',
    place: 'medication',
  },
  {
    card: 'thought-trap',
    icon: 'ui/thought-trap',
    title: 'Thought Trap',
    subtitle: 'Quick journal for brain dumps, wins, and reflections',
    toggle: 'thoughtTrapEnabled',
    offText:
      'Enable to capture thoughts, wins, and reflections. Integrates with mood check-in notes and focus sessions.',
    place: 'thought-trap',
  },
  {
    card: 'history',
    icon: 'gamification/progress',
    title: 'History',
    subtitle: 'View past focus sessions, stats, and calendar',
    toggle: 'historyEnabled',
  },
  { card: 'calendar', whole: 'calendar' },
  {
    card: 'task-scheduling',
    icon: 'ui/tasks',
    title: 'Task Scheduling',
    subtitle: 'Automate task timing and rescheduling',
    body: 'task-scheduling',
  },
  {
    card: 'reminders',
    icon: 'ui/notifications',
    title: 'Reminders',
    subtitle: 'Notifications for tasks and breaks',
    toggle: 'notificationsEnabled',
    offText: 'Turn on to get notified about upcoming tasks and focus breaks.',
    body: 'reminders',
  },
  {
    card: 'display',
    icon: 'ui/themes',
    title: 'Display',
    subtitle: 'Customize how information is shown',
    body: 'display',
  },
  {
    card: 'timer-safety',
    icon: 'ui/timer-safety',
    title: 'Timer Safety',
    subtitle: 'Protect against forgotten timers',
    body: 'timer-safety',
  },
  { card: 'support', icon: 'ui/info', title: 'Support', body: 'support' },
];

/** Whether a card draws anything below its heading. */
export const hasContent = (card: FramedCard): boolean =>
  card.text !== undefined || card.offText !== undefined || card.body !== undefined || card.place !== undefined;
