// Local dates and times of day as the interface shows and reads them.

const pad2 = (n: number): string => String(n).padStart(2, '0');

/** The local calendar date of the instant, "YYYY-MM-DD". */
export function todayLocalDate(at: Date = new Date()): string {
  return `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
}

function formatHourMinute(hour: number, minute: number, use24Hour: boolean): string {
  if (use24Hour) return `${pad2(hour)}:${pad2(minute)}`;
  const shown = hour === 0 ? 12 : hour > 12 ? hour - 12 : hour;
  return `${shown}:${pad2(minute)} ${hour < 12 ? 'AM' : 'PM'}`;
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
