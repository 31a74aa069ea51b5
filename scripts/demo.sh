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
exec ../linux/korvalen -config ../../examples/demo/config.yaml
