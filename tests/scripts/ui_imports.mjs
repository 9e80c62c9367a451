// The interface's import rules: the frame and the shared pieces (context, components, ipc, util)
// import no feature, and no two feature folders import each other. Usage: node ui_imports.mjs <ui/src/lib>. It first checks itself on a small tree of its
// own, then the interface's. Exits 1 on a broken rule, naming the importing and imported files.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// Imports still to be untangled. Each entry must still occur: one that no longer does is an error,
// so the list only shrinks.
const kKnown = new Set([]);

const kSpecifier =
  /(?:\bfrom\s*|\bimport\s*\(?\s*|vi\.(?:mock|doMock|importActual)\(\s*)['"]((?:\$lib|\.{1,2})\/[^'"]+)['"]/g;
const kSources = /\.(ts|js|svelte)$/;
const kExtensions = ['', '.ts', '.js', '.svelte', '/index.ts'];

function walk(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full, out);
    else if (kSources.test(entry.name)) out.push(full);
  }
  return out;
}

// The folders whose files may import no feature.
const kFeatureFree = ['frame', 'context', 'components', 'ipc', 'util'];

// The folder a file belongs to for these rules: a feature, a feature-free folder, or null for the
// rest.
function area(lib, file) {
  const parts = path.relative(lib, file).split(path.sep);
  if (parts[0] === 'features' && parts.length > 2) return `features/${parts[1]}`;
  if (parts.length > 1 && kFeatureFree.includes(parts[0])) return parts[0];
  return null;
}

function resolve(lib, from, specifier) {
  const base = specifier.startsWith('$lib/')
    ? path.join(lib, specifier.slice(5))
    : path.resolve(path.dirname(from), specifier);
  for (const ext of kExtensions) {
    const candidate = base + ext;
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
  }
  return null;
}

/** Every rule broken under `lib`, as `a -> b` / `a <-> b` keys, each with one example import. */
export function violations(lib) {
  const edges = new Map();
  for (const file of walk(lib)) {
    const from = area(lib, file);
    if (from === null) continue;
    for (const match of fs.readFileSync(file, 'utf8').matchAll(kSpecifier)) {
      const target = resolve(lib, file, match[1]);
      const to = target && area(lib, target);
      if (!to || to === from) continue;
      const key = `${from} -> ${to}`;
      if (!edges.has(key)) edges.set(key, `${path.relative(lib, file)} imports ${match[1]}`);
    }
  }
  const found = new Map();
  for (const [key, example] of edges) {
    const [from, to] = key.split(' -> ');
    if (kFeatureFree.includes(from) && to.startsWith('features/')) found.set(key, example);
    if (from.startsWith('features/') && to.startsWith('features/') && from < to) {
      const back = edges.get(`${to} -> ${from}`);
      if (back) found.set(`${from} <-> ${to}`, `${example}; ${back}`);
    }
  }
  return found;
}

function check(lib, known) {
  const found = violations(lib);
  const errors = [];
  for (const [key, example] of found) {
    if (!known.has(key)) errors.push(`${key}: ${example}`);
  }
  for (const key of known) {
    if (!found.has(key)) errors.push(`${key}: no longer imported; drop it from the known list`);
  }
  return errors;
}

function write(root, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
}

// The rules on a tree small enough to say what each must find.
function self_test() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ui-imports-'));
  try {
    write(root, {
      'frame/Main.svelte': "<script>import { a } from '$lib/features/alpha/store';</script>",
      'frame/ok.ts': "import { ui } from '../components/ui';",
      'components/ui.ts': "import { a } from '$lib/features/alpha/store';",
      'context/app.ts': "import type { c } from '../features/alpha/types';\nimport { ui } from '$lib/components/ui';",
      'ipc/records.ts': "export type r = number;",
      'util/time.test.ts': "vi.mock('$lib/features/beta/commands', () => ({}));",
      'actions/drag.ts': "import { b } from '$lib/features/beta/commands';",
      'features/alpha/store.ts': "import { b } from '../beta/commands';\nexport const a = 1;",
      'features/beta/commands.ts': "export const b = 2;\nimport type { c } from '$lib/features/alpha/types';",
      'features/alpha/types.ts': 'export type c = number;',
      'features/gamma/port.ts': "import { a } from '$lib/features/alpha/store';",
      'features/gamma/inner.ts': "import { p } from './port';",
    });
    const found = [...violations(root).keys()].sort();
    const want = [
      'components -> features/alpha',
      'context -> features/alpha',
      'features/alpha <-> features/beta',
      'frame -> features/alpha',
      'util -> features/beta',
    ];
    if (JSON.stringify(found) !== JSON.stringify(want)) {
      throw new Error(`self-test found ${JSON.stringify(found)}, wanted ${JSON.stringify(want)}`);
    }
    const stale = check(root, new Set([...want, 'frame -> features/gamma']));
    if (stale.length !== 1 || !stale[0].startsWith('frame -> features/gamma: no longer')) {
      throw new Error(`self-test missed a stale known entry: ${JSON.stringify(stale)}`);
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

self_test();
const lib = process.argv[2];
if (!lib || !fs.existsSync(lib)) {
  console.error('usage: node ui_imports.mjs <ui/src/lib>');
  process.exit(2);
}
const errors = check(path.resolve(lib), kKnown);
for (const error of errors) console.error(error);
process.exit(errors.length > 0 ? 1 : 0);
