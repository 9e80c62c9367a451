// What the task edit dialog decides from its fields: title history and repeat suggestions, the
// estimate's rules, the start it saves, and the subtask editor's edits.
import type { TaskRecord, UpdateTaskRequest } from '$lib/features/tasks/commands';
import { BLOCK_TAG_PREFIX } from '$lib/features/tasks/block-types';
import { startOf } from '$lib/features/tasks/store';
import { todayLocalDate } from '$lib/util/time';
import { suggestCategory } from '$lib/features/tasks/categories';
import { SUBTASK_COLOR_PREFIX, subtaskColorOf, subtaskColorTag } from '$lib/features/tasks/subtasks';

export const TITLE_MAX = 100;
export const MINUTES_MAX = 480;
export const BLOCKLIST_KEY = 'lumenwick-task-history-blocklist';

/** Trimmed, lower-cased, single-spaced, without a trailing run of punctuation or symbols. */
export function normalizeTitle(title: string): string {
  return title
    .trim()
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .replace(/[^\p{L}\p{N}\s]+$/u, '')
    .trimEnd();
}

export interface HistoryEntry {
  title: string;
  normalizedTitle: string;
  category: string | null;
  description: string | null;
  estimatedMinutes: number | null;
  tags: string[];
  count: number;
  lastUsedAt: string;
}

/**
 * The titles used before, most used first, then most recent; blocked titles left out. A task
 * stands for `countOf(task)` tasks of its title (the back end's history sends one a title).
 */
export function buildHistory(
  tasks: readonly TaskRecord[],
  blocklist: ReadonlySet<string>,
  countOf: (task: TaskRecord, index: number) => number = () => 1,
): HistoryEntry[] {
  const groups = new Map<string, HistoryEntry>();
  for (const [index, task] of tasks.entries()) {
    const key = (task.title ?? '').toLowerCase().trim();
    if (!key || blocklist.has(key)) continue;
    const found = groups.get(key);
    const created = String(task.createdAt ?? '');
    const weight = countOf(task, index);
    if (found) found.count += weight;
    if (found && found.lastUsedAt >= created) continue;
    const title = task.title.trim();
    groups.set(key, {
      title,
      normalizedTitle: key,
      category: task.category || suggestCategory(title),
      description: task.description ?? null,
      estimatedMinutes: task.estimatedMinutes ?? null,
      tags: Array.isArray(task.tags) ? [...task.tags] : [],
      count: found?.count ?? weight,
      lastUsedAt: created,
    });
  }
  const text = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);
  return [...groups.values()].sort(
    (a, b) => b.count - a.count || text(b.lastUsedAt, a.lastUsedAt) || text(a.normalizedTitle, b.normalizedTitle),
  );
}

/** What the combobox lists for the text: the first 5 while empty, else up to 8 that contain it. */
export function matchingEntries(history: readonly HistoryEntry[], text: string): HistoryEntry[] {
  const needle = text.toLowerCase().trim();
  if (!needle) return history.slice(0, 5);
  return history.filter((e) => e.normalizedTitle.includes(needle) && e.normalizedTitle !== needle).slice(0, 8);
}

/** "25m", "2h" or "1h 30m". */
export function minutesText(minutes: number): string {
  if (minutes < 60) return `${minutes}m`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h}h ${m}m` : `${h}h`;
}

export function loadBlocklist(storage: Storage | null): Set<string> {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(BLOCKLIST_KEY) ?? '[]');
    return new Set(Array.isArray(parsed) ? parsed.filter((t): t is string => typeof t === 'string') : []);
  } catch {
    return new Set();
  }
}

export function saveBlocklist(storage: Storage | null, blocklist: ReadonlySet<string>): void {
  try {
    storage?.setItem(BLOCKLIST_KEY, JSON.stringify([...blocklist]));
  } catch (e) {
    console.error('Failed to save task history blocklist:', e);
  }
}

export interface RepeatSuggestion {
  title: string;
  normalized: string;
  frequency: number;
  lastCompleted: string | null;
  category: string | null;
}

const DAY_MS = 24 * 60 * 60 * 1000;
const SUGGESTIONS_SHOWN = 8;

/** The suggestions worth offering, best first: frequent and recent, not suppressed, not open. */
export function rankSuggestions(
  suggestions: readonly RepeatSuggestion[],
  suppressed: readonly string[],
  openTasks: readonly TaskRecord[],
  now: Date,
): RepeatSuggestion[] {
  const open = new Set(openTasks.filter((t) => !t.parentId && t.status !== 'done').map((t) => normalizeTitle(t.title ?? '')));
  const hidden = new Set(suppressed);
  const score = (s: RepeatSuggestion): number => {
    const last = s.lastCompleted ? Date.parse(s.lastCompleted) : Number.NaN;
    const days = Number.isNaN(last) ? 0 : Math.max(0, now.getTime() - last) / DAY_MS;
    return Math.log(Math.max(0, s.frequency) + 1) * Math.exp(-days / 14);
  };
  return suggestions
    .filter((s) => typeof s.normalized === 'string' && !hidden.has(s.normalized) && !open.has(s.normalized))
    .map((s) => ({ s, score: score(s) }))
    .sort((a, b) => b.score - a.score || (a.s.normalized < b.s.normalized ? -1 : a.s.normalized > b.s.normalized ? 1 : 0))
    .slice(0, SUGGESTIONS_SHOWN)
    .map(({ s }) => s);
}

/** Digits only; 1 to 480 is an estimate, anything else none. */
export function parseEstimate(text: string): number | null {
  if (!/^\d+$/.test(text)) return null;
  const n = parseInt(text, 10);
  return n >= 1 && n <= MINUTES_MAX ? n : null;
}

/** Subtask minutes: digits only, capped at 480, 0 meaning none. */
export function parseSubtaskMinutes(text: string): number | null {
  const digits = text.replace(/\D/g, '');
  if (!digits) return null;
  const n = Math.min(parseInt(digits, 10), MINUTES_MAX);
  return n > 0 ? n : null;
}

/** Now raised to the next quarter hour, "HH:MM" (a quarter stays; 60 rolls over). */
export function nextQuarter(now: Date): string {
  const at = new Date(now);
  at.setSeconds(0, 0);
  at.setMinutes(Math.ceil(now.getMinutes() / 15) * 15);
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

/** The instant of a local date ("YYYY-MM-DD") at a local time ("HH:MM"). */
export function localInstant(date: string, time: string): Date {
  const [y, mo, d] = date.split('-').map(Number);
  const [h, mi] = time.split(':').map(Number);
  return new Date(y, mo - 1, d, h, mi);
}

const isMarker = (tag: string): boolean => tag.startsWith(BLOCK_TAG_PREFIX) || tag.startsWith(SUBTASK_COLOR_PREFIX);

/** The block type's tag, the task's other tags and the colour tag. */
export function editTags(task: TaskRecord, blockTag: string, colour: string | null): string[] {
  const others = (Array.isArray(task.tags) ? task.tags : []).filter((t) => typeof t === 'string' && !isMarker(t));
  return [blockTag, ...others, ...(colour ? [subtaskColorTag(colour)] : [])];
}

export interface EditFields {
  title: string;
  description: string;
  estimate: number | null;
  category: string | null;
  /** "HH:MM" or "". */
  time: string;
  tags: string[];
}

/**
 * The task as the dialog shows it, for what is made from it before a save ("Make recurring"):
 * the series takes the title, description, category and estimate the user sees.
 */
export function asEdited(
  task: TaskRecord,
  fields: Pick<EditFields, 'title' | 'description' | 'estimate' | 'category'>,
): TaskRecord {
  const edited: TaskRecord = { ...task, title: fields.title.trim() || task.title };
  const description = fields.description.trim();
  if (description) edited.description = description;
  else delete edited.description;
  if (fields.category) edited.category = fields.category;
  else delete edited.category;
  if (fields.estimate !== null) edited.estimatedMinutes = fields.estimate;
  else delete edited.estimatedMinutes;
  return edited;
}

/** The update an edit sends: only what changed, a start on the task's own date. */
export function editPatch(task: TaskRecord, fields: EditFields, now: Date): UpdateTaskRequest {
  const patch: UpdateTaskRequest = { title: fields.title.trim(), tags: fields.tags };
  const description = fields.description.trim();
  if (description !== (task.description ?? '')) patch.description = description;
  // A field emptied over a stored value is sent as its clear flag: null would mean "unchanged".
  const estimate = task.estimatedMinutes ?? null;
  if (fields.estimate !== null && fields.estimate !== estimate) patch.estimatedMinutes = fields.estimate;
  else if (fields.estimate === null && estimate !== null) patch.clearEstimatedMinutes = true;
  const category = task.category || null;
  if (fields.category && fields.category !== category) patch.category = fields.category;
  else if (!fields.category && category !== null) patch.clearCategory = true;
  const start = startOf(task);
  if (fields.time) {
    const next = localInstant(todayLocalDate(start ?? now), fields.time);
    if (start === null || next.getTime() !== start.getTime()) {
      patch.scheduledStart = next.toISOString();
      if (task.status === 'inbox') patch.status = 'scheduled';
    }
  } else if (start !== null) {
    patch.clearScheduledStart = true;
    patch.status = 'inbox';
  }
  return patch;
}

export interface PendingSubtask {
  _id: string;
  title: string;
  estimatedMinutes: number | null;
}

export type EditorRow = {
  id: string;
  title: string;
  estimatedMinutes: number | null;
  status: string;
  pending: boolean;
};

/** The subtask edits of one opening of the dialog. */
export interface SubtaskEdits {
  loaded: TaskRecord[];
  pending: PendingSubtask[];
  deleted: Set<string>;
  overrides: Map<string, 'done' | 'inbox'>;
  order: string[];
  colours: Map<string, string>;
  nextColour: number;
  counter: number;
}

export function emptyEdits(loaded: TaskRecord[] = [], paletteSize = 18): SubtaskEdits {
  const colours = new Map<string, string>();
  for (const s of loaded) {
    const c = subtaskColorOf(s);
    if (c) colours.set(s.id, c);
  }
  return {
    loaded,
    pending: [],
    deleted: new Set(),
    overrides: new Map(),
    order: loaded.map((s) => s.id),
    colours,
    nextColour: colours.size % paletteSize,
    counter: 0,
  };
}

/** The editor's rows in display order. */
export function editorRows(e: SubtaskEdits): EditorRow[] {
  const rows = new Map<string, EditorRow>();
  for (const s of e.loaded) {
    if (e.deleted.has(s.id)) continue;
    rows.set(s.id, {
      id: s.id,
      title: s.title,
      estimatedMinutes: s.estimatedMinutes ?? null,
      status: e.overrides.get(s.id) ?? s.status,
      pending: false,
    });
  }
  for (const p of e.pending) {
    rows.set(p._id, { id: p._id, title: p.title, estimatedMinutes: p.estimatedMinutes, status: 'inbox', pending: true });
  }
  return e.order.filter((id) => rows.has(id)).map((id) => rows.get(id)!);
}

export function addPending(e: SubtaskEdits, title: string, minutes: number | null, colour: string, paletteSize: number): void {
  e.counter += 1;
  const id = `__pending_${e.counter}`;
  e.pending.push({ _id: id, title, estimatedMinutes: minutes });
  e.order.push(id);
  e.colours.set(id, colour);
  e.nextColour = (e.nextColour + 1) % paletteSize;
}

/** Swaps a row with its neighbour; refused at the ends and when either of the two is done. */
export function move(e: SubtaskEdits, id: string, by: -1 | 1): boolean {
  const rows = editorRows(e);
  const at = rows.findIndex((r) => r.id === id);
  const other = rows[at + by];
  if (at < 0 || !other || rows[at].status === 'done' || other.status === 'done') return false;
  const i = e.order.indexOf(id);
  const j = e.order.indexOf(other.id);
  [e.order[i], e.order[j]] = [e.order[j], e.order[i]];
  return true;
}

/** Ticks a loaded row; back to its loaded status removes the override. Pending rows stay. */
export function toggle(e: SubtaskEdits, id: string): void {
  const loaded = e.loaded.find((s) => s.id === id);
  if (!loaded) return;
  const current = e.overrides.get(id) ?? loaded.status;
  const next = current === 'done' ? 'inbox' : 'done';
  if (next === loaded.status || (next === 'inbox' && loaded.status !== 'done')) e.overrides.delete(id);
  else e.overrides.set(id, next);
}

export function remove(e: SubtaskEdits, id: string): void {
  if (e.pending.some((p) => p._id === id)) {
    e.pending = e.pending.filter((p) => p._id !== id);
    e.order = e.order.filter((o) => o !== id);
    e.colours.delete(id);
  } else {
    e.deleted.add(id);
  }
}
