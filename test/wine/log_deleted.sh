#!/usr/bin/env bash
# log_deleted.sh BUILD_DIR
# korvalen.log deleted while korvalen.exe runs: a new korvalen.log starts
# with the notice line and receives every later line. It is deleted from the
# host, since wine keeps a file deleted through Windows under its name for
# as long as it is open (a real Windows removes the name at once).
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh" "$1"
in_temp_dir

# The child ticks until the file "go" appears, then prints 500 numbered lines.
cat > "$dir/config.yaml" <<YAML
application:
  command: '$winbuild\\unit_tests.exe'
  args: ['--child', 'out:before\\n', 'tickuntil:go', 'lines:500:after', 'out:done\\n', 'sleep:60000']
YAML

start "$build/korvalen.exe" -config config.yaml
log="$dir/korvalen.log"
wait_for '[OUT] before' "$log"
rm "$log"
wait_for 'Файл korvalen.log был удалён или перемещён, начат новый' "$log"
touch "$dir/go"
wait_for '[OUT] done' "$log"

got=$(grep -o '\[OUT\] after [0-9]*' "$log" | awk '{ print $3 }')
[ "$got" = "$(seq 0 499)" ] || fail "the new log misses some of the 500 lines"
head -1 "$log" | grep -q '\[KORVALEN\] ⚠️  Файл korvalen.log был удалён или перемещён, начат новый$' ||
  fail "the new log does not begin with the notice"
grep -c 'Файл korvalen.log был удалён' "$dir/out" | grep -qx 1 || fail "the console shows the notice not exactly once"
echo "PASS"
