// A static file server for the page: node serve.js FOLDER PORT. Serves FOLDER on
// http://127.0.0.1:PORT/ (GET and HEAD, nothing outside the folder) and prints the address.
//
// Every answer carries validators (ETag, Last-Modified): a reload asks again and gets 304 Not
// Modified for what it has. Where the build left FILE.br or FILE.gz beside FILE, a browser that
// takes that encoding gets it. No request can end the server: a name it cannot use is refused,
// a file it cannot open (out of descriptors, say) is a 503 and the server goes on, and a
// download the browser drops closes its file.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const {pipeline} = require('stream');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.json': 'application/json', '.opus': 'audio/ogg',
  '.marks': 'text/plain; charset=utf-8', '.png': 'image/png', '.ico': 'image/x-icon',
};

// The encodings the build may have made beside a file, the better first.
const ENCODINGS = [{name: 'br', suffix: '.br'}, {name: 'gzip', suffix: '.gz'}];

function accepts(req, encoding) {
  const header = String(req.headers['accept-encoding'] || '');
  for (const part of header.split(',')) {
    const [token, ...params] = part.trim().toLowerCase().split(';');
    if (token.trim() !== encoding)
      continue;
    const q = params.map((p) => /^\s*q=([0-9.]+)\s*$/.exec(p)).find(Boolean);
    return !q || Number(q[1]) > 0;
  }
  return false;
}

// The file's real place when it lies inside the folder (symbolic links followed), else null.
function inside(realRoot, file, callback) {
  fs.realpath(file, (err, real) => {
    if (err)
      return callback(err, null);
    callback(null, real === realRoot || real.startsWith(realRoot + path.sep) ? real : null);
  });
}

// Opens the file and reads its facts; the callback gets the descriptor (to be closed by the
// caller) or the error.
function openFile(real, callback) {
  fs.open(real, 'r', (err, fd) => {
    if (err)
      return callback(err);
    fs.fstat(fd, (err2, st) => {
      if (err2 || !st.isFile()) {
        fs.close(fd, () => {});
        return callback(err2 || Object.assign(new Error('not a file'), {code: 'ENOENT'}));
      }
      callback(null, fd, st);
    });
  });
}

function plain(res, status, text, headers) {
  res.writeHead(status, Object.assign({'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': Buffer.byteLength(text)}, headers || {}));
  res.end(text);
}

// An error in opening a file: missing ones are 404, the rest (no descriptors left, no
// permission) a refusal for now that the server survives.
function openFailed(res, err) {
  if (err.code === 'ENOENT' || err.code === 'ENOTDIR' || err.code === 'EISDIR')
    return plain(res, 404, 'not found\n');
  if (err.code === 'EACCES' || err.code === 'EPERM')
    return plain(res, 403, 'forbidden\n');
  return plain(res, 503, 'busy, try again\n', {'Retry-After': '1'});
}

function fresh(req, etag, mtime) {
  const match = req.headers['if-none-match'];
  if (match !== undefined)
    return match.split(',').some((t) => t.trim() === etag || t.trim() === '*');
  const since = Date.parse(req.headers['if-modified-since'] || '');
  return !Number.isNaN(since) && Math.floor(mtime / 1000) * 1000 <= since;
}

function serve(root, port, onListening) {
  root = path.resolve(root);
  const realRoot = fs.realpathSync(root);

  function answer(req, res) {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, {'Allow': 'GET, HEAD', 'Content-Length': 0});
      return res.end();
    }
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch (e) {
      return plain(res, 400, 'bad request\n');
    }
    // A NUL is no part of any file's name (and the system calls refuse it).
    if (name.includes('\0') || name.includes('\\'))
      return plain(res, 400, 'bad request\n');
    if (name.endsWith('/'))
      name += 'index.html';
    const file = path.join(root, path.normalize(name));
    if (file !== root && !file.startsWith(root + path.sep))
      return plain(res, 403, 'forbidden\n');

    inside(realRoot, file, (err, real) => {
      if (err)
        return openFailed(res, err);
      if (!real)
        return plain(res, 403, 'forbidden\n');
      const type = TYPES[path.extname(real)] || 'application/octet-stream';
      const wanted = ENCODINGS.filter((e) => accepts(req, e.name));
      // The first encoded file that exists inside the folder, else the file itself.
      const tryEncoding = (i) => {
        if (i >= wanted.length)
          return openFile(real, (err2, fd, st) => err2 ? openFailed(res, err2) : send(fd, st, null));
        inside(realRoot, real + wanted[i].suffix, (err2, encoded) => {
          if (err2 || !encoded)
            return tryEncoding(i + 1);
          openFile(encoded, (err3, fd, st) => {
            if (err3)
              return err3.code === 'ENOENT' ? tryEncoding(i + 1) : openFailed(res, err3);
            send(fd, st, wanted[i].name);
          });
        });
      };
      const send = (fd, st, encoding) => {
        const etag = '"' + st.size.toString(16) + '-' + Math.floor(st.mtimeMs).toString(16) +
          (encoding ? '-' + encoding : '') + '"';
        const headers = {
          'Content-Type': type,
          'Cache-Control': 'no-cache',
          'ETag': etag,
          'Last-Modified': new Date(st.mtimeMs).toUTCString(),
          'Vary': 'Accept-Encoding',
        };
        if (encoding)
          headers['Content-Encoding'] = encoding;
        if (fresh(req, etag, st.mtimeMs)) {
          fs.close(fd, () => {});
          res.writeHead(304, headers);
          return res.end();
        }
        headers['Content-Length'] = st.size;
        res.writeHead(200, headers);
        if (req.method === 'HEAD') {
          fs.close(fd, () => {});
          return res.end();
        }
        // pipeline ends the file's stream (and closes its descriptor) however the response
        // ends, a dropped connection included.
        pipeline(fs.createReadStream(null, {fd, autoClose: true}), res, () => {});
      };
      tryEncoding(0);
    });
  }

  const server = http.createServer((req, res) => {
    try {
      answer(req, res);
    } catch (e) {
      if (!res.headersSent)
        plain(res, 500, 'internal error\n');
      else
        res.destroy();
    }
  });
  // A connection that cannot be accepted (no descriptors left) or speaks no HTTP is dropped;
  // the server goes on.
  server.on('clientError', (err, socket) => socket.destroy());
  server.on('error', (err) => {
    if (server.listening)
      return;  // accept failed for one connection
    if (server.listenerCount('error') === 1)
      throw err;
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
    if (server.listening)
      return;
    console.error('retrace: cannot serve on port ' + port + ': ' + e.message);
    process.exit(1);
  });
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
