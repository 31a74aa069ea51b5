#!/usr/bin/env bash
# steering.sh BUILD_DIR
# Steering a running korvalen.exe: in a console, -restart and -reload reach it
# through its folder's named events (the child restarted at once, uncounted;
# a changed delay applied without a restart); events that someone else made
# first are refused in one line, and -restart to that folder then fails; as
# a service, -restart and -reload go through control codes 128 and 129, and
# PARAMCHANGE reloads too; -signal ctrl_break goes through control code 130
# and the folder's third event. A keeper process holds wine's service manager up.
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
tag=kvsteer$$
svc=kvsteer$$
keeper=
installed=()
pids=()
cleanup() {
  for name in "${installed[@]}"; do wine sc.exe delete "$name" >/dev/null 2>&1; done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  for p in $(leftovers); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT
source "$here/common.sh" "$1"
logged() { grep -qsF -- "$1" "$dir/korvalen.log"; }
count() { grep -cF -- "$1" "$dir/korvalen.log"; }
ask() {  # FLAG FOLDER: korvalen.exe FLAG -dir FOLDER from a folder of its own; $status, $root/ask.out, $root/ask.err
  (cd "$root" && wine "$build/korvalen.exe" "$1" -dir "$(winpath "$2")" >ask.out 2>ask.err); status=$?
}
# -signal ctrl_break reaches korvalen, which passes it on or says why it could
# not (Wine has no console to share with the child); ctrl_c is refused at once.
ask_signal() {  # FOLDER
  (cd "$root" && wine "$build/korvalen.exe" -signal ctrl_break -dir "$(winpath "$1")" >ask.out 2>ask.err); status=$?
  [ "$status" = 0 ] || fail "-signal ctrl_break: exit status $status: $(cat "$root/ask.err")"
  grep -qE '^Сигнал Ctrl\+Break передан приложению \(korvalen PID: [0-9]+\)' "$root/ask.out" ||
    fail "no acceptance line: $(cat "$root/ask.out")"
  within 30000 eval 'logged "📨 Сигнал Ctrl+Break передан приложению" || logged "⚠️  Сигнал Ctrl+Break не передан приложению:"' ||
    fail "korvalen did not take the signal request"
  (cd "$root" && wine "$build/korvalen.exe" -signal ctrl_c -dir "$(winpath "$1")" >ask.out 2>ask.err); status=$?
  [ "$status" = 2 ] || fail "-signal ctrl_c: exit status $status, want 2"
  grep -qF 'ctrl_c cannot reach the application' "$root/ask.err" || fail "no clear refusal: $(cat "$root/ask.err")"
}

wine "$build/unit_tests.exe" --child "tag:$tag-keeper" sleep:1800000 >/dev/null 2>&1 &
pids+=($!)
within 60000 eval '[ -n "$(tagged "tag:$tag-keeper")" ]' || { echo "FAIL: the keeper never started"; exit 1; }

# 1. A console korvalen: restart now, then a reload that changes the delay.
scenario console "'tag:$tag-console', 'out:ready\\n', 'sleep:1800000'" "restart: {delay: 5}
"
start "$build/korvalen.exe" -config config.yaml
pids+=($pid)
wait_for "[OUT] ready"
ask -restart "$dir"
[ "$status" = 0 ] || fail "-restart: exit status $status: $(cat "$root/ask.err")"
grep -qE '^Запрос на перезапуск принят \(korvalen PID: [0-9]+\)' "$root/ask.out" || fail "no acceptance line: $(cat "$root/ask.out")"
within 30000 eval '[ "$(grep -c "\[OUT\] ready" "$dir/out")" -ge 2 ]' || fail "not started again"
got=$(supervisor_lines_from '^🔁' < "$dir/out" | head -3)
want='🔁 Перезапуск по команде оператора
<<< Процесс (PID: N) завершился с кодом 1 после работы D
    └─ Анализ кода: завершён korvalen: перезапуск'
[ "$got" = "$want" ] || fail "restart lines differ:
$got"
grep -qF '📊' "$dir/out" && fail "a restart now was counted"
sed -i 's/delay: 5/delay: 7/' "$dir/config.yaml"
ask -reload "$dir"
[ "$status" = 0 ] || fail "-reload: exit status $status: $(cat "$root/ask.err")"
wait_for "Изменено: restart.delay 5 → 7"
grep -qF 'Запрос -reload: перечитывание конфигурации...' "$dir/out" || fail "the reload line names no asker"
grep -qF 'SIGHUP' "$dir/out" && fail "a reload on Windows is told as SIGHUP"
[ "$(grep -c '\[OUT\] ready' "$dir/out")" = 2 ] || fail "a delay change restarted the child"
ask_signal "$dir"
interrupt

# 2. Both events made first by someone else: refused, said once, -restart fails.
scenario taken "'tag:$tag-taken', 'out:ready\\n', 'sleep:1800000'"
prefix="Local\\korvalen-$(printf '%s' "$(winpath "$dir" | tr 'A-Z' 'a-z')" | sha256sum | cut -d' ' -f1)"
(cd "$root" && exec bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" "$build/unit_tests.exe" --child \
  "tag:$tag-squatter" "make-event:$prefix-restart" sleep:1800000 >squatter.out 2>&1) &
pids+=($!)
within 60000 grep -qsF made "$root/squatter.out" || fail "the squatter made no event: $(cat "$root/squatter.out")"
start "$build/korvalen.exe" -config config.yaml
pids+=($pid)
wait_for "[OUT] ready"
grep -qF "⚠️  Запросы -restart и -reload к этой папке не принимаются: событие $prefix-restart уже создано другим процессом" \
  "$dir/out" || fail "the taken event is not told"
ask -restart "$dir"
[ "$status" = 1 ] || fail "-restart to a korvalen without events: exit status $status, want 1"
grep -qF 'Не удалось передать запрос korvalen в папке' "$root/ask.err" || fail "no clear line: $(cat "$root/ask.err")"
grep -qF '🔁' "$dir/out" && fail "restarted through someone else's event"
interrupt

# 3. A service: -restart through 128, -reload through 129, PARAMCHANGE.
scenario service "'tag:$tag-svc', 'out:ready\\n', 'sleep:1800000'" "restart: {delay: 5}
"
(cd "$dir" && wine "$build/korvalen.exe" -install "$svc" -config config.yaml >out 2>err) || fail "install failed"
installed+=("$svc")
wine net.exe start "$svc" >/dev/null 2>&1
within 60000 logged '[OUT] ready' || fail "the service's child never started"
ask -restart "$dir"
[ "$status" = 0 ] || fail "-restart to the service: exit status $status: $(cat "$root/ask.err")"
within 30000 eval '[ "$(count "[OUT] ready")" -ge 2 ]' || fail "the service did not restart the child"
logged '🔁 Перезапуск по команде оператора' || fail "no restart line"
sed -i 's/delay: 5/delay: 6/' "$dir/config.yaml"
ask -reload "$dir"
[ "$status" = 0 ] || fail "-reload to the service: exit status $status: $(cat "$root/ask.err")"
within 30000 logged 'Изменено: restart.delay 5 → 6' || fail "the service did not reload"
sed -i 's/delay: 6/delay: 8/' "$dir/config.yaml"
wine "$build/unit_tests.exe" --child "svc-control:$svc:6" >/dev/null 2>&1 || fail "PARAMCHANGE not passed on"
within 30000 logged 'Изменено: restart.delay 6 → 8' || fail "PARAMCHANGE did not reload"
logged 'Запрос -reload через диспетчер служб: перечитывание конфигурации...' || fail "no line for -reload to the service"
logged 'Команда службы PARAMCHANGE: перечитывание конфигурации...' || fail "no line for PARAMCHANGE"
[ "$(count "[OUT] ready")" = 2 ] || fail "a reload of the delay restarted the child"
ask_signal "$dir"
wine net.exe stop "$svc" >/dev/null 2>&1
within 60000 state_is "$svc" STOPPED || fail "not STOPPED: $(query "$svc")"
echo PASS
