import { render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import SessionTransferredBanner from './SessionTransferredBanner.svelte';

describe('SessionTransferredBanner', () => {
  it('names the device the session moved to, as a polite status', () => {
    render(SessionTransferredBanner, { visible: true, deviceName: 'Laptop' });
    const banner = screen.getByRole('status');
    expect(banner.textContent).toContain('Session transferred');
    expect(banner.textContent).toContain('Your focus session was moved to Laptop');
    expect(banner.getAttribute('aria-live')).toBe('polite');
  });

  it('renders nothing while hidden', () => {
    render(SessionTransferredBanner, { visible: false, deviceName: 'Laptop' });
    expect(screen.queryByTestId('session-transferred-banner')).toBeNull();
  });
});
