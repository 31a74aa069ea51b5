#!/usr/bin/env bash
# first_run.sh BUILD_DIR
# The release zip's first run: korvalen.exe started in a folder holding only
# the bundled config.yaml and first-run.cmd supervises the script through
# cmd.exe: stamped lines, a soft restart, one failure with its analysis and a
# hard restart, then the script keeps running until Ctrl+C stops korvalen.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$dir/out"; echo "--- stderr"; cat "$dir/err"; exit 1; }

cp "$here/../../examples/windows/first-run/config.yaml" "$here/../../examples/windows/first-run/first-run.cmd" \
   "$build/korvalen.exe" "$dir/"
cd "$dir"
bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" korvalen.exe >out 2>err &
pid=$!   # wine-run.sh execs wine64, whose process is korvalen.exe itself

for _ in $(seq 900); do
  grep -q 'Now I keep running' out && break
  kill -0 "$pid" 2>/dev/null || fail "korvalen ended"
  sleep 0.1
done
grep -q 'Now I keep running' out || fail "the script never reached its last stage"
kill -INT "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "korvalen still runs 30 s after SIGINT"
wait "$pid"; status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status, want 0"

# In order: the greeting, the soft restart, the failure with its analysis and
# the hard restart, the last stage, the stop.
want='\[OUT\] Hello from first-run.cmd, started by korvalen.
\[KORVALEN\] 🔄 Код 10: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА \(не считается как сбой\)
\[ERROR\] something went wrong
\[KORVALEN\] <<< Процесс \(PID: [0-9]+\) завершился с кодом 3 после работы
\[KORVALEN\]     └─ Анализ кода: 
\[KORVALEN\] ⏱️  Перезапуск через 3s...
\[OUT\] Now I keep running
\[KORVALEN\] === Model остановлен ==='
rest=$(tr -d '\r' < out)
while IFS= read -r pattern; do
  line=$(grep -nE -- "$pattern" <<<"$rest" | head -1 | cut -d: -f1)
  [ -n "$line" ] || fail "missing in order: $pattern"
  rest=$(tail -n +"$((line + 1))" <<<"$rest")
done <<<"$want"
# The same lines; the script's two streams are copied by two threads, which
# may pass each other between the console and the file.
cmp -s <(sort out) <(sort korvalen.log) || fail "korvalen.log differs from the console output"
echo "PASS"
