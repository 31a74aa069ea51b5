#!/usr/bin/env bash
# metrics_format.sh KORVALEN [RUNNER...]
# Two korvalen, each in a folder of its own, write their metrics into one
# collector folder (one relative to korvalen's folder, one absolute); a real
# parser of the exposition format (Debian's python3-prometheus-client) reads
# both files, which must hold every series with HELP and TYPE, and no series
# twice across the two. RUNNER (e.g. wine) starts the program. korvalen one
# has health checks: their series carry ASCII kinds and targets, and once it
# has stopped after a memory sample its file holds the sample's gauge.
set -uo pipefail
korvalen=$(realpath "$1")
shift
runner=("$@")
python=/usr/bin/python3
"$python" -c 'import prometheus_client.parser' 2>/dev/null || { echo "SKIP: python3-prometheus-client missing"; exit 77; }
root=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; for f in "$root"/*/korvalen.log; do tail -n 20 "$f"; done; exit 1; }

mkdir -p "$root/one/collector" "$root/two"
# korvalen one writes collector/one.prom relative to its folder, korvalen two
# the same folder by its absolute path.
cat > "$root/one/config.yaml" <<'YAML'
application:
  command: sleep
  args: [600]
logging:
  metrics_file: collector/one.prom
health:
  interval: 1
  command: sh
  args: ["-c", "echo probe"]
  memory_limit: 100000
YAML
cat > "$root/two/config.yaml" <<YAML
application:
  command: sleep
  args: [600]
logging:
  metrics_file: $root/one/collector/two.prom
YAML
for name in one two; do
  (cd "$root/$name" && exec "${runner[@]}" "$korvalen" -config config.yaml > stdout.txt 2>&1) &
  pids+=($!)
done
for file in one two; do
  for _ in $(seq 600); do
    grep -q '^korvalen_child_up{.*} 1$' "$root/one/collector/$file.prom" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^korvalen_child_up{.*} 1$' "$root/one/collector/$file.prom" 2>/dev/null || fail "$file.prom never showed a running child"
done
grep -q "Файл метрик: $root/one/collector/one.prom" "$root/one/stdout.txt" || fail "the banner does not name the absolute path"
[ "$(stat -c %a "$root/one/collector/one.prom")" = 644 ] || fail "the metrics file is not 0644"

"$python" - "$root/one/collector/one.prom" "$root/one/collector/two.prom" "$root/one" "$root/two" <<'PY' || fail "the parser refused the files"
import sys
from prometheus_client.parser import text_string_to_metric_families

seen = set()
folders = set()
for path in sys.argv[1:3]:
    text = open(path, encoding="utf-8").read()
    assert text.endswith("\n"), path + ": no final line feed"
    assert not text.startswith("\ufeff"), path + ": a byte-order mark"
    families = list(text_string_to_metric_families(text))
    names = {f.name for f in families}
    for want in ("korvalen_child_up", "korvalen_child_start_time_seconds", "korvalen_restarts",
                 "korvalen_window_restarts", "korvalen_window_limit", "korvalen_log_write_failures",
                 "korvalen_console_lines_dropped", "korvalen_info"):
        assert want in names, path + ": no " + want
    for f in families:
        assert f.documentation, path + ": no HELP for " + f.name
        assert ("# TYPE " + f.name) in text, path + ": no TYPE for " + f.name
        for s in f.samples:
            key = (s.name, tuple(sorted(s.labels.items())))
            assert key not in seen, "twice: " + repr(key)
            seen.add(key)
            folders.add(s.labels["folder"])
    kinds = {s.labels["kind"] for f in families if f.name == "korvalen_restarts" for s in f.samples}
    assert kinds == {"soft", "hard", "health", "operator", "scheduled", "reload"}, kinds
want = set(sys.argv[3:5])
assert folders == want, (folders, want)
print("ok:", len(seen), "series in two files")
PY

# Checks run in the order of their keys, so a second probe line comes after
# a memory sample; the stop's last write then holds it.
for _ in $(seq 600); do
  [ "$(grep -c '\[OUT\] probe$' "$root/one/korvalen.log" 2>/dev/null)" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c '\[OUT\] probe$' "$root/one/korvalen.log" 2>/dev/null)" -ge 2 ] || fail "the check command never ran twice"
kill -TERM "${pids[0]}"
wait "${pids[0]}"
"$python" - "$root/one/collector/one.prom" <<'PY' || fail "the health series are wrong"
import sys
from prometheus_client.parser import text_string_to_metric_families

families = {f.name: f for f in text_string_to_metric_families(open(sys.argv[1], encoding="utf-8").read())}
checks = {s.labels["check"]: s.labels["target"] for s in families["korvalen_health_up"].samples}
assert checks == {"command": "sh [-c echo probe]", "memory": ""}, checks
memory = families["korvalen_child_memory_bytes"]
assert memory.type == "gauge" and memory.documentation, memory
assert len(memory.samples) == 1 and memory.samples[0].value > 0, memory.samples
print("ok: health by kind and target, memory", int(memory.samples[0].value), "bytes")
PY
echo PASS
