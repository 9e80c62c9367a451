import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS } from '$lib/features/settings/store';
import { fakeBackend, type CommandHandler, type FakeBackend } from '$lib/ipc/testing/fake-backend';
import ExportDialogHost from './testing/ExportDialogHost.svelte';

let backend: FakeBackend;
let saveAnswer: () => unknown;

function reads(): Record<string, CommandHandler> {
  return {
    get_tasks: () => [],
    get_focus_sessions: () => [],
    get_mood_entries: () => [],
    get_sleep_logs: () => [],
    get_thought_trap_entries: () => [],
    get_medication_profiles: () => [],
    get_dose_logs: () => [],
    get_recurring_tasks: () => [],
    get_daily_metrics: () => [],
    get_user_stats: () => ({}),
    get_progression: () => null,
    get_settings: () => ({ ...DEFAULT_SETTINGS }),
    export_save_file: () => saveAnswer(),
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

async function openDialog() {
  render(ExportDialogHost, { call: backend.invoke, now: () => new Date('2026-03-05T01:00:00Z') });
  await fireEvent.click(screen.getByText('Open export'));
  return screen.getByRole('dialog', { name: 'Export Data' });
}

const exportButtons = () =>
  ['Full Backup (JSON)', 'Tasks', 'Sessions', 'Mood', 'Metrics', 'Delete All Data'].map(
    (name) => screen.getByText(name).closest('button')!,
  );

beforeEach(() => {
  vi.useFakeTimers();
  saveAnswer = () => `/home/ada/Documents/${String(backend.callsOf('export_save_file').at(-1)?.suggestedName)}`;
  backend = fakeBackend(reads());
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('export view', () => {
  it('a cancelled save shows no panel and enables the buttons again', async () => {
    saveAnswer = () => false;
    await openDialog();
    await fireEvent.click(screen.getByText('Tasks'));
    await flush();
    expect(backend.callsOf('export_save_file')).toHaveLength(1);
    expect(screen.queryByTestId('export-success')).toBeNull();
    expect(screen.queryByTestId('export-error')).toBeNull();
    expect(screen.getByText('Export Your Data')).toBeTruthy();
    for (const button of exportButtons()) expect(button.disabled).toBe(false);
  });

  it.each([
    ['Full Backup (JSON)', 'Full backup saved to /home/ada/Documents/lumenwick-backup-2026-03-05.json', 'lumenwick-backup-2026-03-05.json'],
    ['Tasks', 'Tasks saved to /home/ada/Documents/lumenwick-tasks-2026-03-05.csv', 'lumenwick-tasks-2026-03-05.csv'],
    ['Sessions', 'Focus sessions saved to /home/ada/Documents/lumenwick-sessions-2026-03-05.csv', 'lumenwick-sessions-2026-03-05.csv'],
    ['Mood', 'Mood data saved to /home/ada/Documents/lumenwick-mood-2026-03-05.csv', 'lumenwick-mood-2026-03-05.csv'],
    ['Metrics', 'Metrics saved to /home/ada/Documents/lumenwick-metrics-2026-03-05.csv', 'lumenwick-metrics-2026-03-05.csv'],
  ])('%s says "%s" and proposes %s', async (button, text, name) => {
    await openDialog();
    await fireEvent.click(screen.getByText(button));
    await flush();
    expect(backend.callsOf('export_save_file')[0].suggestedName).toBe(name);
    expect(screen.getByTestId('export-success').textContent).toContain(text);
    await vi.advanceTimersByTimeAsync(3999);
    expect(screen.queryByTestId('export-success')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.queryByTestId('export-success')).toBeNull();
  });

  it('the success text outlives closing the dialog', async () => {
    await openDialog();
    await fireEvent.click(screen.getByText('Tasks'));
    await flush();
    await fireEvent.click(screen.getByLabelText('Close'));
    await fireEvent.click(screen.getByText('Open export'));
    expect(screen.getByTestId('export-success').textContent).toContain('Tasks saved to /home/ada/Documents/lumenwick-tasks-');
  });

  it.each([
    ['a failing read', 'get_tasks', () => Promise.reject('database is locked'), 'Export failed'],
    ['a failing save', 'export_save_file', () => Promise.reject('write failed'), 'Export failed'],
    ['a record without its list', 'get_tasks', () => null, null],
  ])('%s shows the red panel', async (_case, cmd, handler, text) => {
    backend.handle(cmd, handler);
    await openDialog();
    await fireEvent.click(screen.getByText('Tasks'));
    await flush();
    const panel = screen.getByTestId('export-error');
    if (text) expect(panel.textContent?.trim()).toBe(text);
    else expect(panel.textContent?.trim()).not.toBe('Export failed');
    expect(console.error).toHaveBeenCalledWith('Export failed:', expect.anything());
    for (const button of exportButtons()) expect(button.disabled).toBe(false);
  });

  it('disables every button while exporting and ignores closing', async () => {
    let answer: (value: boolean) => void = () => {};
    saveAnswer = () => new Promise((resolve) => (answer = resolve));
    const panel = await openDialog();
    await fireEvent.click(screen.getByText('Full Backup (JSON)'));
    await flush();
    expect(screen.getByText('Preparing export...')).toBeTruthy();
    for (const button of [...exportButtons(), screen.getByLabelText('Close')]) {
      expect((button as HTMLButtonElement).disabled).toBe(true);
    }
    await fireEvent.keyDown(panel, { key: 'Escape' });
    await fireEvent.click(screen.getByTestId('export-backdrop'));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    answer(true);
    await flush();
    expect(screen.queryByText('Preparing export...')).toBeNull();
  });

  it.each([
    ['Escape inside the panel', true],
    ['a backdrop click', true],
    ['a click inside the panel', false],
  ])('%s closes: %s', async (how, closes) => {
    const panel = await openDialog();
    if (how.startsWith('Escape')) await fireEvent.keyDown(panel, { key: 'Escape' });
    else if (how.includes('backdrop')) await fireEvent.click(screen.getByTestId('export-backdrop'));
    else await fireEvent.click(screen.getByText('Export Your Data'));
    expect(screen.queryByRole('dialog') === null).toBe(closes);
  });

  it('Escape outside the panel leaves it open', async () => {
    await openDialog();
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).not.toBeNull();
  });
});

describe('deletion', () => {
  async function toConfirmation() {
    await openDialog();
    await fireEvent.click(screen.getByText('Delete All Data').closest('button')!);
    return {
      field: screen.getByPlaceholderText('DELETE ALL MY DATA') as HTMLInputElement,
      confirm: screen.getByText('Delete Everything') as HTMLButtonElement,
    };
  }

  it.each([
    ['', false],
    ['delete all my data', false],
    ['DELETE ALL MY DATA ', false],
    [' DELETE ALL MY DATA', false],
    ['DELETE ALL MY DATA', true],
  ])('the phrase %j enables Delete Everything: %s', async (phrase, enabled) => {
    const { field, confirm } = await toConfirmation();
    await fireEvent.input(field, { target: { value: phrase } });
    expect(confirm.disabled).toBe(!enabled);
  });

  it('the exact phrase shows the instructions and sends nothing', async () => {
    const { field, confirm } = await toConfirmation();
    const before = backend.calls.length;
    await fireEvent.input(field, { target: { value: 'DELETE ALL MY DATA' } });
    await fireEvent.click(confirm);
    expect(screen.getByText('Delete Instructions')).toBeTruthy();
    expect(screen.getByText('~/.local/share/io.lumenwick.desktop')).toBeTruthy();
    expect(screen.getByText('support@lumenwick.io')).toBeTruthy();
    expect(backend.calls.length).toBe(before);
  });

  it('"Got it" closes and the next opening shows the export view', async () => {
    const { field, confirm } = await toConfirmation();
    await fireEvent.input(field, { target: { value: 'DELETE ALL MY DATA' } });
    await fireEvent.click(confirm);
    await fireEvent.click(screen.getByText('Got it'));
    expect(screen.queryByRole('dialog')).toBeNull();
    await fireEvent.click(screen.getByText('Open export'));
    expect(screen.getByText('Export Your Data')).toBeTruthy();
  });

  it('Cancel returns to the export view and clears the phrase', async () => {
    const { field } = await toConfirmation();
    await fireEvent.input(field, { target: { value: 'DELETE ALL' } });
    await fireEvent.click(screen.getByText('Cancel'));
    expect(screen.getByText('Export Your Data')).toBeTruthy();
    await fireEvent.click(screen.getByText('Delete All Data').closest('button')!);
    expect((screen.getByPlaceholderText('DELETE ALL MY DATA') as HTMLInputElement).value).toBe('');
  });

  it('closing from the confirmation view resets it', async () => {
    const { field } = await toConfirmation();
    await fireEvent.input(field, { target: { value: 'DELETE' } });
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    await fireEvent.click(screen.getByText('Open export'));
    expect(screen.getByText('Export Your Data')).toBeTruthy();
  });
});
