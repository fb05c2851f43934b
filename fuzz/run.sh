#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# in build/fuzz and runs each on its corpus for FUZZ_SECONDS seconds (default 30). Fails on the
# first crash, sanitizer report, leak or timeout, leaving the input in build/fuzz/artifacts/.
#
#   fuzz/run.sh                       every target, 30 s each
#   FUZZ_SECONDS=3600 fuzz/run.sh xm  one target, an hour (the long runs)
#   FUZZ_PREPARED=1 fuzz/run.sh tga   no build and no new seeds (runs side by side)
#
# Corpora: build/fuzz/corpus/<target> keeps what earlier runs found; the seeds are written
# anew each run (fuzz-seeds: archives, modules, textures and krnl.cfg texts made by code, the
# guard's hostile modules and cut-down copies of the data set's module; the data set's scenes
# and textures; the 3D Studio files of Debian's assimp-testmodels; the real modules of Debian's
# game packages, scripts/xm-corpus.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD:-build/fuzz}
[[ $build == /* ]] || build=$root/$build  # the targets that open fixed names change directory
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(archive krnl_cfg tga xm xm_player 3ds_load 3ds)

flags="-fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$root/fuzz/coverage_ignore.txt"
flags+=" -fsanitize-ignorelist=$root/fuzz/sanitize_ignore.txt"
seeds=$build/seeds
max=1048576  # the input cap
if [[ -z ${FUZZ_PREPARED:-} ]]; then
echo "== fuzz: building in $build"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETRACE_SANITIZE=ON -DRETRACE_FUZZ=ON \
  -DRETRACE_TESTS=OFF -DRETRACE_BENCH=OFF "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$seeds"
"$build/fuzz/fuzz-seeds" "$seeds" "$build/data"
mkdir -p "$seeds/3ds"
copy_small() {  # copy_small DIR FILE...: the files within the input cap
  local dir=$1; shift
  for f in "$@"; do
    [[ -f $f && -s $f && $(stat -c %s "$f") -le $max ]] && cp "$f" "$dir/$(basename "$(dirname "$f")")_$(basename "$f")"
  done
  return 0
}
copy_small "$seeds/3ds" "$build"/data/*.3ds
copy_small "$seeds/tga" "$build"/data/*.tga
copy_small "$seeds/archive" "$build"/data/ilvano.dat
scripts/xm-corpus.sh "$build/xm-corpus"
copy_small "$seeds/xm" "$build"/xm-corpus/modules/*
if [[ -d /usr/share/assimp/models ]]; then
  mapfile -t models < <(find /usr/share/assimp/models -iname '*.3ds' -type f)
  copy_small "$seeds/3ds" "${models[@]}"
fi
fi

seed_dir() {
  case $1 in
    3ds|3ds_load) echo "$seeds/3ds" ;;
    *) echo "$seeds/$1" ;;
  esac
}

symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[[ -n $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
summary=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus" "$(seed_dir "$t")"
  log=$build/fuzz-$t.log
  echo "== fuzz: $t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=$max -timeout=25 -rss_limit_mb=3072 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$corpus" "$(seed_dir "$t")" >"$log" 2>&1; then
    grep -E 'ERROR|SUMMARY|artifact|Test unit written' "$log" | head -20 || true
    echo "fuzz: $t failed; the whole log is $log" >&2
    exit 1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  summary+=("$(printf '%-10s %10s runs %7s/s  %s' "$t" "$execs" "$rate" "$cov")")
done
echo "== fuzz: no crashes"
printf '%s\n' "${summary[@]}"
