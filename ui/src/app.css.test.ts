// @vitest-environment node
import { compile } from '@tailwindcss/node';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';

const sourceDir = fileURLToPath(new URL('.', import.meta.url));

/** The declarations of one rule in the compiled sheet, whitespace collapsed. */
function rule(css: string, selector: string): string | undefined {
  const at = css.indexOf(`${selector} {`);
  if (at < 0) return undefined;
  const end = css.indexOf('}', at);
  return css
    .slice(at + selector.length + 2, end)
    .replace(/\s+/g, ' ')
    .trim();
}

describe('app.css', () => {
  let css = '';

  beforeAll(async () => {
    const compiler = await compile(readFileSync(`${sourceDir}app.css`, 'utf8'), {
      base: sourceDir,
      onDependency: () => {},
    });
    css = compiler.build([
      'rounded',
      'rounded-md',
      'rounded-lg',
      'rounded-xl',
      '!rounded-full',
      'bg-sky-500',
      'text-primary-600',
      'bg-theme-surface',
      'text-theme-primary',
      'border-theme-subtle',
      'dark:bg-mint',
      'bg-mint/20',
      'text-xs',
      'type-mono',
    ]);
  });

  it.each([
    ['.rounded', 'border-radius: 0.25rem;'],
    ['.rounded-md', 'border-radius: 0.375rem;'],
    ['.rounded-lg', 'border-radius: 0.5rem;'],
    ['.rounded-xl', 'border-radius: 0.75rem;'],
    ['.\\!rounded-full', 'border-radius: calc(infinity * 1px) !important;'],
    ['.text-primary-600', 'color: var(--color-primary-600);'],
    ['.bg-theme-surface', 'background-color: var(--bg-surface);'],
    ['.text-theme-primary', 'color: var(--text-primary);'],
    ['.border-theme-subtle', 'border-color: var(--border-subtle);'],
    ['.type-mono', 'font-family: var(--font-mono); font-variant-numeric: tabular-nums;'],
    // Composed at run time by Chip and the toasts, so they must exist without a literal use.
    ['.bg-butter', 'background-color: var(--color-butter);'],
    ['.text-lilac-ink', 'color: var(--color-lilac-ink);'],
  ])('%s compiles to %s', (selector, declarations) => {
    expect(rule(css, selector)).toBe(declarations);
  });

  it('keeps the design radii apart from the utility scale', () => {
    const base = css.slice(css.indexOf('@layer base'));
    expect(base).toMatch(/--radius-sm: 4px;/);
    expect(base).toMatch(/--radius-md: 8px;/);
  });

  it('drops the default palette and leaves the text tokens out of the size scale', () => {
    expect(css).not.toContain('.bg-sky-500');
    expect(css).not.toMatch(/--text-primary:[^;]*rem/);
    expect(rule(css, '.text-xs')).toContain('font-size: var(--text-xs);');
  });

  it('switches colours under the dark root class', () => {
    expect(css).toContain('&:where(.dark, .dark *)');
    expect(rule(css, '.dark')).toContain('--color-mint: #86d0bf;');
    expect(rule(css, '.dark')).toContain('--bg-base: #17130d;');
  });
});
