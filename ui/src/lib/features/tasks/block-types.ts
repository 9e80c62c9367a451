// The user's block types: named, coloured labels with an experience multiplier that a task
// carries as a reserved tag. Kept in local storage; callers copy the list into the settings so
// that it travels with the account, and the frame applies that copy back after loads and syncs.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { CustomBlockType } from '$lib/ipc/records';
import { defaultStorage, type KeyStorage } from '$lib/util/storage';

export const BLOCK_TYPES_KEY = 'lumenwick-block-types';
export const BLOCK_TAG_PREFIX = '__block_type_';

export type { CustomBlockType };

export interface BlockTypeState {
  /** Never empty; the first is the fallback type. */
  types: CustomBlockType[];
}

export const tagNameOf = (id: string): string => `${BLOCK_TAG_PREFIX}${id}__`;

const builtIn = (id: string, name: string, color: string, multiplier: number): CustomBlockType => ({
  id,
  name,
  color,
  tagName: tagNameOf(id),
  isDefault: true,
  multiplier,
});

export const DEFAULT_BLOCK_TYPES: readonly Readonly<CustomBlockType>[] = Object.freeze([
  builtIn('focus', 'Focus', '#98D8C8', 2),
  builtIn('creative', 'Creative', '#B8A9C9', 1.5),
  builtIn('meeting', 'Meeting', '#FFDAB9', 1),
  builtIn('admin', 'Admin', '#FFF3B0', 1),
  builtIn('break', 'Break', '#F7CAC9', 0.5),
]);

/** Former defaults, which the load turns into the user's own types. */
export const RETIRED_BLOCK_TYPE_IDS: readonly string[] = Object.freeze([
  'deep-focus',
  'coding',
  'writing',
  'brainstorming',
  'research',
  'studying',
]);

export const MULTIPLIER_OPTIONS = Object.freeze([
  { value: 0.5, label: '0.5x (Recovery)', description: '5 XP/min' },
  { value: 1, label: '1.0x (Standard)', description: '10 XP/min' },
  { value: 1.5, label: '1.5x (Creative)', description: '15 XP/min' },
  { value: 2, label: '2.0x (Deep Focus)', description: '20 XP/min' },
]);

/** The colours offered for a block type; the first is a new type's. */
export const BLOCK_TYPE_PALETTE: readonly string[] = Object.freeze([
  '#98D8C8',
  '#F7CAC9',
  '#B8A9C9',
  '#F9D5A7',
  '#A8D8EA',
  '#FFE4B5',
  '#E6E6FA',
  '#FFB6C1',
  '#DDA0DD',
  '#87CEEB',
  '#F0E68C',
  '#98FB98',
  '#F4A460',
  '#C5E1A5',
  '#FFAB91',
  '#80CBC4',
  '#CE93D8',
  '#EF9A9A',
  '#90CAF9',
  '#FFF176',
  '#BCAAA4',
  '#B0BEC5',
]);

const DEEP_FOCUS_TAG = tagNameOf('deep-focus');
const FOCUS_TAG = tagNameOf('focus');
const ID_CHARACTERS = 5;

const defaults = (): CustomBlockType[] => DEFAULT_BLOCK_TYPES.map((type) => ({ ...type }));
const isCurrentDefault = (id: string): boolean => DEFAULT_BLOCK_TYPES.some((d) => d.id === id);

/**
 * A stored or synced entry as a block type, its other keys kept; null for one without an id.
 * A missing multiplier is 1, a missing tag follows from the id.
 */
function readType(raw: unknown): CustomBlockType | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  // Any key may be missing or of another type until checked below.
  const entry = raw as { [K in keyof CustomBlockType]?: unknown };
  if (typeof entry.id !== 'string' || entry.id === '') return null;
  const multiplier = entry.multiplier;
  return {
    ...entry,
    id: entry.id,
    name: typeof entry.name === 'string' ? entry.name : entry.id,
    color: typeof entry.color === 'string' ? entry.color : BLOCK_TYPE_PALETTE[0],
    tagName: typeof entry.tagName === 'string' ? entry.tagName : tagNameOf(entry.id),
    isDefault: entry.isDefault === true,
    multiplier: typeof multiplier === 'number' && Number.isFinite(multiplier) ? multiplier : 1,
  };
}

/** What the stored list becomes: former defaults turn custom, the current ones are filled in. */
export function migrateStored(stored: CustomBlockType[]): CustomBlockType[] {
  let types = stored.map((type) =>
    RETIRED_BLOCK_TYPE_IDS.includes(type.id) && type.isDefault ? { ...type, isDefault: false } : type,
  );
  const has = (id: string) => types.some((type) => type.id === id);
  if (has('deep-focus') && !has('focus')) types = [{ ...DEFAULT_BLOCK_TYPES[0] }, ...types];
  types = types.filter((type) => !type.isDefault || isCurrentDefault(type.id));
  DEFAULT_BLOCK_TYPES.forEach((type, at) => {
    if (!has(type.id)) types.splice(at, 0, { ...type });
  });
  return types;
}

export interface BlockTypeStoreDeps {
  storage?: KeyStorage | null;
  /** Epoch milliseconds, for new ids. */
  now?: () => number;
  /** In [0, 1), for new ids. */
  rng?: () => number;
}

export type BlockTypeChanges = Partial<Pick<CustomBlockType, 'name' | 'color' | 'multiplier'>>;

export interface BlockTypeStore extends Readable<BlockTypeState> {
  /** Every type, the fallback first. */
  types: Readable<CustomBlockType[]>;
  add(name: string, color: string, multiplier?: number): CustomBlockType;
  updateType(id: string, changes: BlockTypeChanges): void;
  delete(id: string): boolean;
  getById(id: string): CustomBlockType | undefined;
  getByTagName(tag: string): CustomBlockType | undefined;
  getTagName(id: string): string | undefined;
  /** The type a task's tags name, else the first type. */
  getFromTags(tags: readonly string[] | null | undefined): CustomBlockType;
  toSettingsFormat(): CustomBlockType[];
  /** Takes the settings' list; each entry is checked, as a copy from elsewhere may not be a block type. */
  applyFromSettings(list: readonly unknown[] | null | undefined): void;
  reset(): void;
}

function load(storage: KeyStorage | null): CustomBlockType[] {
  try {
    const raw = storage?.getItem(BLOCK_TYPES_KEY);
    if (raw === null || raw === undefined) return defaults();
    const parsed: unknown = JSON.parse(raw);
    const stored = (parsed as { types?: unknown } | null)?.types;
    if (!Array.isArray(stored)) throw new Error('no list of block types');
    return migrateStored(stored.map(readType).filter((type) => type !== null));
  } catch (e) {
    console.error('Failed to load block types:', e);
    return defaults();
  }
}

export function createBlockTypeStore(deps: BlockTypeStoreDeps = {}): BlockTypeStore {
  const storage = deps.storage === undefined ? defaultStorage() : deps.storage;
  const now = deps.now ?? Date.now;
  const rng = deps.rng ?? Math.random;
  const state = writable<BlockTypeState>({ types: load(storage) });

  function save({ types }: BlockTypeState): void {
    try {
      storage?.setItem(BLOCK_TYPES_KEY, JSON.stringify({ types }));
    } catch (e) {
      console.error('Failed to save block types:', e);
    }
  }
  // Every value, the loaded one included, goes back to storage.
  state.subscribe(save);

  const current = (): CustomBlockType[] => get(state).types;
  const setTypes = (types: CustomBlockType[]): void => state.set({ types });

  function newId(): string {
    let random = '';
    for (let i = 0; i < ID_CHARACTERS; i += 1) {
      random += Math.min(35, Math.floor(rng() * 36)).toString(36);
    }
    return `custom_${now().toString(36)}${random}`;
  }

  function add(name: string, color: string, multiplier = 1): CustomBlockType {
    const id = newId();
    const type: CustomBlockType = { id, name, color, tagName: tagNameOf(id), isDefault: false, multiplier };
    setTypes([...current(), type]);
    return type;
  }

  function updateType(id: string, changes: BlockTypeChanges): void {
    if (!current().some((type) => type.id === id)) return;
    const present = Object.fromEntries(
      (['name', 'color', 'multiplier'] as const)
        .filter((key) => changes[key] !== undefined)
        .map((key) => [key, changes[key]]),
    );
    setTypes(current().map((type) => (type.id === id ? { ...type, ...present } : type)));
  }

  function remove(id: string): boolean {
    const types = current();
    if (types.length <= 1 || !types.some((type) => type.id === id)) return false;
    setTypes(types.filter((type) => type.id !== id));
    return true;
  }

  const getById = (id: string) => current().find((type) => type.id === id);
  const getByTagName = (tag: string) => current().find((type) => type.tagName === tag);

  function getFromTags(tags: readonly string[] | null | undefined): CustomBlockType {
    const types = current();
    for (const tag of Array.isArray(tags) ? tags : []) {
      if (typeof tag !== 'string' || !tag.startsWith(BLOCK_TAG_PREFIX)) continue;
      const named =
        getByTagName(tag) ??
        (tag === DEEP_FOCUS_TAG && !getByTagName(DEEP_FOCUS_TAG) ? getByTagName(FOCUS_TAG) : undefined);
      if (named) return named;
    }
    return types[0];
  }

  // Only what the user sees and earns counts: a copy that differs in its tags or default
  // marks alone is the same list.
  const sameTypes = (a: CustomBlockType[], b: CustomBlockType[]): boolean =>
    a.length === b.length &&
    a.every(
      (type, i) =>
        type.id === b[i].id &&
        type.name === b[i].name &&
        type.color === b[i].color &&
        type.multiplier === b[i].multiplier,
    );

  function applyFromSettings(list: readonly unknown[] | null | undefined): void {
    if (!Array.isArray(list) || list.length === 0) return;
    const types = list.map(readType).filter((type) => type !== null);
    if (types.length === 0 || sameTypes(types, current())) return;
    setTypes(types);
  }

  return {
    subscribe: state.subscribe,
    types: derived(state, (s) => s.types),
    add,
    updateType,
    delete: remove,
    getById,
    getByTagName,
    getTagName: (id) => getById(id)?.tagName,
    getFromTags,
    toSettingsFormat: () => current().map((type) => ({ ...type })),
    applyFromSettings,
    reset: () => setTypes(defaults()),
  };
}

export const blockTypes = createBlockTypeStore();
