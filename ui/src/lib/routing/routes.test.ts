import { render, screen } from '@testing-library/svelte';
import { createRawSnippet, type Component } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { historyTarget, tabTarget } from './redirects';

const app = vi.hoisted(() => ({
  goto: vi.fn(),
  page: {
    url: new URL('http://localhost/'),
    status: 200,
    error: null as { message: string } | null,
  },
}));
vi.mock('$app/navigation', () => ({ goto: app.goto }));
vi.mock('$app/state', () => ({ page: app.page }));
// The settings page reads the root layout's context, which these route checks do not build; its
// own suite renders it in full.
vi.mock('$lib/features/settings/SettingsPage.svelte', () => ({ default: () => {} }));
// The same holds for the task pages' views.
vi.mock('$lib/features/today/TodayView.svelte', () => ({ default: () => {} }));
vi.mock('$lib/features/tasks/WeekView.svelte', () => ({ default: () => {} }));
vi.mock('$lib/features/tasks/AllTasksView.svelte', () => ({ default: () => {} }));
vi.mock('$lib/context/app-context', () => ({ getAppContext: () => ({}) }));

const pages = import.meta.glob<{ default: Component }>('../../routes/**/+page.svelte', {
  eager: true,
});

function pageAt(path: string): Component {
  const found = pages[`../../routes${path === '/' ? '' : path}/+page.svelte`];
  if (!found) throw new Error(`no page at ${path}`);
  return found.default;
}

beforeEach(() => app.goto.mockClear());

describe('redirect targets', () => {
  it.each([
    ['', '/today'],
    ['?tab=', '/today'],
    ['?tab=bogus', '/today'],
    ['?tab=toString', '/today'],
    ['?tab=today', '/today'],
    ['?tab=upcoming', '/this-week'],
    ['?tab=this-week', '/this-week'],
    ['?tab=focus', '/today'],
    ['?tab=review', '/today'],
    ['?tab=all-tasks', '/all-tasks'],
    ['?tab=history', '/trophies?tab=history'],
    ['?tab=wins', '/trophies'],
    ['?tab=trophies', '/trophies'],
    ['?tab=thoughts', '/thoughts'],
    ['?tab=settings', '/settings'],
  ])('"/%s" goes to %s', (query, target) => {
    expect(tabTarget(new URLSearchParams(query))).toBe(target);
  });

  it.each([
    ['', '/trophies?tab=history'],
    ['?date=2026-03-01', '/trophies?tab=history&date=2026-03-01'],
  ])('"/history%s" goes to %s', (query, target) => {
    expect(historyTarget(new URLSearchParams(query))).toBe(target);
  });
});

describe('redirect pages', () => {
  it.each([
    ['/', '?tab=upcoming', '/this-week'],
    ['/', '?tab=bogus', '/today'],
    ['/history', '?date=2026-03-01', '/trophies?tab=history&date=2026-03-01'],
    ['/focus', '', '/today'],
    ['/review', '', '/today'],
    ['/wins', '', '/trophies'],
  ])('%s%s replaces itself with %s', (path, query, target) => {
    app.page.url = new URL(`http://localhost${path}${query}`);
    const { container } = render(pageAt(path));
    expect(app.goto.mock.calls).toEqual([[target, { replaceState: true }]]);
    expect(container.innerHTML).toBe('');
  });

  const featurePages = [
    '/all-tasks',
    '/settings',
    '/this-week',
    '/thoughts',
    '/today',
    '/trophies',
    '/quick-access',
  ];
  it.each(featurePages)('%s is left to its feature', (path) => {
    render(pageAt(path));
    expect(app.goto).not.toHaveBeenCalled();
  });
});

describe('error page', () => {
  it('shows the status as the heading and the message below it', async () => {
    app.page.status = 404;
    app.page.error = { message: 'Not Found' };
    const errorPage = (await import('../../routes/+error.svelte')).default;
    render(errorPage);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('404');
    expect(screen.getByText('Not Found').tagName).toBe('P');
  });
});

describe('quick-access layout', () => {
  it('frames the popup page in the surface colour', async () => {
    const layout = (await import('../../routes/quick-access/+layout.svelte')).default;
    const children = createRawSnippet(() => ({ render: () => '<p>popup</p>' }));
    const { container } = render(layout, { children });
    const frame = container.querySelector('.popup-container') as HTMLElement;
    expect(frame.classList.contains('bg-theme-surface')).toBe(true);
    expect(frame.textContent).toBe('popup');
  });
});
