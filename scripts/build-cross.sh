#!/usr/bin/env bash
# Builds Calibrella for another system with Debian's cross compilers and runs its tests
# there through CTest:
#
#   bash scripts/build-cross.sh aarch64     # into build-aarch64/: Linux arm64, under qemu-user
#   bash scripts/build-cross.sh windows     # into build-windows/: Windows x86-64, under Wine
#
# Both build the core libraries, the reports where the target has zlib, calibrella-cli,
# framegen, fitsdump and their tests (no Qt window). The Windows build also makes the
# window program of the system's own controls, Calibrella.exe (src/win32/), whose tests run
# on a virtual X display (Xvfb) that the script starts. The configure settings are the
# "aarch64" and "windows" presets of CMakePresets.json.
#
# Installs what it needs (Debian 12, root). Set CROSS_NO_TESTS=1 to build only.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
cd "$(dirname "$0")/.."
root=$PWD

target=${1:-}
case "$target" in
  aarch64)
    # zlib for the run reports: Debian's arm64 multiarch package.
    packages=(cmake g++-aarch64-linux-gnu qemu-user googletest zlib1g-dev:arm64)
    toolchain=$root/cmake/toolchain-aarch64.cmake
    build=$root/build-aarch64
    ;;
  windows)
    # xvfb: the window program's tests run on a virtual X display.
    packages=(cmake g++-mingw-w64-x86-64-posix wine64 wine googletest libz-mingw-w64-dev xvfb)
    toolchain=$root/cmake/toolchain-mingw64.cmake
    build=$root/build-windows
    ;;
  *)
    echo "uso: $0 aarch64|windows" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Instalando: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [[ " ${missing[*]} " == *":arm64 "* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=${JOBS:-$(nproc)}  # JOBS: how many at once

if [[ $target == windows ]]; then
  # A Wine prefix of our own, made without questions. Console programs need no display.
  # The build runs the test programs too (to list their tests), so this comes first.
  export WINEPREFIX=$build/wineprefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
fi

# GoogleTest from Debian's sources, built once with the cross compiler.
gtest=$build/googletest
if [[ ! -f $gtest/install/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$gtest/build" -j"$jobs" >/dev/null
  cmake --install "$gtest/build" >/dev/null
fi

cmake --preset "$target" >/dev/null
cmake --build --preset "$target" -j"$jobs"

[[ ${CROSS_NO_TESTS:-0} == 1 ]] && exit 0

if [[ $target == windows ]]; then
  # Tests read fixtures through absolute "/..." paths: from a working directory on Z:
  # they resolve on the same drive.
  cd "$build"
  # The window program's tests (Calibrella.exe) need an X server for Wine's windows: a
  # virtual one on a free display number, stopped when the tests end. The other tests do
  # not use it.
  source "$root/scripts/virtual-display.sh"
  trap '[[ -n ${virtual_display_pid:-} ]] && kill "$virtual_display_pid" 2>/dev/null || true' EXIT
  start_virtual_display || (($? == 2)) || exit 1
fi
# Tests that cannot apply under the emulator, with the reason:
exclude=()
if [[ $target == aarch64 ]]; then
  # qemu-user maps the program's memory itself: an address-space limit (RLIMIT_AS) and
  # /proc/self/statm describe the emulator, not the program.
  exclude+=("StackMemoryTest.AnAddressSpaceLimitIsMetBeforeAnythingIsAllocated")
fi
filter=()
if ((${#exclude[@]})); then
  filter=(-E "$(IFS='|'; echo "${exclude[*]}")")
fi
ctest --test-dir "$build" --output-on-failure -j"$jobs" "${filter[@]}"
