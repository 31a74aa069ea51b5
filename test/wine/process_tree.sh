#!/usr/bin/env bash
# process_tree.sh BUILD_DIR
# korvalen.exe owns its child's whole tree through a job object: a Ctrl+C
# (a Linux SIGINT to its wine process) ends the child's grandchild too and at
# once; a grandchild left behind by a child that ended on its own goes before
# the next launch; killing korvalen.exe outright takes child and grandchild
# along; a grandchild that broke away from the job on purpose is spared; and
# all of it holds with korvalen itself inside a job made by a launcher.
# The test grandchildren ignore Ctrl+C themselves: on Windows they would
# inherit that from the child's new process group, under wine they do not.
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
tag=kvtree$$
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; for p in $(leftovers); do kill -9 "$p"; done; rm -rf "$root"' EXIT
source "$here/common.sh" "$1"

count() { tagged "$1" | wc -l; }
is_count() { [ "$(count "$1")" = "$2" ]; }  # WORD N
gone_within() { within "$2" is_count "$1" 0; }  # WORD MS
running_within() { within "$2" is_count "$1" 1 || fail "not running under its tag: $1"; }  # WORD MS
stop_lines() { supervisor_lines_from '^Процесс запущен с PID' < "$dir/out"; }

# 1. Ctrl+C with a grandchild running: both end at once.
g=$tag-stop
scenario stop "'bg:tag:$g|noctrlc|sleep:60000', 'out:ready\\n', 'sleep:60000'"
start "$build/korvalen.exe" -config config.yaml
wait_for "[OUT] ready"; wait_for "Процесс запущен с PID"
running_within "tag:$g" 30000
t0=$(millis); interrupt
took=$(( $(millis) - t0 ))
[ "$(stop_lines)" = "Процесс запущен с PID: N
$STOP_SEQUENCE" ] || fail "stop lines differ: $(stop_lines)"
gone_within "tag:$g" 1000 || fail "the grandchild survived the stop"
echo "stop with a grandchild: korvalen ended ${took} ms after SIGINT"
[ "$took" -lt 2000 ] || fail "the stop took ${took} ms"

# 2. The child ends on its own: its grandchild goes before the next launch,
# and no run waits for the grandchild's hold on the output. The restart delay
# leaves the check room however slow the machine is; how long each run took
# is korvalen's own figure.
g=$tag-left
scenario leftovers "'bg:tag:$g|noctrlc|sleep:60000', 'exit:3'" "restart:
  delay: 5
  max_restarts: 1
"
start "$build/korvalen.exe" -config config.yaml
wait_for "Перезапуск через 5s..."
gone_within "tag:$g" 3000 || fail "the grandchild outlived its run"
[ "$(grep -c 'Запуск процесса' "$dir/out")" = 1 ] || fail "the next launch came before the check"
ended_within 60000 || fail "korvalen did not stop after the limit"
durations=$(sed -n 's/.*завершился с кодом 3 после работы //p' "$dir/out")
[ "$(echo "$durations" | wc -l)" = 2 ] || fail "want two runs ending with code 3"
gone_within "tag:$g" 1000 || fail "a grandchild outlived korvalen"
echo "two runs leaving grandchildren took" $durations
# Below the 5 s that a run waiting for its leftover's output would take.
echo "$durations" | grep -qvE '^([0-4](\.[0-9]+)?s|[0-9.]+(ms|µs|ns))$' && fail "a run waited for its leftover: $durations"

# 3. korvalen.exe killed outright: the system closes its job, and the tree
# ends with it.
c=$tag-orphan; g=$tag-orphan-gc
scenario killed "'tag:$c', 'bg:tag:$g|noctrlc|sleep:60000', 'out:ready\\n', 'sleep:60000'"
start "$build/korvalen.exe" -config config.yaml
wait_for "[OUT] ready"
running_within "tag:$c" 30000; running_within "tag:$g" 30000
kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=
gone_within "tag:$c" 2000 || fail "the child outlived korvalen"
gone_within "tag:$g" 2000 || fail "the grandchild outlived korvalen"

# 4. A grandchild that broke away from the job is the application's own
# business: it survives the stop.
g=$tag-away
scenario breakaway "'leave:tag:$g|noctrlc|sleep:60000', 'out:ready\\n', 'sleep:60000'"
start "$build/korvalen.exe" -config config.yaml
wait_for "[OUT] ready"; wait_for "Процесс запущен с PID"
running_within "tag:$g" 30000
interrupt
[ "$(count "tag:$g")" = 1 ] || fail "the broken-away grandchild did not survive"
for p in $(tagged "tag:$g"); do kill -9 "$p"; done

# 5. korvalen inside a job of a launcher's (service wrappers do this): its
# own job nests, and the stop still ends the whole tree.
g=$tag-nested
scenario nested "'bg:tag:$g|noctrlc|sleep:60000', 'out:ready\\n', 'sleep:60000'"
config=nested-$tag.yaml   # korvalen.exe's own argument, found in /proc below
mv "$dir/config.yaml" "$dir/$config"
start "$build/unit_tests.exe" --child "injob:$winbuild\\korvalen.exe|-config|$config"
wait_for "[OUT] ready"; wait_for "Процесс запущен с PID"
running_within "tag:$g" 30000
korvalen=$(tagged "$config")
[ -n "$korvalen" ] || fail "korvalen.exe not found"
kill -INT "$korvalen"
ended_within 30000 || fail "the launcher still runs 30 s after SIGINT to korvalen"
[ "$status" = 0 ] || fail "launcher exit status $status (korvalen's, or 90-92 for the launcher's own faults)"
grep -q 'Дерево процессов не взято под контроль' "$dir/out" && fail "no nested job: $(grep 'Дерево' "$dir/out")"
[ "$(stop_lines)" = "Процесс запущен с PID: N
$STOP_SEQUENCE" ] || fail "stop lines differ: $(stop_lines)"
gone_within "tag:$g" 1000 || fail "the grandchild survived the stop"
echo PASS
