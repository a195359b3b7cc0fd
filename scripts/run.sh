#!/usr/bin/env bash
# The README's run command. The calculator's front ends are not built yet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "Zentab: the calculator is not built yet; 'make test' builds and tests what exists."
