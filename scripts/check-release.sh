#!/usr/bin/env bash
# Checks the Linux release tarball: its korvalen is a static executable and
# runs the bundled demo from the unpacked tarball to its emergency stop.
# Usage: scripts/check-release.sh [TARBALL]   (default build/linux/korvalen-linux-x64.tar.gz)
set -euo pipefail
cd "$(dirname "$0")/.."
tarball=$(realpath "${1:-build/linux/korvalen-linux-x64.tar.gz}")
# Two levels below the top, where the demo's configuration expects to run.
dir=build/release-demo
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
tar -xzf "$tarball"
bin=korvalen-linux-x64/korvalen
for file in "$bin" korvalen-linux-x64/README.md korvalen-linux-x64/config.yaml; do
  [ -f "$file" ] || { echo "release: $file missing from the tarball" >&2; exit 1; }
done
if ldd "$bin" >/dev/null 2>&1; then
  echo "release: $bin is a dynamic executable:" >&2; ldd "$bin" >&2; exit 1
fi
status=0
timeout 120 "$bin" -config ../../examples/demo/config.yaml > demo.out || status=$?
# 6: the restart limit's exit code, after the emergency stop.
if [ "$status" != 6 ] || ! grep -q 'Аварийная остановка выполнена успешно' korvalen.log; then
  echo "release: the demo did not run to its emergency stop (exit status $status)" >&2
  tail -n 20 demo.out >&2
  exit 1
fi
echo "release: static $(du -k "$bin" | cut -f1) KiB binary ran the demo to its emergency stop"
