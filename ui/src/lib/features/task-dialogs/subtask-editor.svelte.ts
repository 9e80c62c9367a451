// The subtask editor's state for one opening of the task dialog, and how its edits are saved.
import type { TaskRecord } from '$lib/features/tasks/commands';
import type { TaskStore } from '$lib/features/tasks/store';
import { SUBTASK_PALETTE, subtaskColorOf, subtaskColorTag, SUBTASK_COLOR_PREFIX } from '$lib/features/tasks/subtasks';
import {
  addPending,
  editorRows,
  emptyEdits,
  move,
  remove,
  toggle,
  type EditorRow,
  type SubtaskEdits,
} from './edit';

type SubtaskWrites = Pick<TaskStore, 'delete' | 'complete' | 'update' | 'addSubtaskWithTime' | 'reorderSubtasks'>;

export interface SubtaskEditor {
  readonly rows: EditorRow[];
  readonly loading: boolean;
  readonly nextColour: string;
  colourOf(id: string): string | null;
  reset(loaded: TaskRecord[]): void;
  load(parentId: string, read: (id: string) => Promise<TaskRecord[]>): Promise<void>;
  add(title: string, minutes: number | null, colour: string): void;
  move(id: string, by: -1 | 1): void;
  toggle(id: string): void;
  remove(id: string): void;
  setColour(id: string, colour: string): void;
  /** Saves the edits of an existing task's subtasks, each step awaited in turn. */
  persist(parentId: string, tasks: SubtaskWrites): Promise<void>;
  /** Creates the pending subtasks under a task just created. */
  persistNew(parentId: string, tasks: SubtaskWrites): Promise<void>;
}

const otherTags = (task: TaskRecord): string[] =>
  (Array.isArray(task.tags) ? task.tags : []).filter((t) => !t.startsWith(SUBTASK_COLOR_PREFIX));

export function createSubtaskEditor(paletteSize = SUBTASK_PALETTE.length): SubtaskEditor {
  let edits = $state<SubtaskEdits>(emptyEdits());
  let loading = $state(false);
  let generation = 0;
  // The edit helpers change the record in place; a fresh copy tells the view.
  const change = (apply: (e: SubtaskEdits) => void): void => {
    const next = { ...edits, deleted: new Set(edits.deleted), overrides: new Map(edits.overrides), order: [...edits.order], colours: new Map(edits.colours), pending: [...edits.pending] };
    apply(next);
    edits = next;
  };

  async function createPending(parentId: string, tasks: SubtaskWrites): Promise<Map<string, string>> {
    const ids = new Map<string, string>();
    for (const id of edits.order) {
      const p = edits.pending.find((x) => x._id === id);
      if (!p) continue;
      const created = await tasks.addSubtaskWithTime(parentId, p.title, p.estimatedMinutes ?? undefined);
      if (!created) continue;
      ids.set(p._id, created.id);
      const colour = edits.colours.get(p._id);
      if (colour) await tasks.update(created.id, { tags: [subtaskColorTag(colour)] });
    }
    return ids;
  }

  return {
    get rows() {
      return editorRows(edits);
    },
    get loading() {
      return loading;
    },
    get nextColour() {
      return SUBTASK_PALETTE[edits.nextColour % SUBTASK_PALETTE.length].hex;
    },
    colourOf: (id) => edits.colours.get(id) ?? null,
    reset(loaded) {
      generation += 1;
      loading = false;
      edits = emptyEdits(loaded, paletteSize);
    },
    async load(parentId, read) {
      const mine = ++generation;
      loading = true;
      const loaded = await read(parentId);
      if (mine !== generation) return;
      edits = emptyEdits(loaded, paletteSize);
      loading = false;
    },
    add: (title, minutes, colour) => change((e) => addPending(e, title, minutes, colour, paletteSize)),
    move: (id, by) => change((e) => void move(e, id, by)),
    toggle: (id) => change((e) => toggle(e, id)),
    remove: (id) => change((e) => remove(e, id)),
    setColour: (id, colour) => change((e) => void e.colours.set(id, colour)),
    async persist(parentId, tasks) {
      for (const id of edits.deleted) await tasks.delete(id);
      for (const [id, status] of edits.overrides) {
        if (edits.deleted.has(id)) continue;
        if (status === 'done') await tasks.complete(id);
        else await tasks.update(id, { status: 'inbox' });
      }
      const created = await createPending(parentId, tasks);
      const order = edits.order
        .filter((id) => !edits.deleted.has(id))
        .map((id) => (id.startsWith('__pending_') ? created.get(id) : id))
        .filter((id): id is string => !!id);
      if (order.length > 0) await tasks.reorderSubtasks(parentId, order);
      for (const s of edits.loaded) {
        if (edits.deleted.has(s.id)) continue;
        const colour = edits.colours.get(s.id);
        if (colour && colour !== subtaskColorOf(s)) await tasks.update(s.id, { tags: [...otherTags(s), subtaskColorTag(colour)] });
      }
    },
    async persistNew(parentId, tasks) {
      if (edits.pending.length === 0) return;
      const created = await createPending(parentId, tasks);
      const order = edits.order.map((id) => created.get(id)).filter((id): id is string => !!id);
      await tasks.reorderSubtasks(parentId, order);
    },
  };
}
