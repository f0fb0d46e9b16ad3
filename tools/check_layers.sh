#!/bin/bash
# Fails when a library includes a header of a library above it. The layers, bottom up:
#   frameformats (no Qt, no VTK) and dialogs  <-  reconstruction  <-  display  <-  shell
# and inside reconstruction, one folder a job:
#   writing  <-  mapping  <-  volumefile  <-  series  <-  readerdialogs
# Usage: check_layers.sh <source tree>
set -u
root=${1:?source tree}
status=0

# Headers that a folder and its sub-folders provide: their own and the forms' generated ui_*.h.
headers_of() {
  local f
  while IFS= read -r f; do
    case $f in
      *.h) basename "$f" ;;
      *.ui) echo "ui_$(basename "${f%.ui}").h" ;;
    esac
  done < <(find "$root/$1" -type f \( -name '*.h' -o -name '*.ui' \))
}

# The include lines of a folder and its sub-folders: file:line:text.
includes_of() {
  find "$root/$1" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' /dev/null
}

# check <folder> <folders it must not include from>...
check() {
  local lower=$1 upper hits own lines
  shift
  own=$(headers_of "$lower")
  lines=$(includes_of "$lower")
  for upper in "$@"; do
    # Include lines whose header (its last path part) is one of upper's and not one of lower's.
    hits=$(awk -v own="$own" '
      BEGIN { n = split(own, o, "\n"); for (i = 1; i <= n; i++) mine[o[i]] = 1 }
      FNR == NR { if (!($0 in mine)) theirs[$0] = 1; next }
      {
        if (!match($0, /#[[:space:]]*include[[:space:]]*["<][^">]*[">]/)) next
        h = substr($0, RSTART, RLENGTH); sub(/^[^"<]*["<]/, "", h); sub(/[">]$/, "", h)
        sub(/.*\//, "", h)
        if (h in theirs) print h "\t" $0
      }' <(headers_of "$upper") <(printf '%s\n' "$lines"))
    if [ -n "$hits" ]; then
      while IFS=$'\t' read -r name line; do
        echo "$lower/ includes $upper/$name:"
        echo "$line"
      done <<<"$hits"
      status=1
    fi
  done
}

check frameformats dialogs reconstruction display shell
check dialogs frameformats reconstruction display shell
check reconstruction display shell
check display shell
r=reconstruction
check $r/writing $r/mapping $r/volumefile $r/series $r/readerdialogs
check $r/mapping $r/volumefile $r/series $r/readerdialogs
check $r/volumefile $r/series $r/readerdialogs
check $r/series $r/readerdialogs

hits=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]|vtk|QVTK)' \
  "$root"/frameformats/*.h "$root"/frameformats/*.cpp 2>/dev/null)
if [ -n "$hits" ]; then
  echo "frameformats/ includes Qt or VTK:"
  echo "$hits"
  status=1
fi

[ $status -eq 0 ] && echo "layers depend one way"
exit $status
