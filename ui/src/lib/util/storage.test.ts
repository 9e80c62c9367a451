import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultStorage } from './storage';

describe('defaultStorage', () => {
  afterEach(() => vi.restoreAllMocks());

  it('is the window local storage where the page may reach it', () => {
    expect(defaultStorage()).toBe(window.localStorage);
  });

  it('is none where reaching local storage throws, so a store keeps its value in memory', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(defaultStorage()).toBeNull();
  });
});
