import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';
import { icons } from './scripts/icons-plugin';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit(), icons(), svelteTesting()],
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
    // Local-time rules are tested in a zone with daylight saving and a non-zero offset.
    env: { TZ: 'Europe/Berlin' },
  },
});
