// The dialogs' stores for tests: the real task, block type and settings stores over one fake
// bridge whose task commands keep their tasks.
import { writable } from 'svelte/store';
import { DEFAULT_SETTINGS, createSettingsStore } from '$lib/features/settings/store';
import { createNotifications, type NotificationStore } from '$lib/frame/toasts/store';
import type { TaskRecord } from '$lib/features/tasks/commands';
import { defaultInvoker } from '$lib/ipc/invoker';
import { installFakeBridge, type CommandHandler, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { createBlockTypeStore } from '$lib/features/tasks/block-types';
import { createTaskStore } from '$lib/features/tasks/store';
import { taskBackend } from '$lib/features/tasks/testing/task-backend';
import type { DialogDeps } from './deps';

export interface DialogFixture {
  bridge: FakeBridge;
  deps: DialogDeps;
  toasts: NotificationStore;
  backendTasks: TaskRecord[];
}

export async function dialogFixture(
  tasks: TaskRecord[] = [],
  handlers: Record<string, CommandHandler> = {},
  settings: Record<string, unknown> = {},
): Promise<DialogFixture> {
  const backend = taskBackend(tasks, () => new Date());
  const bridge = installFakeBridge({
    handlers: {
      get_settings: () => ({ ...DEFAULT_SETTINGS, use24HourTime: true, ...settings }),
      update_settings: ({ settings: s }) => s,
      ...backend.handlers,
      ...handlers,
    },
  });
  const toasts = createNotifications();
  const settingsStore = createSettingsStore({ notifications: toasts });
  await settingsStore.load();
  const taskStore = createTaskStore({ broadcast: () => Promise.resolve(), clock: () => new Date() });
  await taskStore.load();
  const deps: DialogDeps = {
    tasks: taskStore,
    blockTypes: createBlockTypeStore({ storage: null }),
    settings: settingsStore,
    blocklist: writable(new Set<string>()),
    notify: (action) => void toasts.error(action),
    invoke: defaultInvoker,
    clock: () => new Date(),
    confirm: () => true,
  };
  return { bridge, deps, toasts, backendTasks: backend.tasks };
}
