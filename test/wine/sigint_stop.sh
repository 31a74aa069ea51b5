#!/usr/bin/env bash
# sigint_stop.sh BUILD_DIR
# A Linux SIGINT to korvalen.exe under wine arrives as Ctrl+C. The stop
# sequence must follow: the child, in a process group of its own, does not
# get the event and is killed (exit code 1); korvalen ends with status 0.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap '[ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
source "$here/common.sh"
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"; exit 1; }

cat > "$dir/config.yaml" <<YAML
application:
  command: 'Z:${build//\//\\}\\unit_tests.exe'
  args: ['--child', 'out:ready\\n', 'sleep:60000']
YAML

cd "$dir"
bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" "$build/korvalen.exe" -config config.yaml >out 2>err &
pid=$!   # wine-run.sh execs wine64, whose process is korvalen.exe itself

for _ in $(seq 600); do
  grep -q 'Процесс запущен с PID' out && grep -q '\[OUT\] ready' out && break
  kill -0 "$pid" 2>/dev/null || fail "korvalen ended before the child started"
  sleep 0.1
done
grep -q 'Процесс запущен с PID' out || fail "the child never started"

kill -INT "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "korvalen still runs 30 s after SIGINT"
wait "$pid"; status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status, want 0"

# The supervisor's own lines after the PID line.
got=$(supervisor_lines_from '^Процесс запущен с PID' < out)
[ "$got" = "Процесс запущен с PID: N
$STOP_SEQUENCE" ] || fail "supervisor lines differ:
$got"
cmp -s out korvalen.log || fail "korvalen.log differs from the console output"
echo "PASS"
