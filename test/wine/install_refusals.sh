#!/usr/bin/env bash
# install_refusals.sh BUILD_DIR
# What -install refuses, with exit code 1 and nothing registered: a % in the
# configuration's path (the service manager would expand it), and files that
# others may change (Wine derives a file's rights from its Unix mode, so a
# mode that lets everyone write shows as Everyone's right to change it): one
# line per file, naming it, the account and the icacls command. A service
# whose folder became writable for everyone after -install refuses to start:
# the same line in korvalen.log, failure code 2.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh" "$1"
root=$(mktemp -d)
svc=kvrights$$
keeper=
installed=
cleanup() {
  [ -n "$installed" ] && wine sc.exe delete "$installed" >/dev/null 2>&1
  [ -n "$keeper" ] && kill -9 "$keeper" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
# guarded NAME: a scenario folder (mode 0755) with a configuration (0644).
guarded() {
  scenario "$1" "'out:up\\n', 'sleep:600000'"
  chmod 755 "$dir"
  chmod 644 "$dir/config.yaml"
}
install() { (cd "$dir" && wine "$build/korvalen.exe" -install "$svc" -config "$(winpath "$dir")\\config.yaml" >out 2>err); }

# 1. A % in the configuration's path.
guarded 'My Dir %TEMP%'
install; status=$?
[ "$status" = 1 ] || fail "exit status $status, want 1"
path="$(winpath "$dir")\\config.yaml"
grep -qF "Не удалось установить службу $svc: путь $path содержит знак %: диспетчер служб подставил бы" "$dir/err" ||
  fail "no refusal naming the path"
absent "$svc" || fail "registered all the same"

# 2. A folder and a configuration everyone may write: a line for each.
guarded open
chmod 777 "$dir"
chmod 666 "$dir/config.yaml"
install; status=$?
[ "$status" = 1 ] || fail "exit status $status, want 1"
folder=$(winpath "$dir")
file_line="Небезопасные права: файл $folder\\config.yaml может изменить "
grep -qF "$file_line" "$dir/err" || fail "no line for the configuration"
grep -F "$file_line" "$dir/err" | grep -qF '(S-1-1-0); исправьте командой: icacls "'"$folder"'\config.yaml" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F /remove:g *S-1-1-0' ||
  fail "the configuration's line differs"
want="Небезопасные права: папку $folder может изменить "
grep -F "$want" "$dir/err" | grep -qF '(S-1-1-0); исправьте командой: icacls "'"$folder"'" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F /remove:g *S-1-1-0' ||
  fail "the folder's line differs"
[ "$(grep -c 'Небезопасные права' "$dir/err")" = 2 ] || fail "want exactly two lines"
absent "$svc" || fail "registered all the same"

# 3. Installed over safe files, the folder opened afterwards: the start is refused.
wine "$build/unit_tests.exe" --child "sleep:1800000" >/dev/null 2>&1 &
keeper=$!
guarded later
install; status=$?
[ "$status" = 0 ] || fail "install exit status $status, want 0"
installed=$svc
chmod 777 "$dir"
wine net.exe start "$svc" >/dev/null 2>&1
within 60000 state_is "$svc" STOPPED || fail "never STOPPED: $(query "$svc")"
query "$svc" | grep -qE 'SERVICE_EXIT_CODE +: +2 ' || fail "failure code differs: $(query "$svc")"
grep -qF "Небезопасные права: папку $(winpath "$dir") может изменить " "$dir/korvalen.log" ||
  fail "the refusal is not in korvalen.log"
! grep -qF '[OUT] up' "$dir/korvalen.log" || fail "the child ran"
echo "PASS"
