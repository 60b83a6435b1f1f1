#!/usr/bin/env bash
# The start-up runs on the display and bus ./run made: a warm-up of each program, then eleven
# runs of each, alternating. The figure is the median of each run's client / blank ratio: the two
# of a run share the machine's load of the moment, which moves a single start by a fifth either
# way. The client starts signed out, so the login window shows. Its starts after the warm-up draw
# the sign-in form from the first frame the page kept at the start before, as every start after a
# user's first does; a few first starts (fresh data folders, nothing kept) are reported beside.
set -euo pipefail
ROOT=$1
BUILD=$2
RUNS=${VELMORA_BENCH_STARTUP_RUNS:-11}
SETTLE_MS=4000
home=$(mktemp -d /tmp/velmora-bench-startup.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home TMPDIR=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
# A steady text caret: the client's sign-in field has the focus, and its caret's first drawing
# differs by a few pixels from the later blinks, so a blinking caret makes the first frame of the
# finished form look unsettled until the caret's first blink. The reference has no caret.
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-cursor-blink = false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
echo velmora-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
probe=$BUILD/bench/startup/startup_probe
client() { "$probe" velmora "$SETTLE_MS" "$BUILD/velmora"; }
first_client() {
  local d
  d=$(mktemp -d "$home/first.XXXXXX")
  XDG_DATA_HOME=$d/data XDG_CACHE_HOME=$d/cache client
}
reference() { "$probe" blank "$SETTLE_MS" "$BUILD/bench/memory/blank_views" --views 1 --page; }
field() { sed -n "s/.*$1=\([0-9.-]*\).*/\1/p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print -1; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

client >/dev/null
reference >/dev/null
c_map=() c_frame=() r_map=() r_frame=() ratios=()
for ((i = 0; i < RUNS; i++)); do
  # Alternating which goes first, so neither always follows the other.
  for who in $( ((i % 2)) && echo "reference client" || echo "client reference"); do
    out=$($who)
    echo "run $((i + 1)) $who: $out"
    if [[ $who == client ]]; then
      c_map+=("$(field mapped_ms <<<"$out")") c_frame+=("$(field frame_ms <<<"$out")")
    else
      r_map+=("$(field mapped_ms <<<"$out")") r_frame+=("$(field frame_ms <<<"$out")")
    fi
  done
  ratios+=("$(awk -v a="${c_frame[-1]}" -v b="${r_frame[-1]}" 'BEGIN { printf "%.4f", (a > 0 && b > 0) ? a / b : 99 }')")
done
first=() first_ratios=()
for ((i = 0; i < ${VELMORA_BENCH_STARTUP_FIRST_RUNS:-3}; i++)); do
  f=$(first_client | field frame_ms) b=$(reference | field frame_ms)
  echo "first start $((i + 1)): client frame_ms=$f, reference frame_ms=$b"
  first+=("$f")
  first_ratios+=("$(awk -v a="$f" -v b="$b" 'BEGIN { printf "%.4f", (a > 0 && b > 0) ? a / b : 99 }')")
done
first_ratio=$(printf '%s\n' "${first_ratios[@]}" | median | awk '{ printf "%.2f", ($1 < 99) ? $1 : -1 }')
cm=$(printf '%s\n' "${c_map[@]}" | median) cf=$(printf '%s\n' "${c_frame[@]}" | median)
rm_=$(printf '%s\n' "${r_map[@]}" | median) rf=$(printf '%s\n' "${r_frame[@]}" | median)
# A run whose frame was never seen counts as a very slow one, not as a gap.
ratio=$(printf '%s\n' "${ratios[@]}" | median | awk '{ printf "%.2f", ($1 < 99) ? $1 : -1 }')
echo "medians of $RUNS: client mapped $cm ms, form shown $cf ms; blank web view mapped $rm_ ms, page shown $rf ms"
echo "login first frame / blank web view, median of the runs' ratios: $ratio x (goal <= 1.3)"
echo "a first start, nothing kept yet: median $(printf '%s\n' "${first[@]}" | median) ms, $first_ratio x the blank web view"
holds=$(awk -v r="$ratio" 'BEGIN { print (r > 0 && r <= 1.3) ? "yes" : "no" }')
"$ROOT/bench/table_row" "start-up: login form shown / blank web view" "<= 1.3 x" \
  "$ratio x ($cf vs $rf ms, mapped $cm vs $rm_ ms; a first start $first_ratio x)" "$holds"
