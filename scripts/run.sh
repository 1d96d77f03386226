#!/usr/bin/env bash
# Installs the dependencies, builds the window program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null  # into build/ (CMakePresets.json)
cmake --build --preset release -j"$(nproc)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No hay pantalla (DISPLAY vacío): usa build/src/cli/calibrella-cli, o xvfb-run build/src/qt/calibrella." >&2
  exit 1
fi
exec build/src/qt/calibrella
