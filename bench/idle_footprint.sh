#!/usr/bin/env bash
# What an idle supervisor costs while its child sleeps: resident memory (RSS),
# its proportional share (PSS, shared pages split among their users), the
# anonymous part, and the threads it holds. Beside it, measured in the same
# run, the floor: a bare C parent that starts the same child and waits for it
# (bench/spawn_loop.c). Each figure is the median of ROUNDS starts. A second
# korvalen row has an http check every second, against a python3 http.server
# on the loopback, and a metrics file.
# Usage: bench/idle_footprint.sh [path/to/korvalen] [ROUNDS]   (defaults build/bench/korvalen, 5)
set -euo pipefail
rounds=${2:-5}
source "$(dirname "$0")/prepare.sh"
cat > idle.yaml <<YAML
application:
  command: sleep
  args: [1000]
YAML
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
cat > checked.yaml <<YAML
application:
  command: sleep
  args: [1000]
health:
  http: http://127.0.0.1:$port/
  interval: 1
logging:
  metrics_file: korvalen.prom
YAML

# "rss pss anonymous threads" of a process, in KiB.
footprint() {
  local rollup; rollup=$(cat "/proc/$1/smaps_rollup")
  printf '%s %s %s %s\n' \
    "$(awk '/^Rss:/ {print $2}' <<<"$rollup")" "$(awk '/^Pss:/ {print $2}' <<<"$rollup")" \
    "$(awk '/^Anonymous:/ {print $2}' <<<"$rollup")" "$(awk '/^Threads:/ {print $2}' "/proc/$1/status")"
}
# Starts a parent, lets it settle with its child asleep, records its footprint
# and stops it: korvalen by SIGINT (it kills its child itself), the bare
# parent by ending its child, after which it exits.
measure() {
  local out=$1 stop=$2; shift 2
  "$@" >/dev/null & local pid=$!
  sleep 2.5
  footprint $pid >> "$out"
  if [ "$stop" = child ]; then pkill -KILL -P $pid; else kill -INT $pid; fi
  wait $pid 2>/dev/null || true
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
column() { awk -v c="$1" '{print $c}' "$2" | median; }

: > korvalen.txt; : > checked.txt; : > bare.txt
for _ in $(seq "$rounds"); do
  rm -f korvalen.log
  measure korvalen.txt self "$bin" -config idle.yaml
  rm -f korvalen.log
  measure checked.txt self "$bin" -config checked.yaml
  measure bare.txt child ./spawn_loop /bin/sleep 1 1000
done
for who in korvalen checked bare; do
  printf '%-10s RSS %5d KiB, PSS %5d KiB, anonymous %5d KiB, threads %d\n' \
    "$who:" "$(column 1 $who.txt)" "$(column 2 $who.txt)" "$(column 3 $who.txt)" "$(column 4 $who.txt)"
done
echo "(checked: korvalen with an http check every second and a metrics file)"
echo "(bare: a C parent that posix_spawns the same sleep and waits for it; medians of $rounds starts; targets for korvalen: RSS <= 2048 KiB, PSS <= 1024 KiB)"
