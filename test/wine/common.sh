# Sourced by the wine end-to-end scripts.

# The supervisor's own lines from the first one matching $1 on, read from
# standard input, with stamps, process ids and durations masked.
supervisor_lines_from() {
  sed -n 's/.*\[KORVALEN\] //p' | sed -n "/$1/,\$p" | sed -E 's/PID: [0-9]+/PID: N/; s/после работы .*/после работы D/'
}

# What a Ctrl+C during a run leaves: the child killed with exit code 1, no
# restart, the final line.
STOP_SEQUENCE='Получен сигнал interrupt
Завершение работы korvalen...
<<< Процесс (PID: N) завершился с кодом 1 после работы D
    └─ Анализ кода: Общая ошибка приложения
Получен сигнал остановки, перезапуск отменён
=== Model остановлен ==='
