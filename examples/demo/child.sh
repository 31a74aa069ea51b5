#!/bin/sh
# A small worker for the demo: it counts its runs in ./demo-runs and ends in a
# different way each time.
runs=$(( $(cat demo-runs 2>/dev/null || echo 0) + 1 ))
echo "$runs" > demo-runs
echo "демо-воркер: запуск №$runs, PID $$"
echo "предупреждение на stderr (запуск №$runs)" >&2
case $runs in
  1) echo "прошу программный перезапуск"; exit 10 ;;
  2) printf 'последняя строка без перевода строки'; exit 0 ;;
  3) echo "падаю с ошибкой"; exit 1 ;;
  4) echo "программный перезапуск ещё раз"; exit 10 ;;
  5) echo "убиваю себя сигналом"; kill -TERM $$ ;;
  *) echo "неправильные параметры"; exit 2 ;;
esac
