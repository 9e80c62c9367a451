// What a task card, the task editor and the today timeline agree on about subtasks and tags:
// the subtask colours, whether a parent's estimate follows its subtasks, which tags are shown,
// and how a length in minutes is written.
import type { TaskRecord } from '$lib/features/tasks/commands';

export interface SubtaskColour {
  hex: string;
  fill: string;
  label: string;
}

const colour = (hex: string, fill: string, label: string): SubtaskColour => Object.freeze({ hex, fill, label });

/** In the editor's order; the first is the default. */
export const SUBTASK_PALETTE: readonly SubtaskColour[] = Object.freeze([
  colour('#98D8C8', 'rgba(152,216,200,0.85)', 'Mint'),
  colour('#F7CAC9', 'rgba(247,202,201,0.85)', 'Pink'),
  colour('#B8A9C9', 'rgba(184,169,201,0.85)', 'Lilac'),
  colour('#FFDAB9', 'rgba(255,218,185,0.85)', 'Peach'),
  colour('#FFF3B0', 'rgba(255,243,176,0.85)', 'Butter'),
  colour('#7ECFBF', 'rgba(126,207,191,0.90)', 'Mint Dark'),
  colour('#E8B4B3', 'rgba(232,180,179,0.90)', 'Pink Dark'),
  colour('#A798B8', 'rgba(167,152,184,0.90)', 'Lilac Dark'),
  colour('#F0C9A8', 'rgba(240,201,168,0.90)', 'Peach Dark'),
  colour('#E8DC9F', 'rgba(232,220,159,0.90)', 'Butter Dark'),
  colour('#E8A0AE', 'rgba(232,160,174,0.85)', 'Rose'),
  colour('#F5AE99', 'rgba(245,174,153,0.85)', 'Coral'),
  colour('#B9C9A5', 'rgba(185,201,165,0.85)', 'Sage'),
  colour('#9DBF8E', 'rgba(157,191,142,0.85)', 'Moss'),
  colour('#A5D2E8', 'rgba(165,210,232,0.85)', 'Sky'),
  colour('#8FB3D9', 'rgba(143,179,217,0.85)', 'Denim'),
  colour('#A9B2E3', 'rgba(169,178,227,0.85)', 'Periwinkle'),
  colour('#C39BC8', 'rgba(195,155,200,0.85)', 'Plum'),
]);

const FILL_BY_HEX: ReadonlyMap<string, string> = new Map(SUBTASK_PALETTE.map((c) => [c.hex, c.fill]));
const FILL_BY_LABEL: ReadonlyMap<string, string> = new Map(SUBTASK_PALETTE.map((c) => [c.label, c.fill]));

// The timeline's order, so neighbouring segments without a colour of their own differ.
const SEGMENT_ORDER = [
  'Mint', 'Lilac', 'Peach', 'Butter', 'Pink', 'Mint Dark', 'Lilac Dark', 'Peach Dark', 'Butter Dark',
  'Pink Dark', 'Sky', 'Rose', 'Sage', 'Plum', 'Coral', 'Periwinkle', 'Moss', 'Denim',
] as const;

export const SEGMENT_FILLS: readonly string[] = Object.freeze(SEGMENT_ORDER.map((label) => FILL_BY_LABEL.get(label)!));

/** The fill of the n-th subtask segment (from 0) that has no colour of its own. */
export function segmentFill(index: number): string {
  const n = SEGMENT_FILLS.length;
  return SEGMENT_FILLS[((Math.trunc(index) % n) + n) % n];
}

export const SUBTASK_COLOR_PREFIX = '__subtask_color_';
const SUFFIX = '__';

export function subtaskColorTag(hex: string): string {
  return `${SUBTASK_COLOR_PREFIX}${hex}${SUFFIX}`;
}

const tagsOf = (task: Pick<TaskRecord, 'tags'>): string[] =>
  Array.isArray(task.tags) ? task.tags.filter((tag): tag is string => typeof tag === 'string') : [];

/** The colour the first colour tag names, or null when the task has none. */
export function subtaskColorOf(task: Pick<TaskRecord, 'tags'>): string | null {
  const tag = tagsOf(task).find((t) => t.startsWith(SUBTASK_COLOR_PREFIX));
  if (tag === undefined) return null;
  const rest = tag.slice(SUBTASK_COLOR_PREFIX.length);
  return rest.endsWith(SUFFIX) ? rest.slice(0, -SUFFIX.length) : rest;
}

/** The palette fill of the task's colour; null for none or a colour not in the palette. */
export function subtaskFillOf(task: Pick<TaskRecord, 'tags'>): string | null {
  const hex = subtaskColorOf(task);
  return hex === null ? null : (FILL_BY_HEX.get(hex) ?? null);
}

export type EstimateMode = 'flat' | 'summed';

const minutesOf = (task: Pick<TaskRecord, 'estimatedMinutes'>): number =>
  typeof task.estimatedMinutes === 'number' && Number.isFinite(task.estimatedMinutes) ? task.estimatedMinutes : 0;

/** "summed" when every subtask is estimated: then the parent's estimate is their sum. */
export function estimateMode(subtasks: readonly Pick<TaskRecord, 'estimatedMinutes'>[]): EstimateMode {
  return subtasks.length > 0 && subtasks.every((s) => minutesOf(s) > 0) ? 'summed' : 'flat';
}

/** The sum of the estimates; a missing one counts 0. */
export function estimateSum(subtasks: readonly Pick<TaskRecord, 'estimatedMinutes'>[]): number {
  return subtasks.reduce((sum, s) => sum + minutesOf(s), 0);
}

/** The tags a user reads: markers ("__…") and block names ("block:…") left out. */
export function visibleTags(tags: readonly unknown[] | null | undefined): string[] {
  if (!Array.isArray(tags)) return [];
  return tags.filter(
    (tag): tag is string => typeof tag === 'string' && !tag.startsWith('__') && !tag.startsWith('block:'),
  );
}

/** "25m", "1h", "1h 30m"; "" for no minutes. */
export function durationLabel(minutes: number | null | undefined): string {
  if (typeof minutes !== 'number' || !Number.isFinite(minutes) || minutes === 0) return '';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest > 0 ? `${hours}h ${rest}m` : `${hours}h`;
}
