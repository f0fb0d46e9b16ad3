#!/usr/bin/env bash
# A sweep of damaged frame series: COUNT cases of the series fuzz target (every family in turn, one
# to three damages each: header fields, frames cut, lengthened or removed, the orientation file's
# rows), each read as the dialogs read it and built with the readers of SOURCE_DIR. The target is
# always the one beside this script, so that two trees are swept with the same cases. Prints how
# the cases ended: crashes, rules of the target broken (an empty volume accepted, axes that give no
# cell, ...), volumes built, refusals and those that name a file and a reason, the volumes that a
# damage of one frame builds unlike the undamaged series (which must be none), and the refusals
# whose texts read wrong, by kind; WORK_DIR/cases.tsv lists every case. Not run by the tests.
#   sweep.sh SOURCE_DIR WORK_DIR [COUNT] [JOBS]
#   sweep.sh --count WORK_DIR        counts the cases of an earlier sweep again
set -euo pipefail
recount=0
if [ "${1:-}" = --count ]; then recount=1; shift; set -- . "$@"; fi
src=$(cd "$1" && pwd); work=$2; count=${3:-5619}; jobs=${4:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
# Builds the target, writes the cases and runs them in shards; every case in one line of
# WORK_DIR/cases.tsv.
run_sweep() {
  RUVEX_FUZZ_TARGET_DIR=$here RUVEX_FUZZ_BUILD_ONLY=1 bash "$here/run.sh" series "$src" "$work/build" 0 0
  target=$work/build/fuzz_series
  rm -rf "$work/cases" "$work/logs"
  mkdir -p "$work/cases" "$work/logs"
  RUVEX_SERIES_SWEEP="$work/cases,$count" "$target" > /dev/null
  export ASAN_OPTIONS=detect_leaks=0 OMP_NUM_THREADS=2 RUVEX_SERIES_TRACE=1

  # One shard runs its cases in order; a case that ends the process (a crash, a broken rule, a hang)
  # stays in the log as it ended, and the shard goes on with the next case.
  shard() {
    local k=$1 log=$work/logs/shard$1.log
    local -a rest
    mapfile -t rest < <(cd "$work/cases" && ls | awk -v k="$k" -v n="$jobs" 'NR % n == k')
    : > "$log"
    while [ ${#rest[@]} -gt 0 ]; do
      (cd "$work/cases" && "$target" -close_fd_mask=1 -detect_leaks=0 -timeout=300 -rss_limit_mb=3072 \
        -artifact_prefix="$work/logs/" "${rest[@]}") >> "$log" 2>&1 || true
      local last i
      last=$(sed -n 's/^Running: //p' "$log" | tail -n 1)
      if [ -z "$last" ]; then echo "sweep: the target ran no case, see $log" >&2; return 1; fi
      grep -qF "Executed $last in " "$log" && break
      local left=${#rest[@]}
      for i in "${!rest[@]}"; do
        if [ "${rest[$i]}" = "$last" ]; then rest=("${rest[@]:$((i + 1))}"); break; fi
      done
      if [ ${#rest[@]} -eq "$left" ]; then echo "sweep: the target ended before a case, see $log" >&2; return 1; fi
    done
  }
  for ((k = 0; k < jobs; k++)); do shard "$k" & done
  wait

  # Every case in one line: name, how it ended (ok, broken rule, crash), the family, the damages and
  # the outcome or what broke.
  awk '
    function flush() {
      if (name == "") return
      if (!done && status == "ok") status = "crash"
      if (status == "crash" && what == "") what = "the process ended"
      print name "\t" status "\t" family "\t" desc "\t" (status == "ok" ? outcome : what)
      name = ""
    }
    /^Running: / { flush(); name = substr($0, 10); status = "ok"; done = 0; expect = 0; desc = ""; outcome = ""; what = ""; family = ""; next }
    name == "" { next }
    /^series fuzz case: / {
      desc = substr($0, 19)
      family = desc; sub(/, preferred size.*/, "", family)
      expect = 1
      next
    }
    # The outcome is the first indented line after the case; a library may print between them.
    expect && /^  / { outcome = substr($0, 3); expect = 0; next }
    /^series fuzz: / { expect = 0; status = "rule"; what = substr($0, 14); next }
    /^Executed / { done = 1; next }
    status == "ok" && what == "" && /(ERROR: AddressSanitizer|runtime error:|ERROR: libFuzzer|ALARM: working)/ { what = $0; next }
    END { flush() }
  ' "$work"/logs/shard*.log | sort > "$work/cases.tsv"
}
[ $recount = 1 ] || run_sweep

# The counts.
awk -F '\t' '
  function number(w) { return w ~ /^[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$/ || w ~ /^[-+]?(nan|inf|infinity)$/ }
  # True when the words of a field hold no number, or one that is none: every word of a d*TREK
  # "KEY=value", the first word of the value of a mini-CBF "Key value unit" (several fields joined
  # by ", ").
  function noNumber(v,   parts, n, i, p, line, words, m, j, numbers) {
    n = split(v, parts, /, /); numbers = 0
    for (i = 1; i <= n; i++) {
      p = parts[i]; line = 0
      if (p ~ /^[A-Z_0-9]+=/) sub(/^[A-Z_0-9]+=/, "", p)
      else if (p ~ /^[A-Z][A-Za-z_]+ /) { sub(/^[A-Z][A-Za-z_]+ +/, "", p); line = 1 }
      else continue
      gsub(/[()]/, " ", p); sub(/^ +/, "", p)
      m = split(p, words, / +/)
      # Of a line, the first word of the value, or both values of "a unit x b unit".
      if (line && m >= 4 && words[3] == "x") { words[2] = words[4]; m = 2 }
      else if (line && m > 1) m = 1
      for (j = 1; j <= m; j++) {
        if (words[j] == "") continue
        if (!number(words[j]) || tolower(words[j]) ~ /^[-+]?nan$/) return 1
        numbers++
      }
    }
    return numbers == 0
  }
  function whole(w) { sub(/^ +/, "", w); sub(/ +$/, "", w); return w ~ /^[-+]?[0-9]+$/ }
  # The first error the user is shown.
  function first(o,   t, n, i, parts) {
    t = o; sub(/^(refused|the dialog refuses): /, "", t)
    n = split(t, parts, / [|] /)
    for (i = 1; i <= n; i++) if (parts[i] ~ /^Error: /) { sub(/^Error: /, "", parts[i]); return parts[i] }
    sub(/^(Error|Warning): /, "", parts[1]); return parts[1]
  }
  # A frame, the orientation file or (when no frame is left) the folder.
  function names(t) { return t ~ /ruvex-fuzz-[0-9]+-series/ }
  # A reason: words beside the names.
  function reason(t,   r) { r = t; gsub(/\/[^ :,()]*ruvex-fuzz-[0-9]+-series[^ :,()]*/, "", r); return split(r, w, / +/) >= 4 }
  # The file that every damage of a case changes; "" when they change more than one, every file or
  # the orientation file, or when one is of a kind that `skip` matches.
  function damagedFrame(d, skip,   n, items, i, f, frame) {
    n = split(d, items, /; /); frame = ""
    for (i = 2; i <= n; i++) {
      f = items[i]; sub(/: .*/, "", f)
      if (f == "every file" || f == "orientation file" || items[i] ~ skip || (frame != "" && f != frame)) return ""
      frame = f
    }
    return frame
  }
  function wrong(kind) { bad[kind]++; if (!(kind in example)) example[kind] = $4 " => " text }
  {
    cases++
    # Kinds of crashes and broken rules without their numbers and values.
    kind = $5; gsub(/[(][^)]*[)]/, "(...)", kind); gsub(/0x[0-9a-f]+|[-+]?[0-9][-+0-9.e]*/, "N", kind)
    kind = substr(kind, 1, 120)
    if ($2 == "crash") { crashes++; crash[kind]++; if (!(kind in crashCase)) crashCase[kind] = $1 ": " $4; next }
    if ($2 == "rule") { rules++; rule[kind]++; if (!(kind in ruleCase)) ruleCase[kind] = $1 ": " $4; next }
    if ($5 ~ /^built/) { built++; text = $5; if ($5 ~ /without reciprocal axes/) bare++; }
    else {
      refused++
      text = first($5)
      if (names(text) && reason(text)) named++; else { unnamed++; if (unnamedShown++ < 15) unnamedList = unnamedList "\n    " $4 " => " text }
    }
    # Damages of one frame (fields or cuts) should be blamed on that frame first.
    if ($5 !~ /^built/ && (frame = damagedFrame($4, ": (removed|lengthened)")) != "") {
      oneFrame++; if (index(text, "/" frame) > 0) blamed++; else if (unblamedShown++ < 10) unblamedList = unblamedList "\n    " $4 " => " text
    }
    # Damages of one frame (but its removal) that build a volume unlike the undamaged series
    # without a word (the dialog may leave a frame out, saying why).
    if ($5 ~ /^built/ && damagedFrame($4, ": removed") != "") {
      oneBuilt++
      if ($5 ~ /a volume unlike the undamaged series/ && $5 ~ /the dialog leaves out/) leftOut++
      else if ($5 ~ /a volume unlike the undamaged series/) { unlike++; if (unlikeShown++ < 15) unlikeList = unlikeList "\n    " $4 " => " $5 }
    }
    all = $5
    # A d*TREK value that is no number, or missing, called out of range.
    # (d*TREK "KEY=value", mini-CBF "Key value unit", several joined by ", ")
    if ($3 ~ /d[*]TREK/ && match(all, /[(]([A-Z_0-9]+=|[A-Z][A-Za-z_]+ )[^)]*([(][^)]*[)][^)]*)?[)] lies (outside|more than)/)) {
      v = substr(all, RSTART + 1, RLENGTH - 1); sub(/[)] lies (outside|more than)$/, "", v)
      if (noNumber(v)) wrong("a d*TREK value that is no number called out of range")
    }
    if ($3 ~ /d[*]TREK/ && $4 ~ /(Data_type|SIZE1|SIZE2|HEADER_BYTES) = / && $4 !~ /cut to/ &&
        all ~ /Unable to read frame [^ ]*: not a frame of a known format/)
      wrong("a damaged middle d*TREK frame: \"not a frame of a known format\"")
    if (all ~ /the pixels are short/)
      wrong("\"the pixels are short\"")
    if (match(all, /[(](SIZE[12]|X-Binary-Size[-A-Za-z]*:?)[= ][^)]*[)]/)) {
      v = substr(all, RSTART + 1, RLENGTH - 2); sub(/^[^= ]*[= ]/, "", v)
      if (!whole(v) && all ~ /its (width|height) of/) wrong("a size read from the start of a value that is no whole number")
    }
    if ($3 ~ /^Stoe/ && all ~ / 0 cm/) wrong("a Stoe length of 5e-324 shown as \"0 cm\"")
    if ($3 ~ /R-AXIS/ && (all ~ /not a number degrees/ || all ~ /[(][^)]*-?inf[ ,][^)]*header byte/))
      wrong("an R-AXIS angle sentence with \"not a number degrees\" or \"inf\" in its list")
    if ($3 ~ /MarCCD/ && all ~ /it gives [0-9]+ x [0-9]+ pixels of [0-9]+ bytes?( [(][^)]*[)])?, which the file of/)
      wrong("a cut MarCCD frame whose arithmetic leaves out the header")
    if ($3 ~ /R-AXIS/ && $4 ~ /axes = "(0|-1|-2147483648)"/ && all ~ /[(]oscillation/ && all !~ /axis count/)
      wrong("an R-AXIS axis count of 0 or less not named")
    if ($4 ~ /orientation file: (rows of -0|OMA[XYZ] entry [0-9] = "[^"]+")/ && all ~ /No complete OMAX/)
      wrong("complete rows of a Stoe orientation file called incomplete")
    # A number that single precision cannot hold called no number (the first field of the words
    # shown gives the value).
    if ($3 ~ /d[*]TREK/ && match(all, /[(][A-Z_0-9]+=[^)]*[)] is not a number/)) {
      v = substr(all, RSTART + 1, RLENGTH - 1); sub(/[)] is not a number$/, "", v); sub(/, [A-Z_0-9]+=.*/, "", v)
      if (!noNumber(v)) wrong("a number out of range called no number")
    }
    if (all ~ /its header gives [^ ]+ [^ ]+ degrees, a circle whose sense/)
      wrong("a fixed circle quoted without the word or line of the header")
    if ($4 ~ /Data_type = "/ && match(all, /Data_type=[^,)]*[)] take [0-9]+ bytes/) && substr(all, RSTART, RLENGTH) !~ /short|long/)
      wrong("an unknown d*TREK data type called a layout the file does not hold")
    if (all ~ /no MarCCD header/)
      wrong("a damaged MarCCD byte-order word called no MarCCD header")
    if (all ~ /unusable frame size [-0-9]+ x [-0-9]+ for a file of/)
      wrong("a cut first or last Stoe frame called a frame size")
    if (all ~ /pixels of depth 0/)
      wrong("a Stoe pixel depth of 0 called an image block too short")
    if (all ~ /unusable pixel depth/)
      wrong("a Stoe pixel depth refused without saying why")
    if (all ~ /unusable (goniometer angles|wavelength|pixel size|detector distance)/)
      wrong("a Stoe field refused without its value")
    if (all ~ /its (width|height)( of [0-9]+ (pixels?|lines?))? [(]X-Binary-Size/)
      wrong("a mini-CBF dimension called the width or height of the frame")
    if ($3 ~ /^Stoe/ && all ~ /image header position -?[0-9]+ [(]byte 180[)] lies inside/ && $4 !~ /image header position = /)
      wrong("a Stoe table-of-contents count blamed on the image header position")
    if ($3 ~ /^Stoe/ && all ~ /does not hold (-?[0-9]+ x (0|-[0-9]+)|(0|-[0-9]+) x -?[0-9]+) pixels/)
      wrong("a Stoe frame size below 1 called an image block that does not hold it")
    if (all ~ / mm, [^)]*[)] lies outside [^ ]+ to [^ ]+ cm/)
      wrong("a length quoted in mm against a range in cm")
    if (all ~ /of 1 bytes/)
      wrong("\"1 bytes\"")
    if (all ~ /not a valid Rigaku file|not a readable X-Area frame/)
      wrong("a cut or empty R-AXIS or Stoe file called an unknown format")
    if ($3 ~ /^(Stoe|MarCCD|R-AXIS)/ &&
        (all ~ /the (wavelength|detector distance|pixel size|beam centre (row|column)|2-theta angle) ([-0-9.e+]+ |is (infinite|not a number))/ ||
         all ~ /unsupported scan axis|: scan axis -?[0-9]+|its depth word|X-Area format version -?[0-9]+ is|with mirrored columns in [^ ]+( [|]|$)/))
      wrong("a Stoe, MarCCD or R-AXIS header field refused without its word or byte")
    if (all ~ /Too many scans!/ && all !~ /Too many scans![^|]*ruvex-fuzz-[0-9]+-series/)
      wrong("\"Too many scans!\" without the folder")
    # Volumes built from bytes that are not the pixels of the frames: a Stoe image block inside the
    # headers, MarCCD headers that all say 1-byte pixels over 2-byte ones, d*TREK headers of another
    # length, frames longer than their header and pixels.
    if ($5 ~ /^built/) {
      pixels = 0
      # (on a file that was not cut or removed afterwards)
      if ($3 ~ /^Stoe/ && match($4, /[^ ;]+: image block position = "-?[0-9]+"/)) {
        f = substr($4, RSTART, RLENGTH); v = f; sub(/: .*/, "", f); sub(/.*= "/, "", v); sub(/"/, "", v)
        if (v + 0 >= 0 && v + 0 < 640 && index($4, f ": cut to") == 0 && index($4, f ": removed") == 0) pixels = 1
      }
      if ($3 ~ /^MarCCD/ && match($4, /every file: word 22 [(]bytes per pixel[)] = "[0-9]+"/)) {
        v = substr($4, RSTART, RLENGTH); sub(/.*= "/, "", v); sub(/"/, "", v)
        if ((v + 0) % 256 == 1) pixels = 1
      }
      if ($3 ~ /^d[*]TREK/ && $4 ~ /every file: HEADER_BYTES = "/ && $4 !~ /HEADER_BYTES = "1024"/) pixels = 1
      if ($3 ~ /^(MarCCD|d[*]TREK)/ && $4 ~ /every file: lengthened by/) pixels = 1
      if (pixels) wrong("a volume built from bytes that are not the pixels of the frames")
    }
  }
  END {
    printf "cases %d\n", cases
    printf "crashes %d\n", crashes
    for (k in crash) printf "    %d x %s\n      e.g. %s\n", crash[k], k, crashCase[k]
    printf "rules of the target broken %d\n", rules
    for (k in rule) printf "    %d x %s\n      e.g. %s\n", rule[k], k, ruleCase[k]
    printf "volumes built %d (%d without reciprocal axes)\n", built, bare
    printf "refusals %d, naming a file (or the folder) and a reason %d\n", refused, named
    if (unnamed) printf "  refusals that do not:%s\n", unnamedList
    printf "refusals of damages to one frame %d, naming that frame first %d\n", oneFrame, blamed
    if (oneFrame > blamed) printf "  those that do not:%s\n", unblamedList
    printf "volumes built from damages to one frame %d, unlike the undamaged series without a word %d", oneBuilt, unlike
    printf " (and %d without a frame the dialog leaves out, saying why)\n", leftOut
    if (unlike) printf "  those:%s\n", unlikeList
    printf "refusals that read wrong:\n"
    for (k in bad) printf "    %d x %s\n      e.g. %s\n", bad[k], k, example[k]
  }
' "$work/cases.tsv" | tee "$work/summary.txt"
