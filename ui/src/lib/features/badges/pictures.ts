// The badge pictures, by the name the catalogue gives (vector sources, bundled as files).
const files = import.meta.glob<string>('./images/*.svg', { eager: true, query: '?url', import: 'default' });

const byName = new Map(
  Object.entries(files).map(([path, url]) => [path.replace(/^\.\/images\/|\.svg$/g, ''), url]),
);

/** The picture's address; "" for a name without one. */
export function badgePicture(name: string): string {
  return byName.get(name) ?? '';
}
