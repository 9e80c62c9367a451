import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BLOCK_TYPE_PALETTE,
  BLOCK_TYPES_KEY,
  createBlockTypeStore,
  DEFAULT_BLOCK_TYPES,
  type BlockTypeStore,
  type CustomBlockType,
} from './block-types';

const DEFAULT_IDS = ['focus', 'creative', 'meeting', 'admin', 'break'];

const custom = (id: string, fields: Partial<CustomBlockType> = {}): CustomBlockType => ({
  id,
  name: id,
  color: '#87CEEB',
  tagName: `__block_type_${id}__`,
  isDefault: false,
  multiplier: 1,
  ...fields,
});

function stored(types: unknown[]): void {
  localStorage.setItem(BLOCK_TYPES_KEY, JSON.stringify({ types }));
}

const ids = (store: BlockTypeStore) => get(store.types).map((t) => t.id);
const saved = (): unknown => JSON.parse(localStorage.getItem(BLOCK_TYPES_KEY) ?? 'null');

let errors: string[];

beforeEach(() => {
  localStorage.clear();
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args.map(String).join(' ')));
});
afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('loading', () => {
  it('nothing stored: the five defaults, written back', () => {
    const store = createBlockTypeStore();
    expect(get(store).types).toEqual(DEFAULT_BLOCK_TYPES);
    expect(saved()).toEqual({ types: DEFAULT_BLOCK_TYPES });
  });

  it('a list of retired defaults keeps them as custom types behind the five defaults', () => {
    stored([
      { ...custom('deep-focus'), isDefault: true, multiplier: 2 },
      { ...custom('coding'), isDefault: true },
      { ...custom('studying'), isDefault: true },
    ]);
    const store = createBlockTypeStore();
    expect(ids(store)).toEqual([...DEFAULT_IDS, 'deep-focus', 'coding', 'studying']);
    expect(get(store.types).slice(5).map((t) => t.isDefault)).toEqual([false, false, false]);
    expect(saved()).toEqual({ types: get(store.types) });
  });

  it.each<[string, unknown[], string[]]>([
    ['missing defaults go in at their own index, around what is there', [custom('focus', { isDefault: true }), custom('mine'), custom('admin', { isDefault: true })], ['focus', 'creative', 'meeting', 'mine', 'break', 'admin']],
    ['a stale built-in type is dropped', [custom('focus', { isDefault: true }), custom('pomodoro', { isDefault: true })], DEFAULT_IDS],
    ['a custom type named like a retired one stays', [custom('research')], [...DEFAULT_IDS, 'research']],
    ['an empty list fills in the defaults', [], DEFAULT_IDS],
    ['entries without an id are left out', [null, 3, { name: 'x' }, custom('mine')], [...DEFAULT_IDS, 'mine']],
  ])('%s', (_name, list, expected) => {
    stored(list);
    expect(ids(createBlockTypeStore())).toEqual(expected);
  });

  it('a type without a multiplier gets 1; unknown keys stay', () => {
    const { multiplier: _dropped, ...bare } = custom('mine');
    stored([{ ...bare, icon: 'leaf' }]);
    const type = createBlockTypeStore().getById('mine');
    expect(type).toEqual({ ...custom('mine'), icon: 'leaf' });
  });

  it.each([
    ['not JSON', '{"types": ['],
    ['not a list', '{"types": 5}'],
    ['null', 'null'],
  ])('a stored value that is %s loads the defaults and logs', (_name, raw) => {
    localStorage.setItem(BLOCK_TYPES_KEY, raw);
    expect(get(createBlockTypeStore()).types).toEqual(DEFAULT_BLOCK_TYPES);
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatch(/^Failed to load block types:/);
  });

  it('storage that refuses every call leaves the defaults in use and logs the save', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    const store = createBlockTypeStore({ storage });
    store.add('Reading', '#E6E6FA');
    expect(ids(store)).toHaveLength(6);
    expect(errors[0]).toBe('Failed to load block types: Error: denied');
    expect(errors.slice(1)).toEqual(['Failed to save block types: Error: full', 'Failed to save block types: Error: full']);
  });
});

describe('changes', () => {
  it('add gives an id from the time and five random characters, appends and saves', () => {
    const digits = [0, 35.5 / 36, 0.5, 0.999999, 10.5 / 36];
    const store = createBlockTypeStore({ now: () => 1_700_000_000_000, rng: () => digits.shift()! });
    const added = store.add('Reading', BLOCK_TYPE_PALETTE[4]);
    const id = `custom_${(1_700_000_000_000).toString(36)}0ziza`;
    expect(added).toEqual({ id, name: 'Reading', color: '#A8D8EA', tagName: `__block_type_${id}__`, isDefault: false, multiplier: 1 });
    expect(ids(store).at(-1)).toBe(id);
    expect((saved() as { types: CustomBlockType[] }).types.at(-1)).toEqual(added);
  });

  it('updateType sets the given fields only; an unknown id changes nothing', () => {
    const store = createBlockTypeStore();
    store.updateType('meeting', { name: 'Calls', multiplier: undefined });
    store.updateType('nope', { name: 'x' });
    expect(store.getById('meeting')).toEqual({ ...DEFAULT_BLOCK_TYPES[2], name: 'Calls' });
    expect(ids(store)).toEqual(DEFAULT_IDS);
    expect((saved() as { types: CustomBlockType[] }).types[2].name).toBe('Calls');
  });

  it('delete refuses an unknown id and the last type', () => {
    const store = createBlockTypeStore();
    expect(store.delete('nope')).toBe(false);
    for (const id of ['focus', 'creative', 'meeting', 'admin']) expect(store.delete(id)).toBe(true);
    expect(store.delete('break')).toBe(false);
    expect(ids(store)).toEqual(['break']);
    expect(saved()).toEqual({ types: [DEFAULT_BLOCK_TYPES[4]] });
  });

  it('reset brings back the defaults', () => {
    const store = createBlockTypeStore();
    store.add('x', '#000000');
    store.delete('focus');
    store.reset();
    expect(get(store).types).toEqual(DEFAULT_BLOCK_TYPES);
  });
});

describe('lookups', () => {
  it.each<[string, string[], (string[] | null | undefined), string]>([
    ['a named type', DEFAULT_IDS, ['x', '__block_type_admin__'], 'admin'],
    ['the first tag that names a type', DEFAULT_IDS, ['__block_type_gone__', '__block_type_break__', '__block_type_admin__'], 'break'],
    ['deep-focus without such a type', DEFAULT_IDS, ['__block_type_deep-focus__'], 'focus'],
    ['deep-focus with such a type', [...DEFAULT_IDS, 'deep-focus'], ['__block_type_deep-focus__'], 'deep-focus'],
    ['no block tag', DEFAULT_IDS, ['__parking_lot__'], 'focus'],
    ['no tags at all', DEFAULT_IDS, null, 'focus'],
    ['an unknown type, the first type of a reordered list', ['break', 'focus'], ['__block_type_nope__'], 'break'],
  ])('getFromTags: %s', (_name, list, tags, expected) => {
    const store = createBlockTypeStore();
    store.applyFromSettings(list.map((id) => DEFAULT_BLOCK_TYPES.find((d) => d.id === id) ?? custom(id)));
    expect(store.getFromTags(tags).id).toBe(expected);
  });

  it('getById, getByTagName and getTagName answer none when absent', () => {
    const store = createBlockTypeStore();
    expect(store.getByTagName('__block_type_break__')?.id).toBe('break');
    expect(store.getTagName('creative')).toBe('__block_type_creative__');
    expect([store.getById('x'), store.getByTagName('x'), store.getTagName('x')]).toEqual([undefined, undefined, undefined]);
  });
});

describe('the settings copy', () => {
  it('toSettingsFormat is the list with its six keys', () => {
    const store = createBlockTypeStore();
    expect(store.toSettingsFormat()).toEqual(DEFAULT_BLOCK_TYPES);
  });

  it.each<[string, unknown[] | undefined]>([
    ['differs only in tags and default marks', DEFAULT_BLOCK_TYPES.map((t) => ({ ...t, tagName: 'x', isDefault: false }))],
    ['is empty', []],
    ['is missing', undefined],
    ['holds nothing readable', [{ name: 'no id' }]],
  ])('a copy that %s changes nothing', (_name, list) => {
    const store = createBlockTypeStore();
    const before = get(store);
    store.applyFromSettings(list);
    expect(get(store)).toBe(before);
  });

  it('a copy that differs in a colour replaces the list, all six keys', () => {
    const store = createBlockTypeStore();
    const copy = [{ ...DEFAULT_BLOCK_TYPES[0], color: '#000000', tagName: 'odd' }, custom('mine')];
    store.applyFromSettings(copy);
    expect(get(store).types).toEqual(copy);
    expect(saved()).toEqual({ types: copy });
  });

  it('after sign-out emptied the storage, a new start has the defaults until the settings bring the list back', () => {
    const mine = [...DEFAULT_BLOCK_TYPES, custom('mine')];
    createBlockTypeStore().applyFromSettings(mine);
    localStorage.clear();
    localStorage.setItem('lumenwick-onboarding-complete', 'true');

    const restarted = createBlockTypeStore();
    expect(ids(restarted)).toEqual(DEFAULT_IDS);
    restarted.applyFromSettings(mine);
    expect(ids(restarted)).toEqual([...DEFAULT_IDS, 'mine']);
    expect(saved()).toEqual({ types: mine });
  });
});
