#!/bin/bash
# Fails when a library includes a header of a library above it. The layers, bottom up:
#   frameformats (no Qt, no VTK) and dialogs  <-  reconstruction  <-  display  <-  shell
# Usage: check_layers.sh <source tree>
set -u
root=${1:?source tree}
status=0

# Headers that a folder provides: its own and the forms' generated ui_*.h.
headers_of() {
  local dir=$root/$1 f
  for f in "$dir"/*.h; do [ -e "$f" ] && basename "$f"; done
  for f in "$dir"/*.ui; do [ -e "$f" ] && echo "ui_$(basename "${f%.ui}").h"; done
}

# check <folder> <folders it must not include from>...
check() {
  local lower=$1 upper name hits
  shift
  for upper in "$@"; do
    while read -r name; do
      [ -n "$name" ] || continue
      [ -e "$root/$lower/$name" ] && continue # a header of its own by that name
      hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?${name//./\\.}[\">]" \
        "$root/$lower"/*.h "$root/$lower"/*.cpp 2>/dev/null)
      if [ -n "$hits" ]; then
        echo "$lower/ includes $upper/$name:"
        echo "$hits"
        status=1
      fi
    done < <(headers_of "$upper")
  done
}

check frameformats dialogs reconstruction display shell
check dialogs frameformats reconstruction display shell
check reconstruction display shell
check display shell

hits=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]|vtk|QVTK)' \
  "$root"/frameformats/*.h "$root"/frameformats/*.cpp 2>/dev/null)
if [ -n "$hits" ]; then
  echo "frameformats/ includes Qt or VTK:"
  echo "$hits"
  status=1
fi

[ $status -eq 0 ] && echo "layers depend one way"
exit $status
