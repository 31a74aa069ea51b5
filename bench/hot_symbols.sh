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
python3 - "$work" > "$here/cmake/linux/hot-symbols.txt" <<'PY'
import collections, glob, re, sys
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
for name, count in sorted(calls.items(), key=lambda item: (-item[1], item[0])):
    if count > 0 and not name.startswith("0x"):
        print(name)
PY
wc -l < "$here/cmake/linux/hot-symbols.txt"
