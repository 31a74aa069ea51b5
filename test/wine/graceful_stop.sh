#!/usr/bin/env bash
# graceful_stop.sh BUILD_DIR
# A stop with stop_timeout under wine, through a Linux SIGINT (Ctrl+C to
# korvalen.exe): the stop command asks the child to end and learns its id
# from KORVALEN_CHILD_PID; a child that does not end is killed at the
# deadline; and Ctrl+Break, which wine cannot deliver, is reported at once
# and the child killed without a wait.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap '[ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
source "$here/common.sh"
fail() { echo "FAIL ($case): $*"; echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"; exit 1; }
child="'Z:${build//\//\\}\\unit_tests.exe'"
ASKED_TAIL='; ожидание его завершения не более'
SECOND_TAIL=' (повторный Ctrl+C — немедленное завершение)'

# run_stopped CONFIG: runs korvalen.exe with CONFIG until the child's
# "ready", sends SIGINT and waits for the end; sets $elapsed_ms (from the
# SIGINT to the end) and leaves the output in $dir/out.
run_stopped() {
  rm -f "$dir"/*
  printf '%s' "$1" > "$dir/config.yaml"
  (cd "$dir" && exec bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" "$build/korvalen.exe" -config config.yaml >out 2>err) &
  pid=$!   # wine-run.sh execs wine64, whose process is korvalen.exe itself
  for _ in $(seq 600); do
    grep -q 'Процесс запущен с PID' "$dir/out" && grep -q '\[OUT\] ready' "$dir/out" && break
    kill -0 "$pid" 2>/dev/null || fail "korvalen ended before the child started"
    sleep 0.1
  done
  grep -q '\[OUT\] ready' "$dir/out" || fail "the child never started"
  local asked=$(date +%s%N)
  kill -INT "$pid"
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$pid" 2>/dev/null && fail "korvalen still runs 30 s after SIGINT"
  wait "$pid"; local status=$?
  pid=
  elapsed_ms=$(( ($(date +%s%N) - asked) / 1000000 ))
  [ "$status" = 0 ] || fail "exit status $status, want 0"
  # The same lines; the stop command's output and the supervisor's own lines
  # come from different threads, which may pass each other between the
  # console and the file.
  cmp -s <(sort "$dir/out") <(sort "$dir/korvalen.log") || fail "korvalen.log differs from the console output"
}

KILLED_TAIL='<<< Процесс (PID: N) завершился с кодом 1 после работы D
    └─ Анализ кода: Общая ошибка приложения
Получен сигнал остановки, перезапуск отменён
=== Model остановлен ==='

case="Ctrl+Break cannot be delivered"
run_stopped "application:
  command: $child
  args: ['--child', 'out:ready\\n', 'sleep:60000']
  stop_timeout: 30
"
got=$(supervisor_lines_from '^Получен сигнал' < "$dir/out")
pattern='^Получен сигнал interrupt
Завершение работы korvalen...
⚠️  Не удалось попросить процесс \(PID: N\) завершиться: GenerateConsoleCtrlEvent: [^
]+; завершение немедленно
'"$(printf '%s' "$KILLED_TAIL" | sed 's/[().]/\\&/g')"'$'
[[ "$got" =~ $pattern ]] || fail "supervisor lines differ:
$got"
(( elapsed_ms < 10000 )) || fail "took ${elapsed_ms} ms, want far below the 30 s timeout"

case="the stop command ends the child"
run_stopped "application:
  command: $child
  args: ['--child', 'pid', 'out:ready\\n', 'await-file:stop.flag', 'out:finishing\\n', 'exit:0']
  stop_timeout: 30
  stop_command: $child
  stop_args: ['--child', 'env:KORVALEN_CHILD_PID', 'touch:stop.flag']
"
got=$(supervisor_lines_from '^Получен сигнал' < "$dir/out" | sed 's/остановки .* для процесса/остановки CMD для процесса/')
want="Получен сигнал interrupt
Завершение работы korvalen...
⏳ Запущена команда остановки CMD для процесса (PID: N)$ASKED_TAIL 30s$SECOND_TAIL
<<< Процесс (PID: N) завершился успешно (код 0) после работы D
Получен сигнал остановки, перезапуск отменён
=== Model остановлен ==="
[ "$got" = "$want" ] || fail "supervisor lines differ:
$got"
child_pid=$(sed -n 's/.*\[OUT\] pid \([0-9]*\)\r\{0,1\}$/\1/p' "$dir/out")
seen_pid=$(sed -n 's/.*\[OUT\] \([0-9][0-9]*\)\r\{0,1\}$/\1/p' "$dir/out")
[ -n "$child_pid" ] && [ "$child_pid" = "$seen_pid" ] || fail "KORVALEN_CHILD_PID '$seen_pid', child pid '$child_pid'"
logged_pid=$(sed -n 's/.*Процесс запущен с PID: \([0-9]*\).*/\1/p' "$dir/out")
[ "$logged_pid" = "$child_pid" ] || fail "PID line says '$logged_pid', child says '$child_pid'"
grep -q '\[OUT\] finishing' "$dir/out" || fail "the child's last line is missing"

case="the deadline kills"
run_stopped "application:
  command: $child
  args: ['--child', 'out:ready\\n', 'sleep:60000']
  stop_timeout: 2
  stop_command: $child
  stop_args: ['--child', 'exit:0']
"
got=$(supervisor_lines_from '^Получен сигнал' < "$dir/out" | sed 's/остановки .* для процесса/остановки CMD для процесса/')
want="Получен сигнал interrupt
Завершение работы korvalen...
⏳ Запущена команда остановки CMD для процесса (PID: N)$ASKED_TAIL 2s$SECOND_TAIL
⌛ Процесс (PID: N) не завершился за 2s, принудительное завершение
$KILLED_TAIL"
[ "$got" = "$want" ] || fail "supervisor lines differ:
$got"
(( elapsed_ms >= 2000 )) || fail "killed after ${elapsed_ms} ms, before the 2 s deadline"
echo "PASS"
