#!/usr/bin/env bash
# Runs the tests on a busy machine, to find tests that depend on its speed: beside the tests,
# LOOPS busy loops run on each core of CPUS, and every round prints which tests failed.
#   tools/busy_tests.sh [-l LOOPS] [-r ROUNDS] [-c CPUS] [-b BUILD] [-- CTEST_ARGS...]
#   -l LOOPS  busy loops a core (default 6)
#   -r ROUNDS rounds (default 1)
#   -c CPUS   the cores for the loops and the tests, as taskset takes them, e.g. 4-7 or 0,2,5
#             (default: every core this shell may use)
#   -b BUILD  the build folder for ctest (default build)
# Without "--" each round runs the test command (tools/setup.sh test); with it, ctest on the
# existing build with CTEST_ARGS, e.g. "-- -L gui" or "-- -R tst_window_gui" ("--" alone: all its
# tests). Logs: BUILD/busy-logs/round-N.log.
# Ends with 0 when every round passed.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

loops_per_core=6
rounds=1
cpus=$(taskset -cp $$ | sed 's/.*: *//')
build=build
usage() { sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while getopts "l:r:c:b:h" opt; do
  case $opt in
    l) loops_per_core=$OPTARG ;;
    r) rounds=$OPTARG ;;
    c) cpus=$OPTARG ;;
    b) build=$OPTARG ;;
    *) usage ;;
  esac
done
use_ctest=0
[ "${*:OPTIND-1:1}" = "--" ] && use_ctest=1
shift $((OPTIND - 1))
[[ $loops_per_core =~ ^[0-9]+$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage
ctest_args=("$@")

# The cores of a list such as "0-3,6" one by one.
cores=()
IFS=, read -ra parts <<< "$cpus"
for part in "${parts[@]}"; do
  if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
    for ((c = BASH_REMATCH[1]; c <= BASH_REMATCH[2]; c++)); do cores+=("$c"); done
  elif [[ $part =~ ^[0-9]+$ ]]; then
    cores+=("$part")
  else
    echo "busy_tests.sh: not a list of cores: $cpus" >&2; exit 2
  fi
done
taskset -c "$cpus" true || exit 2

if [ $use_ctest -eq 1 ] && [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "busy_tests.sh: no build in $build (build it first, or run without ctest arguments)" >&2
  exit 2
fi

loop_pids=()
stop_loops() {
  [ ${#loop_pids[@]} -gt 0 ] && kill "${loop_pids[@]}" 2>/dev/null
  [ ${#loop_pids[@]} -gt 0 ] && wait "${loop_pids[@]}" 2>/dev/null
  loop_pids=()
}
trap stop_loops EXIT
trap 'echo "interrupted" >&2; exit 130' INT TERM

for c in "${cores[@]}"; do
  for ((i = 0; i < loops_per_core; i++)); do
    taskset -c "$c" bash -c 'while :; do :; done' &
    loop_pids+=($!)
  done
done
echo "$loops_per_core busy loops on each of the cores $cpus (${#loop_pids[@]} loops)"

xrun() {  # as the test command does: the user's display, or a virtual one
  if [ -n "${DISPLAY:-}" ] && [ "${CI:-}" != "true" ]; then "$@"; else
    xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' "$@"; fi
}

logs=$build/busy-logs
mkdir -p "$logs"
failed_rounds=0
for ((round = 1; round <= rounds; round++)); do
  log=$logs/round-$round.log
  if [ $use_ctest -eq 1 ]; then
    # The sanitizer options of the test command (they matter only to sanitized programs).
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      LSAN_OPTIONS=suppressions=$top/tools/lsan.supp xrun taskset -c "$cpus" \
      ctest --test-dir "$build" --output-on-failure -j "${#cores[@]}" "${ctest_args[@]}" > "$log" 2>&1
  else
    taskset -c "$cpus" bash tools/setup.sh test > "$log" 2>&1
  fi
  rc=$?
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  # ctest lists the failures after "The following tests FAILED:", one "N - name (reason)" a line.
  failures=$(sed -n '/The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]*[0-9]* - //p' "$log" |
    sort -u | paste -sd, - | sed 's/,/, /g')
  if [ "$rc" -eq 0 ]; then
    echo "round $round of $rounds: passed (load average $load)"
  else
    failed_rounds=$((failed_rounds + 1))
    echo "round $round of $rounds: FAILED: ${failures:-no test list, exit code $rc}" \
      "(load average $load; log $log)"
  fi
done
echo "$failed_rounds of $rounds rounds failed"
[ "$failed_rounds" -eq 0 ]
