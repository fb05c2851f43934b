#!/usr/bin/env bash
# Installs a Debian package of retrace into a fresh Debian 12 and plays the show there as a user:
#
#   scripts/debian-chroot-test.sh DEB [FOLDER]
#
# Makes a minimal Debian 12 (bookworm) with debootstrap in FOLDER (a new temporary folder by
# default, removed at the end; an existing FOLDER that already holds a fresh system is used as
# it is), installs DEB with `apt-get install ./retrace_*.deb` as a user would (recommended
# packages included; RETRACE_CHROOT_NO_RECOMMENDS=1 leaves them out), makes a user, and from the
# user's home folder plays the whole show headless with retrace-play, builds a data set with
# retrace-data and renders a scene with retrace-scene. Needs root, debootstrap and the Debian
# mirror (debootstrap's default, or DEBIAN_MIRROR). Takes a few minutes.
set -euo pipefail
if [[ $# -lt 1 || $# -gt 2 || "$1" == -* ]]; then
  echo "usage: scripts/debian-chroot-test.sh DEB [FOLDER]" >&2
  exit 2
fi
deb=$(readlink -f -- "$1")
[[ -f "$deb" && "$deb" == *.deb ]] || { echo "debian-chroot-test: $1 is not a .deb file" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "debian-chroot-test: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debian-chroot-test: debootstrap is missing: scripts/deps.sh debootstrap" >&2; exit 1; }

if [[ $# -eq 2 ]]; then
  root=$(readlink -f -- "$2")
  keep=1
else
  root=$(mktemp -d /tmp/retrace-chroot.XXXXXX)
  chmod 755 "$root"  # the system's root folder, which its users must be able to enter
  keep=0
fi
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  [[ $keep -eq 1 ]] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT

if [[ ! -f "$root/etc/debian_version" ]]; then
  echo "== debootstrap bookworm into $root"
  debootstrap --variant=minbase bookworm "$root" ${DEBIAN_MIRROR:+"$DEBIAN_MIRROR"} >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log" >&2; exit 1; }
  rm -f "$root.debootstrap.log"
fi
echo "== the system: Debian $(cat "$root/etc/debian_version")"
for m in proc dev dev/pts; do
  mount --bind "/$m" "$root/$m"
  mounted+=("$root/$m")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "== apt-get install ./${deb##*/}"
cp "$deb" "$root/tmp/"
in_root apt-get update -q >/dev/null
recommends=()
[[ "${RETRACE_CHROOT_NO_RECOMMENDS:-}" == 1 ]] && recommends=(--no-install-recommends)
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${recommends[@]}" "./tmp/${deb##*/}" |
  grep -E "^(Setting up retrace|The following NEW|[0-9]+ upgraded)" || true
in_root dpkg-query -W -f='installed: ${Package} ${Version}\n' retrace

in_root sh -c 'id player >/dev/null 2>&1 || useradd -m -s /bin/sh player'
echo "== as the user player, from the home folder"
chroot --userspec=player:player "$root" env -i PATH=/usr/bin:/bin HOME=/home/player LANG=C.UTF-8 sh -ec '
  cd "$HOME"
  echo "\$ pwd; command -v retrace-play"; pwd; command -v retrace-play
  echo "\$ echo 2 | RETRACE_PLATFORM=headless retrace-play"
  rc=0
  echo 2 | RETRACE_PLATFORM=headless RETRACE_TRACE=1 retrace-play || rc=$?
  echo "exit $rc"
  [ "$rc" -eq 0 ]
  echo "\$ ls -l ~/.local/state/retrace | head -4"
  ls -l ~/.local/state/retrace | head -4
  echo "\$ echo 320 200 32 > ~/.local/state/retrace/krnl.cfg; RETRACE_PLATFORM=headless RETRACE_ESC_AT=0 retrace-play"
  echo 320 200 32 > ~/.local/state/retrace/krnl.cfg
  rc=0
  RETRACE_PLATFORM=headless RETRACE_ESC_AT=0 retrace-play </dev/null || rc=$?
  echo "exit $rc"
  [ "$rc" -eq 1 ]
  echo "\$ retrace-data build data"
  retrace-data build data
  echo "\$ retrace-scene render /usr/share/retrace/data/pallot.3ds --frame 120 --out pallot.png"
  retrace-scene render /usr/share/retrace/data/pallot.3ds --frame 120 --out pallot.png
  ls -l pallot.png
  if command -v ffmpeg >/dev/null; then
    echo "\$ retrace-capture --data data --segments 1-1 seg1.mp4"
    retrace-capture --data data --segments 1-1 seg1.mp4
    ls -l seg1.mp4
  fi
'
echo "debian-chroot-test: the package installed and played in a fresh Debian 12"
