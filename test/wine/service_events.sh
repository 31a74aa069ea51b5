#!/usr/bin/env bash
# service_events.sh BUILD_DIR
# What a korvalen service tells Windows beyond its log: the events it
# reports (a start, a failing child, the restart limit, the emergency stop,
# the stops), the event source -install registers and -uninstall removes,
# the account, start type, description and recovery settings -install asks
# for, and the installs it refuses or undoes.
# Wine keeps no event log and no recovery settings: ReportEventW prints each
# call's type and ID on advapi's fixme channel and its inserts on the
# eventlog channel, and the service manager logs the settings it does not
# keep. Both land in the standard error of the service manager, which the
# first wine process of a prefix starts, so this script runs a prefix of its
# own with its own keeper first, its standard error kept.
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
tag=kvev$$
svc=kvev$$
keeper=
installed=()
source "$here/common.sh" "$1"
export WINEPREFIX="$build/wineprefix-events"
WINESERVER=/usr/lib/wine/wineserver64
log="$root/services.err"
cleanup() {
  for name in "${installed[@]}"; do wine sc.exe delete "$name" >/dev/null 2>&1; done
  [ -n "${immutable:-}" ] && chattr -i "$immutable" 2>/dev/null
  for p in $(leftovers); do kill -9 "$p" 2>/dev/null; done
  "$WINESERVER" -k 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
logged() { grep -qsF -- "$1" "$dir/korvalen.log"; }
run_in_dir() { (cd "$dir" && wine "$@" >out 2>err); }
closed_fds() {  # COMMAND...: run with every inherited descriptor above 2 closed
  for fd in /proc/$BASHPID/fd/*; do fd=${fd##*/}
    if [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ]; then eval "exec $fd>&-"; fi; done
  exec "$@"
}

# The prefix made once (wine-run.sh), its server then started afresh here,
# so the keeper below is the process that starts the service manager.
[ -d "$WINEPREFIX/drive_c" ] || wine cmd.exe /c exit >/dev/null 2>&1
"$WINESERVER" -k 2>/dev/null
"$WINESERVER" -w
(closed_fds "$WINESERVER" -p60 </dev/null >/dev/null 2>&1)
(WINEDEBUG=+pid,+eventlog,+service closed_fds /usr/lib/wine/wine64 "$build/unit_tests.exe" --child "tag:$tag-keeper" \
   sleep:1800000 </dev/null >/dev/null 2>>"$log") &
disown
within 60000 eval '[ -n "$(tagged "tag:$tag-keeper")" ]' || { echo "FAIL: the keeper never started"; exit 1; }
within 60000 grep -qF 'trace:service:' "$log" || { echo "FAIL: the service manager's log stays empty"; exit 1; }

# The service's registry key, exported whole (Wine 8's sc has no qc).
service_key() {
  rm -f "$root/svc.reg"
  wine regedit.exe /E "$(winpath "$root")\\svc.reg" "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\$1"
  iconv -f UTF-16 -t UTF-8 "$root/svc.reg" 2>/dev/null | tr -d '\r'
}
source_file() {  # NAME: the event source's message file; fails when there is no source
  wine reg.exe query "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\$1" /v EventMessageFile \
    2>/dev/null | tr -d '\r' | sed -n 's/^ *EventMessageFile *REG_EXPAND_SZ *//p' | grep .
}
regescaped() { sed 's/["\\]/\\&/g' <<<"$1"; }
# The process that registered event source NAME last (Wine's debug lines
# start with the process and thread ids).
source_pid() {
  sed -n "s/^\([0-9a-f]*\):[0-9a-f]*:fixme:advapi:RegisterEventSourceW ((null),L\"$1\").*/\1/p" "$log" | tail -1
}
# The events that process reported, as "TYPE ID" lines, in order.
events_of() {
  local pid
  pid=$(source_pid "$1")
  [ -n "$pid" ] || return 0
  sed -nE "s/^$pid:[0-9a-f]+:fixme:advapi:ReportEventW \([0-9A-F]+,0x([0-9a-f]{4}),0x0000,0x([0-9a-f]{8}),.*/\1 \2/p" "$log"
}
inserts_of() {  # NAME ID: the inserts of that process's first event ID, one a line
  awk -v p="$(source_pid "$1"):" -v id=",$2," '
    index($0, p) != 1 { next }
    $0 ~ /:fixme:advapi:ReportEventW / { inside = !done && index($0, id) > 0; if (inside) done = 1; next }
    inside && $0 ~ /:eventlog:ReportEventW / { sub(/^[^"]*L"/, ""); sub(/"$/, ""); print }' "$log"
}

# 1. The restart limit as a virtual account with a manual start: the grants
# printed, the account, start type and description registered, the source
# with korvalen.exe as its message file, the recovery requests logged.
scenario limit "'out:never\\n'"
printf "application:\n  command: '%s\\\\unit_tests.exe'\n  args: ['--child', 'out:failing a b\\\\n', 'exit:3']\n  emergency_stop_command: 'C:\\\\windows\\\\system32\\\\cmd.exe'\n  emergency_stop_args: ['/c', 'exit 0']\nrestart: {delay: 1, max_restarts: 1, window: 60}\n" "$winbuild" > "$dir/config.yaml"
limit=${svc}L
mark=$(wc -l < "$log")
run_in_dir "$build/korvalen.exe" -install "$limit" -account virtual -start manual -config config.yaml; status=$?
installed+=("$limit")
[ "$status" = 0 ] || fail "install: exit status $status"
wdir=$(winpath "$dir")
[ "$(tr -d '\r' < "$dir/out")" = "Права на изменение папки $wdir выданы NT SERVICE\\$limit
Права на чтение файла $wdir\\config.yaml выданы NT SERVICE\\$limit
Права на чтение и запуск файла $winbuild\\korvalen.exe выданы NT SERVICE\\$limit
Служба $limit установлена: \"$winbuild\\korvalen.exe\" -service $limit -config \"$wdir\\config.yaml\"" ] ||
  fail "install lines differ"
# Wine refuses these two with ERROR_INVALID_LEVEL after logging them.
[ "$(tr -d '\r' < "$dir/err")" = "Настройка службы «действия при сбое без аварийного завершения» (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) не поддерживается системой и пропущена
Настройка службы «тип SID службы» (SERVICE_CONFIG_SERVICE_SID_INFO) не поддерживается системой и пропущена" ] ||
  fail "skipped settings differ"
key=$(service_key "$limit")
grep -qxF "\"ObjectName\"=\"NT SERVICE\\\\$limit\"" <<<"$key" || fail "account differs: $key"
grep -qx '"Start"=dword:00000003' <<<"$key" || fail "not a manual start: $key"
description="korvalen: $winbuild\\unit_tests.exe --child \"out:failing a b\\n\" exit:3"
grep -qxF "\"Description\"=\"$(regescaped "$description")\"" <<<"$key" || fail "description differs: $key"
[ "$(source_file "$limit")" = "$winbuild\\korvalen.exe" ] || fail "event source differs: $(source_file "$limit")"
requests=$(tail -n +"$((mark + 1))" "$log" | sed -n "/svcctl_CreateServiceW (L\"$limit\"/,\$p")
grep -qF 'SERVICE_CONFIG_FAILURE_ACTIONS not implemented: period 86400 ' <<<"$requests" ||
  fail "no failure actions asked for: $requests"
grep -qF 'svcctl_ChangeServiceConfig2W level 4 not implemented' <<<"$requests" ||   # FAILURE_ACTIONS_FLAG
  fail "the failure actions' flag was not set: $requests"
grep -qF 'svcctl_ChangeServiceConfig2W level 5 not implemented' <<<"$requests" ||   # SERVICE_SID_INFO
  fail "no service SID type asked for: $requests"

wine net.exe start "$limit" >/dev/null 2>&1
within 90000 state_is "$limit" STOPPED || fail "never STOPPED: $(query "$limit")"
logged 'Аварийная остановка выполнена успешно' || fail "no emergency stop"
# Started (information), the child's two failing ends (warnings), the limit,
# the emergency stop and the stop after it with its failure code (errors).
got=$(events_of "$limit")
[ "$got" = "0004 40000001
0002 8000000a
0002 8000000a
0001 c0000014
0001 c0000015
0001 c0000003" ] || fail "events differ:
$got"
[ "$(inserts_of "$limit" 0x40000001)" = "0.1.0
$(regescaped "$wdir\\config.yaml")" ] || fail "start inserts differ: $(inserts_of "$limit" 0x40000001)"
inserts_of "$limit" 0x8000000a | sed -n 2p | grep -qx 3 || fail "no exit code in the child's event"
[ "$(inserts_of "$limit" 0xc0000015)" = 'C:\\windows\\system32\\cmd.exe' ] || fail "emergency stop insert differs"
[ "$(inserts_of "$limit" 0xc0000003)" = 6 ] || fail "the stop's failure code differs: $(inserts_of "$limit" 0xc0000003)"
grep ':eventlog:ReportEventW' "$log" | grep -qF 'failing a b' && fail "a child's line reached the events"

# 2. -uninstall removes the source with the service.
run_in_dir "$build/korvalen.exe" -uninstall "$limit" || fail "uninstall failed"
installed=()
absent "$limit" || fail "still registered"
source_file "$limit" && fail "the event source outlived the service"

# 3. LocalSystem, a delayed start, and a stop asked for: the start and the
# stop, and no failing end for the child our stop killed.
scenario stop "'out:ready\\n', 'sleep:1800000'"
stop=${svc}S
mark=$(wc -l < "$log")
run_in_dir "$build/korvalen.exe" -install "$stop" -start delayed -config config.yaml || fail "install failed"
installed+=("$stop")
grep -qF 'Права' "$dir/out" && fail "grants made for LocalSystem"
[ "$(tr -d '\r' < "$dir/err")" = "Настройка службы «действия при сбое без аварийного завершения» (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) не поддерживается системой и пропущена
Настройка службы «отложенный запуск» (SERVICE_CONFIG_DELAYED_AUTO_START_INFO) не поддерживается системой и пропущена" ] ||
  fail "skipped settings differ"
requests=$(tail -n +"$((mark + 1))" "$log" | sed -n "/svcctl_CreateServiceW (L\"$stop\"/,\$p")
grep -qF 'svcctl_ChangeServiceConfig2W level 3 not implemented' <<<"$requests" ||   # DELAYED_AUTO_START_INFO
  fail "no delayed start asked for: $requests"
grep -qF 'svcctl_ChangeServiceConfig2W level 5 not implemented' <<<"$requests" && fail "a SID type for LocalSystem"
key=$(service_key "$stop")
grep -qx '"Start"=dword:00000002' <<<"$key" || fail "not an automatic start: $key"
grep -qx '"ObjectName"="LocalSystem"' <<<"$key" || fail "not LocalSystem: $key"
wine net.exe start "$stop" >/dev/null 2>&1
within 60000 logged '[OUT] ready' || fail "the child never ran"
# A reload that restarts nothing has its event too, naming what asked.
echo "restart: {delay: 7}" >> "$dir/config.yaml"
(cd "$root" && wine "$build/korvalen.exe" -reload -dir "$(winpath "$dir")" >/dev/null 2>&1) || fail "-reload failed"
within 30000 logged 'Изменено: restart.delay 5 → 7' || fail "the service did not reload"
logged 'Запрос -reload через диспетчер служб: перечитывание конфигурации...' || fail "the reload line names no asker"
logged 'SIGHUP' && fail "a reload on Windows is told as SIGHUP"
wine net.exe stop "$stop" >/dev/null 2>&1
within 60000 state_is "$stop" STOPPED || fail "never STOPPED: $(query "$stop")"
got=$(events_of "$stop")
[ "$got" = "0004 40000001
0004 40000034
0004 40000002" ] || fail "events differ:
$got"
[ "$(inserts_of "$stop" 0x40000034 | wc -l)" -ge 3 ] || fail "the reload's event lacks its inserts: $(inserts_of "$stop" 0x40000034)"
inserts_of "$stop" 0x40000034 | grep -qF 'restart.delay' || fail "the reload's event names no key: $(inserts_of "$stop" 0x40000034)"

# 4. A configuration refused at a start: its error event with the loader's message.
echo "restart: {delay: [1, 2]}" > "$dir/config.yaml"
wine net.exe start "$stop" >/dev/null 2>&1
within 60000 state_is "$stop" STOPPED || fail "never STOPPED: $(query "$stop")"
within 10000 eval '[ "$(events_of "$stop" | tail -1)" = "0001 c000001e" ]' || fail "no refusal event: $(events_of "$stop")"
inserts_of "$stop" 0xc000001e | tail -1 | grep -qF 'restart' || fail "no loader message: $(inserts_of "$stop" 0xc000001e)"

# 5. An event source of that name that is another program's: refused, nothing registered.
taken=${svc}T
scenario taken "'out:never\\n'"
wine reg.exe add "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\$taken" /v EventMessageFile \
  /t REG_EXPAND_SZ /d 'C:\other\messages.dll' /f >/dev/null 2>&1
run_in_dir "$build/korvalen.exe" -install "$taken" -config config.yaml; status=$?
[ "$status" = 1 ] || fail "exit status $status, want 1"
grep -qF "Не удалось установить службу $taken: источник событий $taken в журнале Application уже принадлежит другой программе: C:\\other\\messages.dll" "$dir/err" ||
  fail "no refusal"
absent "$taken" || fail "registered all the same"
[ "$(source_file "$taken")" = 'C:\other\messages.dll' ] || fail "the other program's source was changed"
wine reg.exe delete "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\$taken" /f >/dev/null 2>&1

# 6. A managed account that does not resolve: the system's reason, nothing registered.
run_in_dir "$build/korvalen.exe" -install "$taken" -account 'NOSUCH\nobody$' -config config.yaml; status=$?
[ "$status" = 1 ] || fail "exit status $status, want 1"
grep -qF "Не удалось установить службу $taken: LookupAccountName NOSUCH\\nobody\$: " "$dir/err" || fail "no reason"
absent "$taken" || fail "registered all the same"

# 7. A grant that fails half-way (the configuration made immutable, after
# the folder's grant): no service, no source. That the folder's DACL is put
# back is checked by the unit tests: Wine shows a DACL made from the Unix
# mode, and setting that back does not give the same mode.
if chattr +i "$dir/config.yaml" 2>/dev/null; then
  immutable=$dir/config.yaml
  run_in_dir "$build/korvalen.exe" -install "$taken" -account virtual -config config.yaml; status=$?
  chattr -i "$dir/config.yaml"; immutable=
  [ "$status" = 1 ] || fail "exit status $status, want 1"
  grep -qF "Не удалось установить службу $taken: SetNamedSecurityInfo $(winpath "$dir")\\config.yaml: " "$dir/err" ||
    fail "no reason"
  absent "$taken" || fail "left half installed: $(query "$taken")"
  source_file "$taken" && fail "an event source was left"
else
  echo "note: chattr +i is not allowed here; the half-way install is not tried"
fi
echo "PASS"
