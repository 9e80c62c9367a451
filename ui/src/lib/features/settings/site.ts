// The product web site and the support address, settings of the build. The build passes them
// in through Vite's `define`; a build without them (tests, the page harness) uses the defaults.
declare const __LUMENWICK_SITE_HOST__: string | undefined;
declare const __LUMENWICK_SUPPORT_ADDRESS__: string | undefined;

export const SITE_HOST: string =
  typeof __LUMENWICK_SITE_HOST__ === 'string' ? __LUMENWICK_SITE_HOST__ : 'lumenwick.io';

export const SUPPORT_ADDRESS: string =
  typeof __LUMENWICK_SUPPORT_ADDRESS__ === 'string'
    ? __LUMENWICK_SUPPORT_ADDRESS__
    : 'support@lumenwick.io';

export const DOCS_URL = `https://${SITE_HOST}/docs`;
export const SUPPORT_MAILTO = `mailto:${SUPPORT_ADDRESS}`;

/** Where the desktop keeps the user's local data. */
export const DATA_DIRECTORY = '~/.local/share/io.lumenwick.desktop';
