// The quests panel over the real progression store, its record answered by a fake back end.
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get, readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend } from '$lib/ipc/testing/fake-backend';
import { createProgressionStore, defaultRecord, type ProgressionRecord } from '$lib/features/progression/store';
import { logicalDate } from '$lib/util/time';
import { difficultyLabel, questProgressText } from './quests-panel';
import QuestsPanel from './QuestsPanel.svelte';
import type { GoalEntry, QuestDefinition, QuestEntry } from './record';

// Wednesday 11 March 2026, 10:00 local time.
const NOW = new Date(2026, 2, 11, 10, 0);

function quest(
  id: string,
  fields: Partial<QuestDefinition> = {},
  progress = 0,
  completed = false,
): QuestEntry {
  const definition: QuestDefinition = {
    id,
    title: `Quest ${id}`,
    description: `About ${id}`,
    xpReward: 30,
    type: 'tasks',
    target: 3,
    difficulty: 'easy',
    ...fields,
  };
  return { definition, progress, completed };
}

const goal = (id: string, progress: number, target: number, completed = false): GoalEntry => ({
  id,
  title: `Goal ${id}`,
  description: '',
  xpReward: 500,
  type: 'weekly_tasks',
  target,
  progress,
  completed,
});

const GOALS = [goal('a', 10, 10, true), goal('b', 3, 10), goal('c', 0, 4), goal('d', 1, 5)];

async function show(overrides: Partial<ProgressionRecord>) {
  const record = {
    ...defaultRecord(NOW, () => 0.99),
    weeklyGoals: GOALS,
    lastActiveDate: logicalDate(NOW),
    ...overrides,
  };
  const backend = fakeBackend({
    get_progression: () => JSON.stringify(record),
    save_progression: () => null,
  });
  const noop = () => {};
  const progression = createProgressionStore({
    call: backend.invoke,
    clock: () => NOW,
    rng: () => 0.99,
    storage: null,
    target: null,
    celebration: { celebrate: noop, celebrateQuest: noop, celebrateBonus: noop, levelUp: noop },
  });
  await progression.ready;
  render(QuestsPanel, { props: { progression } });
  return progression;
}

const summary = () => screen.getByTestId('quests-summary').textContent;
const openSection = (name: RegExp) => fireEvent.click(screen.getByRole('button', { name }));

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  for (const level of ['log', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the quest texts', () => {
  it.each([
    ['minutes', 75, 90, '1h 15m / 1h 30m'],
    ['minutes', 20, 45, '20m / 45m'],
    ['minutes', 0, 60, '0h 0m / 1h 0m'],
    ['session_duration', 50, 120, '0h 50m / 2h 0m'],
    ['session_duration', 10, 25, '10m / 25m'],
    ['variety', 2, 3, '2 / 3 categories'],
    ['tasks', 1, 3, '1 / 3'],
    ['tasks', null, 3, '0 / 3'],
  ])('a %s quest at %s of %i reads %s', (type, progress, target, text) => {
    expect(questProgressText(type, progress, target)).toBe(text);
  });

  it.each([
    ['easy', 'Easy'],
    ['stretch', 'Stretch'],
    [undefined, 'Medium'],
    ['legendary', 'Medium'],
  ])('difficulty %s reads %s', (difficulty, label) => expect(difficultyLabel(difficulty)).toBe(label));
});

describe('the quests panel', () => {
  it('opens on nothing but the summary, with what is left to earn', async () => {
    await show({
      dailyQuests: [quest('a', {}, 3, true), quest('b', { xpReward: 40 }), quest('c', { xpReward: 50 })],
      bonusQuest: quest('bonus', { xpReward: 75 }),
    });
    expect(summary()).toBe('1/3 · +165 XP');
    expect(screen.queryByText('Quest b')).toBeNull();
    expect(screen.getByRole('button', { name: /Weekly Goals/ }).textContent).toContain('(1/4)');
    expect(screen.queryByText('Goal a')).toBeNull();
  });

  it('reads "All complete" with every daily quest done, an open bonus quest aside', async () => {
    await show({
      dailyQuests: [quest('a', {}, 3, true), quest('b', {}, 3, true), quest('c', {}, 3, true)],
      bonusQuest: quest('bonus', { xpReward: 75 }),
    });
    expect(summary()).toBe('All complete');
  });

  it('shows each quest with its progress, and the bonus card while it is open', async () => {
    await show({
      dailyQuests: [
        quest('a', { type: 'minutes', target: 90, difficulty: 'stretch' }, 75),
        quest('b', { type: 'minutes', target: 45 }, 20),
        quest('c', { difficulty: undefined as never }, 3, true),
      ],
      bonusQuest: quest('bonus', { type: 'variety', target: 3 }, 1),
    });
    await openSection(/Daily Quests/);
    const cards = screen.getAllByRole('listitem');
    expect(within(cards[0]).getByText('1h 15m / 1h 30m')).toBeTruthy();
    expect(within(cards[0]).getByText('Stretch')).toBeTruthy();
    expect(within(cards[1]).getByText('20m / 45m')).toBeTruthy();
    expect(within(cards[2]).getByLabelText('Completed')).toBeTruthy();
    expect(within(cards[2]).getByText('Medium')).toBeTruthy();
    expect(within(cards[2]).queryByText('Progress')).toBeNull();
    expect(screen.getByText('Bonus')).toBeTruthy();
    expect(screen.getByText('1 / 3 categories')).toBeTruthy();
    expect(screen.getAllByRole('progressbar').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Quest a progress',
      'Quest b progress',
      'Quest bonus progress',
    ]);
    expect(screen.getAllByRole('progressbar').map((b) => b.getAttribute('aria-valuenow'))).toEqual([
      '83',
      '44',
      '33',
    ]);
  });

  it('turns a completed bonus quest into one line', async () => {
    await show({
      dailyQuests: [quest('a')],
      bonusQuest: quest('bonus', { title: 'Extra mile', xpReward: 75 }, 3, true),
    });
    expect(summary()).toBe('0/1 · +30 XP');
    await openSection(/Daily Quests/);
    const line = screen.getByText('Extra mile').closest('p');
    expect(line?.textContent?.replace(/\s+/g, ' ').trim()).toBe('Bonus Extra mile +75');
  });

  it('says so when there are no quests yet, and lists the weekly goals', async () => {
    await show({ dailyQuests: [], bonusQuest: null });
    expect(summary()).toBe('0/0');
    await openSection(/Daily Quests/);
    expect(screen.getByText('Nothing yet today. Small wins count too.')).toBeTruthy();
    await openSection(/Weekly Goals/);
    expect(screen.getByText('Goal a').classList.contains('done')).toBe(true);
    expect(screen.getByText('Goal b').classList.contains('done')).toBe(false);
  });

  it('welcomes a comeback and lets it be dismissed', async () => {
    const fourDaysAgo = logicalDate(new Date(2026, 2, 7, 10, 0));
    const progression = await show({ dailyQuests: [quest('a')], lastActiveDate: fourDaysAgo });
    expect(screen.getByText('Welcome back! +60 XP')).toBeTruthy();
    expect(screen.getByText('You came back after 4 days. That takes real effort.')).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(get(progression.comeback)).toEqual({ xp: 0, days: 0 });
    expect(screen.queryByText('Welcome back! +60 XP')).toBeNull();
  });

  it('shows quests that share an id, as a record from another device may hold them', async () => {
    await show({ dailyQuests: [quest('a', { title: 'Twice' }), quest('a', { title: 'Twice' })] });
    await openSection(/Daily Quests/);
    expect(screen.getAllByText('Twice')).toHaveLength(2);
  });

  it('has no weekly section without goals', () => {
    // The store refills a week of fewer than four goals, so plain stores stand in for it here.
    const progression = {
      dailyQuests: readable([quest('a')]),
      bonusQuest: readable(null),
      weeklyGoals: readable([]),
      comeback: readable({ xp: 0, days: 0 }),
      dismissComeback: () => {},
    };
    render(QuestsPanel, { props: { progression } });
    expect(summary()).toBe('0/1 · +30 XP');
    expect(screen.queryByRole('button', { name: /Weekly Goals/ })).toBeNull();
  });
});
