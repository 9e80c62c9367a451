// The feature ports the frame runs with: one line a feature, in the order they plug in.
import { authPort } from '$lib/auth/port';
import { badgesPort } from '$lib/badges/port';
import { calendarPort } from '$lib/calendar/port';
import { celebrationPort } from '$lib/celebration/port';
import { dayPlanPort } from '$lib/dayplan/port';
import { encryptionPort } from '$lib/features/encryption/port';
import { exportPort } from '$lib/features/export/port';
import { bindFramePorts, focusPort } from '$lib/focus/port';
import { checkinPort } from '$lib/journal/port';
import { medicationPort } from '$lib/medication/port';
import { progressionPort } from '$lib/progression/port';
import { remindersPort } from '$lib/reminders/port';
import { syncPort } from '$lib/sync/port';
import { taskDialogsPort } from '$lib/tasks/dialogs/port';
import { tasksPort } from '$lib/tasks/port';
import { thoughtsPort } from '$lib/thoughts/port';
import { timelinePort } from '$lib/timeline/port';
import { absentPorts, plugIn, type FramePorts } from './ports';

export const framePorts: FramePorts = plugIn(
  absentPorts(),
  authPort,
  encryptionPort,
  exportPort,
  tasksPort,
  celebrationPort,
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
  checkinPort,
);

bindFramePorts(framePorts);
