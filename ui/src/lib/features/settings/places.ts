// The places of the settings page that other features fill with their blocks, in page order.
export const SETTINGS_PLACES = [
  /** The account card, the whole of it. */
  'account',
  /** The security card's content: showing the account key's recovery key. */
  'security',
  'mood',
  'medication',
  'thought-trap',
  /** The calendar card, the whole of it. */
  'calendar',
  'reminders',
  'idle-timeout',
  'max-duration-cap',
] as const;

export type SettingsPlace = (typeof SETTINGS_PLACES)[number];
