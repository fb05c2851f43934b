// Writes FILE.gz and FILE.br beside every file of the page's folder that they make smaller
// (gzip at level 9, brotli at its best), each with FILE's modification time: node
// precompress.js FOLDER. What is compressed already (the music, the icon) is left as it is.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const SKIP = new Set(['.gz', '.br', '.opus', '.png', '.ico']);

function walk(dir, out) {
  for (const e of fs.readdirSync(dir, {withFileTypes: true})) {
    const p = path.join(dir, e.name);
    if (e.isDirectory())
      walk(p, out);
    else if (e.isFile() && !SKIP.has(path.extname(e.name)))
      out.push(p);
  }
  return out;
}

const root = process.argv[2];
if (!root || !fs.statSync(root, {throwIfNoEntry: false})?.isDirectory()) {
  console.error('usage: node precompress.js FOLDER');
  process.exit(2);
}
let plain = 0, gz = 0, br = 0;
for (const file of walk(root, [])) {
  const bytes = fs.readFileSync(file);
  const st = fs.statSync(file);
  plain += bytes.length;
  const copies = [
    ['.gz', zlib.gzipSync(bytes, {level: 9})],
    ['.br', zlib.brotliCompressSync(bytes, {params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length}})],
  ];
  for (const [suffix, encoded] of copies) {
    const size = encoded.length < bytes.length ? encoded.length : bytes.length;
    if (suffix === '.gz') gz += size; else br += size;
    if (encoded.length >= bytes.length)
      continue;
    fs.writeFileSync(file + suffix, encoded);
    fs.utimesSync(file + suffix, st.atime, st.mtime);
  }
}
const mb = (n) => (n / 1e6).toFixed(2) + ' MB';
console.log('precompress: ' + mb(plain) + ' compressible, ' + mb(gz) + ' as gzip, ' + mb(br) + ' as brotli');
