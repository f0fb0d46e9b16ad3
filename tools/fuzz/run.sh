#!/usr/bin/env bash
# Builds one fuzz target with clang (libFuzzer, ASan, UBSan) and runs it from a seed corpus: the
# files that the tests wrote in their scratch folders, or seed files kept in the tree. The run is
# bounded by a count of inputs with a fixed random seed, so a clean clone fuzzes the same inputs
# every time; SECONDS caps it. Any finding lands in WORK_DIR/crashes and should become a fixture
# of the target's tests.
#   run.sh TARGET SOURCE_DIR WORK_DIR SECONDS RUNS SEED_DIR...
# TARGET: frames, bruker_header, p4p, config, volumefile or series.
# RUVEX_FUZZ_TARGET_DIR takes the fuzz target's own sources from another folder (a newer target
# built against an older tree); RUVEX_FUZZ_BUILD_ONLY=1 stops once the target is built.
set -euo pipefail
name=$1; src=$2; work=$3; seconds=$4; runs=$5; shift 5
fuzzdir=${RUVEX_FUZZ_TARGET_DIR:-$src/tools/fuzz}
mkdir -p "$work/corpus" "$work/seeds" "$work/crashes"

cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then echo "clang++ is not installed: cannot build the fuzz target" >&2; exit 1; fi

flags=(-g -O1 -std=c++17 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$fuzzdir")
rec=$src/reconstruction
recinc=(-I"$rec/writing" -I"$rec/mapping" -I"$rec/volumefile" -I"$rec/series" -I"$rec/readerdialogs")
options=()
headers=("$fuzzdir"/*.h "$src"/frameformats/*.h "$rec"/*/*.h "$src"/shell/*.h)
vtk_libs() {
  local vtkinc v m
  vtkinc=$(ls -d /usr/include/vtk-9* 2>/dev/null | head -n 1)
  if [ -z "$vtkinc" ]; then echo "VTK headers not found" >&2; exit 1; fi
  v=${vtkinc##*/vtk-}
  flags+=(-I"$vtkinc")
  for m in "$@"; do libs+=(-lvtk$m-$v); done
}
case $name in
  frames)
    # The Stoe ".crs" text parser is plain C++ and fuzzed over the same inputs.
    flags+=(-I"$src/frameformats" "${recinc[@]}" $(pkg-config --cflags hdf5-serial))
    sources=("$src"/frameformats/*.cpp "$rec/series/StoeCrsFile.cpp")
    libs=(-lcbf) ;;
  bruker_header)
    flags+=("${recinc[@]}" -I"$src/frameformats" -fopenmp)
    sources=("$rec/series/BrukerFrameFormat.cpp" "$rec/mapping/ThreadTeam.cpp")
    libs=() ;;
  p4p)
    flags+=("${recinc[@]}" -I"$src/frameformats" -fopenmp)
    sources=("$rec/series/OrientationMatrixFile.cpp" "$rec/series/BrukerFrameFormat.cpp"
             "$rec/mapping/ThreadTeam.cpp" "$rec/mapping/ScanGeometryCheck.cpp" "$src/frameformats/FrameIo.cpp")
    libs=() ;;
  config)
    flags+=(-fPIC -I"$src/shell" -I"$src/frameformats" "${recinc[@]}" $(pkg-config --cflags Qt5Core))
    sources=("$src/shell/RuvexConfig.cpp" "$src/frameformats/FrameIo.cpp" "$rec"/writing/*.cpp)
    libs=($(pkg-config --libs Qt5Core)) ;;
  volumefile)
    # The reader names the copies that cut saves kept, which AtomicFile finds.
    flags+=("${recinc[@]}" -I"$src/frameformats" -fopenmp)
    sources=("$rec/volumefile/vtkBrukerXMLImageDataReader.cpp" "$rec/volumefile/VolumeFileChecks.cpp"
             "$rec/volumefile/VolumeFileInput.cpp"
             "$rec/volumefile/VolumeFileBlocks.cpp" "$rec/mapping/VolumeLimits.cpp"
             "$rec/mapping/ThreadTeam.cpp" "$rec"/writing/*.cpp "$src/frameformats/FrameIo.cpp")
    libs=(-lz)
    vtk_libs IOXML IOXMLParser IOCore CommonExecutionModel CommonDataModel CommonMisc CommonCore sys ;;
  series)
    # The frame-series readers: the frame library, the reconstruction without its dialogs (which
    # need moc), the modal-box seam, and the simulator with the frame writers of the tests.
    flags+=(-fPIC "${recinc[@]}" -I"$src/frameformats" -I"$src/dialogs" -I"$src/tools/simulator"
            -I"$src/tests/common" -I"$src/tests/frameformats" -fopenmp $(pkg-config --cflags hdf5-serial Qt5Widgets))
    sources=("$src"/frameformats/*.cpp "$src/dialogs/DialogSeam.cpp"
             "$src/tools/simulator/FrameSimulator.cpp" "$src/tools/simulator/VendorSimulatorOutput.cpp")
    for f in "$rec"/*/*.cpp; do
      grep -q Q_OBJECT "${f%.cpp}.h" 2>/dev/null || sources+=("$f")
    done
    headers+=("$src"/dialogs/*.h "$src"/tools/simulator/*.h "$src"/tests/common/*.h "$src"/tests/frameformats/*.h)
    libs=(-lcbf -lz $(pkg-config --libs Qt5Widgets))
    vtk_libs IOImage IOXML IOXMLParser IOCore ImagingCore CommonExecutionModel CommonDataModel \
      CommonTransforms CommonMath CommonSystem CommonMisc CommonCore sys
    # Inputs of up to eight damages (3 + 8 x 13 bytes) from the first run on.
    options=(-max_len=107 -len_control=0) ;;
  *) echo "unknown fuzz target $name" >&2; exit 1 ;;
esac
sources+=("$fuzzdir/fuzz_$name.cpp")
target="$work/fuzz_$name"
# Each source becomes an object of its own, three at a time (through ccache when there is one); an
# object is made again when its source or any header is newer.
obj="$work/obj"
mkdir -p "$obj"
printf '"%s"\n' "${flags[@]}" > "$work/flags.new"
if cmp -s "$work/flags.new" "$work/flags.rsp"; then rm "$work/flags.new"; else mv "$work/flags.new" "$work/flags.rsp"; fi
# sed reads the whole list: ls never meets a closed pipe, which pipefail would count as a failure.
newest_header=$(ls -t "${headers[@]}" | sed -n 1p)
objects=()
stale=()
for s in "${sources[@]}"; do
  o=$obj/$(echo "${s#"$src"/}" | tr / _).o
  objects+=("$o")
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ] || [ "$newest_header" -nt "$o" ] || [ "$work/flags.rsp" -nt "$o" ]; then
    stale+=("$s" "$o")
  fi
done
if [ ${#stale[@]} -gt 0 ]; then
  printf '%s\n' "${stale[@]}" |
    CXX=$cxx RSP=$work/flags.rsp CCACHE=$(command -v ccache || true) \
    xargs -d '\n' -n 2 -P 3 sh -c 'exec $CCACHE "$CXX" @"$RSP" -c "$1" -o "$2"' compile
fi
if [ ! -x "$target" ] || [ -n "$(find "${objects[@]}" -newer "$target")" ]; then
  "$cxx" "${flags[@]}" "${objects[@]}" "${libs[@]}" -o "$target"
fi
[ "${RUVEX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

# Seeds: every small file in the seed folders, in a sorted order.
rm -f "$work/seeds"/* "$work/corpus"/*
n=0
for dir in "$@"; do
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' f; do
    n=$((n + 1)); cp "$f" "$work/seeds/seed$n"
  done < <(find "$dir" -type f -size -512k -print0 | sort -z)
done
echo "fuzzing fuzz_$name from $n seed files"

cd "$work"
export LSAN_OPTIONS="suppressions=$src/tools/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The libraries print on standard output: -close_fd_mask=1 keeps that out of the log. An input
# counts as hanging only after minutes, so that a machine busy with other work finds no false hang.
runs=${RUVEX_FUZZ_RUNS:-$runs}
"$target" -seed=1 -runs="$runs" -max_total_time="$seconds" -timeout=300 -rss_limit_mb=3072 "${options[@]}" \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/crashes/" corpus seeds
