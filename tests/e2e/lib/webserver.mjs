// A small HTTP server on 127.0.0.1 port 0 that serves pages given by a test
// and remembers every request, so a test can tell what a page did.
import { createServer } from 'node:http';

export async function startWebServer(routes) {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers });
    const page = routes[url.pathname];
    if (page === undefined) {
      res.writeHead(204, { 'access-control-allow-origin': '*' });
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    /** The `query` of every request to this path. */
    reports(path = '/report') {
      return requests.filter((r) => r.path === path).map((r) => r.query);
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}
