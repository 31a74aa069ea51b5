#!/usr/bin/env bash
# console.sh BUILD_DIR
# korvalen.exe on a real console (a tmux terminal): the UTF-8 lines must show
# as the right characters through WriteConsoleW, and a Ctrl+C typed into the
# console must give the stop sequence and exit status 0.
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
socket=korvalen-test-$$
export LC_ALL=C.UTF-8 LANG=C.UTF-8   # wine's terminal console prints '?' under a non-UTF-8 locale
trap 'tmux_ kill-server 2>/dev/null; rm -rf "$dir"' EXIT
source "$here/common.sh" "$1"
fail() { echo "FAIL: $*"; echo "--- screen"; screen; exit 1; }

cat > "$dir/config.yaml" <<YAML
application:
  command: 'Z:${build//\//\\}\\unit_tests.exe'
  args: ['--child', 'out:Привет, мир ⚠ ✅\\n', 'err:ошибка\\n', 'sleep:60000']
YAML
# wine-run.sh sets up the prefix and its server; EXIT= shows korvalen's status.
tmux_ new-session -d -s console -x 220 -y 50 \
  "cd '$dir' && bash '$here/../../cmake/wine-run.sh' '$build/wineprefix' '$build/korvalen.exe' -config config.yaml; echo EXIT=\$?; sleep 600"
wait_shown "[ERROR] ошибка"
screen | grep -qE '^[0-9-]{10} [0-9:]{8} \[OUT\] Привет, мир ⚠ ✅$' || fail "Cyrillic and symbols not shown as written"
screen | grep -qF '[KORVALEN] === Model запущен ===' || fail "no banner"

tmux_ send-keys -t console C-c
wait_shown "EXIT="
got=$(screen | supervisor_lines_from '^Получен сигнал')
[ "$got" = "$STOP_SEQUENCE" ] || fail "stop lines differ:
$got"
screen | grep -qx 'EXIT=0' || fail "exit status is not 0"
echo PASS
