import { afterEach, describe, expect, it, vi } from 'vitest';
import { windowRole } from './bridge';
import { Channel } from './channel';
import { attachConsole, writeLogRecord } from './console';
import { broadcastToWindows, emit, emitTo, listen, type AppEvent } from './events';
import {
  errorCode,
  errorKind,
  errorText,
  invoke,
  IpcError,
  isNotReady,
  NOT_READY_TEXT,
} from './invoke';
import { openExternal } from './shell';
import { FakeBridge, installFakeBridge } from './testing/fake-bridge';

afterEach(() => {
  FakeBridge.uninstall();
  vi.restoreAllMocks();
});

describe('invoke', () => {
  it('sends what the bridge serialises: undefined keys vanish, null stays', async () => {
    const bridge = installFakeBridge({ handlers: { x: () => 7 } });
    await expect(invoke('x', { a: undefined, b: null })).resolves.toBe(7);
    expect(bridge.calls).toEqual([{ cmd: 'x', args: { b: null } }]);
  });

  it('passes the back end error through unchanged', async () => {
    installFakeBridge({
      handlers: {
        fails: () => {
          throw 'database is locked';
        },
      },
    });
    await expect(invoke('fails')).rejects.toBe('database is locked');
    await expect(invoke('nope')).rejects.toBe('command nope not found');
  });

  it.each([
    ['a bare text', 'database is locked', 'database is locked', null, null],
    [
      'a kind and a code',
      { message: 'Server rejected encryption setup: 409 Conflict', kind: 'conflict', code: 409 },
      'Server rejected encryption setup: 409 Conflict',
      'conflict',
      409,
    ],
    ['a kind alone', new IpcError('Not signed in', 'not_signed_in'), 'Not signed in', 'not_signed_in', null],
    ['a code alone', { message: 'odd', code: 7 }, 'odd', null, 7],
    ['a kind this page does not know', { message: 'new', kind: 'brand_new' }, 'new', null, null],
  ])('a failure with %s reads as its text with its kind and code', async (_, thrown, text, kind, code) => {
    installFakeBridge({
      handlers: {
        fails: () => {
          throw thrown;
        },
      },
    });
    const failure = await invoke('fails').catch((e: unknown) => e);
    expect([errorText(failure), String(failure), `${failure}`]).toEqual([text, text, text]);
    expect([errorKind(failure), errorCode(failure)]).toEqual([kind, code]);
    // Without kind or code the failure is the bare text, as callers have always received it.
    expect(failure instanceof IpcError).toBe(kind !== null || code !== null);
    expect(failure instanceof Error).toBe(false);
  });

  it.each([
    ['the not-ready kind', true, { message: NOT_READY_TEXT, kind: 'not_ready' }],
    ['the not-ready kind and other words', true, { message: 'wait', kind: 'not_ready' }],
    ['only its text', false, NOT_READY_TEXT],
    ['only its text, as a page error', false, new Error(NOT_READY_TEXT)],
    ['its text and another kind', false, { message: NOT_READY_TEXT, kind: 'database_busy' }],
  ])('a failure with %s is the not-ready answer: %s', async (_, notReady, thrown) => {
    installFakeBridge({
      handlers: {
        fails: () => {
          throw thrown;
        },
      },
    });
    const failure = await invoke('fails').catch((e: unknown) => e);
    expect(isNotReady(failure)).toBe(notReady);
  });

  it.each([undefined, null])('%s is no not-ready answer', (nothing) => {
    expect(isNotReady(nothing)).toBe(false);
  });

  it('rejects when no bridge is present', async () => {
    await expect(invoke('x')).rejects.toThrow('IPC bridge is not available');
  });

  it.each([
    [new Error('boom'), 'boom'],
    ['plain text', 'plain text'],
    [42, '42'],
  ])('errorText(%o) is %s', (error, text) => {
    expect(errorText(error)).toBe(text);
  });

  it.each([
    ['quick-access', 'quick-access'],
    ['main', 'main'],
    [null, 'main'],
  ])('a bridge labelled %s runs in the %s window', (label, role) => {
    if (label !== null) installFakeBridge({ label });
    expect(windowRole()).toBe(role);
  });
});

describe('events', () => {
  it('turns the target option into a target record', async () => {
    const bridge = installFakeBridge();
    await listen('a', () => {}, { target: 'quick-access' });
    await listen('b', () => {});
    await listen('c', () => {}, { target: { kind: 'AnyLabel', label: 'main' } });
    expect(bridge.callsOf('plugin:event|listen').map((args) => args.target)).toEqual([
      { kind: 'AnyLabel', label: 'quick-access' },
      { kind: 'Any' },
      { kind: 'AnyLabel', label: 'main' },
    ]);
  });

  it('delivers the event record and stops after unlisten', async () => {
    const bridge = installFakeBridge();
    const received: AppEvent<unknown>[] = [];
    const unlisten = await listen('tasks-changed', (event) => received.push(event));
    const [listenArgs] = bridge.callsOf('plugin:event|listen');

    bridge.emitEvent('tasks-changed', { n: 1 });
    await unlisten();
    bridge.emitEvent('tasks-changed', { n: 2 });

    expect(received).toEqual([{ event: 'tasks-changed', id: 1, payload: { n: 1 } }]);
    expect(listenArgs.handler).toEqual(expect.any(Number));
    expect(bridge.callsOf('plugin:event|unlisten')).toEqual([
      { event: 'tasks-changed', eventId: 1 },
    ]);
  });

  it('emit and emitTo send their keys; a window receives its own broadcast', async () => {
    const bridge = installFakeBridge();
    const payloads: unknown[] = [];
    await listen('timer-session-started', (event) => payloads.push(event.payload));

    await emit('quick-access-complete');
    await emitTo('quick-access', 'x', { a: 1 });
    await broadcastToWindows('timer-session-started');

    expect(bridge.callsOf('plugin:event|emit')).toEqual([{ event: 'quick-access-complete' }]);
    expect(bridge.callsOf('plugin:event|emit_to')).toEqual([
      { target: { kind: 'AnyLabel', label: 'quick-access' }, event: 'x', payload: { a: 1 } },
      { target: { kind: 'AnyLabel', label: 'main' }, event: 'timer-session-started', payload: {} },
      {
        target: { kind: 'AnyLabel', label: 'quick-access' },
        event: 'timer-session-started',
        payload: {},
      },
    ]);
    expect(payloads).toEqual([{}]);
  });

  it('broadcastToWindows still reaches quick-access when main rejects', async () => {
    const bridge = installFakeBridge({
      handlers: {
        'plugin:event|emit_to': (args) => {
          if ((args.target as { label: string }).label === 'main') throw 'window main not found';
          return null;
        },
      },
    });
    await expect(broadcastToWindows('tasks-changed')).resolves.toBeUndefined();
    expect(bridge.callsOf('plugin:event|emit_to').map((args) => args.target)).toEqual([
      { kind: 'AnyLabel', label: 'main' },
      { kind: 'AnyLabel', label: 'quick-access' },
    ]);
  });
});

describe('console forwarding', () => {
  it.each([
    [1, 'log'],
    [2, 'debug'],
    [3, 'info'],
    [4, 'warn'],
    [5, 'error'],
  ] as const)('level %i goes to console.%s without colour sequences', (level, method) => {
    const spy = vi.spyOn(console, method).mockImplementation(() => {});
    writeLogRecord({ level, message: '\x1b[31mred\x1b[0m \x9b1;2Hplain \x1b[?25l' });
    expect(spy).toHaveBeenCalledWith('red plain ');
  });

  it('refuses an unknown level', () => {
    expect(() => writeLogRecord({ level: 9, message: 'x' })).toThrow('unknown log level 9');
  });

  it('attachConsole listens to log records', async () => {
    const bridge = installFakeBridge();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await attachConsole();
    bridge.emitEvent('log://log', { level: 5, message: '\x1b[31mred\x1b[0m' });
    expect(spy).toHaveBeenCalledWith('red');
    expect(() => bridge.emitEvent('log://log', { level: 9, message: 'x' })).toThrow(
      'unknown log level 9',
    );
  });
});

describe('openExternal', () => {
  it('sends the path without a handler and logs a failure', async () => {
    const bridge = installFakeBridge({
      handlers: {
        'plugin:shell|open': () => {
          throw 'not allowed';
        },
      },
    });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(openExternal('mailto:help@example.org')).resolves.toBeUndefined();
    expect(bridge.callsOf('plugin:shell|open')).toEqual([{ path: 'mailto:help@example.org' }]);
    expect(spy).toHaveBeenCalledWith('Failed to open external URL:', 'not allowed');
  });
});

describe('Channel', () => {
  it('travels as its callback id and receives every message in order', async () => {
    const bridge = installFakeBridge({
      handlers: { 'plugin:updater|download_and_install': () => null },
    });
    const messages: unknown[] = [];
    const channel = new Channel<unknown>((message) => messages.push(message));
    await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: 3 });

    bridge.deliver(channel.id, { event: 'Started', data: { contentLength: 10 } });
    bridge.deliver(channel.id, { event: 'Finished' });
    channel.close();
    bridge.deliver(channel.id, { event: 'Late' });

    expect(bridge.callsOf('plugin:updater|download_and_install')).toEqual([
      { onEvent: `__CHANNEL__:${channel.id}`, rid: 3 },
    ]);
    expect(messages).toEqual([
      { event: 'Started', data: { contentLength: 10 } },
      { event: 'Finished' },
    ]);
  });
});
