// Old paths and the "/?tab=" links keep working by sending the router on to the current page.

const TAB_TARGETS = new Map<string, string>([
  ['today', '/today'],
  ['upcoming', '/this-week'],
  ['this-week', '/this-week'],
  ['focus', '/today'],
  ['review', '/today'],
  ['all-tasks', '/all-tasks'],
  ['history', '/trophies?tab=history'],
  ['wins', '/trophies'],
  ['trophies', '/trophies'],
  ['thoughts', '/thoughts'],
  ['settings', '/settings'],
]);

/** Where "/" sends a `tab` query value; anything unknown, or none, opens today. */
export function tabTarget(query: URLSearchParams): string {
  return TAB_TARGETS.get(query.get('tab') ?? '') ?? '/today';
}

/** "/history" opens the history tab of the trophies page, on the requested day if any. */
export function historyTarget(query: URLSearchParams): string {
  const target = new URLSearchParams({ tab: 'history' });
  const date = query.get('date');
  if (date) target.set('date', date);
  return `/trophies?${target}`;
}
