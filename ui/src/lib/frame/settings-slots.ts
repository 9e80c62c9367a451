// The option blocks the feature subsystems add to the settings page, plugged in with the frame's
// ports. A block no feature has provided yet is null: it renders nothing, and the account and
// calendar cards, which are nothing but their block, are left out altogether.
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
  /** The security card's content: showing the account key's recovery key. */
  RecoveryKeyView: Component | null;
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
    RecoveryKeyView: null,
    MoodCheckinOptions: null,
    MedicationManager: null,
    ThoughtTrapOptions: null,
    CalendarSection: null,
    ReminderOptions: null,
    IdleTimeoutRow: null,
    MaxDurationCapRow: null,
  };
}
