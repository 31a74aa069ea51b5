#!/usr/bin/env bash
# Writes the order in which the Linux link lays out the program's functions:
# every function that runs after start-up, those of a supervisor whose child
# sleeps first, then those of restarts, most-called first. The kernel maps
# code in blocks around each page a process touches, so with these functions
# together an idle supervisor keeps little of its code resident. The build
# runs this on a first link of the program and links it again in this
# order, so the list follows every change of the code by itself.
# Usage: cmake/linux/hot_symbols.sh OUT KORVALEN
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$#" -eq 2 ] || { echo "usage: $0 OUT KORVALEN" >&2; exit 2; }
out=$1
bin=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir "$work/sleeping" "$work/checked" "$work/soft" "$work/delayed"
cat > "$work/sleeping/korvalen.yaml" <<'YAML'
application:
  command: sleep
  args: [1000]
YAML
# A sleeping child checked over http every second, with a metrics file: the
# answers come from a python3 http.server on the loopback.
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
cat > "$work/checked/korvalen.yaml" <<YAML
application:
  command: sleep
  args: [1000]
health:
  http: http://127.0.0.1:$port/
  interval: 1
logging:
  metrics_file: korvalen.prom
YAML
cp "$here/bench/soft-restarts.yaml" "$work/soft/korvalen.yaml"
cat > "$work/delayed/korvalen.yaml" <<'YAML'
application:
  command: sh
  args: ['-c', 'sleep 1; exit 3']
restart:
  delay: 1
YAML
# Profiled from the point where start-up's pages are handed back on, each
# scenario in a folder of its own, all at once; each is stopped 3 s after its
# first launch, however long valgrind took to get there. The profile is also
# cut where the stop signal is told, so that the stop stays out of the idle
# part.
profile() {
  local dir=$work/$1
  (cd "$dir" && exec valgrind --tool=callgrind --demangle=no \
    --dump-after='_ZN8platform20ReleaseStartupMemoryEv' --dump-before='_ZN2kr10signalNameEN8platform6SignalE' \
    --callgrind-out-file="$work/profile-$1" "$bin" -config korvalen.yaml >/dev/null 2>&1) &
  local pid=$!
  for _ in $(seq 600); do
    grep -qs 'Процесс запущен с PID' "$dir/korvalen.log" && break
    sleep 0.1
  done
  sleep 3
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || true
}
profiling=()
for scenario in sleeping checked soft delayed; do
  profile "$scenario" &
  profiling+=($!)
done
wait "${profiling[@]}"
python3 - "$work" "$bin" > "$out.new" <<'PY'
import collections, glob, re, subprocess, sys
def parts(scenario):
    found = glob.glob(f"{sys.argv[1]}/profile-{scenario}*")
    def number(path):
        name = path.rsplit("/", 1)[1]
        return int(name.rsplit(".", 1)[1]) if "." in name else 1 << 30
    return sorted(found, key=number)

# The parts in order: one per hand-back of start-up's pages (dropped), the
# time after the last one up to the stop, then the stop.
counted = [(path, False) for scenario in ("soft", "delayed") for path in parts(scenario)[-2:]]
counted += [(path, True) for scenario in ("sleeping", "checked") for path in parts(scenario)[-2:-1]]
calls = collections.Counter()
# What ran at all in the idle parts, called there or not: a function that
# was waiting when the pages went back (a poll, a condition variable) makes
# no call there, yet its code comes back as it returns.
idle_ran = set()
symbol = lambda name: re.sub(r"'\d+$", "", name)  # a recursive call's level ("name'2") is callgrind's
for path, idle in counted:
    names, callee = {}, None
    for line in open(path, errors="replace"):
        m = re.match(r"c?fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            if m.group(2):
                names[m.group(1)] = symbol(m.group(2))
            name = names.get(m.group(1))
            if line.startswith("cfn="):
                callee = name
            elif idle and name:
                idle_ran.add(name)
        elif line.startswith("calls=") and callee:
            calls[callee] += int(line[6:].split()[0])
            if idle:
                idle_ran.add(callee)
by_calls = lambda names: sorted(names, key=lambda name: (-calls[name], name))
idle_order = [name for name in by_calls(idle_ran) if not name.startswith("0x")]
rest = [name for name in by_calls(calls) if calls[name] > 0 and not name.startswith("0x")]
# What runs after start-up where the profile cannot see it, next to the idle
# part: the hand-back of start-up's pages, whose own code is dropped and
# comes back as it returns, and the launched child before its exec (valgrind
# turns vfork into fork and does not follow the child).
order = idle_order + """main _ZN8platform20ReleaseStartupMemoryEv
_ZN8platform12_GLOBAL__N_120dropReadOnlySegmentsEP12dl_phdr_infomPv _ZN8platform5posix12_GLOBAL__N_110closeRangeEij
dl_iterate_phdr __dl_iterate_phdr sysconf __sysconf malloc_trim __malloc_trim
sigismember __sigismember getppid setpgid __setpgid sigprocmask __sigprocmask dup2 __dup2
fcntl fcntl64 __libc_fcntl64 close_range execve __execve chdir __chdir _exit
open open64 __libc_open64 __open64 __strstr_generic __strchr_avx2""".split() + rest
# The C library picks one variant of its string functions for the CPU at
# hand; keep every variant of those the profile saw beside them.
variant = re.compile(r"^(__(?:mem|str|stp|rawmem|wmem|wcs)[a-z]*)_(?:sse2|ssse3|sse4|avx|evex)")
families = {m.group(1) for m in map(variant.match, order) if m}
symbols = subprocess.run(["nm", "--defined-only", sys.argv[2]], capture_output=True, text=True).stdout.split()
order += sorted(s for s in symbols if (m := variant.match(s)) and m.group(1) in families)
seen = set()
for name in order:
    if name not in seen:
        seen.add(name)
        print(name)
PY
mv "$out.new" "$out"
