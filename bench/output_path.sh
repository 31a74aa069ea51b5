#!/usr/bin/env bash
# Speed of the supervisor's output path against a plain copy, on Linux: the
# same 100-byte lines go once through `cat > file` and once through the line
# writer, the combined sink (standard output to /dev/null, through the
# console's queue) and the rotating log file (4 MB files, 5 backups), read in
# 32 KiB blocks like a child's pipe. Each side runs five times, alternating;
# the best time of each counts.
# With BASELINE_BUILD (a bench build of another checkout, e.g. the commit
# before a change), that checkout's output path runs too, alternating with
# this one for 15 rounds, and the medians of both are compared. With
# CONSOLE=pipe, standard output goes to `cat > /dev/null` through a pipe
# instead, a console with a cost of its own (cat's time counts too). With
# SILENCE_COMPARE=1, this output path runs 15 rounds more, alternating
# without and with the line times that health.silence has noted, and the
# medians of both are compared.
# Usage: bench/output_path.sh [BUILD_DIR] [INPUT_MB] [BASELINE_BUILD]
#        (defaults build/bench, 128, none)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
absolute() { [ -z "$1" ] || (cd "$1" 2>/dev/null && pwd) || echo "$1"; }
build=$(absolute "${1:-$here/build/bench}")
megabytes=${2:-128}
baseline=$(absolute "${3:-}")

# Builds the driver of the checkout that BUILD belongs to, into BUILD.
build_driver() {
  local build=$1 source
  source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  source=${source:-$here}
  if [ ! -f "$build/libkorvalen_core.a" ] || [ "$build" = "$here/build/bench" ]; then
    [ -f "$build/CMakeCache.txt" ] || (cd "$source" && cmake --preset bench >/dev/null)
    cmake --build "$build" --target korvalen_core >/dev/null
  fi
  c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$source" "$source/bench/output_path.cpp" \
    "$build/libkorvalen_core.a" -lyaml-cpp -lz -pthread -o "$build/output_path_driver"
}
build_driver "$build"
driver=$build/output_path_driver
if [ -n "$baseline" ]; then
  build_driver "$baseline"
fi

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
lines=$((megabytes * 1024 * 1024 / 100))
awk -v n="$lines" 'BEGIN { s = sprintf("%99s", ""); gsub(/ /, "x", s); for (i = 0; i < n; i++) print s }' > "$work/input"
bytes=$(stat -c %s "$work/input")

# Appends "wall user+system" in seconds of the last timed command.
TIMEFORMAT='%R %U %S'
record() { awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/time" >> "$1"; }
best() { sort -n | head -1; }  # the run least disturbed by other work on the machine
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
through() {  # DRIVER TIMES
  rm -rf "$work/out" && mkdir "$work/out"
  if [ "${CONSOLE:-}" = pipe ]; then
    { time "$1" "$work/out/korvalen.log" < "$work/input" | cat > /dev/null; } 2> "$work/time"
  else
    { time "$1" "$work/out/korvalen.log" < "$work/input" > /dev/null; } 2> "$work/time"
  fi
  record "$2"
}
: > "$work/cat.times"; : > "$work/path.times"
for round in 1 2 3 4 5; do
  rm -rf "$work/out" && mkdir "$work/out"
  { time cat "$work/input" > "$work/out/copy"; } 2> "$work/time"
  record "$work/cat.times"
  through "$driver" "$work/path.times"
done
logged=$(cat "$work"/out/korvalen*.log | wc -l)
read -r cat_wall _ < <(best < "$work/cat.times")
read -r path_wall _ < <(best < "$work/path.times")
cat_cpu=$(awk '{ print $2 }' "$work/cat.times" | best)
path_cpu=$(awk '{ print $2 }' "$work/path.times" | best)
awk -v bytes="$bytes" -v c="$cat_wall" -v p="$path_wall" -v cc="$cat_cpu" -v pc="$path_cpu" \
    -v lines="$lines" -v logged="$logged" -v loadavg="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  mb = bytes / 1048576
  printf "input: %d lines of 100 bytes, %.0f MiB; load average before the end: %s\n", lines, mb, loadavg
  printf "cat > file:           %.3f s wall (%6.0f MiB/s), %.3f s CPU\n", c, mb / c, cc
  printf "korvalen output path: %.3f s wall (%6.0f MiB/s), %.3f s CPU, log file rotation included\n", p, mb / p, pc
  printf "ratio, wall: %.2fx (target: within 3x); CPU: %.2fx\n", p / c, (cc > 0 ? pc / cc : 0)
  printf "lines left in the log files of the last run (5 backups kept): %d\n", logged }'

if [ "${SILENCE_COMPARE:-}" = 1 ]; then
  : > "$work/plain.times"; : > "$work/silence.times"
  for round in $(seq 15); do
    SILENCE=0 through "$driver" "$work/plain.times"
    SILENCE=1 through "$driver" "$work/silence.times"
  done
  for side in plain silence; do
    printf "%-8s median of 15: %.3f s wall, %.3f s CPU\n" "$side" \
      "$(awk '{ print $1 }' "$work/$side.times" | median)" "$(awk '{ print $2 }' "$work/$side.times" | median)"
  done | tee "$work/silence.medians"
  awk '{ wall[NR] = $5; cpu[NR] = $8 } END {
    printf "silence / plain: wall %.3fx, CPU %.3fx (target: within 1.03x)\n", wall[2] / wall[1], cpu[2] / cpu[1] }' "$work/silence.medians"
fi
[ -n "$baseline" ] || exit 0
: > "$work/this.times"; : > "$work/baseline.times"
for round in $(seq 15); do
  through "$baseline/output_path_driver" "$work/baseline.times"
  through "$driver" "$work/this.times"
done
for side in baseline this; do
  printf "%-8s median of 15: %.3f s wall, %.3f s CPU\n" "$side" \
    "$(awk '{ print $1 }' "$work/$side.times" | median)" "$(awk '{ print $2 }' "$work/$side.times" | median)"
done | tee "$work/medians"
awk '{ wall[NR] = $5; cpu[NR] = $8 } END {
  printf "this / baseline: wall %.2fx, CPU %.2fx\n", wall[2] / wall[1], cpu[2] / cpu[1] }' "$work/medians"
