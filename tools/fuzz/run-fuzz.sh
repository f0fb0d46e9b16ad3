#!/usr/bin/env bash
# Builds the frame-library fuzz target with clang's libFuzzer (ASan + UBSan) and runs it for a
# bounded time from a seed corpus of the test fixtures. Findings are written to OUT/findings;
# each one should become a fixture of the library's tests.
#   tools/fuzz/run-fuzz.sh [OUT [SECONDS]]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$(mkdir -p "${1:-$top/build-fuzz}" && cd "${1:-$top/build-fuzz}" && pwd)
seconds=${2:-60}
jobs=${RUVEX_FUZZ_JOBS:-2}

flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$top/frameformats" -I/usr/include/hdf5/serial)
mkdir -p "$out/obj" "$out/seeds" "$out/corpus" "$out/findings"

# The library, instrumented for coverage.
objs=()
for src in "$top"/frameformats/*.cpp "$top"/frameformats/*.c; do
  [ -e "$src" ] || continue
  obj="$out/obj/$(basename "$src").o"
  if [[ $src == *.c ]]; then
    clang -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link \
      -I"$top/frameformats" -I/usr/include/hdf5/serial -c "$src" -o "$obj"
  else
    clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  objs+=("$obj")
done
clang++ "${flags[@]}" -fsanitize=fuzzer "$top/tools/fuzz/frame_fuzzer.cpp" "${objs[@]}" \
  -lcbf -lm -o "$out/frame_fuzzer"
clang++ -std=c++17 -O1 -I"$top/tests/frameformats" "$top/tools/fuzz/make_seeds.cpp" -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds"

cd "$out/findings"
# stdout is closed for the target: every refused frame prints its exception line there.
set +e
"$out/frame_fuzzer" -max_total_time="$seconds" -close_fd_mask=1 -max_len=8192 -rss_limit_mb=2048 \
  -jobs="$jobs" -workers="$jobs" -print_final_stats=1 "$out/corpus" "$out/seeds"
status=$?
if compgen -G "$out/findings/crash-*" > /dev/null || compgen -G "$out/findings/leak-*" > /dev/null \
   || compgen -G "$out/findings/timeout-*" > /dev/null || compgen -G "$out/findings/oom-*" > /dev/null; then
  echo "frame fuzzer: findings in $out/findings" >&2
  ls "$out/findings" >&2
  exit 1
fi
exit $status
