#!/usr/bin/env bash
# Builds the frame-reading fuzz target with clang (libFuzzer, ASan, UBSan) and runs it from a seed
# corpus of the frame files that the frame-library tests wrote. The run is bounded by a count of
# inputs with a fixed random seed, so a clean clone fuzzes the same inputs every time; SECONDS caps it.
# Any finding lands in WORK_DIR/crashes and should become a fixture of the frame-library tests.
#   run.sh SOURCE_DIR WORK_DIR SECONDS SEED_DIR...
set -euo pipefail
src=$1; work=$2; seconds=$3; shift 3
mkdir -p "$work/corpus" "$work/seeds" "$work/crashes"

cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then echo "clang++ is not installed: cannot build the fuzz target" >&2; exit 1; fi

flags=(-g -O1 -std=c++17 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$src/frameformats" -I"$src/reconstruction" $(pkg-config --cflags hdf5-serial))
# The text parsers of the orientation files are plain C++ and fuzzed over the same inputs.
sources=("$src"/frameformats/*.cpp "$src/reconstruction/StoeCrsFile.cpp" "$src/reconstruction/OrientationMatrixFile.cpp"
         "$src/tools/fuzz/fuzz_frames.cpp")
target="$work/fuzz_frames"
newest=$(ls -t "${sources[@]}" "$src"/frameformats/*.h "$src/reconstruction/StoeCrsFile.h" | head -n 1)
if [ ! -x "$target" ] || [ "$newest" -nt "$target" ]; then
  "$cxx" "${flags[@]}" "${sources[@]}" -lcbf -o "$target"
fi

# Seeds: every small file the frame-library tests left in their scratch folders.
rm -f "$work/seeds"/* "$work/corpus"/*
n=0
for dir in "$@"; do
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' f; do
    n=$((n + 1)); cp "$f" "$work/seeds/seed$n"
  done < <(find "$dir" -type f -size -512k -print0 | sort -z)
done
echo "fuzzing from $n seed files"

cd "$work"
export LSAN_OPTIONS="suppressions=$src/tools/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The library prints every exception on standard output: -close_fd_mask=1 keeps that out of the log.
runs=${RUVEX_FUZZ_RUNS:-30000}
"$target" -seed=1 -runs="$runs" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/crashes/" corpus seeds
