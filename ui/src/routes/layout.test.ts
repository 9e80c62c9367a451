import { describe, expect, it } from 'vitest';
import * as layout from './+layout';

describe('root layout options', () => {
  it('renders only in the client', () => {
    expect(layout.ssr).toBe(false);
    expect(layout.prerender).toBe(false);
  });
});
