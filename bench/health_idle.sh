#!/usr/bin/env bash
# What health checks cost an idle supervisor, on Linux: threads, CPU ticks
# and context switches (wake-ups, summed over its threads) while its child
# sleeps, without a health key (over 10 s) and with an http check and a
# memory limit every 30 s (over 60 s, so two rounds of checks), in the same
# run. The http check asks a python3 http.server on the loopback.
# Usage: bench/health_idle.sh [path/to/korvalen]   (default build/bench/korvalen)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/bench/korvalen}
[ -x "$bin" ] || { cmake --preset bench >/dev/null && cmake --build --preset bench --target korvalen >/dev/null; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d)
server=
cleanup() { [ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
switches() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {s += $2} END {print s}'; }

port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

# idle NAME SECONDS YAML: starts korvalen, lets it settle, measures, stops it.
idle() {
  local name=$1 seconds=$2
  printf '%s' "$3" > "$name.yaml"
  rm -f korvalen.log
  "$bin" -config "$name.yaml" >/dev/null &
  local pid=$!
  sleep 1
  local c1 s1 c2 s2
  c1=$(cpu_ticks $pid); s1=$(switches $pid)
  sleep "$seconds"
  c2=$(cpu_ticks $pid); s2=$(switches $pid)
  printf '%-12s idle %2d s: CPU ticks %d, context switches %d, threads %d, failed checks %d\n' \
    "$name:" "$seconds" $((c2 - c1)) $((s2 - s1)) "$(threads $pid)" "$(grep -c '⚠️  Проверка\|💔' korvalen.log || true)"
  kill -INT $pid; wait $pid || true
}

app=$'application:\n  command: sleep\n  args: [1000]\n'
idle "no checks" 10 "$app"
idle "no checks" 60 "$app"
idle "checks" 60 "$app"$'health:\n  http: http://127.0.0.1:'"$port"$'/\n  memory_limit: 1024\n  interval: 30\n'
echo "(checks: http + memory_limit every 30 s, two rounds of both in the 60 s)"
