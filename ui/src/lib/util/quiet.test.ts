import { describe, expect, it } from 'vitest';
import { createQuietGate } from './quiet';

// A hand-run clock and timer queue: the gate's waits are checked without waiting.
function world() {
  let now = 0;
  const due: { at: number; fn: () => void; handle: number }[] = [];
  let next = 0;
  const target = new EventTarget();
  const gate = createQuietGate({
    target,
    quietMs: 1500,
    now: () => now,
    timers: {
      setTimeout: (fn, ms) => {
        due.push({ at: now + ms, fn, handle: ++next });
        return next;
      },
      clearTimeout: (handle) => {
        const i = due.findIndex((d) => d.handle === handle);
        if (i >= 0) due.splice(i, 1);
      },
    },
  });
  const advance = async (ms: number) => {
    const until = now + ms;
    for (;;) {
      due.sort((a, b) => a.at - b.at);
      const first = due[0];
      if (!first || first.at > until) break;
      due.shift();
      now = first.at;
      first.fn();
    }
    now = until;
    await Promise.resolve();
  };
  const input = (type: string) => target.dispatchEvent(new Event(type));
  return { gate, advance, input, pending: () => due.length };
}

describe('the quiet gate', () => {
  it('opens at once when no input came', async () => {
    const { gate } = world();
    await expect(gate.wait()).resolves.toBeUndefined();
  });

  it.each(['pointerdown', 'pointermove', 'keydown', 'wheel'])(
    'waits a quiet moment after a %s, and again after more input',
    async (type) => {
      const { gate, advance, input } = world();
      input(type);
      let open = false;
      void gate.wait().then(() => (open = true));
      await advance(1000);
      input(type);
      await advance(1000);
      expect(open).toBe(false);
      await advance(500);
      expect(open).toBe(true);
    },
  );

  it('drops its waits when destroyed, and hears no more input', async () => {
    const { gate, advance, input, pending } = world();
    input('keydown');
    let open = false;
    void gate.wait().then(() => (open = true));
    gate.destroy();
    expect(pending()).toBe(0);
    await advance(5000);
    expect(open).toBe(false);
    input('keydown');
    await expect(gate.wait()).resolves.toBeUndefined();
  });
});
