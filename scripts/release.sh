#!/usr/bin/env bash
# Makes what a visitor downloads, into the folder OUT:
#   retrace_VERSION_ARCH.deb     the Debian package (apt-get install ./retrace_*.deb)
#   retrace-web-VERSION.tar.gz   the web page, one folder that works from any static server
#   retrace-VERSION.mp4          a video of the whole show (640 x 480, 70 fps, H.264 and AAC)
#   SHA256SUMS                   their checksums (sha256sum -c SHA256SUMS)
# The same sources give the same bytes: every date is SOURCE_DATE_EPOCH's (the last commit's time
# when it is not set). Installs what is missing. RETRACE_JOBS caps the build's parallel jobs.
#
#   scripts/release.sh OUT
set -euo pipefail
source "$(dirname "$0")/out-folder.sh"
out_folder_take release SHA256SUMS "give an empty or new folder, or an earlier release's" "$@"

source scripts/packages.sh
scripts/deps.sh "${WEB_PACKAGES[@]}"

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || {
    echo "release: not a git checkout: set SOURCE_DATE_EPOCH to the sources' date" >&2
    exit 1
  }
fi
export SOURCE_DATE_EPOCH
if [[ -n "$(git -C "$root" status --porcelain 2>/dev/null)" ]]; then
  echo "release: note: the checkout has changes that are not committed; the release holds them"
fi

# A build folder of its own: Release, no tests, the options known.
build=build/release-dist
jobs=${RETRACE_JOBS:-$(nproc)}
echo "== the programs ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRETRACE_TESTS=OFF -DRETRACE_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
find "$out" -mindepth 1 -delete

echo "== the Debian package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; exit 1; }
cp "$work"/deb/retrace_*.deb "$out/"

echo "== the web page"
RETRACE_JOBS=$jobs RETRACE_NATIVE_BUILD=$build scripts/build-web.sh "$work/retrace-web-$version"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode=u=rwX,go=rX --format=gnu -C "$work" -cf - "retrace-web-$version" |
  gzip -n -9 >"$out/retrace-web-$version.tar.gz"

echo "== the video of the whole show"
# retrace-capture records every frame and the music in step, from a fresh data set (the show
# writes krnl.log where it runs); ffmpeg encodes them for a download: 640 x 480 (nearest
# neighbour, 4:3 as the show was seen), x264's medium preset at CRF 20 with a fixed number of
# threads, AAC, no metadata, the index at the front for streaming.
cp -R "$build/dist/data" "$work/data"
"$build/retrace-capture" --data "$work/data" "$work/frames/"
ffmpeg -nostdin -hide_banner -loglevel error -y -framerate 70 -i "$work/frames/%06d.png" \
  -i "$work/frames/audio.wav" -vf scale=640:480:flags=neighbor -c:v libx264 -preset medium \
  -crf 20 -pix_fmt yuv420p -threads 6 -c:a aac -b:a 192k -movflags +faststart -map_metadata -1 \
  -fflags +bitexact -flags:v +bitexact -flags:a +bitexact "$out/retrace-$version.mp4"

(cd "$out" && sha256sum -- retrace_*.deb "retrace-web-$version.tar.gz" "retrace-$version.mp4" >SHA256SUMS)
echo "release: $out ($(du -sh "$out" | cut -f1)):"
(cd "$out" && cat SHA256SUMS)
