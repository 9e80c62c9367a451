/** An update the updater plugin found; `rid` names it for the download. */
export interface UpdateRecord {
  version: string;
  body?: string | null;
  currentVersion?: string;
  date?: string | null;
  rid: number;
}

/** The messages of a download, in order: one start, progress per chunk, one finish. */
export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };
