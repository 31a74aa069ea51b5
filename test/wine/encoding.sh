#!/usr/bin/env bash
# encoding.sh BUILD_DIR
# korvalen.exe on the console of a Russian Windows (OEM page 866, ANSI 1251),
# supervising a child that writes one line in CP866, one in CP1251 and one in
# UTF-8: the console shows the CP866 and UTF-8 lines right, each line on a row
# of its own, and korvalen.log keeps the child's bytes; with
# output_encoding: cp866 the log holds UTF-8 instead.
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
socket=korvalen-encoding-$$
trap 'tmux_ kill-server 2>/dev/null; rm -rf "$dir"' EXIT
source "$here/common.sh" "$1"
fail() { echo "FAIL: $*"; echo "--- screen"; screen; exit 1; }

# Wine takes its OEM and ANSI pages from LC_ALL, and its terminal console
# prints '?' unless the Unix locale is a UTF-8 one that exists: build
# ru_RU.UTF-8 here rather than ask the machine to have it.
mkdir -p "$dir/locale"
localedef -i ru_RU -f UTF-8 "$dir/locale/ru_RU.UTF-8" >/dev/null 2>&1 || fail "localedef ru_RU.UTF-8"
export LOCPATH="$dir/locale"
export LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8

cp866=$'\x8F\xE0\xA8\xA2\xA5\xE2'    # "Привет" in CP866
cp1251=$'\xCF\xF0\xE8\xE2\xE5\xF2'   # "Привет" in CP1251
stamp='[0-9-]{10} [0-9:]{8} \[OUT\]'
# The log's bytes, not characters: the locale must not judge them.
log_has() { LC_ALL=C grep -aqxE -- "$stamp $1" "$run/korvalen.log"; }

# run NAME EXTRA_APPLICATION_LINES: korvalen in a fresh tmux console until
# the child's last line shows; then Ctrl+C and exit status 0.
run() {
  run="$dir/$1"
  mkdir -p "$run"
  cat > "$run/config.yaml" <<YAML
application:
  command: 'Z:${build//\//\\}\\unit_tests.exe'
  args: ['--child', 'out:cp866 \\x8F\\xE0\\xA8\\xA2\\xA5\\xE2\\ncp1251 \\xCF\\xF0\\xE8\\xE2\\xE5\\xF2\\nutf8 Привет\\n', 'sleep:60000']
$2
YAML
  tmux_ kill-server 2>/dev/null
  # A tmux server started while the other wine tests start theirs was seen
  # to exit at once ("server exited unexpectedly"); one more try then.
  for _ in 1 2 3; do
    tmux_ new-session -d -s console -x 220 -y 50 \
      "cd '$run' && bash '$here/../../cmake/wine-run.sh' '$build/wineprefix' '$build/korvalen.exe' -config config.yaml; echo EXIT=\$?; sleep 600" &&
      tmux_ has-session -t console 2>/dev/null && break
    sleep 1
  done
  wait_shown "[OUT] utf8 "
  screen > "$run/screen.txt"
  tmux_ send-keys -t console C-c
  wait_shown "EXIT="
  screen | grep -qx 'EXIT=0' || fail "$1: exit status is not 0"
}

run bytes ""
grep -qE "^$stamp cp866 Привет\$" "$run/screen.txt" || fail "CP866 line not shown as Привет, or the next line ran into it"
grep -qE "^$stamp cp1251 .{6}\$" "$run/screen.txt" || fail "CP1251 line not on a row of its own"
grep -qE "^$stamp utf8 Привет\$" "$run/screen.txt" || fail "UTF-8 line not shown as Привет"
log_has "cp866 $cp866" || fail "log lost the CP866 bytes"
log_has "cp1251 $cp1251" || fail "log lost the CP1251 bytes"
log_has "utf8 Привет" || fail "log lost the UTF-8 line"

run converted "  output_encoding: cp866"
grep -qE "^$stamp cp866 Привет\$" "$run/screen.txt" || fail "converted CP866 line not shown as Привет"
log_has "cp866 Привет" || fail "log does not hold the CP866 line as UTF-8"
iconv -f UTF-8 -t UTF-8 "$run/korvalen.log" >/dev/null || fail "log is not UTF-8 throughout"
echo PASS
