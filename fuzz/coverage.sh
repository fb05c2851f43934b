#!/usr/bin/env bash
# Source coverage the fuzz corpora reach: builds the targets with clang's source-based
# coverage in build/fuzzcov (no sanitizers), runs each once over build/fuzz's corpus and
# seeds, and prints llvm-cov's line and branch figures for the sources each target reads.
#
#   fuzz/coverage.sh [TARGET...]      after fuzz/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
fuzz=$root/build/fuzz
build=$root/build/fuzzcov
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(archive krnl_cfg tga xm xm_player 3ds_load 3ds)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRETRACE_FUZZ=ON -DRETRACE_TESTS=OFF -DRETRACE_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

sources() {
  case $1 in
    archive) echo src/archive/archive.cpp src/effects/picture.cpp ;;
    krnl_cfg) echo src/kernel/kernel.cpp src/kernel/vbe.cpp src/kernel/present.cpp ;;
    tga) echo src/render/textures.cpp ;;
    xm|xm_player) echo src/platform/xm_guard.cpp ;;
    3ds_load) echo src/scene3d/chunk.cpp src/scene3d/load_world.cpp src/scene3d/load_motion.cpp \
      src/scene3d/keyframer.cpp src/scene3d/scene_update.cpp src/scene3d/lib.cpp ;;
    3ds) echo src/effects/scene_glue.cpp src/render/scene.cpp src/render/transform.cpp \
      src/render/light.cpp src/render/dispatch.cpp src/render/triangle.cpp src/render/fill.cpp \
      src/render/tables.cpp src/render/textures.cpp ;;
  esac
}
seed_dir() { case $1 in 3ds|3ds_load) echo "$fuzz/seeds/3ds" ;; *) echo "$fuzz/seeds/$1" ;; esac; }

for t in "${targets[@]}"; do
  prof=$build/$t.profraw
  rm -f "$prof"
  mkdir -p "$fuzz/corpus/$t" "$(seed_dir "$t")"
  LLVM_PROFILE_FILE=$prof "$build/fuzz/fuzz_$t" -runs=0 -max_len=1048576 "$fuzz/corpus/$t" "$(seed_dir "$t")" \
    >/dev/null 2>&1 || true
  llvm-profdata-14 merge -sparse "$prof" -o "$build/$t.profdata"
  echo "== $t"
  # shellcheck disable=SC2046
  llvm-cov-14 report "$build/fuzz/fuzz_$t" -instr-profile="$build/$t.profdata" $(sources "$t") \
    | awk 'NR > 1 && !/^-/ {print "  " $1, "lines", $10, "branches", $13}'
  if [[ $t == tga ]]; then  # the loader is one function of its file
    llvm-cov-14 report "$build/fuzz/fuzz_$t" -instr-profile="$build/$t.profdata" -show-functions \
      src/render/textures.cpp | grep -E 'render_load_texture' | awk '{print "  " $1, "lines", $7, "branches", $10}'
  fi
done
