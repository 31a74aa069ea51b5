#!/usr/bin/env bash
# install_refusals.sh BUILD_DIR
# What -install refuses, with exit code 1 and nothing registered: a % in the
# configuration's path (the service manager would expand it), and files that
# others may change (Wine derives a file's rights from its Unix mode, so a
# mode that lets everyone write shows as Everyone's right to change it): one
# line per file, naming it, the account and the icacls command. A service
# whose folder became writable for everyone after -install refuses to start:
# the same line in korvalen.log, failure code 2.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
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
fail() {
  echo "FAIL ($scenario): $*"
  for f in "$dir"/out "$dir"/err "$dir"/korvalen.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
wine() { bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
millis() { echo $(( $(date +%s%N) / 1000000 )); }
within() {  # MS COMMAND...: runs COMMAND until it succeeds, for up to MS ms
  local until=$(( $(millis) + $1 )); shift
  until "$@"; do [ "$(millis)" -lt "$until" ] || return 1; sleep 0.1; done
}
query() { wine sc.exe query "$1" 2>&1 | tr -d '\r'; }
absent() { ! wine sc.exe query "$1" >/dev/null 2>&1; }
state_is() { query "$1" | grep -qE "STATE +: +[0-9]+ +$2"; }
# scenario NAME: a folder of that name (mode 0755) with a configuration (0644).
scenario() {
  scenario=$1
  dir="$root/$1"
  mkdir -p "$dir"
  chmod 755 "$dir"
  printf "application:\n  command: '%s\\\\unit_tests.exe'\n  args: ['--child', 'out:up\\\\n', 'sleep:600000']\n" \
    "$(winpath "$build")" > "$dir/config.yaml"
  chmod 644 "$dir/config.yaml"
}
install() { (cd "$dir" && wine "$build/korvalen.exe" -install "$svc" -config "$(winpath "$dir")\\config.yaml" >out 2>err); }

# 1. A % in the configuration's path.
scenario 'My Dir %TEMP%'
install; status=$?
[ "$status" = 1 ] || fail "exit status $status, want 1"
path="$(winpath "$dir")\\config.yaml"
grep -qF "Не удалось установить службу $svc: путь $path содержит знак %: диспетчер служб подставил бы" "$dir/err" ||
  fail "no refusal naming the path"
absent "$svc" || fail "registered all the same"

# 2. A folder and a configuration everyone may write: a line for each.
scenario open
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
scenario later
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
