// The option blocks the feature subsystems add to the settings page. A block no feature has
// provided yet is null: it renders nothing, and cards 1 and 8, which are nothing but their
// block, are left out altogether.
import type { Component } from 'svelte';

/** The account section's props: it reports a sign-in started from the page. */
export interface AccountSectionProps {
  onEncryptionCheckNeeded?: () => void;
}

/** The calendar section's props: it reports a finished calendar sync. */
export interface CalendarSectionProps {
  onSync?: () => void;
}

export interface SettingsSlots {
  AccountSection: Component<AccountSectionProps> | null;
  MoodCheckinOptions: Component | null;
  MedicationManager: Component | null;
  ThoughtTrapOptions: Component | null;
  CalendarSection: Component<CalendarSectionProps> | null;
  ReminderOptions: Component | null;
  IdleTimeoutRow: Component | null;
  MaxDurationCapRow: Component | null;
}

export function absentSettingsSlots(): SettingsSlots {
  return {
    AccountSection: null,
    MoodCheckinOptions: null,
    MedicationManager: null,
    ThoughtTrapOptions: null,
    CalendarSection: null,
    ReminderOptions: null,
    IdleTimeoutRow: null,
    MaxDurationCapRow: null,
  };
}

/** The blocks the page runs with; each feature fills in its own entry when it lands. */
export const settingsSlots: SettingsSlots = absentSettingsSlots();
