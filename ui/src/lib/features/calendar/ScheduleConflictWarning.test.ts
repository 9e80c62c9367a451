import { fireEvent, render, screen } from '@testing-library/svelte';
import { readable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import type { ExternalEvent } from '$lib/features/calendar/commands';
import { findEventConflicts } from './conflicts';
import ScheduleConflictWarning from './ScheduleConflictWarning.svelte';

const event = (id: string, title: string, start: string, end: string, location?: string): ExternalEvent => ({
  id, sourceId: 's', uid: id, title, startTime: start, endTime: end, allDay: false, location,
});

// 10:20 local for 45 minutes; Berlin is UTC+1 in March.
const AT = new Date(2026, 2, 5, 10, 20);
const CONFLICTS = findEventConflicts(AT, 45, [
  event('b', 'Design review', '2026-03-05T09:50:00Z', '2026-03-05T10:40:00Z', 'Room 4'),
  event('a', 'Standup', '2026-03-05T09:00:00Z', '2026-03-05T09:30:00Z'),
]);

function show(props: Record<string, unknown> = {}) {
  const onproceed = vi.fn();
  const oncancel = vi.fn();
  render(ScheduleConflictWarning, {
    isOpen: true,
    conflicts: CONFLICTS,
    durationMinutes: 45,
    taskTitle: 'Write the report',
    settings: readable({ use24HourTime: true }),
    onproceed,
    oncancel,
    ...props,
  });
  return { onproceed, oncancel };
}

describe('ScheduleConflictWarning', () => {
  it('lists the conflicts in the given order with their times, place and overlap', () => {
    show();
    const dialog = screen.getByRole('dialog', { name: 'Schedule conflict warning' });
    expect(screen.getByText('Schedule Conflict')).toBeTruthy();
    expect(screen.getByText('Your 45min focus session overlaps with:')).toBeTruthy();
    const rows = [...dialog.querySelectorAll('li')];
    expect(rows.map((r) => r.getAttribute('title'))).toEqual(['Design review', 'Standup']);
    expect(rows[0].textContent).toContain('10:50 - 11:40');
    expect(rows[0].textContent).toContain('Room 4');
    expect(rows[0].textContent).toContain('15min overlap');
    expect(rows[1].textContent).toContain('10:00 - 10:30');
    expect(rows[1].textContent).toContain('10min overlap');
    expect(dialog.textContent).not.toContain('Write the report');
    expect(
      screen.getByText('You can still start your focus session. Calendar events will remain visible on the timeline.'),
    ).toBeTruthy();
  });

  it.each([
    ['closed', { isOpen: false }],
    ['without conflicts', { conflicts: [] }],
  ])('shows nothing %s', (_name, props) => {
    show(props);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['Cancel', () => fireEvent.click(screen.getByText('Cancel'))],
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
    ['a click beside it', () => fireEvent.click(screen.getByTestId('schedule-conflict-backdrop'))],
  ])('%s cancels', async (_name, act) => {
    const { onproceed, oncancel } = show();
    await act();
    expect(oncancel).toHaveBeenCalledTimes(1);
    expect(onproceed).not.toHaveBeenCalled();
  });

  it('Start Anyway proceeds', async () => {
    const { onproceed, oncancel } = show();
    await fireEvent.click(screen.getByText('Start Anyway'));
    expect(onproceed).toHaveBeenCalledTimes(1);
    expect(oncancel).not.toHaveBeenCalled();
  });
});
