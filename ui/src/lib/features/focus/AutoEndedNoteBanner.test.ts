import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, installFakeBridge } from '$lib/ipc/testing/fake-bridge';
import AutoEndedNoteBanner from './AutoEndedNoteBanner.svelte';
import { formatLoggedMinutes } from './auto-ended-note';

let bridge: FakeBridge;
let errors: ReturnType<typeof vi.spyOn>;

const note = (extra: Record<string, unknown> = {}) => ({
  sessionId: 'session-7',
  taskId: 'task-7',
  taskTitle: 'Write',
  categoryClass: 'productive',
  loggedMinutes: 90,
  endedAt: '2026-03-04T23:00:00Z',
  ...extra,
});

function show(value: unknown = note()) {
  const onresolved = vi.fn();
  render(AutoEndedNoteBanner, { note: value, onresolved });
  return { onresolved };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge = installFakeBridge({
    handlers: { acknowledge_auto_ended_note: () => null, adjust_session_duration: () => null },
  });
});
afterEach(() => {
  FakeBridge.uninstall();
  vi.restoreAllMocks();
});

describe('AutoEndedNoteBanner', () => {
  it.each([
    [note(), 'Your Write timer kept going. Logged 1h 30m of focus.'],
    [note({ categoryClass: 'restorative' }), 'Logged 1h 30m of Write. Rest counts.'],
    [note({ loggedMinutes: 45 }), 'Your Write timer kept going. Logged 45m of focus.'],
    [note({ loggedMinutes: 'lots' }), 'Your Write timer kept going. Logged 0m of focus.'],
  ])('%j reads "%s"', (value, text) => {
    show(value);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByTestId('auto-ended-note').getAttribute('role')).toBe('status');
  });

  it.each([
    [0, '0m'],
    [59, '59m'],
    [60, '1h 0m'],
    [125, '2h 5m'],
  ])('%s minutes are written %s', (minutes, text) => {
    expect(formatLoggedMinutes(minutes)).toBe(text);
  });

  it('"Looks right" acknowledges and resolves, even when the acknowledgement fails', async () => {
    bridge.handle('acknowledge_auto_ended_note', () => Promise.reject('database locked'));
    const { onresolved } = show();
    await fireEvent.click(button('Looks right'));
    await settle();
    expect(bridge.callsOf('acknowledge_auto_ended_note')).toHaveLength(1);
    expect(errors).toHaveBeenCalledWith('[AutoEnd] acknowledge failed:', 'database locked');
    expect(onresolved).toHaveBeenCalledTimes(1);
  });

  it.each([
    // typed, minutes sent
    ['2000', 1440],
    ['45.6', 46],
    ['-3', 0],
  ])('adjusting to %s sends %s, then acknowledges', async (typed, sent) => {
    const { onresolved } = show();
    await fireEvent.click(button('Adjust'));
    expect(screen.getByText('How long do you want to log for Write?')).toBeTruthy();
    const field = screen.getByLabelText('Minutes to log') as HTMLInputElement;
    expect(field.value).toBe('90');
    await fireEvent.input(field, { target: { value: typed } });
    await fireEvent.click(button('Save'));
    await settle();
    expect(bridge.callsOf('adjust_session_duration')).toEqual([{ sessionId: 'session-7', actualMinutes: sent }]);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['adjust_session_duration', 'acknowledge_auto_ended_note']);
    expect(onresolved).toHaveBeenCalledTimes(1);
  });

  it('"Save" is held while the field is empty; "Cancel" returns', async () => {
    show();
    await fireEvent.click(button('Adjust'));
    await fireEvent.input(screen.getByLabelText('Minutes to log'), { target: { value: '' } });
    expect(button('Save').disabled).toBe(true);
    await fireEvent.click(button('Cancel'));
    expect(button('Looks right')).toBeTruthy();
  });

  it('a failed adjustment logs, keeps the view and does not resolve', async () => {
    bridge.handle('adjust_session_duration', () => Promise.reject('Session not found'));
    const { onresolved } = show();
    await fireEvent.click(button('Adjust'));
    await fireEvent.click(button('Save'));
    await settle();
    expect(errors).toHaveBeenCalledWith('[AutoEnd] adjust failed:', 'Session not found');
    expect(onresolved).not.toHaveBeenCalled();
    expect(bridge.callsOf('acknowledge_auto_ended_note')).toEqual([]);
    expect(button('Save').disabled).toBe(false);
  });

  it('a note without a session id offers no adjustment', () => {
    show(note({ sessionId: 42 }));
    expect(screen.queryByRole('button', { name: 'Adjust' })).toBeNull();
  });
});
