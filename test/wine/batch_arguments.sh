#!/usr/bin/env bash
# batch_arguments.sh BUILD_DIR
# A .cmd child gets its arguments through cmd.exe, which acts on & | < > ^ %
# and quotes in its command line. The script hands %* to the test binary,
# which prints each argument it got, then waits: every configured argument
# must arrive whole, named by its full path or found through PATH and
# PATHEXT. An argument that cmd.exe would change (a %VAR% pair) is refused by
# name and the script never runs. A lone % is passed, but Wine's cmd.exe
# expands %* once more inside the script (Windows does not) and drops it, so
# here it is checked only to start the script.
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$root"' EXIT
source "$here/common.sh" "$1"

scripts="$root/scripts dir"
mkdir -p "$scripts"
tests="$(winpath "$build")\\unit_tests.exe"
printf '@"%s" --child argv %%*\r\n@"%s" --child sleep:600000\r\n' "$tests" "$tests" > "$scripts/echo args.cmd"
cp "$scripts/echo args.cmd" "$scripts/echoargs.cmd"

# The arguments, as YAML and as the child prints them (quoted, escaped).
yaml_args="['R&D', 'a|b', '\"quoted\"', '^', 'two words', 'Привет мир', '', '<in>', 'C:\\dir\\', '(x) !y!']"
want='"R&D"
"a|b"
"\"quoted\""
"^"
"two words"
"Привет мир"
""
"<in>"
"C:\\dir\\"
"(x) !y!"'

# run NAME COMMAND ARGS WAIT [ENV...]: korvalen in its own folder until its
# output has the line WAIT (an extended regular expression), then Ctrl+C.
run() {
  scenario=$1
  dir="$root/$1"
  mkdir -p "$dir"
  printf "application:\n  command: '%s'\n  args: %s\nrestart:\n  delay: 1\n" "$2" "$3" > "$dir/config.yaml"
  (cd "$dir" && exec env "${@:5}" bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" "$build/korvalen.exe" \
    -config config.yaml >out 2>err) &
  pid=$!
  within 60000 grep -qE "$4" "$dir/out" || fail "never shown: $4"
  interrupt
}
child_lines() { sed -n 's/.*\[OUT\] //p' "$dir/out" | tr -d '\r'; }

last='\[OUT\] "\(x\) !y!"'
run full "$(winpath "$scripts")\\echo args.cmd" "$yaml_args" "$last"
[ "$(child_lines)" = "$want" ] || fail "arguments differ:
$(child_lines)"

# A bare name: found through PATH (WINEPATH puts the folder in front) and PATHEXT.
run pathext echoargs "$yaml_args" "$last" WINEPATH="$(winpath "$scripts")"
[ "$(child_lines)" = "$want" ] || fail "arguments differ:
$(child_lines)"

run lone_percent "$(winpath "$scripts")\\echo args.cmd" "['first', '50%']" '\[OUT\] "first"'
grep -qF 'Не удалось запустить процесс' "$dir/out" && fail "a lone % was refused"

run percent "$(winpath "$scripts")\\echo args.cmd" "['ok', '%PATH%']" 'Не удалось запустить процесс'

grep -qF 'ОШИБКА: Не удалось запустить процесс: exec: ' "$dir/out" || fail "no launch failure"
grep -qF 'аргумент "%PATH%" нельзя передать командному файлу' "$dir/out" || fail "the argument is not named"
[ -z "$(child_lines)" ] || fail "the script ran"
echo "PASS"
