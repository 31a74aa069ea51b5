#!/usr/bin/env bash
# Regenerates cmake/linux/hot-symbols.txt, the order in which the Linux link
# lays out the program's functions: every function that runs after start-up
# (restarts back to back, and runs with a sleeping child), most-called first.
# The kernel maps code in blocks around each page a process touches, so with
# these functions together an idle supervisor keeps little of its code
# resident. Run after changes to the run loop; a stale list costs memory,
# never correctness.
# Usage: bench/hot_symbols.sh KORVALEN...   (e.g. build/linux/korvalen build/bench/korvalen)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$#" -gt 0 ] || { echo "usage: $0 KORVALEN..." >&2; exit 2; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cp "$here/bench/soft-restarts.yaml" "$work/soft.yaml"
cat > "$work/idle.yaml" <<'YAML'
application:
  command: sh
  args: ['-c', 'sleep 1; exit 3']
restart:
  delay: 1
YAML
n=0
for bin in "$@"; do
  bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
  for scenario in soft idle; do
    n=$((n + 1))
    # Profiled from the point where start-up's pages are handed back on.
    (cd "$work" && timeout -s INT 8 valgrind --tool=callgrind --demangle=no \
      --dump-after='_ZN8platform20ReleaseStartupMemoryEv' --callgrind-out-file="$work/profile-$n" \
      "$bin" -config "$scenario.yaml" >/dev/null 2>&1 || true)
  done
done
python3 - "$work" "$1" > "$here/cmake/linux/hot-symbols.txt" <<'PY'
import collections, glob, re, subprocess, sys
calls = collections.Counter()
for path in glob.glob(sys.argv[1] + "/profile-*"):
    if re.search(r"profile-\d+\.\d+$", path):
        continue  # the part dumped at the end of start-up
    names, callee = {}, None
    for line in open(path, errors="replace"):
        m = re.match(r"c?fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            if m.group(2):
                names[m.group(1)] = m.group(2)
            if line.startswith("cfn="):
                callee = names.get(m.group(1))
        elif line.startswith("calls=") and callee:
            calls[callee] += int(line[6:].split()[0])
order = [name for name, count in sorted(calls.items(), key=lambda item: (-item[1], item[0]))
         if count > 0 and not name.startswith("0x")]
# What runs after start-up where the profile cannot see it: the hand-back of
# start-up's pages, whose own code is dropped and comes back as it returns,
# and the launched child before its exec (valgrind turns vfork into fork and
# does not follow the child).
order += """main _ZN8platform20ReleaseStartupMemoryEv
_ZN8platform12_GLOBAL__N_120dropReadOnlySegmentsEP12dl_phdr_infomPv _ZN8platform5posix12_GLOBAL__N_110closeRangeEij
dl_iterate_phdr __dl_iterate_phdr sysconf __sysconf malloc_trim __malloc_trim
sigismember __sigismember getppid setpgid __setpgid sigprocmask __sigprocmask dup2 __dup2
fcntl fcntl64 __libc_fcntl64 close_range execve __execve chdir __chdir _exit
open open64 __libc_open64 __open64 __strstr_generic __strchr_avx2""".split()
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
wc -l < "$here/cmake/linux/hot-symbols.txt"
