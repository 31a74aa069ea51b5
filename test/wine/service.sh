#!/usr/bin/env bash
# service.sh BUILD_DIR
# korvalen.exe as a Windows service, driven through wine's service manager:
# -install (refused for a broken configuration; sc qc shows the automatic
# start, the command line and the application's in the description), net
# start (the child's lines in korvalen.log beside the configuration), net
# stop (the child's whole tree gone, the final line logged, exit code 0),
# the restart limit and a configuration that no longer loads (STOPPED with a
# failure code), -uninstall of a running service (sc query no longer finds
# it), -service started from a console, and a stop during the restart delay
# (STOP_PENDING, the checkpoint rising meanwhile), and exit codes that end
# supervision (the service-specific code).
# Wine ends its service manager, and every service with it, once no other
# wine process is left in the prefix: a sleeping keeper runs throughout.
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
tag=kvsvc$$
svc=kvsvc$$
keeper=
installed=()
cleanup() {
  for name in "${installed[@]}"; do wine sc.exe delete "$name" >/dev/null 2>&1; done
  for p in $(leftovers); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT
source "$here/common.sh" "$1"
none_tagged() { [ -z "$(tagged "$1")" ]; }
logged() { grep -qsF -- "$1" "$dir/korvalen.log"; }
run_in_dir() { (cd "$dir" && wine "$@" >out 2>err); }

wine "$build/unit_tests.exe" --child "tag:$tag-keeper" sleep:1800000 >/dev/null 2>&1 &
within 60000 eval '[ -n "$(tagged "tag:$tag-keeper")" ]' || { echo "FAIL: the keeper never started"; exit 1; }

# 1. Started from a console: the clear error, exit code 1, nothing supervised.
scenario console "'out:never\\n'"
run_in_dir "$build/korvalen.exe" -service "$svc" -config config.yaml; status=$?
[ "$status" = 1 ] || fail "exit status $status, want 1"
grep -qF 'korvalen -service запускает только диспетчер служб Windows (service control manager)' "$dir/err" ||
  fail "no clear error"
[ ! -e "$dir/korvalen.log" ] || fail "a log was written"

# 2. A configuration that does not load is refused, and nothing is registered.
scenario broken "'out:never\\n'"
echo "restart: {delay: [1, 2]}" > "$dir/config.yaml"
run_in_dir "$build/korvalen.exe" -install "$svc" -config config.yaml; status=$?
[ "$status" = 1 ] || fail "exit status $status, want 1"
grep -qF 'Не удалось загрузить конфигурацию: ' "$dir/err" || fail "no loader message"
absent "$svc" || fail "registered all the same: $(query "$svc")"

# 3. Install with a relative -config: the command line names both files in full.
g=$tag-tree
scenario life "'bg:tag:$g|noctrlc|sleep:1800000', 'out:service child ready\\n', 'sleep:1800000'"
run_in_dir "$build/korvalen.exe" -install "$svc" -config config.yaml; status=$?
installed+=("$svc")
want="\"$winbuild\\korvalen.exe\" -service $svc -config \"$(winpath "$dir")\\config.yaml\""
[ "$status" = 0 ] || fail "exit status $status, want 0"
[ "$(tr -d '\r' < "$dir/out")" = "Служба $svc установлена: $want" ] || fail "install line differs"
# The name taken: the system's refusal, exit code 1.
run_in_dir "$build/korvalen.exe" -install "$svc"; status=$?
[ "$status" = 1 ] || fail "second install: exit status $status, want 1"
grep -qF "Не удалось установить службу $svc: CreateService: " "$dir/err" || fail "no system message"

# Wine 8's sc has no qc: the service's registry key, exported whole (UTF-16),
# holds what sc qc would show, and the description too.
wine regedit.exe /E "$(winpath "$root")\\svc.reg" "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\$svc"
key=$(iconv -f UTF-16 -t UTF-8 "$root/svc.reg" | tr -d '\r')
grep -qx '"Start"=dword:00000002' <<<"$key" || fail "not started automatically: $key"
grep -qx '"Type"=dword:00000010' <<<"$key" || fail "not a process of its own: $key"
regescaped() { sed 's/["\\]/\\&/g' <<<"$1"; }   # as a .reg file writes a text
grep -qxF "\"ImagePath\"=\"$(regescaped "$want")\"" <<<"$key" || fail "command line differs: $key"
description="korvalen: $winbuild\\unit_tests.exe --child bg:tag:$g|noctrlc|sleep:1800000 \"out:service child ready\\n\" sleep:1800000"
grep -qxF "\"Description\"=\"$(regescaped "$description")\"" <<<"$key" || fail "description differs: $key"

# 4. net start: RUNNING, the child's line in korvalen.log beside the config.
wine net.exe start "$svc" >/dev/null 2>&1
within 60000 logged '[OUT] service child ready' || fail "the child's line never reached korvalen.log"
state_is "$svc" RUNNING || fail "not RUNNING: $(query "$svc")"
[ -n "$(tagged "tag:$g")" ] || fail "the grandchild does not run"

# 5. net stop: the terminate signal, the whole tree gone, STOPPED with code 0.
wine net.exe stop "$svc" >/dev/null 2>&1
within 60000 state_is "$svc" STOPPED || fail "not STOPPED: $(query "$svc")"
query "$svc" | grep -qE 'WIN32_EXIT_CODE +: +0 ' || fail "stopped with a failure: $(query "$svc")"
within 10000 none_tagged "tag:$g" || fail "the grandchild outlived the stop"
got=$(supervisor_lines_from '^Получен сигнал' < "$dir/korvalen.log")
[ "$got" = "${STOP_SEQUENCE//interrupt/terminated}" ] || fail "stop lines differ:
$got"

# 6. -uninstall of a running service: stopped first, then gone.
wine net.exe start "$svc" >/dev/null 2>&1
within 60000 state_is "$svc" RUNNING || fail "second start: $(query "$svc")"
run_in_dir "$build/korvalen.exe" -uninstall "$svc"; status=$?
[ "$status" = 0 ] || fail "uninstall exit status $status, want 0"
[ "$(tr -d '\r' < "$dir/out")" = "Служба $svc удалена" ] || fail "uninstall line differs"
absent "$svc" || fail "still registered: $(query "$svc")"
[ "$(grep -c '=== Model остановлен ===' "$dir/korvalen.log")" = 2 ] || fail "the second run did not stop in order"
within 10000 none_tagged "tag:$g" || fail "the grandchild outlived the uninstall"
installed=()
run_in_dir "$build/korvalen.exe" -uninstall "$svc"; status=$?
[ "$status" = 1 ] || fail "uninstalling a missing service: exit status $status, want 1"
grep -qF "Не удалось удалить службу $svc: OpenService: " "$dir/err" || fail "no system message"

# 7. The restart limit: the emergency stop, then STOPPED with failure code 6.
scenario limit "'out:failing\\n', 'exit:3'" "restart: {delay: 1, max_restarts: 1, window: 60}
"
limit=${svc}L
run_in_dir "$build/korvalen.exe" -install "$limit" -config "$(winpath "$dir")\\config.yaml" || fail "install failed"
installed+=("$limit")
wine net.exe start "$limit" >/dev/null 2>&1
within 90000 state_is "$limit" STOPPED || fail "never STOPPED: $(query "$limit")"
query "$limit" | grep -qE 'WIN32_EXIT_CODE +: +1066 ' || fail "no service-specific failure: $(query "$limit")"
query "$limit" | grep -qE 'SERVICE_EXIT_CODE +: +6 ' || fail "failure code differs: $(query "$limit")"
logged 'Превышен лимит перезапусков' || fail "the restart limit is not in the log"

# 8. A configuration that no longer loads: its message in the log, failure code 2.
mv "$dir/korvalen.log" "$dir/first.log"
echo "restart: {delay: [1, 2]}" > "$dir/config.yaml"
wine net.exe start "$limit" >/dev/null 2>&1
within 60000 state_is "$limit" STOPPED || fail "never STOPPED: $(query "$limit")"
query "$limit" | grep -qE 'SERVICE_EXIT_CODE +: +2 ' || fail "failure code differs: $(query "$limit")"
grep -qE '^[0-9/]{10} [0-9:]{8} Не удалось загрузить конфигурацию: ' "$dir/korvalen.log" ||
  fail "the loader's message is not in korvalen.log"

# 9. A stop during the restart delay: the delay runs out, the manager sees
# STOP_PENDING with a rising checkpoint meanwhile, then STOPPED with code 0.
scenario delay "'out:ending\\n', 'exit:3'" "restart: {delay: 20, max_restarts: 5, window: 60}
"
delay=${svc}D
run_in_dir "$build/korvalen.exe" -install "$delay" -config config.yaml || fail "install failed"
installed+=("$delay")
wine net.exe start "$delay" >/dev/null 2>&1
within 60000 logged 'Перезапуск через 20s...' || fail "no restart delay"
wine sc.exe stop "$delay" >/dev/null 2>&1
checkpoint() { query "$delay" | sed -nE 's/.*CHECKPOINT +: +0x([0-9a-f]+).*/\1/p'; }
within 10000 state_is "$delay" STOP_PENDING || fail "not STOP_PENDING: $(query "$delay")"
first=$(checkpoint)
within 8000 eval '[ $((16#$(checkpoint))) -gt $((16#$first)) ]' || fail "the checkpoint stays at 0x$first"
within 30000 state_is "$delay" STOPPED || fail "never STOPPED: $(query "$delay")"
query "$delay" | grep -qE 'WIN32_EXIT_CODE +: +0 ' || fail "stopped with a failure: $(query "$delay")"
got=$(supervisor_lines_from '^⏱️' < "$dir/korvalen.log")
[ "$got" = "⏱️  Перезапуск через 20s...
Получен сигнал terminated
Завершение работы korvalen...
=== Model остановлен ===" ] || fail "lines after the delay differ:
$got"

# 10. restart.stop_exit_codes: a listed code stops the service with a
# service-specific error carrying it; a listed 0 is a clean stop.
for code in 78 0; do
  scenario "stopcode$code" "'out:giving up\\n', 'exit:$code'" "restart: {delay: 1, stop_exit_codes: [$code]}
"
  stopcode=${svc}C$code
  run_in_dir "$build/korvalen.exe" -install "$stopcode" -config config.yaml || fail "install failed"
  installed+=("$stopcode")
  wine net.exe start "$stopcode" >/dev/null 2>&1
  within 60000 state_is "$stopcode" STOPPED || fail "never STOPPED: $(query "$stopcode")"
  if [ "$code" = 0 ]; then
    query "$stopcode" | grep -qE 'WIN32_EXIT_CODE +: +0 ' || fail "stopped with a failure: $(query "$stopcode")"
  else
    query "$stopcode" | grep -qE 'WIN32_EXIT_CODE +: +1066 ' || fail "no service-specific failure: $(query "$stopcode")"
    query "$stopcode" | grep -qE "SERVICE_EXIT_CODE +: +$code " || fail "failure code differs: $(query "$stopcode")"
  fi
  [ "$(grep -c '>>> Запуск процесса' "$dir/korvalen.log")" = 1 ] || fail "restarted after a stop code"
  got=$(supervisor_lines_from '^⏹️' < "$dir/korvalen.log")
  [ "$got" = "⏹️  Код $code завершает работу: перезапуска не будет
=== Model остановлен ===" ] || fail "lines after the stop code differ:
$got"
done
echo "PASS"
