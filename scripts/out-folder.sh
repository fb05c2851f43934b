# Sourced by the scripts that write into one folder OUT named on their command line. Refuses wrong
# arguments (exit 2) and an OUT that is a file or a folder of other files (exit 1), before any
# work; then sets `out` (absolute) and `root` (the checkout) and enters the checkout.
#
#   out_folder_take NAME MARK OTHER_FILES_HINT "$@"
#
# NAME is the script's name in messages, MARK a file only an earlier run of the script leaves in
# OUT (such a folder is written again).
out_folder_take() {
  local name=$1 mark=$2 hint=$3
  shift 3
  if [[ $# -ne 1 || "$1" == -* ]]; then
    echo "usage: scripts/$name.sh OUT" >&2
    exit 2
  fi
  out=$1
  root=$(cd "$(dirname "${BASH_SOURCE[1]}")/.." && pwd)
  case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
  cd "$root"
  if [[ -e "$out" && ! -d "$out" ]]; then
    echo "$name: $out exists and is not a folder" >&2
    exit 1
  fi
  if [[ -d "$out" && -n "$(ls -A "$out")" && ! -f "$out/$mark" ]]; then
    echo "$name: $out holds other files; $hint" >&2
    exit 1
  fi
}
