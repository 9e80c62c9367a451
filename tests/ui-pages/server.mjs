// Serves the built interface the way the executable does (every unknown path falls back to
// index.html), with the harness bridge injected as the first script of the page.
// usage: node server.mjs ROOT BRIDGE_JS PORT_FILE
import { createServer } from 'node:http';
import { readFile, writeFile, rename } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const [root, bridgeFile, portFile] = process.argv.slice(2);
if (!root || !bridgeFile || !portFile) {
  console.error('usage: node server.mjs ROOT BRIDGE_JS PORT_FILE');
  process.exit(2);
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.ico': 'image/x-icon',
};
const bridge = await readFile(bridgeFile);
const index = (await readFile(join(root, 'index.html'), 'utf8')).replace(
  '<head>',
  '<head><script src="/__harness/bridge.js"></script>',
);

const server = createServer(async (request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  if (path === '/__harness/bridge.js') {
    response.writeHead(200, { 'content-type': 'text/javascript' });
    return response.end(bridge);
  }
  const file = normalize(join(root, path));
  if (file.startsWith(normalize(root) + sep) && extname(file) && extname(file) !== '.html') {
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      return response.end(body);
    } catch {
      // falls back to the page, as the executable does
    }
  }
  response.writeHead(200, { 'content-type': types['.html'] });
  response.end(index);
});

server.listen(0, '127.0.0.1', async () => {
  // Written whole, then renamed, so the reader never sees a partial number.
  await writeFile(portFile + '.tmp', String(server.address().port));
  await rename(portFile + '.tmp', portFile);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => server.close(() => process.exit(0)));
