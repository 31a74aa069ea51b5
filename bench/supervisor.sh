#!/usr/bin/env bash
# Reliability and speed figures of the supervisor itself, on Linux:
#  1. soft restarts of a child that exits at once: restarts per second, the
#     supervisor's own CPU per restart, both beside a bare posix_spawn+waitpid
#     loop of the same child measured in the same run (what process creation
#     alone costs on this machine), and whether descriptors, threads,
#     resident memory or zombies grow between 1,000 and 10,000 restarts;
#  2. an idle supervisor with a sleeping child: CPU used and context switches
#     (wake-ups) over a quiet interval, and resident memory.
# Usage: bench/supervisor.sh [path/to/korvalen]   (default build/bench/korvalen)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/bench/korvalen}
[ -x "$bin" ] || { cmake --preset bench >/dev/null && cmake --build --preset bench --target korvalen >/dev/null; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")  # the runs below stand in a scratch directory
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
tick=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }            # user + system of the process itself
fds() { ls "/proc/$1/fd" | wc -l; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
zombies() { ps --ppid "$1" -o stat= | grep -c '^Z' || true; }
switches() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {s += $2} END {print s}'; }
soft_count() { cat korvalen.log 2>/dev/null | grep -c 'ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (не считается' || true; }
# Counting reads the whole log: seldom, so the count does not compete with
# the supervisor for the machine's cores.
wait_for_count() { while [ "$(soft_count)" -lt "$1" ]; do sleep 0.5; done; }

# 1. /bin/false exits with 1 at once; 1 is the soft-restart code here.
cp "$here/bench/soft-restarts.yaml" soft.yaml
"$bin" -config soft.yaml >/dev/null &
pid=$!
wait_for_count 1000
fd1=$(fds $pid); th1=$(threads $pid); rss1=$(rss_kib $pid); z1=$(zombies $pid)
c1=$(cpu_ticks $pid); n1=$(soft_count); t1=$(date +%s.%N)
wait_for_count 10000
c2=$(cpu_ticks $pid); n2=$(soft_count); t2=$(date +%s.%N)
fd2=$(fds $pid); th2=$(threads $pid); rss2=$(rss_kib $pid); z2=$(zombies $pid)
kill -INT $pid; wait $pid || true
cc -O2 -o spawn_loop "$here/bench/spawn_loop.c"
read -r bare_rate bare_cpu < <(./spawn_loop /bin/false 3000)
awk -v n1="$n1" -v n2="$n2" -v t1="$t1" -v t2="$t2" -v c1="$c1" -v c2="$c2" -v tick="$tick" \
    -v bare_rate="$bare_rate" -v bare_cpu="$bare_cpu" 'BEGIN {
  n = n2 - n1; secs = t2 - t1; rate = n / secs;
  printf "soft restarts: %d in %.2f s = %.0f per second; supervisor CPU %.3f ms per restart\n", n, secs, rate, (c2 - c1) * 1000 / tick / n
  printf "bare posix_spawn+waitpid of /bin/false: %.0f per second, %.3f ms CPU per start; korvalen reaches %.0f%% of that rate\n",
    bare_rate, bare_cpu, 100 * rate / bare_rate }'
echo "after 1,000 / 10,000 restarts: descriptors $fd1 / $fd2, threads $th1 / $th2, RSS ${rss1} / ${rss2} KiB, zombies $z1 / $z2"

# 2. An idle supervisor: the child sleeps, nothing is printed.
cat > idle.yaml <<YAML
application:
  command: sleep
  args: [1000]
YAML
rm -f korvalen.log
"$bin" -config idle.yaml >/dev/null &
pid=$!
sleep 1
c1=$(cpu_ticks $pid); s1=$(switches $pid)
sleep 10
c2=$(cpu_ticks $pid); s2=$(switches $pid)
echo "idle for 10 s: CPU ticks used $((c2 - c1)), context switches $((s2 - s1)), RSS $(rss_kib $pid) KiB, threads $(threads $pid)"
kill -INT $pid; wait $pid || true
