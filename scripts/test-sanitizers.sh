#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and
# runs every test through CTest. Any sanitizer report ends the test that made it with a
# failure (-fno-sanitize-recover=all, halt_on_error), so a report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The flags are the "sanitizers" preset's (CMakePresets.json).
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers -j"$(nproc)"

# Leak detection stays on for every test, the window's included: Qt on the offscreen
# platform reports no leak; on a real X display libdbus keeps a buffer, suppressed in
# lsan-suppressions.txt by its library's name only. (strict_string_checks stays off:
# libxkbcommon-x11 hands strndup a buffer that is not NUL-terminated, which it may.)
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --preset sanitizers -j"$(nproc)"
