import { fireEvent, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get, readable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { dialogStateFor, taskDialogsPort } from '$lib/features/task-dialogs/port';
import type { Settings } from '$lib/ipc/records';
import type { CommandHandler, FakeBridge } from '$lib/ipc/testing/fake-bridge';
import AutoEndedNoteBanner from '$lib/features/focus/AutoEndedNoteBanner.svelte';
import { plugIn, type FeaturePort, type HostedComponents, type HostedDialog } from '$lib/frame/ports';
import type { RootController } from '$lib/frame/root';
import type { FakePorts } from '$lib/app/testing/fake-ports';
import { showTestRoot, useQuietTestRoots } from '$lib/app/testing/root';
import FakeHostedDialog from '$lib/frame/testing/FakeHostedDialog.svelte';
import FakeTaskDialog from '$lib/frame/testing/FakeTaskDialog.svelte';
import { task } from '$lib/frame/testing/task';
import { recurringPortOver } from '$lib/features/recurring/port';
import { updaterPort } from '$lib/features/updater/port';
import { updater } from '$lib/features/updater/store';

let bridge: FakeBridge;
let ports: FakePorts;
let root: RootController;
let navigate: ReturnType<typeof vi.fn>;

function show(
  options: {
    label?: string;
    path?: string;
    settings?: Partial<Settings>;
    components?: Partial<HostedComponents>;
    hostedDialogs?: HostedDialog[];
    features?: FeaturePort[];
  } = {},
  handlers: Record<string, CommandHandler> = {},
) {
  const shown = showTestRoot({
    label: options.label,
    path: options.path,
    settings: options.settings,
    handlers,
    adapt: (fake) => {
      const plugged = { ...fake, ...plugIn(fake, ...(options.features ?? [])) };
      plugged.components = { ...plugged.components, ...options.components };
      plugged.hostedDialogs = options.hostedDialogs ?? plugged.hostedDialogs;
      return plugged;
    },
  });
  ({ bridge, ports, root, navigate } = shown);
  return shown.view;
}

const view = () => document.querySelector('[data-view]')?.getAttribute('data-view');
const settle = () => vi.advanceTimersByTimeAsync(0);

useQuietTestRoots();

describe('views', () => {
  it('goes from the sign-in check to the main frame with the page', async () => {
    show();
    expect(view()).toBe('auth-check');
    await settle();
    expect(view()).toBe('main-frame');
    expect(screen.getByText('page content')).toBeTruthy();
    expect(screen.getByRole('button', { name: /Add a task/ })).toBeTruthy();
    expect(document.title).toBe('Lumenwick');
  });

  it.each([
    [{ server_enabled: true }, 'Enter Recovery Key'],
    [{}, 'End-to-End Encryption'],
  ])('encryption status %j shows the encryption screen', async (status, heading) => {
    show({}, { get_encryption_status: () => status });
    await settle();
    expect(view()).toBe('encryption');
    expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
  });

  it('not signed in shows the empty sign-in view; "auth-invalidated" returns there', async () => {
    show({}, { get_user_auth_status: () => Promise.reject('Command get_user_auth_status not found') });
    await settle();
    expect(view()).toBe('sign-in');
    expect(document.querySelector('.startup-splash')).toBeNull();
  });

  it('"auth-invalidated" leaves the main frame for the sign-in view', async () => {
    show();
    await settle();
    window.dispatchEvent(new Event('auth-invalidated'));
    await tick();
    expect(view()).toBe('sign-in');
  });

  it("shows the update check's offer above the page once it found one", async () => {
    show(
      { features: [updaterPort] },
      { 'plugin:app|version': () => '0.9.12', 'plugin:updater|check': () => ({ version: '1.2.0', body: 'Fixes', rid: 7 }) },
    );
    await settle();
    expect(screen.queryByText(/Lumenwick v1\.2\.0/)).toBeNull();
    await updater.checkNow();
    await settle();
    const offer = screen.getByText(/Lumenwick v1\.2\.0/);
    expect(offer.closest('#main-content')?.textContent).toContain('page content');
  });

  it('the popup shows the page alone', async () => {
    show({ label: 'quick-access', path: '/quick-access' });
    await settle();
    expect(view()).toBe('page-only');
    expect(screen.getByText('page content')).toBeTruthy();
  });

  it('shows the splash while the start-up loads', async () => {
    let finish!: () => void;
    show();
    ports.taskStore.load = () => new Promise((resolve) => (finish = () => resolve()));
    await settle();
    expect(document.querySelector('.startup-splash')?.textContent).toContain('Getting your tasks...');
    finish();
    await settle();
    expect(document.querySelector('.startup-splash')).toBeNull();
  });
});

describe('main frame', () => {
  it.each([
    // Occurrences of recurring tasks are listed with the tasks, so they count with them.
    // A count is read as "N tasks"; the word is for assistive technology only.
    ['no occurrences', 0, 0, ['Today 1 tasks', 'This week']],
    ["today's and the week's occurrences", 2, 7, ['Today 3 tasks', 'This week 7 tasks']],
  ])('the sidebar counts with %s', async (_name, today, week, labels) => {
    const pending = (n: number) => readable(Array.from({ length: n }, (_, i) => ({ id: `o${i}`, recurrenceId: 'r', scheduledDate: '2026-03-06', status: 'pending' })));
    showTestRoot({
      path: '/today',
      adapt: (fake) => {
        const occurrences = { load: () => Promise.resolve(), todaysPending: pending(today), weekPending: pending(week) };
        const { sidebar } = recurringPortOver({ load: () => Promise.resolve() }, occurrences);
        return { ...fake, ...plugIn(fake, { sidebar }) };
      },
    }).ports.tasks.set([task({ id: 'a', status: 'scheduled' })]);
    await settle();
    const nav = screen.getByRole('navigation', { name: 'Primary navigation' });
    const entries = [...nav.querySelectorAll('a, button')]
      .map((entry) => entry.textContent?.replace(/\s+/g, ' ').trim() ?? '')
      .filter((text) => text.startsWith('Today') || text.startsWith('This week'));
    expect(entries).toEqual(labels);
  });

  it.each([
    ['/wins', 'Trophies'],
    ['/focus', 'Today'],
    ['/this-week', 'This week'],
    ['/nope', 'Today'],
    ['/settings', 'Settings'],
  ])('%s marks %s and announces it', async (path, label) => {
    show({ path });
    await settle();
    const current = screen.getByRole('navigation', { name: 'Primary navigation' }).querySelector('[aria-current="page"]');
    expect(current?.textContent).toContain(label);
    expect(document.querySelector('[aria-live="polite"].sr-only')?.textContent).toBe(`Now viewing ${label}`);
  });

  it('a page change takes the focus to the new page\'s heading, unless a dialog holds it', async () => {
    const shown = show({ path: '/today' });
    await settle();
    const entry = screen.getByRole('button', { name: /^All tasks/ });
    entry.focus();
    await shown.rerender({ path: '/all-tasks' });
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1, name: 'All tasks' }));

    const dialog = document.createElement('div');
    dialog.setAttribute('aria-modal', 'true');
    dialog.innerHTML = '<button>Inside</button>';
    document.body.append(dialog);
    dialog.querySelector('button')!.focus();
    await shown.rerender({ path: '/this-week' });
    await settle();
    expect(document.activeElement?.textContent).toBe('Inside');
    dialog.remove();
  });

  it('the Today header shows the date label and the greeting', async () => {
    show();
    ports.user.set({ display_name: 'Ada Lovelace', email: 'ada.lovelace@x' });
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Good morning, Ada.');
    expect(screen.getByText('Thursday · March 5')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open settings, signed in as Ada Lovelace' })).toBeTruthy();
  });

  it('other pages show the title; the user button falls back to "You"', async () => {
    show({ path: '/all-tasks' });
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('All tasks');
    const user = screen.getByRole('button', { name: 'Open settings: You' });
    expect(user.querySelector('.avatar')?.getAttribute('data-initial')).toBe('Y');
  });

  it.each([
    [0, ''],
    [1, '1-DAY STREAK'],
  ])('a streak of %d reads "%s" under the name, and nothing else about the account', async (days, text) => {
    show();
    ports.streak.set({ currentStreakDays: days });
    await settle();
    const user = screen.getByRole('button', { name: /^Open settings: You/ });
    expect(user.querySelector('.meta')?.textContent ?? '').toBe(text);
    expect(user.textContent).not.toContain('OFFLINE');
  });

  it('Settings is an entry of the sidebar, labelled without hovering, and opens the page', async () => {
    show();
    await settle();
    const nav = screen.getByRole('navigation', { name: 'Primary navigation' });
    const entry = [...nav.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Settings');
    expect(entry).toBeTruthy();
    await fireEvent.click(entry!);
    expect(navigate).toHaveBeenCalledWith('/settings');
  });

  it('counts, categories and the collapse toggle', async () => {
    show();
    ports.tasks.set([
      ...['a', 'b', 'c', 'd', 'e', 'f'].map((category, i) => task({ id: `t${i}`, category, status: 'todo' })),
      task({ id: 'x', category: 'a', status: 'todo' }),
      task({ id: 'done', category: 'z', status: 'done' }),
      task({ id: 'sub', parentId: 't0', status: 'todo' }),
    ]);
    await settle();
    expect(screen.getByRole('button', { name: 'All tasks 8 tasks' })).toBeTruthy();
    const list = screen.getByRole('list', { name: 'Categories' });
    expect([...list.querySelectorAll('.label')].map((e) => e.textContent)).toEqual(['a', 'b', 'c', 'd', 'e']);

    await fireEvent.click(screen.getByRole('button', { name: 'a 2 tasks' }));
    expect(navigate).toHaveBeenCalledWith('/all-tasks?category=a');

    await fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(screen.queryByRole('list', { name: 'Categories' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Expand sidebar' }).getAttribute('aria-pressed')).toBe('true');
    expect(localStorage.getItem('lumenwick:sidebar-collapsed')).toBe('true');
  });

  it('a narrow page folds the sidebar without the toggle and unfolds it when it widens', async () => {
    const listeners = new Set<() => void>();
    const list = {
      matches: true,
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    };
    vi.stubGlobal('matchMedia', (query: string) =>
      query === '(max-width: 640px)' ? list : { matches: false },
    );
    try {
      show();
      ports.tasks.set([task({ id: 't', category: 'a', status: 'todo' })]);
      await settle();
      expect(document.querySelector('aside.sidebar.collapsed')).toBeTruthy();
      expect(screen.queryByRole('list', { name: 'Categories' })).toBeNull();
      expect(screen.queryByRole('button', { name: /sidebar$/ })).toBeNull();
      expect(screen.getByRole('button', { name: /^Today/ }).getAttribute('title')).toBe('Today');
      // Folding for the width is not the user's choice: it is not kept.
      expect(localStorage.getItem('lumenwick:sidebar-collapsed')).not.toBe('true');

      list.matches = false;
      listeners.forEach((listener) => listener());
      await settle();
      expect(document.querySelector('aside.sidebar.collapsed')).toBeNull();
      expect(screen.getByRole('list', { name: 'Categories' })).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Collapse sidebar' })).toBeTruthy();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('"/thoughts" with the journal off replaces to "/today" and hides the entry', async () => {
    show({ path: '/thoughts', settings: { thoughtTrapEnabled: false } });
    await settle();
    expect(navigate).toHaveBeenCalledWith('/today', { replaceState: true });
    expect(screen.queryByRole('button', { name: /^Thoughts/ })).toBeNull();
  });

  it("shows each feature's hosted dialog with the root's frame", async () => {
    show({ hostedDialogs: [FakeHostedDialog] });
    await settle();
    root.state.selectedTask.set(task({ id: 'a', title: 'Write the report' }));
    await settle();
    expect(screen.getByRole('dialog', { name: 'Hosted' }).textContent).toBe('Write the report');
  });

  it('"Add a task" opens the quick capture', async () => {
    show({ features: [taskDialogsPort] });
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: /Add a task/ }));
    expect(get(dialogStateFor(root.frame).capturing)).toBe(true);
    expect(screen.getByRole('dialog', { name: 'Quick capture' })).toBeTruthy();
  });

  it('a held time range or date opens the create dialog; "created" counts one scheduled task', async () => {
    show({ components: { TaskDialog: FakeTaskDialog } });
    await settle();
    root.frame.createRange.set({ start: new Date(2026, 2, 5, 10, 0), end: new Date(2026, 2, 5, 10, 44, 40) });
    await tick();
    expect(screen.getByTestId('create-args').textContent?.trim()).toBe(
      `${new Date(2026, 2, 5, 10, 0).toISOString()} 45`,
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(get(root.frame.createRange)).toBeNull();
    expect(bridge.callsOf('progression.track')).toHaveLength(1);

    root.frame.createDate.set('2026-03-09');
    await tick();
    expect(screen.getByTestId('create-args').textContent?.trim()).toBe('2026-03-09');
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(get(root.frame.createDate)).toBeNull();
    expect(bridge.callsOf('progression.track')).toHaveLength(1);
  });

  it("the create dialog's block types open the manager above it, which then blocks the capture", async () => {
    show({ features: [taskDialogsPort], components: { TaskDialog: FakeTaskDialog } });
    await settle();
    root.frame.createDate.set('2026-03-09');
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: 'Manage block types' }));
    const manager = screen.getByRole('dialog', { name: 'Block Types' });
    const create = screen.getByRole('dialog', { name: 'Create task' });
    // Same layer: the later one in the document shows on top.
    expect(create.compareDocumentPosition(manager) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    root.triggerCapture();
    expect(get(dialogStateFor(root.frame).capturing)).toBe(false);
  });

  it('the auto-ended note shows above the page; resolving it clears it and reloads the statistics', async () => {
    show(
      { components: { AutoEndedNoteCard: AutoEndedNoteBanner } },
      {
        get_auto_ended_note: () => ({ sessionId: 's0', taskTitle: 'Write', categoryClass: 'productive', loggedMinutes: 90 }),
        acknowledge_auto_ended_note: () => null,
      },
    );
    await settle();
    const note = screen.getByTestId('auto-ended-note');
    expect(note.closest('#main-content')).toBeTruthy();
    expect(note.textContent).toContain('Your Write timer kept going. Logged 1h 30m of focus.');
    const statsLoads = bridge.callsOf('stats.load').length;
    await fireEvent.click(screen.getByRole('button', { name: 'Looks right' }));
    await settle();
    expect(get(root.state.autoEndedNote)).toBeNull();
    expect(screen.queryByTestId('auto-ended-note')).toBeNull();
    expect(bridge.callsOf('stats.load')).toHaveLength(statsLoads + 1);
  });

  it('the corralling overlay rotates its texts every 2 s', async () => {
    show();
    await settle();
    root.state.corrallingOverlayVisible.set(true);
    await tick();
    const text = () => document.querySelector('.loading-overlay')?.textContent?.trim();
    expect(text()).toBe('Corralling your tasks...');
    await vi.advanceTimersByTimeAsync(2000);
    expect(text()).toBe('Rounding everything up...');
    root.state.corrallingOverlayVisible.set(false);
    await tick();
    expect(document.querySelector('.loading-overlay')).toBeNull();
  });
});
