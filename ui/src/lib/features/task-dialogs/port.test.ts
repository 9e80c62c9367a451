// The dialogs' handler set as the frame merges it: what each operation opens, and that an open
// edit, schedule or block-type dialog counts as a blocking dialog.
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { absentPorts, handlersOf, plugIn } from '$lib/frame/ports';
import { testFrameState } from '$lib/frame/testing/frame-state';
import { task } from '$lib/frame/testing/task';
import { dialogStateFor, taskDialogsPort } from './port';

describe('the task dialog handlers', () => {
  it('open their dialogs and block the capture while one is open', () => {
    const frame = testFrameState();
    const set = handlersOf(plugIn(absentPorts(), taskDialogsPort), frame);
    const { editing, scheduling } = dialogStateFor(frame);
    const t = task({ id: 'a', title: 'Dentist' });
    expect(get(set.dialogOpen!)).toBe(false);

    set.context!.handleTaskEdit!(t);
    expect(get(editing)).toBe(t);
    expect(get(set.dialogOpen!)).toBe(true);
    editing.set(null);

    set.context!.handleTaskSchedule!(t);
    expect(get(scheduling)).toBe(t);
    expect(get(set.dialogOpen!)).toBe(true);
    scheduling.set(null);

    set.context!.setShowBlockTypeManager!(true);
    expect(get(dialogStateFor(frame).managingBlockTypes)).toBe(true);
    expect(get(set.dialogOpen!)).toBe(true);
    set.context!.setShowBlockTypeManager!(false);

    const start = new Date(2025, 11, 15, 10, 0);
    const end = new Date(2025, 11, 15, 10, 45);
    set.context!.handleAddBlock!(start, end);
    expect(get(frame.createRange)).toEqual({ start, end });
    set.context!.handleCreateTaskForDate!('2025-12-16');
    expect(get(frame.createDate)).toBe('2025-12-16');
    expect(get(set.dialogOpen!)).toBe(false);
  });

  it.each([
    [false, true],
    [true, false],
  ])('a capture asked for with a session running %s opens the quick capture: %s', (inSession, opens) => {
    const frame = testFrameState();
    handlersOf(plugIn(absentPorts(), taskDialogsPort), frame).capture!(inSession);
    expect(get(dialogStateFor(frame).capturing)).toBe(opens);
  });
});
