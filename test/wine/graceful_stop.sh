#!/usr/bin/env bash
# graceful_stop.sh BUILD_DIR
# A stop with stop_timeout under wine, through a Linux SIGINT (Ctrl+C to
# korvalen.exe): the stop command asks the child to end and learns its id
# from KORVALEN_CHILD_PID; a child that does not end is killed at the
# deadline; Ctrl+Break, which wine cannot deliver, is reported at once
# and the child killed without a wait; and lines that the stop command and
# the child print at the same time stay whole.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh" "$1"
in_temp_dir
child="'$winbuild\\unit_tests.exe'"
ASKED_TAIL='; ожидание его завершения не более'
SECOND_TAIL=' (повторный Ctrl+C — немедленное завершение)'

# run_stopped CONFIG: runs korvalen.exe with CONFIG until the child's
# "ready", sends SIGINT and waits for the end; sets $elapsed_ms (from the
# SIGINT to the end) and leaves the output in $dir/out.
run_stopped() {
  rm -f "$dir"/*
  printf '%s' "$1" > "$dir/config.yaml"
  start "$build/korvalen.exe" -config config.yaml
  wait_for 'Процесс запущен с PID'
  wait_for '[OUT] ready'
  local asked=$(millis)
  interrupt
  elapsed_ms=$(( $(millis) - asked ))
  # The same lines; the stop command's output and the supervisor's own lines
  # come from different threads, which may pass each other between the
  # console and the file.
  cmp -s <(sort "$dir/out") <(sort "$dir/korvalen.log") || fail "korvalen.log differs from the console output"
}

KILLED_TAIL='<<< Процесс (PID: N) завершился с кодом 1 после работы D
    └─ Анализ кода: завершён korvalen: остановка
Получен сигнал остановки, перезапуск отменён
=== Model остановлен ==='

scenario="Ctrl+Break cannot be delivered"
run_stopped "application:
  command: $child
  args: ['--child', 'out:ready\\n', 'sleep:60000']
  stop_timeout: 30
"
got=$(supervisor_lines_from '^Получен сигнал' < "$dir/out")
pattern='^Получен сигнал interrupt
Завершение работы korvalen...
⏳ Процессу \(PID: N\) отправлен Ctrl\+Break; ожидание его завершения не более 30s \(повторный Ctrl\+C — немедленное завершение\)
⚠️  Не удалось попросить процесс \(PID: N\) завершиться: GenerateConsoleCtrlEvent: [^
]+; завершение немедленно
'"$(printf '%s' "$KILLED_TAIL" | sed 's/[().]/\\&/g')"'$'
[[ "$got" =~ $pattern ]] || fail "supervisor lines differ:
$got"
(( elapsed_ms < 10000 )) || fail "took ${elapsed_ms} ms, want far below the 30 s timeout"

scenario="the stop command ends the child"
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

scenario="the deadline kills"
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

scenario="the stop command and the child print at once"
# Both print each line in two pieces while the stop runs; with writers of
# their own no line takes a piece of the other's.
pieces() {  # TEXT1 TEXT2 COUNT: COUNT lines printed as TEXT1, a pause, TEXT2
  local i steps=""
  for ((i = 0; i < $3; i++)); do steps+="'out:$1', 'sleep:5', 'out:$2\\n', "; done
  printf '%s' "$steps"
}
run_stopped "application:
  command: $child
  args: ['--child', 'out:ready\\n', $(pieces chi ld 300)'await-file:stop.flag', 'exit:0']
  stop_timeout: 30
  stop_command: $child
  stop_args: ['--child', $(pieces sto p 30)'touch:stop.flag']
"
bad=$(sed -n 's/^[0-9-]* [0-9:]* \[OUT\] \(.*\)$/\1/p' "$dir/out" | tr -d '\r' | grep -cvx 'ready\|child\|stop' || true)
stops=$(grep -c '\[OUT\] stop\r\{0,1\}$' "$dir/out" || true)
[ "$bad" = 0 ] && [ "$stops" = 30 ] || fail "$bad lines garbled, $stops of 30 stop lines whole:
$(grep '\[OUT\]' "$dir/out" | head -20)"

echo "PASS"
