import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';
import { icons } from './scripts/icons-plugin';

// The product web site and the support address, settings of the build (CMake passes them in).
const buildSetting = (name: string): string | undefined =>
  process.env[name] ? JSON.stringify(process.env[name]) : undefined;

export default defineConfig({
  define: Object.fromEntries(
    [
      ['__LUMENWICK_SITE_HOST__', buildSetting('LUMENWICK_SITE_HOST')],
      ['__LUMENWICK_SUPPORT_ADDRESS__', buildSetting('LUMENWICK_SUPPORT_ADDRESS')],
    ].filter(([, value]) => value !== undefined),
  ),
  plugins: [tailwindcss(), sveltekit(), icons(), svelteTesting()],
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
    // Local-time rules are tested in a zone with daylight saving and a non-zero offset; the
    // day rules run again in a zone east of it without daylight saving (LUMENWICK_TEST_TZ).
    env: { TZ: process.env.LUMENWICK_TEST_TZ || 'Europe/Berlin' },
  },
});
