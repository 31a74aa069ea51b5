#!/usr/bin/env bash
# pid1_orphans.sh KORVALEN
# korvalen as PID 1 of a PID namespace, as a container's entry point: every
# orphan of the namespace becomes its child. A child that leaves a
# background process behind on each of 1,000 soft restarts must not leave a
# zombie per run. Skipped (exit 77) where a PID namespace is not permitted.
set -uo pipefail
korvalen=$(realpath "$1")
dir=$(mktemp -d)
trap '[ -n "${outer:-}" ] && kill -9 "$outer" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; tail -n 20 "$dir/korvalen.log" 2>/dev/null; exit 1; }

if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
  echo "SKIP: no PID namespace here (unshare --pid needs CAP_SYS_ADMIN)"
  exit 77
fi

# The background sleep outlives the shell; with the tree owned it is killed
# at the shell's end, otherwise it ends later on its own: an orphan either way.
# A stop that lands while a launch is under way fails that launch, and the
# restart delay after a failed launch runs to its end: kept short here, so
# the stop is bounded well within the wait below.
cat > "$dir/config.yaml" <<'YAML'
application:
  command: sh
  args: ['-c', 'sleep 2 & exit 10']
restart:
  delay: 1
YAML
cd "$dir"
unshare --pid --fork --mount-proc "$korvalen" -config config.yaml >/dev/null 2>&1 &
outer=$!

pid1=""
for _ in $(seq 100); do
  pid1=$(cat /proc/$outer/task/*/children 2>/dev/null | tr ' ' '\n' | grep -m1 .)
  [ -n "$pid1" ] && break
  sleep 0.05
done
[ -n "$pid1" ] || fail "korvalen never started"

launches() { grep -c 'Процесс запущен с PID' korvalen.log 2>/dev/null || echo 0; }
for _ in $(seq 1200); do
  [ "$(launches)" -ge 1000 ] && break
  kill -0 "$pid1" 2>/dev/null || fail "korvalen ended"
  sleep 0.05
done
[ "$(launches)" -ge 1000 ] || fail "only $(launches) launches in 60 s"

# korvalen's children that are zombies now: at most the run in progress.
zombies=0
for child in $(cat /proc/$pid1/task/*/children 2>/dev/null); do
  grep -q '^State:.*Z' "/proc/$child/status" 2>/dev/null && zombies=$((zombies + 1))
done
echo "launches: $(launches), zombies under PID 1: $zombies"
[ "$zombies" -le 2 ] || fail "$zombies zombies after $(launches) soft restarts"

kill -INT "$pid1"
for _ in $(seq 100); do kill -0 "$outer" 2>/dev/null || break; sleep 0.05; done
kill -0 "$outer" 2>/dev/null && fail "korvalen still runs 5 s after SIGINT"
grep -q '=== Model остановлен ===' korvalen.log || fail "no orderly stop"
outer=
echo PASS
