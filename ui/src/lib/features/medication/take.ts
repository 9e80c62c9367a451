// Taking a dose with one tap and undoing it for a few seconds, as the manager and the widget
// both offer it. Only the last take can be undone; dismissing the bar forgets it.
import { writable, type Readable } from 'svelte/store';
import { deleteDoseLog, logDose, type MedicationWithWindow } from '$lib/features/medication/commands';
import type { Invoker } from '$lib/ipc/invoker';

export const UNDO_MS = 5000;

export interface UndoBar {
  doseId: string;
  name: string;
  undoing: boolean;
}

export interface DoseTakerDeps {
  call: Invoker;
  /** Reloads the lists after a take or an undo. */
  reload: () => Promise<void>;
  /** Tells the user; the widget leaves it out and only logs. */
  onError?: (message: string) => void;
}

export interface DoseTaker {
  bar: Readable<UndoBar | null>;
  take(medication: Pick<MedicationWithWindow, 'id' | 'name'>): Promise<void>;
  undo(): Promise<void>;
  dismiss(): void;
  destroy(): void;
}

export function createDoseTaker({ call, reload, onError }: DoseTakerDeps): DoseTaker {
  const bar = writable<UndoBar | null>(null);
  let current: UndoBar | null = null;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;

  function show(next: UndoBar | null): void {
    current = next;
    bar.set(next);
  }

  function hide(): void {
    clearTimeout(hideTimer);
    hideTimer = undefined;
    show(null);
  }

  async function take(medication: Pick<MedicationWithWindow, 'id' | 'name'>): Promise<void> {
    let doseId: string;
    try {
      doseId = (await logDose(medication.id, call)).id;
    } catch (error) {
      console.error('Failed to log dose:', error);
      onError?.('Failed to log dose');
      return;
    }
    clearTimeout(hideTimer);
    show({ doseId, name: medication.name, undoing: false });
    hideTimer = setTimeout(hide, UNDO_MS);
    await reload();
  }

  async function undo(): Promise<void> {
    const remembered = current;
    if (!remembered || remembered.undoing) return;
    show({ ...remembered, undoing: true });
    try {
      await deleteDoseLog(remembered.doseId, call);
      await reload();
    } catch (error) {
      console.error('Failed to undo dose:', error);
      onError?.('Failed to undo dose');
    }
    // A take made while the undo ran owns the bar now.
    if (current?.doseId === remembered.doseId) hide();
  }

  return { bar, take, undo, dismiss: hide, destroy: () => clearTimeout(hideTimer) };
}
