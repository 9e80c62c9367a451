// The window's theme, following the user's settings.
import { derived } from 'svelte/store';
import { settingsStore } from '$lib/features/settings/store';
import { createThemeStore } from '$lib/frame/theme/store';

export const theme = createThemeStore({ settings: settingsStore });
export const isDark = derived(theme, (t) => t === 'dark');
