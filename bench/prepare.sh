# Sourced by the bench scripts: $bin becomes the absolute path of the korvalen
# to measure (argument 1, default the bench build, built when missing), the
# script then works in a fresh folder that goes at exit, with the bare
# spawn-and-wait loop compiled there as ./spawn_loop.
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/bench/korvalen}
[ -x "$bin" ] || { cmake --preset bench >/dev/null && cmake --build --preset bench --target korvalen >/dev/null; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
cc -O2 -o spawn_loop "$here/bench/spawn_loop.c"
