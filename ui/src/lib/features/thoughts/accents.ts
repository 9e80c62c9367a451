// Each category's colours, written out whole so the style build keeps every class.
import type { ThoughtTrapCategory } from '$lib/features/thoughts/store';

export interface Accent {
  /** The chosen button and the label pill. */
  pill: string;
  /** The card's left edge. */
  edge: string;
}

export const ACCENTS: Readonly<Record<ThoughtTrapCategory, Accent>> = {
  brain_dump: { pill: 'bg-lilac text-lilac-ink', edge: 'border-l-lilac-dark' },
  win: { pill: 'bg-mint text-mint-ink', edge: 'border-l-mint-dark' },
  blocker: { pill: 'bg-peach text-peach-ink', edge: 'border-l-peach-dark' },
  reflection: { pill: 'bg-butter text-butter-ink', edge: 'border-l-butter-dark' },
};
