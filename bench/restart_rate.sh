#!/usr/bin/env bash
# Soft restarts against bare process creation, on Linux. Each round first
# lets korvalen restart a child that exits at once (/bin/false, whose exit
# code 1 is made the soft-restart code) for SECONDS, then runs a bare
# posix_spawn+waitpid loop of the same child as many times (bench/spawn_loop.c);
# the round's figure is korvalen's rate as a share of the bare rate, so both
# sides of a ratio meet the same load on the machine. The log is counted only
# at the two ends of korvalen's interval, so counting takes no CPU from it.
# Prints every round, with the CPU each side spends per start, and the median
# of the ratios.
# Usage: bench/restart_rate.sh [path/to/korvalen] [ROUNDS] [SECONDS]   (defaults build/bench/korvalen, 5, 3)
set -euo pipefail
rounds=${2:-5}
seconds=${3:-3}
source "$(dirname "$0")/prepare.sh"
cp "$here/bench/soft-restarts.yaml" soft.yaml

soft_count() {
  local n; n=$(grep -c 'ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (не считается' korvalen.log 2>/dev/null) || true
  echo "${n:-0}"
}
cpu_ms() { awk -v tick="$(getconf CLK_TCK)" '{print ($14 + $15) * 1000 / tick}' "/proc/$1/stat"; }

: > ratios
for round in $(seq "$rounds"); do
  rm -f korvalen.log
  "$bin" -config soft.yaml >/dev/null &
  pid=$!
  sleep 0.5  # past start-up
  n1=$(soft_count); t1=$(date +%s.%N); c1=$(cpu_ms $pid)
  sleep "$seconds"
  n2=$(soft_count); t2=$(date +%s.%N); c2=$(cpu_ms $pid)
  kill -INT $pid; wait $pid || true
  read -r bare_rate bare_cpu < <(./spawn_loop /bin/false "$((n2 - n1))")
  awk -v n="$((n2 - n1))" -v t1="$t1" -v t2="$t2" -v c1="$c1" -v c2="$c2" -v bare="$bare_rate" -v bare_cpu="$bare_cpu" -v round="$round" 'BEGIN {
    rate = n / (t2 - t1)
    printf "round %d: korvalen %.0f soft restarts per second (%.3f ms CPU each), bare spawn+wait %.0f per second (%.3f ms CPU each): %.1f%%\n",
      round, rate, (c2 - c1) / n, bare, bare_cpu, 100 * rate / bare
    printf "%.4f\n", rate / bare > "/dev/stderr" }' 2>> ratios
done
sort -n ratios | awk '{v[NR] = $1} END {printf "median of %d rounds: korvalen reaches %.1f%% of the bare spawn+wait rate (target: at least 95%%)\n", NR, 100 * v[int((NR + 1) / 2)]}'
