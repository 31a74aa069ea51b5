#!/usr/bin/env bash
# Builds both platforms and runs every test: Linux natively, under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, and
# the Windows build under wine; packs the static Linux release and runs the
# demo with its binary. Installs what it needs first (Debian 12, root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

run_preset() {
  echo "=== $1 ==="
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}

run_preset linux
cmake --build --preset linux --target release_tarball
bash scripts/check-release.sh
run_preset asan
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
run_preset tsan
run_preset windows
cmake --build --preset windows --target release_zip
# What runs as unzipped (the wine_first_run test ran these files) must be in it.
zipped=$(cd build/windows && cmake -E tar tf korvalen-windows-x64.zip)
for file in korvalen.exe README.md config.yaml first-run.cmd config.example.yaml; do
  grep -qx "korvalen-windows-x64/$file" <<<"$zipped" || { echo "release: $file missing from the zip" >&2; exit 1; }
done
WINEPREFIX="$PWD/build/windows/wineprefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
echo "=== all test suites passed ==="
