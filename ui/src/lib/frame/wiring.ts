// The feature ports the frame runs with: one line a feature, in the order they plug in.
import { authPort } from '$lib/auth/port';
import { celebrationPort } from '$lib/celebration/port';
import { encryptionPort } from '$lib/features/encryption/port';
import { exportPort } from '$lib/features/export/port';
import { bindFramePorts, focusPort } from '$lib/focus/port';
import { checkinPort } from '$lib/journal/port';
import { progressionPort } from '$lib/progression/port';
import { tasksPort } from '$lib/tasks/port';
import { absentPorts, plugIn, type FramePorts } from './ports';

export const framePorts: FramePorts = plugIn(
  absentPorts(),
  authPort,
  encryptionPort,
  exportPort,
  tasksPort,
  celebrationPort,
  progressionPort,
  focusPort,
  checkinPort,
);

bindFramePorts(framePorts);
