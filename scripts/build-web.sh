#!/usr/bin/env bash
# Builds the show's web page into the folder OUT: index.html and its script, the program as
# WebAssembly, the data set and the music as heard under the show (rendered on the headless
# platform, compressed with Opus) with its instrument marks, the chapters (each segment's first
# frame), the icon, and gzip and brotli copies of what they shrink. Installs what is missing.
#
#   scripts/build-web.sh OUT
#
# The data set and the music come from a native build (RETRACE_NATIVE_BUILD, default
# build/release; configured here when it does not exist yet).
set -euo pipefail
source "$(dirname "$0")/out-folder.sh"
out_folder_take build-web page.js "give an empty or new folder" "$@"

source scripts/packages.sh
scripts/deps.sh "${WEB_PACKAGES[@]}"
command -v npm >/dev/null 2>&1 || scripts/deps.sh npm

jobs=${RETRACE_JOBS:-$(nproc)}
native=${RETRACE_NATIVE_BUILD:-build/release}
wasm=build/wasm
nodedir=build/web-node

echo "== the data set and the music ($native)"
if [[ ! -f "$native/CMakeCache.txt" ]]; then
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$native" -j "$jobs" --target retrace retrace-capture data

# emscripten's JavaScript optimizer needs acorn, which Debian's package lacks: the version the
# lock file pins, from the npm registry.
if ! cmp -s web/package-lock.json "$nodedir/package-lock.json" || [[ ! -d "$nodedir/node_modules/acorn" ]]; then
  echo "== node modules for emscripten ($nodedir)"
  mkdir -p "$nodedir"
  cp web/package.json web/package-lock.json "$nodedir/"
  (cd "$nodedir" && npm ci --no-audit --no-fund --loglevel=error)
fi
export NODE_PATH="$root/$nodedir/node_modules"

echo "== the program as WebAssembly ($wasm)"
emcmake cmake -S . -B "$wasm" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$wasm" -j "$jobs"

echo "== the page ($out)"
mkdir -p "$out"
find "$out" -mindepth 1 -delete
mkdir "$out/data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The data set afresh, as retrace-data builds it: the build's folder may also hold what the show
# and the tools wrote there (krnl.log, krnl.cfg, captures, previews), which is no part of the page.
# The module itself is not played in the browser.
"$native/retrace-data" build "$work/data" >/dev/null
files=()
for f in "$work"/data/*; do
  name=$(basename "$f")
  [[ -f "$f" && "$name" != "ilvano.xm" ]] || continue
  cp "$f" "$out/data/"
  files+=("\"$name\"")
done
"$native/retrace-capture" --data "$work/data" --marks "$out/music.marks" "$work/music.wav" >/dev/null
# bitexact: a fixed stream serial number and no version tags, so the same music gives the same file.
ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/music.wav" -c:a libopus -b:a 96k \
  -fflags +bitexact -flags:a +bitexact "$out/music.opus"
cp web/index.html web/page.js web/program.js "$wasm/retrace.js" "$wasm/retrace.wasm" "$out/"
(IFS=,; echo "{\"files\": [${files[*]}], \"music\": \"music.opus\", \"marks\": \"music.marks\"}") >"$out/data/files.json"
# The chapters: each segment's first frame, from the show's own count on the headless platform.
show=$(cd "$native" && pwd)/retrace
(cd "$work/data" && echo 2 | RETRACE_PLATFORM=headless RETRACE_TRACE=1 "$show" 2>&1 >/dev/null) |
  awk 'BEGIN { printf "[" } /^retrace: segment [0-9]+: [0-9]+ frames/ { sub(":", "", $3);
       printf "%s{\"segment\": %d, \"frame\": %d}", (n++ ? ", " : ""), $3, f; f += $4 }
       END { print "]" }' >"$out/chapters.json"
# The page's icon: the first picture's middle as the data builder's preview draws it.
"$native/retrace-data" preview "$work/data" >/dev/null
ffmpeg -hide_banner -loglevel error -nostdin -y -i "$work/data/pic1.png" \
  -vf "crop=200:200:60:0,scale=64:64:flags=area" "$out/favicon.png"
# Encoded copies beside each file that shrinks (FILE.gz, FILE.br, with FILE's time), for
# web/serve.js and any static server that serves precompressed files.
node web/precompress.js "$out"
echo "build-web: the page is in $out ($(du -sh --exclude="*.gz" --exclude="*.br" "$out" | cut -f1), with gzip and brotli copies $(du -sh "$out" | cut -f1))"
