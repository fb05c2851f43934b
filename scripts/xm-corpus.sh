#!/usr/bin/env bash
# Fetches real XM modules for the module player's tests and fuzzing: Debian packages that hold
# game and demo music, got with `apt-get download` (nothing is installed) and unpacked with
# dpkg-deb into DIR/debs/, their XM modules (by signature, whatever the file's name: a game may
# call them .zik) gathered in DIR/modules/. Kept between runs: a
# package already fetched is not fetched again. Without a network (or apt) it says so and
# leaves DIR/modules/ as it is; the tests that read it then skip.
#
#   scripts/xm-corpus.sh DIR
set -uo pipefail
dir=${1:?usage: scripts/xm-corpus.sh DIR}
packages=(heroes-sound-tracks bomberclone-data powermanga-data njam-data solarwolf
  fb-music-high criticalmass-data ballz-data)
mkdir -p "$dir/debs" "$dir/modules"
cd "$dir/debs"
fetched=0
for p in "${packages[@]}"; do
  if ! compgen -G "${p}_*.deb" >/dev/null; then
    if ! apt-get download -q "$p" >/dev/null 2>"$p.err"; then
      echo "xm-corpus: cannot download $p: $(tail -1 "$p.err")" >&2
      rm -f "$p.err"
      continue
    fi
    rm -f "$p.err"
  fi
  deb=$(compgen -G "${p}_*.deb" | head -1)
  if [[ ! -d $p ]]; then
    dpkg-deb -x "$deb" "$p.tmp" && mv "$p.tmp" "$p" || { rm -rf "$p.tmp"; continue; }
  fi
  while IFS= read -r -d '' f; do
    head -c 17 "$f" | cmp -s - <(printf 'Extended Module: ') || continue
    cp -f "$f" "../modules/${p}_$(basename "$f" | tr ' ' '_')"
  done < <(find "$p" -type f -size +80c -print0)
  fetched=$((fetched + 1))
done
count=$(find ../modules -type f | wc -l)
echo "xm-corpus: $count modules from $fetched of ${#packages[@]} packages in $dir/modules"
exit 0
