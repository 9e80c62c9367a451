import { describe, expect, it } from 'vitest';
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
    ['Google Calendar API returned HTTP 403 Forbidden: {"error":{}}', CLOUD_CONSOLE_TEXT],
    ['Calendar API has not been used in project 12 before', CLOUD_CONSOLE_TEXT],
    ['API is disabled', CLOUD_CONSOLE_TEXT],
    ['boom', 'Sync failed: boom'],
  ])('%s', (error, text) => expect(googleErrorText(error)).toBe(text));
});
