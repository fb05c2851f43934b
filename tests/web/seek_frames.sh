#!/usr/bin/env bash
# The frames after a seek, natively: for each case N:S the show runs with the frames before N
# not seen (a seek that lands in segment S; "-" when the segment is not known) and frames N
# and N + 1 must have the fingerprints of a run that draws every frame.
#
#   seek_frames.sh WEB_REFERENCE DATA_DIR N:S...
set -euo pipefail
bin=$1 data=$2
shift 2
cd "$data"
frames=()
for c in "$@"; do
  n=${c%%:*}
  frames+=("$n" $((n + 1)))
done
full=$("$bin" "${frames[@]}" | grep -E '^[0-9]+ [0-9a-f]{64}$')
failed=0 passed=0
for c in "$@"; do
  n=${c%%:*} s=${c#*:}
  args=(--seek "$n")
  [[ "$s" != - ]] && args+=(--lands "$s")
  got=$("$bin" "${args[@]}" "$n" $((n + 1)) | grep -E '^[0-9]+ [0-9a-f]{64}$')
  want=$(grep -E "^($n|$((n + 1))) " <<<"$full")
  if [[ "$got" == "$want" && -n "$got" ]]; then
    passed=$((passed + 1))
  else
    echo "FAILED: a seek to frame $n (segment $s): got"$'\n'"$got"$'\n'"want"$'\n'"$want"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
