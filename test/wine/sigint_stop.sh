#!/usr/bin/env bash
# sigint_stop.sh BUILD_DIR
# A Linux SIGINT to korvalen.exe under wine arrives as Ctrl+C. The stop
# sequence must follow: the child, in a process group of its own, does not
# get the event and is killed (exit code 1); korvalen ends with status 0.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh" "$1"
in_temp_dir

cat > "$dir/config.yaml" <<YAML
application:
  command: '$winbuild\\unit_tests.exe'
  args: ['--child', 'out:ready\\n', 'sleep:60000']
YAML

start "$build/korvalen.exe" -config config.yaml
wait_for 'Процесс запущен с PID'
wait_for '[OUT] ready'
interrupt

# The supervisor's own lines after the PID line.
got=$(supervisor_lines_from '^Процесс запущен с PID' < "$dir/out")
[ "$got" = "Процесс запущен с PID: N
$STOP_SEQUENCE" ] || fail "supervisor lines differ:
$got"
cmp -s "$dir/out" "$dir/korvalen.log" || fail "korvalen.log differs from the console output"
echo "PASS"
