import { describe, expect, it } from 'vitest';
import {
  durationLabel,
  estimateMode,
  estimateSum,
  SEGMENT_FILLS,
  segmentFill,
  SUBTASK_PALETTE,
  subtaskColorOf,
  subtaskColorTag,
  subtaskFillOf,
  visibleTags,
} from './subtasks';

describe('the subtask colours', () => {
  it('has 18 colours, Mint first, and 18 distinct segment fills from the palette', () => {
    expect(SUBTASK_PALETTE).toHaveLength(18);
    expect(SUBTASK_PALETTE[0]).toEqual({ hex: '#98D8C8', fill: 'rgba(152,216,200,0.85)', label: 'Mint' });
    expect(new Set(SEGMENT_FILLS).size).toBe(18);
    const fills = new Set(SUBTASK_PALETTE.map((c) => c.fill));
    expect(SEGMENT_FILLS.every((f) => fills.has(f))).toBe(true);
  });

  it.each([
    [0, 'rgba(152,216,200,0.85)'],
    [1, 'rgba(184,169,201,0.85)'],
    [4, 'rgba(247,202,201,0.85)'],
    [10, 'rgba(165,210,232,0.85)'],
    [17, 'rgba(143,179,217,0.85)'],
    [18, 'rgba(152,216,200,0.85)'],
  ])('segment %d takes %s', (index, fill) => {
    expect(segmentFill(index)).toBe(fill);
  });

  it.each<[string, string[] | null, string | null, string | null]>([
    ['a palette colour', ['x', subtaskColorTag('#B8A9C9')], '#B8A9C9', 'rgba(184,169,201,0.85)'],
    ['the first colour tag wins', [subtaskColorTag('#A5D2E8'), subtaskColorTag('#98D8C8')], '#A5D2E8', 'rgba(165,210,232,0.85)'],
    ['a colour outside the palette has no fill', [subtaskColorTag('#123456')], '#123456', null],
    ['no colour tag', ['__recurring'], null, null],
    ['no tags', null, null, null],
  ])('%s', (_name, tags, colour, fill) => {
    expect(subtaskColorOf({ tags })).toBe(colour);
    expect(subtaskFillOf({ tags })).toBe(fill);
  });

  it('writes the tag around the hex', () => {
    expect(subtaskColorTag('#98D8C8')).toBe('__subtask_color_#98D8C8__');
  });
});

describe('estimates', () => {
  it.each<[(number | null | undefined)[], 'flat' | 'summed', number]>([
    [[], 'flat', 0],
    [[10, 20, 15], 'summed', 45],
    [[10, 20, 0], 'flat', 30],
    [[10, null, 5], 'flat', 15],
    [[10, undefined], 'flat', 10],
  ])('%j is %s, summing to %d', (minutes, mode, sum) => {
    const subtasks = minutes.map((estimatedMinutes) => ({ estimatedMinutes }));
    expect(estimateMode(subtasks)).toBe(mode);
    expect(estimateSum(subtasks)).toBe(sum);
  });

  it.each<[number | null | undefined, string]>([
    [undefined, ''],
    [0, ''],
    [25, '25m'],
    [60, '1h'],
    [90, '1h 30m'],
    [125, '2h 5m'],
  ])('%s minutes read %j', (minutes, label) => {
    expect(durationLabel(minutes)).toBe(label);
  });
});

it('visible tags leave out markers and block names', () => {
  expect(visibleTags(['__recurring', '__block_type_focus__', 'block:x', 'errands', '_one', 'Block:y'])).toEqual([
    'errands',
    '_one',
    'Block:y',
  ]);
  expect(visibleTags(null)).toEqual([]);
});
