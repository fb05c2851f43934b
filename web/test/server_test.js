// The page's server (web/serve.js) against requests that used to end it or reach past its
// folder, and its caching and compression. No browser: node server_test.js.
'use strict';
const {spawn} = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const {serve} = require('../serve.js');

let failed = 0;
function check(ok, what) {
  console.log((ok ? 'ok: ' : 'FAILED: ') + what);
  if (!ok)
    ++failed;
}

// A small folder: a page, a data file with its encoded copies, a link inside and links out.
function fixture() {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-serve-'));
  const root = path.join(top, 'page');
  fs.mkdirSync(path.join(root, 'data'), {recursive: true});
  fs.writeFileSync(path.join(top, 'secret.txt'), 'outside\n');
  fs.mkdirSync(path.join(top, 'other'));
  fs.writeFileSync(path.join(top, 'other', 'file.txt'), 'outside too\n');
  fs.writeFileSync(path.join(root, 'index.html'), '<!doctype html><p>page</p>\n');
  // Large enough that a download is still reading when the browser drops it.
  const data = Buffer.alloc(8 << 20, 'retrace ');
  fs.writeFileSync(path.join(root, 'data', 'big.dat'), data);
  fs.writeFileSync(path.join(root, 'data', 'big.dat.gz'), zlib.gzipSync(data));
  fs.writeFileSync(path.join(root, 'data', 'big.dat.br'), zlib.brotliCompressSync(data));
  fs.writeFileSync(path.join(root, 'plain.json'), '{}\n');
  fs.symlinkSync('index.html', path.join(root, 'alias.html'));
  fs.symlinkSync(path.join(top, 'secret.txt'), path.join(root, 'out.txt'));
  fs.symlinkSync(path.join(top, 'other'), path.join(root, 'outdir'));
  // An encoded copy that is a link out of the folder is not served in the file's place.
  fs.symlinkSync(path.join(top, 'secret.txt'), path.join(root, 'plain.json.gz'));
  return {top, root, data};
}

// One request on a raw socket (the path as it stands, no client-side normalising).
function request(port, target, headers, method) {
  return new Promise((resolve) => {
    const req = http.request({host: '127.0.0.1', port, path: target, method: method || 'GET',
      headers: headers || {}}, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks)}));
    });
    req.on('error', (e) => resolve({status: 0, error: e.code, headers: {}, body: Buffer.alloc(0)}));
    req.end();
  });
}

function openDescriptors() {
  return fs.readdirSync('/proc/self/fd').length;
}

// A download dropped after its first chunk.
function abortedDownload(port, target) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write('GET ' + target + ' HTTP/1.1\r\nHost: x\r\n\r\n');
    });
    socket.once('data', () => {
      socket.destroy();
      resolve();
    });
    socket.on('error', resolve);
  });
}

async function inProcess(fx) {
  const server = await new Promise((resolve) => serve(fx.root, 0, resolve));
  const port = server.address().port;
  try {
    // Names that reached the file system as they stood, in every form: a NUL is a bad request,
    // a way out of the folder finds nothing there (the URL's dots resolved first) or is refused.
    const out = [403, 404];
    const refused = [
      ['/%00', [400]], ['/index.html%00.txt', [400]], ['/data/%00/big.dat', [400]],
      ['/../secret.txt', out], ['/%2e%2e/secret.txt', out], ['/..%2fsecret.txt', out],
      ['/data/..%2f..%2fsecret.txt', out], ['/%2e%2e%5csecret.txt', [400]], ['/..\\secret.txt', out],
      ['/out.txt', [403]], ['/outdir/file.txt', [403]], ['/%E0%A4%A', [400]], ['/missing.html', [404]],
      ['/data', [404]],
    ];
    for (const [target, statuses] of refused) {
      const r = await request(port, target);
      check(statuses.includes(r.status) && !r.body.includes('outside'),
        target + ' -> ' + r.status + ' (want ' + statuses.join(' or ') + ')');
    }
    const alive = await request(port, '/');
    check(alive.status === 200 && alive.body.toString().includes('page'), 'the server still serves after them');
    const alias = await request(port, '/alias.html');
    check(alias.status === 200 && alias.body.equals(alive.body), 'a link inside the folder is served');

    // Validators, and 304 for what the browser has.
    const first = await request(port, '/index.html');
    const etag = first.headers.etag;
    check(Boolean(etag) && Boolean(first.headers['last-modified']), 'an ETag and Last-Modified (' + etag + ')');
    const revalidations = [
      ['If-None-Match', () => etag, 304], ['If-None-Match', () => '"other"', 200],
      ['If-Modified-Since', () => first.headers['last-modified'], 304],
      ['If-Modified-Since', () => new Date(0).toUTCString(), 200],
    ];
    for (const [header, value, status] of revalidations) {
      const r = await request(port, '/index.html', {[header]: value()});
      check(r.status === status && (status === 304 ? r.body.length === 0 : r.body.equals(first.body)),
        header + ': ' + value() + ' -> ' + r.status + ' (want ' + status + ')');
    }

    // The encoded copies, each for the browser that takes it; the file itself otherwise.
    const encodings = [
      ['gzip, deflate, br', 'br', zlib.brotliDecompressSync], ['gzip', 'gzip', zlib.gunzipSync],
      ['br;q=0, gzip', 'gzip', zlib.gunzipSync], ['', undefined, (b) => b], ['identity', undefined, (b) => b],
    ];
    for (const [accept, encoding, decode] of encodings) {
      const r = await request(port, '/data/big.dat', {'Accept-Encoding': accept});
      let same = false;
      try {
        same = decode(r.body).equals(fx.data);
      } catch (e) { /* not what it says */ }
      check(r.status === 200 && r.headers['content-encoding'] === encoding && same &&
        /accept-encoding/i.test(r.headers.vary || '') && Number(r.headers['content-length']) === r.body.length,
      'Accept-Encoding "' + accept + '" -> ' + (r.headers['content-encoding'] || 'identity') + ', the file\'s bytes');
    }
    const gz = await request(port, '/data/big.dat', {'Accept-Encoding': 'gzip'});
    const again = await request(port, '/data/big.dat', {'Accept-Encoding': 'gzip', 'If-None-Match': gz.headers.etag});
    const other = await request(port, '/data/big.dat', {'If-None-Match': gz.headers.etag});
    check(again.status === 304 && other.status === 200, 'each encoding has its own ETag');
    const linked = await request(port, '/plain.json', {'Accept-Encoding': 'gzip'});
    check(linked.status === 200 && linked.body.toString() === '{}\n' && !linked.headers['content-encoding'],
      'an encoded copy linked out of the folder is not served');
    const head = await request(port, '/data/big.dat', {}, 'HEAD');
    check(head.status === 200 && Number(head.headers['content-length']) === fx.data.length && head.body.length === 0,
      'HEAD gives the length and no body');
    const post = await request(port, '/index.html', {}, 'POST');
    check(post.status === 405, 'POST -> 405');

    // Dropped downloads close their files.
    const before = openDescriptors();
    for (let i = 0; i < 300; ++i)
      await abortedDownload(port, '/data/big.dat');
    await new Promise((r) => setTimeout(r, 300));
    const after = openDescriptors();
    check(after - before < 10, '300 dropped downloads: ' + before + ' -> ' + after + ' open descriptors');
  } finally {
    server.close();
  }
}

// The server as ./play --web runs it, with few descriptors: held connections use them up, the
// server refuses what it cannot open and goes on once they are back.
async function outOfDescriptors(fx) {
  const script = path.join(__dirname, '..', 'serve.js');
  const child = spawn('bash', ['-c', 'ulimit -n 48 && exec "$0" "$1" "$2" 0', process.execPath, script, fx.root],
    {stdio: ['ignore', 'pipe', 'pipe']});
  let out = '', err = '';
  child.stdout.on('data', (d) => out += d);
  child.stderr.on('data', (d) => err += d);
  let exited = null;
  child.on('exit', (code, signal) => exited = code !== null ? code : signal);
  try {
    let port = 0;
    for (let i = 0; i < 100 && !port && exited === null; ++i) {
      await new Promise((r) => setTimeout(r, 50));
      const m = /127\.0\.0\.1:(\d+)/.exec(out);
      port = m ? +m[1] : 0;
    }
    check(port > 0, 'the server starts with 48 descriptors' + (port ? '' : ': ' + err));
    if (!port)
      return;
    const held = [];
    for (let i = 0; i < 80; ++i) {
      held.push(await new Promise((resolve) => {
        const s = net.connect(port, '127.0.0.1', () => resolve(s));
        s.on('error', () => resolve(s));
      }));
    }
    const busy = [];
    for (let i = 0; i < 20; ++i)
      busy.push(request(port, '/data/big.dat'));
    await Promise.all(busy);
    await new Promise((r) => setTimeout(r, 200));
    check(exited === null, 'at the limit the server lives on' + (exited === null ? '' : ' (exit ' + exited + ': ' + err + ')'));
    for (const s of held)
      s.destroy();
    await new Promise((r) => setTimeout(r, 300));
    const r = await request(port, '/index.html');
    check(r.status === 200, 'and serves again when descriptors are back (' + r.status + ')');
  } finally {
    child.kill();
  }
}

async function main() {
  const fx = fixture();
  try {
    await inProcess(fx);
    await outOfDescriptors(fx);
  } finally {
    fs.rmSync(fx.top, {recursive: true, force: true});
  }
  console.log(failed ? failed + ' failed' : 'all passed');
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(1);
});
