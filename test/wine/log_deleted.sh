#!/usr/bin/env bash
# log_deleted.sh BUILD_DIR
# korvalen.log deleted while korvalen.exe runs: a new korvalen.log starts
# with the notice line and receives every later line. It is deleted from the
# host, since wine keeps a file deleted through Windows under its name for
# as long as it is open (a real Windows removes the name at once).
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap '[ -n "${pid:-}" ] && { kill -9 "$pid"; wait "$pid"; } 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$dir/out"; echo "--- korvalen.log"; cat "$dir/korvalen.log"; exit 1; }

# The child ticks until the file "go" appears, then prints 500 numbered lines.
cat > "$dir/config.yaml" <<YAML
application:
  command: 'Z:${build//\//\\}\\unit_tests.exe'
  args: ['--child', 'out:before\\n', 'tickuntil:go', 'lines:500:after', 'out:done\\n', 'sleep:60000']
YAML

# Waits up to a minute for the file $1 to hold the pattern $2.
wait_for() {
  for _ in $(seq 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "korvalen ended"
    sleep 0.1
  done
  return 1
}

cd "$dir"
bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" "$build/korvalen.exe" -config config.yaml >out 2>err &
pid=$!   # wine-run.sh execs wine64, whose process is korvalen.exe itself

wait_for korvalen.log '\[OUT\] before' || fail "the child's first line never reached the log"
rm korvalen.log
wait_for korvalen.log 'Файл korvalen.log был удалён или перемещён, начат новый' || fail "no new korvalen.log"
touch go
wait_for korvalen.log '\[OUT\] done' || fail "the child's last line never reached the new log"

got=$(grep -o '\[OUT\] after [0-9]*' korvalen.log | awk '{ print $3 }')
[ "$got" = "$(seq 0 499)" ] || fail "the new log misses some of the 500 lines"
head -1 korvalen.log | grep -q '\[KORVALEN\] ⚠️  Файл korvalen.log был удалён или перемещён, начат новый$' ||
  fail "the new log does not begin with the notice"
grep -c 'Файл korvalen.log был удалён' out | grep -qx 1 || fail "the console shows the notice not exactly once"
echo "PASS"
