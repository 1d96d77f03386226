#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null  # into build/ (CMakePresets.json)
cmake --build --preset release -j"$(nproc)"
ctest --preset release -j"$(nproc)"
