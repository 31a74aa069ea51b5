#!/usr/bin/env bash
# first_run.sh BUILD_DIR
# The release zip's first run: korvalen.exe started in a folder holding only
# the bundled config.yaml and first-run.cmd supervises the script through
# cmd.exe: stamped lines, a soft restart, one failure with its analysis and a
# hard restart, then the script keeps running until Ctrl+C stops korvalen.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh" "$1"
in_temp_dir

cp "$here/../../examples/windows/first-run/config.yaml" "$here/../../examples/windows/first-run/first-run.cmd" \
   "$build/korvalen.exe" "$dir/"
start korvalen.exe
wait_ms=90000 wait_for 'Now I keep running'
interrupt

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
rest=$(tr -d '\r' < "$dir/out")
while IFS= read -r pattern; do
  line=$(grep -nE -- "$pattern" <<<"$rest" | head -1 | cut -d: -f1)
  [ -n "$line" ] || fail "missing in order: $pattern"
  rest=$(tail -n +"$((line + 1))" <<<"$rest")
done <<<"$want"
# The same lines; the script's two streams are copied by two threads, which
# may pass each other between the console and the file.
cmp -s <(sort "$dir/out") <(sort "$dir/korvalen.log") || fail "korvalen.log differs from the console output"
echo "PASS"
