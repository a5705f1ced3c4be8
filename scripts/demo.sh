#!/usr/bin/env bash
# Sets up the machine, builds the suite and runs it on a demo store.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
echo "The demo store arrives with the programs it runs."
