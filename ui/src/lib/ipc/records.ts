// The records the back end sends that the frame and several features read: one definition each,
// beside the invoker that carries them. A feature's own records stay in its folder.

// Accounts
export interface UserInfo {
  id?: string;
  email?: string | null;
  display_name?: string | null;
  avatar_url?: string | null;
  /** "google" or "apple": the provider of the account's first sign-in. */
  auth_provider?: string | null;
}

/** A sign-in as another account than the last one here, waiting for the user's word. */
export interface AccountSwitch {
  account_id: string;
  email: string;
  /** The prior account's e-mail, null when this device no longer knows it. */
  prior_email: string | null;
  /** The prior account's changes not yet sent, which the switch removes; null when unread. */
  unsynced_changes: number | null;
}

export interface UserAuthStatus {
  has_credentials?: boolean;
  is_signed_in: boolean;
  user?: UserInfo | null;
  /** Present when the sign-in changed nothing yet and waits for the switch to be confirmed. */
  pending_switch?: AccountSwitch | null;
}

// Data protection
/** The encryption screen the main window shows: enter the recovery key, or create the key. */
export type EncryptionMode = 'import' | 'setup';

// Tasks
/**
 * A task or subtask as the back end sends it: the one task type of the interface. A subtask
 * names its parent in `parentId` and is ordered among its siblings by `position`.
 */
export interface TaskRecord {
  id: string;
  title: string;
  description?: string | null;
  status: string;
  estimatedMinutes?: number | null;
  actualMinutes?: number | null;
  scheduledStart?: string | null;
  dueDate?: string | null;
  parentId?: string | null;
  position?: number;
  tags?: string[] | null;
  category?: string | null;
  createdAt: string;
  completedAt?: string | null;
  [key: string]: unknown;
}

/** A new task, or with `parentId` a new subtask. */
export interface CreateTaskRequest {
  title: string;
  description?: string;
  estimatedMinutes?: number;
  scheduledStart?: string;
  dueDate?: string;
  parentId?: string;
  tags?: string[];
  category?: string;
}

/**
 * The fields to change. Null would mean "unchanged", so the clear flags remove a start, an
 * estimate or a category; each wins over a value sent with it.
 */
export interface UpdateTaskRequest {
  title?: string;
  description?: string;
  status?: string;
  estimatedMinutes?: number;
  actualMinutes?: number;
  scheduledStart?: string;
  dueDate?: string;
  tags?: string[];
  category?: string;
  position?: number;
  clearScheduledStart?: boolean;
  clearEstimatedMinutes?: boolean;
  clearCategory?: boolean;
}

// Recurring tasks
export type RecurrenceFrequency = 'daily' | 'weekly' | 'monthly' | 'custom';

export interface WeekdaySet {
  monday: boolean;
  tuesday: boolean;
  wednesday: boolean;
  thursday: boolean;
  friday: boolean;
  saturday: boolean;
  sunday: boolean;
}

export type MonthlyType =
  | { type: 'dayOfMonth'; day: number }
  | { type: 'weekdayOfMonth'; week: number; weekday: string };

export interface RecurrenceRule {
  id: string;
  taskTemplateId: string;
  frequency: RecurrenceFrequency;
  interval: number;
  weekdays?: WeekdaySet | null;
  monthlyType?: MonthlyType | null;
  startDate: string;
  endDate?: string | null;
  endAfterCount?: number | null;
  timeOfDay?: string | null;
  durationMinutes?: number | null;
  createdAt: string;
  isActive: boolean;
  [key: string]: unknown;
}

/** A rule with the template task every occurrence takes its title, tags and estimate from. */
export interface RecurringTask {
  rule: RecurrenceRule;
  template: TaskRecord;
  [key: string]: unknown;
}

export type OccurrenceStatus = 'pending' | 'completed' | 'skipped' | 'missed';

export interface TaskOccurrence {
  id: string;
  recurrenceId: string;
  /** The local date, "YYYY-MM-DD". */
  scheduledDate: string;
  scheduledTime?: string | null;
  status: OccurrenceStatus | string;
  completedAt?: string | null;
  skippedReason?: string | null;
  isException?: boolean;
  exceptionTitle?: string | null;
  exceptionTime?: string | null;
  [key: string]: unknown;
}

// Calendars
export interface CalendarSource {
  id: string;
  name: string;
  url: string;
  color: string;
  enabled: boolean;
  sourceType: 'ical' | 'google';
  lastSyncedAt?: string | null;
  syncError?: string | null;
  createdAt: string;
}

/** An imported event; `startTime` and `endTime` are UTC instants in RFC 3339. */
export interface ExternalEvent {
  id: string;
  sourceId: string;
  uid: string;
  title: string;
  description?: string | null;
  location?: string | null;
  startTime: string;
  endTime: string;
  allDay: boolean;
}

// Settings
/**
 * A block type: a named, coloured label with an experience multiplier, stored in the settings so
 * that it travels with the account. Keys another version wrote are kept.
 */
export interface CustomBlockType {
  id: string;
  name: string;
  /** "#" and six hexadecimal digits. */
  color: string;
  /** `__block_type_<id>__`. */
  tagName: string;
  isDefault: boolean;
  /** Experience multiplier. */
  multiplier: number;
  [key: string]: unknown;
}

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
