// The popup window's ports: the task store with today's list and the recurring tasks' occurrences
// for its page, and the sync a timer
// action asks for. The rest stay absent: the popup hosts no frame, so no other feature loads.
import { timerStore } from '$lib/features/focus/store';
import { syncStore } from '$lib/features/sync/store';
import { taskStore } from '$lib/features/tasks/store';
import { occurrenceStore, recurringTaskStore } from '$lib/features/recurring/store';
import { bindFramePorts } from '$lib/frame/bound';
import { absentPorts, plugIn, type FramePorts } from '$lib/frame/ports';

const absent = absentPorts();

export const quickAccessPorts: FramePorts = plugIn(absent, {
  timerStore,
  taskStore,
  todayTasks: taskStore.scheduledTasks,
  // Today's occurrences of recurring tasks, listed with the tasks that start later.
  recurringStore: recurringTaskStore,
  occurrenceStore,
  syncStore: { ...absent.syncStore, status: syncStore.status, sync: () => syncStore.sync() },
});

bindFramePorts(quickAccessPorts);
