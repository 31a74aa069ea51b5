@echo off
rem The child of korvalen's first run. It remembers how far it got in two
rem marker files in the current folder: delete them to watch it all again.
if not exist first-run-soft.done (
  echo Hello from first-run.cmd, started by korvalen.
  echo Every line I print is stamped and copied into korvalen.log.
  echo Now I exit with code 10: korvalen restarts me at once, a soft restart.
  echo done> first-run-soft.done
  exit /b 10
)
if not exist first-run-fail.done (
  echo This time I fail once, with exit code 3: a hard restart after the delay.
  echo something went wrong 1>&2
  echo done> first-run-fail.done
  exit /b 3
)
echo Now I keep running and report every 10 seconds. Ctrl+C stops korvalen.
:work
ping -n 11 127.0.0.1 >nul
echo still working
goto work
