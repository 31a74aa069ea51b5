#!/usr/bin/env bash
# Builds korvalen and runs it on the bundled demo: a child that prints to
# stdout and stderr and ends with varied codes, so soft and hard restarts,
# the exit-code analysis, the restart limit and the emergency stop all show.
# It stops by itself in well under a minute (Ctrl+C stops it earlier).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target korvalen
mkdir -p build/demo
cd build/demo
rm -f demo-runs korvalen*.log
# The demo ends at its restart limit, where korvalen exits with its code for
# that (6, a failure for a service manager): for the demo that is the end
# it is meant to have.
status=0
../linux/korvalen -config ../../examples/demo/config.yaml || status=$?
if [ "$status" = 6 ]; then
  echo "demo: korvalen ended at the restart limit after its emergency stop (exit code 6), as the demo intends"
  exit 0
fi
exit "$status"
