// What medication tracking plugs into the frame: the settings card's medication manager.
import type { FeaturePort } from '$lib/frame/ports';
import MedicationManager from './MedicationManager.svelte';

export const medicationPort: FeaturePort = {
  settingsBlocks: [{ place: 'medication', component: MedicationManager }],
};
