// A static file server for the page: node serve.js FOLDER PORT. Serves FOLDER on
// http://127.0.0.1:PORT/ (GET and HEAD, nothing outside the folder) and prints the address.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.json': 'application/json', '.opus': 'audio/ogg',
  '.marks': 'text/plain; charset=utf-8', '.png': 'image/png',
};

function serve(root, port, onListening) {
  root = path.resolve(root);
  const server = http.createServer((req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, {'Allow': 'GET, HEAD'});
      return res.end();
    }
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch (e) {
      res.writeHead(400);
      return res.end();
    }
    if (name.endsWith('/'))
      name += 'index.html';
    const file = path.join(root, path.normalize(name));
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403);
      return res.end();
    }
    fs.stat(file, (err, st) => {
      if (err || !st.isFile()) {
        res.writeHead(404, {'Content-Type': 'text/plain'});
        return res.end('not found\n');
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Length': st.size,
        'Cache-Control': 'no-cache',
      });
      if (req.method === 'HEAD')
        return res.end();
      fs.createReadStream(file).pipe(res);
    });
  });
  server.listen(port, '127.0.0.1', () => onListening(server));
  return server;
}

module.exports = {serve};

if (require.main === module) {
  const root = process.argv[2];
  const port = Number(process.argv[3] || 8080);
  if (!root || !fs.existsSync(path.join(root, 'index.html')) || !Number.isInteger(port) ||
      port < 0 || port > 65535) {
    console.error('usage: node serve.js FOLDER [PORT]  (FOLDER holds index.html)');
    process.exit(2);
  }
  const server = serve(root, port, (s) => {
    console.log('retrace: the show is on http://127.0.0.1:' + s.address().port + '/ (Ctrl+C ends)');
  });
  server.on('error', (e) => {
    console.error('retrace: cannot serve on port ' + port + ': ' + e.message);
    process.exit(1);
  });
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
