import { describe, expect, it } from 'vitest';
import { IpcError } from '$lib/ipc/invoke';
import { addressError, CLOUD_CONSOLE_TEXT, googleErrorText } from './section';

describe('addressError', () => {
  it.each([
    ['', 'https://x', 'Name and URL are required'],
    ['   ', 'https://x', 'Name and URL are required'],
    ['Work', '  ', 'Name and URL are required'],
    ['Work', 'ftp://x', 'URL must start with http://, https://, or webcal://'],
    ['Work', ' https://x', 'URL must start with http://, https://, or webcal://'],
    ['Work', 'HTTPS://x', 'URL must start with http://, https://, or webcal://'],
    ['Work', 'https://x', null],
    ['Work', 'http://x', null],
    ['Work', 'webcal://x/cal.ics', null],
    [' Work ', 'https://x  ', null],
  ])('%j with %j', (name, url, error) => expect(addressError(name, url)).toBe(error));
});

describe('googleErrorText', () => {
  it.each([
    [
      new IpcError('Google Calendar API returned HTTP 403 Forbidden: {"error":{}}', 'forbidden', 403),
      CLOUD_CONSOLE_TEXT,
    ],
    [
      new IpcError(
        'Google Calendar API returned HTTP 403 Forbidden: API has not been used in project 12',
        'forbidden',
        403,
      ),
      CLOUD_CONSOLE_TEXT,
    ],
    [
      new IpcError('Google Calendar API returned HTTP 404 Not Found: 403', 'not_found', 404),
      'Sync failed: Google Calendar API returned HTTP 404 Not Found: 403',
    ],
    // The text alone decides nothing.
    ['API is disabled (403)', 'Sync failed: API is disabled (403)'],
    ['boom', 'Sync failed: boom'],
  ])('%s', (error, text) => expect(googleErrorText(error)).toBe(text));
});
