// Local dates and times of day as the interface shows and reads them.

const pad2 = (n: number): string => String(n).padStart(2, '0');

/** The local calendar date of the instant, "YYYY-MM-DD". */
export function todayLocalDate(at: Date = new Date()): string {
  return `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
}

const DAY_START_HOUR = 4;

/**
 * The midnight that starts the calendar day an instant counts to when days start at 04:00:
 * the wall clock moved back 4 hours, then to 00:00.
 */
function logicalMidnight(at: Date): Date {
  const midnight = new Date(at.getFullYear(), at.getMonth(), at.getDate());
  if (at.getHours() < DAY_START_HOUR) midnight.setDate(midnight.getDate() - 1);
  return midnight;
}

/** The date key, "YYYY-MM-DD", of the day an instant belongs to when days start at 04:00. */
export function logicalDate(at: Date): string {
  return todayLocalDate(logicalMidnight(at));
}

/** The instant, in ms, at which the 04:00-to-04:00 day that holds `ms` starts. */
export function logicalDayStart(ms: number): number {
  const start = logicalMidnight(new Date(ms));
  start.setHours(DAY_START_HOUR, 0, 0, 0);
  return start.getTime();
}

/** Whether `start` lies on a day (starting at 04:00) before the one `now` lies on. */
export function isBeforeLogicalToday(start: Date, now: Date): boolean {
  return logicalMidnight(start).getTime() < logicalMidnight(now).getTime();
}

/**
 * Whether `start` lies on one of the `n` days (starting at 04:00) after the one `now` lies on.
 * Days are counted on the calendar, so a day with a daylight-saving change counts as one.
 */
export function isInNextLogicalDays(start: Date, now: Date, n: number): boolean {
  const from = logicalMidnight(now);
  from.setDate(from.getDate() + 1);
  const to = logicalMidnight(now);
  to.setDate(to.getDate() + n + 1);
  const at = logicalMidnight(start).getTime();
  return at >= from.getTime() && at < to.getTime();
}

/** The local date key of the Monday that starts the week of `now` (weeks start Monday 00:00). */
export function mondayKey(now: Date): string {
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  return todayLocalDate(monday);
}

function formatHourMinute(hour: number, minute: number, use24Hour: boolean): string {
  if (use24Hour) return `${pad2(hour)}:${pad2(minute)}`;
  const shown = hour === 0 ? 12 : hour > 12 ? hour - 12 : hour;
  return `${shown}:${pad2(minute)} ${hour < 12 ? 'AM' : 'PM'}`;
}

/**
 * An hour of the day on its own: "07:00", or "7 AM"; `axis` for a chart's tight labels:
 * "7:00", or "7a". Every time the interface shows goes through this file, so that each follows
 * the 24-hour setting.
 */
export function formatHour(hour: number, use24Hour: boolean, style: 'label' | 'axis' = 'label'): string {
  const h = ((Math.trunc(hour) % 24) + 24) % 24;
  if (style === 'axis') {
    if (use24Hour) return `${h}:00`;
    return `${h % 12 === 0 ? 12 : h % 12}${h < 12 ? 'a' : 'p'}`;
  }
  if (use24Hour) return `${pad2(h)}:00`;
  return `${h % 12 === 0 ? 12 : h % 12} ${h < 12 ? 'AM' : 'PM'}`;
}

/** A time of day with its minutes only when they are not 0 in the 12-hour form: "9 AM", "9:30 PM". */
export function formatTimeShort(at: Date | string | number, use24Hour: boolean): string {
  const date = at instanceof Date ? at : new Date(at);
  if (use24Hour || date.getMinutes() !== 0) return formatTime(date, use24Hour);
  return formatHour(date.getHours(), false);
}

/** The local time of day of an instant: "HH:MM", or "h:mm AM/PM". */
export function formatTime(at: Date | string | number, use24Hour: boolean): string {
  const date = at instanceof Date ? at : new Date(at);
  return formatHourMinute(date.getHours(), date.getMinutes(), use24Hour);
}

/** The same for a stored "HH:MM"; "" stays "", text that is not a time comes back unchanged. */
export function formatTimeString(text: string, use24Hour: boolean): string {
  if (!text) return '';
  const [hourText, minuteText = ''] = text.split(':');
  const hour = parseInt(hourText, 10);
  const minute = parseInt(minuteText, 10);
  if (Number.isNaN(hour) || Number.isNaN(minute)) return text;
  return formatHourMinute(hour, minute, use24Hour);
}

const PM_SUFFIX = /\s*(?:p\.m\.|pm)$/;
const AM_SUFFIX = /\s*(?:a\.m\.|am)$/;

/** Reads a typed time of day ("3pm", "930", "12 a.m.", "7:5") as "HH:MM", or null. */
export function parseTimeInput(typed: string): string | null {
  let text = typed.trim().toLowerCase();
  if (!text) return null;

  let half: 'am' | 'pm' | null = null;
  if (PM_SUFFIX.test(text)) {
    half = 'pm';
    text = text.replace(PM_SUFFIX, '');
  } else if (AM_SUFFIX.test(text)) {
    half = 'am';
    text = text.replace(AM_SUFFIX, '');
  } else if (text.endsWith('p') || text.endsWith('a')) {
    half = text.endsWith('p') ? 'pm' : 'am';
    text = text.slice(0, -1);
  }
  text = text.trim();

  let hour: number;
  let minute: number;
  const colon = text.indexOf(':');
  if (colon >= 0) {
    hour = parseInt(text.slice(0, colon), 10);
    minute = parseInt(text.slice(colon + 1), 10);
  } else if (text.length === 1 || text.length === 2) {
    hour = parseInt(text, 10);
    minute = 0;
  } else if (text.length === 3) {
    hour = parseInt(text.slice(0, 1), 10);
    minute = parseInt(text.slice(1), 10);
  } else if (text.length === 4) {
    hour = parseInt(text.slice(0, 2), 10);
    minute = parseInt(text.slice(2), 10);
  } else {
    return null;
  }
  if (Number.isNaN(hour) || Number.isNaN(minute) || minute < 0 || minute > 59) return null;

  if (half === 'pm' && hour < 12) hour += 12;
  if (half === 'am' && hour === 12) hour = 0;
  if (hour < 0 || hour > 23) return null;
  return `${pad2(hour)}:${pad2(minute)}`;
}

/** Now raised to the next quarter hour (a quarter stays), formatted like formatTime. */
export function nextQuarterHour(use24Hour: boolean): string {
  const at = new Date();
  at.setMinutes(Math.ceil(at.getMinutes() / 15) * 15, 0, 0);
  return formatTime(at, use24Hour);
}

export function timeFormatHint(use24Hour: boolean): string {
  return use24Hour ? 'HH:MM' : 'h:mm AM/PM';
}

const WEEKDAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** The local date as "Mon 14 Dec", in English whatever the webview's locale. */
export function shortDateLabel(at: Date): string {
  return `${WEEKDAY_NAMES[at.getDay()]} ${at.getDate()} ${MONTH_NAMES[at.getMonth()]}`;
}
