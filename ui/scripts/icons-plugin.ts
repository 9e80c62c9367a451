// Renders the icon set from icons-src/ into the bundle (and serves it in development), so that
// only the vector sources live in the repository.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, readFile, rename } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import type { Plugin } from 'vite';
import { iconManifest, iconTable } from '../src/lib/icons/table';

const run = promisify(execFile);
const MANIFEST = 'icon-manifest.json';

interface IconImage {
  /** Path below "icons/". */
  file: string;
  svg: string;
  size: number;
}

function iconImages(root: string): IconImage[] {
  const images: IconImage[] = [];
  for (const [name, entry] of Object.entries(iconTable)) {
    const svg = path.join(root, 'icons-src', entry.category, `${name}.svg`);
    for (const size of entry.sizes) {
      const file = size === 256 ? entry.file : entry.file.replace(/\.png$/, `@${size}.png`);
      images.push({ file, svg, size });
    }
  }
  return images;
}

async function render(image: IconImage, cacheDir: string): Promise<Buffer> {
  const svg = await readFile(image.svg);
  const key = createHash('sha256').update(svg).update(`@${image.size}`).digest('hex');
  const cached = path.join(cacheDir, `${key}.png`);
  try {
    return await readFile(cached);
  } catch {
    // Not rendered yet.
  }
  await mkdir(cacheDir, { recursive: true });
  const partial = `${cached}.${process.pid}.tmp`;
  const size = String(image.size);
  try {
    await run('rsvg-convert', ['-w', size, '-h', size, '-f', 'png', '-o', partial, image.svg]);
  } catch (e) {
    const reason = e instanceof Error ? e.message : String(e);
    throw new Error(`rendering ${image.svg} failed (rsvg-convert from librsvg2-bin): ${reason}`);
  }
  await rename(partial, cached);
  return readFile(cached);
}

async function renderAll(images: IconImage[], cacheDir: string): Promise<Buffer[]> {
  const results: Buffer[] = new Array(images.length);
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < images.length) {
      const at = next++;
      results[at] = await render(images[at], cacheDir);
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  return results;
}

function manifestText(): string {
  return `${JSON.stringify(iconManifest(), null, 2)}\n`;
}

export function icons(): Plugin {
  let root = process.cwd();
  let cacheDir = path.join(root, 'node_modules', '.vite', 'icons');
  let serverBuild = false;

  return {
    name: 'lumenwick-icons',
    configResolved(config) {
      root = config.root;
      cacheDir = path.join(config.cacheDir, 'icons');
      serverBuild = Boolean(config.build.ssr);
    },
    async generateBundle() {
      if (serverBuild) return;
      const images = iconImages(root);
      const pngs = await renderAll(images, cacheDir);
      images.forEach((image, i) =>
        this.emitFile({ type: 'asset', fileName: `icons/${image.file}`, source: pngs[i] }),
      );
      this.emitFile({ type: 'asset', fileName: `icons/${MANIFEST}`, source: manifestText() });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = (req.url ?? '').split('?')[0];
        if (!url.startsWith('/icons/')) return next();
        const file = url.slice('/icons/'.length);
        if (file === MANIFEST) {
          res.setHeader('Content-Type', 'application/json');
          res.end(manifestText());
          return;
        }
        const image = iconImages(root).find((candidate) => candidate.file === file);
        if (!image) return next();
        render(image, cacheDir).then(
          (png) => {
            res.setHeader('Content-Type', 'image/png');
            res.end(png);
          },
          (e: unknown) => next(e),
        );
      });
    },
  };
}
