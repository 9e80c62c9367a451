/** A block type the user added; its fields belong to the block type manager. */
export type CustomBlockType = Record<string, unknown>;

/** The user's settings record as the back end sends and stores it. */
export interface Settings {
  theme: string;
  dayEndHour: number;
  defaultBlockMinutes: number;
  defaultSessionMinutes: number;
  breakReminderEnabled: boolean;
  breakIntervalMinutes: number;
  notificationsEnabled: boolean;
  soundEnabled: boolean;
  soundVolume: number;
  gamificationEnabled: boolean;
  historyEnabled: boolean;
  showPoints: boolean;
  showStreaks: boolean;
  moodCheckinsEnabled: boolean;
  morningCheckinEnabled: boolean;
  afternoonCheckinEnabled: boolean;
  eveningCheckinEnabled: boolean;
  medicationTrackingEnabled: boolean;
  idleDetectionEnabled: boolean;
  idleThresholdMinutes: number;
  maxDurationCapEnabled: boolean;
  maxDurationMultiplier: number;
  staleSessionThresholdHours: number;
  autoStartScheduledTasks: boolean;
  autoRescheduleMissedTasks: boolean;
  pauseTimeoutMinutes: number;
  taskReminderLeadMinutes: number;
  missedTaskNudgeEnabled: boolean;
  missedTaskNudgeDelayMinutes: number;
  returnNudgeEnabled: boolean;
  quietHoursEnabled: boolean;
  quietHoursStart: number;
  quietHoursEnd: number;
  sessionTransitionWarnings: boolean;
  overrunAlertsEnabled: boolean;
  use24HourTime: boolean;
  customBlockTypes: CustomBlockType[];
  thoughtTrapEnabled: boolean;
  thoughtTrapAutoPrompt: boolean;
  repeatSuppressedTitles: string[];
}
/** What the back end found out about desktop notifications; absent keys were not determined. */
export interface NotificationDiagnostics {
  platform: string;
  delivery_method: string;
  test_result: boolean;
  error_message: string | null;
  notify_send_path?: string;
  dbus_session?: string;
  gnome_banners_enabled?: boolean;
  gnome_dnd_enabled?: boolean;
}
