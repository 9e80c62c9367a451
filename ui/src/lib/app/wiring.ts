// The feature ports the frame runs with: one line a feature, in the order they plug in.
import { authPort } from '$lib/features/auth/port';
import { badgesPort } from '$lib/features/badges/port';
import { calendarPort } from '$lib/features/calendar/port';
import { celebrationPort } from '$lib/features/celebration/port';
import { dayPlanPort } from '$lib/features/dayplan/port';
import { encryptionPort } from '$lib/features/encryption/port';
import { exportPort } from '$lib/features/export/port';
import { focusPort } from '$lib/features/focus/port';
import { checkinPort } from '$lib/features/journal/port';
import { medicationPort } from '$lib/features/medication/port';
import { onboardingPort } from '$lib/features/onboarding/port';
import { progressionPort } from '$lib/features/progression/port';
import { recurringPort } from '$lib/features/recurring/port';
import { remindersPort } from '$lib/features/reminders/port';
import { remoteSessionPort } from '$lib/features/remote-session/port';
import { statsPort } from '$lib/features/stats/port';
import { syncPort } from '$lib/features/sync/port';
import { taskDialogsPort } from '$lib/features/task-dialogs/port';
import { tasksPort } from '$lib/features/tasks/port';
import { thoughtsPort } from '$lib/features/thoughts/port';
import { timelinePort } from '$lib/features/timeline/port';
import { updaterPort } from '$lib/features/updater/port';
import { absentPorts, plugIn, type FramePorts } from '$lib/frame/ports';

export const framePorts: FramePorts = plugIn(
  absentPorts(),
  authPort,
  encryptionPort,
  exportPort,
  tasksPort,
  celebrationPort,
  statsPort,
  progressionPort,
  badgesPort,
  focusPort,
  thoughtsPort,
  calendarPort,
  taskDialogsPort,
  timelinePort,
  dayPlanPort,
  remindersPort,
  medicationPort,
  syncPort,
  remoteSessionPort,
  checkinPort,
  recurringPort,
  onboardingPort,
  updaterPort,
);
