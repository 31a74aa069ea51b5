# Sourced by the wine end-to-end scripts as `source "$here/common.sh" BUILD_DIR`
# once they have set $here (their own folder). Scripts that run korvalen in
# one folder call in_temp_dir; those with several scenarios set $root.
set -uo pipefail
build=$(cd "$1" && pwd)

# The build folder as a Windows path, for configurations.
winbuild="Z:${build//\//\\}"
winpath() { echo "Z:${1//\//\\}"; }

# $dir: a fresh folder, removed at exit with korvalen ($pid) ended if it
# still runs.
in_temp_dir() {
  dir=$(mktemp -d)
  pid=
  trap '[ -n "$pid" ] && { kill -9 "$pid"; wait "$pid"; } 2>/dev/null; rm -rf "$dir"' EXIT
}

# Runs PROGRAM ARGS... under wine in the build's prefix. wine-run.sh execs
# wine64, whose process is the Windows program itself.
wine() { bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" "$@"; }

# Starts PROGRAM ARGS... in the background in $dir, its output in $dir/out
# and $dir/err, its pid in $pid.
start() {
  (cd "$dir" && exec bash "$here/../../cmake/wine-run.sh" "$build/wineprefix" "$@" >out 2>err) &
  pid=$!
}

# Ends the script with the reason and whatever $dir holds of korvalen's output.
fail() {
  echo "FAIL${scenario:+ ($scenario)}: $*"
  for f in "${dir:-}"/out "${dir:-}"/err "${dir:-}"/korvalen.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}

millis() { echo $(( $(date +%s%N) / 1000000 )); }
within() {  # MS COMMAND...: runs COMMAND until it succeeds, for up to MS ms
  local until=$(( $(millis) + $1 )); shift
  until "$@"; do [ "$(millis)" -lt "$until" ] || return 1; sleep 0.05; done
}

# Waits up to $wait_ms ms (default a minute), while korvalen runs, for FILE
# (default $dir/out) to hold the fixed text TEXT.
wait_for() {  # TEXT [FILE]
  local until=$(( $(millis) + ${wait_ms:-60000} ))
  until grep -qsF -- "$1" "${2:-$dir/out}"; do
    kill -0 "$pid" 2>/dev/null || fail "ended before showing: $1"
    [ "$(millis)" -lt "$until" ] || fail "never shown: $1"
    sleep 0.1
  done
}

# Waits up to MS ms for korvalen to end; its status in $status.
ended_within() {  # MS
  within "$1" eval '! kill -0 "$pid" 2>/dev/null' || return 1
  wait "$pid"; status=$?; pid=
}

# Ctrl+C as the console handler gets it: a Linux SIGINT to the wine process,
# then korvalen must end within 30 s with status 0.
interrupt() {
  kill -INT "$pid"
  ended_within 30000 || fail "korvalen still runs 30 s after SIGINT"
  [ "$status" = 0 ] || fail "exit status $status, want 0"
}

# scenario NAME ARGS [MORE YAML]: a folder under $root with a configuration
# whose child is the test binary acting out ARGS (a YAML flow list without
# brackets).
scenario() {
  scenario=$1
  dir="$root/$1"
  mkdir -p "$dir"
  printf "application:\n  command: '%s\\\\unit_tests.exe'\n  args: ['--child', %s]\n%s" "$winbuild" "$2" "${3:-}" > "$dir/config.yaml"
}

# Linux pids of the live processes that carry the argument WORD, found by one
# grep over every command line (a zombie has none left). The word goes in as
# a bracketed pattern so that grep's own command line does not match it.
tagged() {
  local pattern
  pattern="[${1:0:1}]$(printf '%s' "${1:1}" | sed 's/[].[*^$\\]/\\&/g')"
  grep -lsazx -- "$pattern" /proc/[0-9]*/cmdline | sed 's|^/proc/\([0-9]*\)/cmdline$|\1|'
}
# Whatever the script started under its $tag that still runs, for the
# clean-up at exit.
leftovers() {
  grep -lsaz -- "^[t]ag:$tag-" /proc/[0-9]*/cmdline | sed 's|^/proc/\([0-9]*\)/cmdline$|\1|'
}

# Wine's service manager, through sc.exe.
query() { wine sc.exe query "$1" 2>&1 | tr -d '\r'; }
# Wine's sc prints nothing for a missing service (Windows: error 1060); both fail.
absent() { ! wine sc.exe query "$1" >/dev/null 2>&1; }
state_is() { query "$1" | grep -qE "STATE +: +[0-9]+ +$2"; }  # NAME STATE

# A real console for korvalen.exe: a tmux terminal on the server $socket.
tmux_() { tmux -L "$socket" "$@"; }
screen() { tmux_ capture-pane -p -t console; }
wait_shown() {  # TEXT: up to 60 s on the console
  for _ in $(seq 600); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  fail "never shown: $1"
}

# The supervisor's own lines from the first one matching $1 on, read from
# standard input, with stamps, process ids and durations masked.
supervisor_lines_from() {
  sed -n 's/.*\[KORVALEN\] //p' | sed -n "/$1/,\$p" | sed -E 's/PID: [0-9]+/PID: N/; s/после работы .*/после работы D/'
}

# What a Ctrl+C during a run leaves: the child killed with exit code 1, told
# as korvalen's own doing, no restart, the final line.
STOP_SEQUENCE='Получен сигнал interrupt
Завершение работы korvalen...
<<< Процесс (PID: N) завершился с кодом 1 после работы D
    └─ Анализ кода: завершён korvalen: остановка
Получен сигнал остановки, перезапуск отменён
=== Model остановлен ==='
