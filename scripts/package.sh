#!/usr/bin/env bash
# Makes the release files into dist/ (Debian 12, as root; installs what it needs):
#
#   Calibrella-<version>-win64-setup.exe   Windows installer (NSIS)
#   Calibrella-<version>-win64.zip         the Windows programs and LEEME.txt
#   calibrella_<version>_amd64.deb         Debian package, window and command-line programs
#   calibrella_<version>_arm64.deb         Debian package, command-line programs
#   SHA256SUMS
#
# The files' dates are the last commit's (SOURCE_DATE_EPOCH, when set, takes its place): two
# runs on the same commit make the same bytes (scripts/check-reproducible.sh compares them).
#
# The version is the project's (project(Calibrella VERSION ...) in CMakeLists.txt, the one
# --version prints). Build trees already there are brought up to date rather than made
# again: build/ (scripts/test.sh) or else build-pkg/ for amd64, build-aarch64/ and
# build-windows/ (scripts/build-cross.sh) for the others. scripts/try-packages.sh tries
# the files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# JOBS: how many compilers at once (all the processors by default).
jobs=${JOBS:-$(nproc)}

source scripts/packaging-lib.sh
version=$(project_version)
# Every date inside the files (the packages' file times, the installer's) is the last
# commit's, or SOURCE_DATE_EPOCH's when it is set: the same sources give the same bytes.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(source_date_epoch)}
export SOURCE_DATE_EPOCH
# Nor do the caller's time zone and umask reach them: the zip's and the installer's file
# times are read in UTC, and the packages' members have a release's permissions.
export TZ=UTC
umask 022
# The changelog's first entry is the release being made.
if ! head -n 1 packaging/changelog | grep -qF "calibrella ($version) "; then
  echo "packaging/changelog: its first entry is not version $version" >&2
  exit 1
fi

# zlib's development files in two architectures: each named with its own, as dpkg -s
# finds no package by a name that two architectures share.
packages=(
  build-essential cmake pkg-config dpkg-dev file zip nsis
  qt6-base-dev libgl-dev "zlib1g-dev:$(dpkg --print-architecture)" nlohmann-json3-dev
  g++-aarch64-linux-gnu qemu-user zlib1g-dev:arm64 libstdc++6:arm64
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine
)
install_packages "${packages[@]}"

# A tree's cached setting, or nothing.
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null; }

# --- amd64: the tests' Release tree when there is one, else a tree of its own -------------
native=$root/build
if [[ $(cached "$native" CMAKE_BUILD_TYPE) != Release ||
      $(cached "$native" CALIBRELLA_BUILD_GUI) != ON ]]; then
  native=$root/build-pkg
  if [[ ! -f $native/CMakeCache.txt ]]; then
    cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DCALIBRELLA_BUILD_TESTS=OFF >/dev/null
  fi
fi
echo "amd64: $native"
cmake --build "$native" -j"$jobs"
printed=$("$native/src/cli/calibrella-cli" --version)
if [[ $printed != "calibrella-cli $version" ]]; then
  echo "calibrella-cli --version prints \"$printed\", not $version" >&2
  exit 1
fi

# --- arm64: the cross build, without the window ----------------------------------------
arm=$root/build-aarch64
if [[ ! -f $arm/CMakeCache.txt ]]; then
  cmake -S . -B "$arm" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCALIBRELLA_BUILD_GUI=OFF -DCALIBRELLA_BUILD_TESTS=OFF >/dev/null
elif [[ $(cached "$arm" ZLIB_LIBRARY) == *.a ]]; then
  # A tree configured before the package depended on Debian's shared zlib.
  cmake -S . -B "$arm" -DZLIB_LIBRARY=/usr/lib/aarch64-linux-gnu/libz.so >/dev/null
fi
echo "arm64: $arm"
cmake --build "$arm" -j"$jobs" --target calibrella-cli framegen calibrella_man_pages

# --- Windows: the cross build; the programs' icon is drawn under Wine -------------------
win=$root/build-windows
export WINEPREFIX=$win/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY  # console programs only: no window is opened here
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
if [[ ! -f $win/CMakeCache.txt ]]; then
  cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCALIBRELLA_BUILD_GUI=OFF -DCALIBRELLA_BUILD_TESTS=OFF >/dev/null
fi
echo "windows: $win"
cmake --build "$win" -j"$jobs" --target Calibrella calibrella-cli

# --- dist/ --------------------------------------------------------------------------
rm -rf dist
mkdir -p dist
# The zip's entries carry the release's date (the changelog's), not the time of the build.
release_time=$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)
stamp=$(date -u -d "$release_time" +%Y%m%d%H%M.%S)

# The Debian packages.
for tree in "$native" "$arm"; do
  rm -f "$tree"/calibrella_*.deb
  (cd "$tree" && cpack -G DEB >/dev/null)
done
cp "$native/calibrella_${version}_amd64.deb" "$arm/calibrella_${version}_arm64.deb" dist/

# The Windows files: the two programs and LEEME.txt (UTF-8 with its byte-order mark and
# CR LF lines, as Notepad reads it; the command-line tool's options from its --help).
stage=$win/package
rm -rf "$stage"
mkdir -p "$stage"
cp "$win/src/win32/Calibrella.exe" "$win/src/cli/calibrella-cli.exe" "$stage/"
# Calibrella.exe is linked stripped; the command-line tool's symbols go here.
x86_64-w64-mingw32-strip "$stage/calibrella-cli.exe"
{
  printf '\xef\xbb\xbf'
  while IFS= read -r line; do
    case $line in
      @CLI_HELP@) "$native/src/cli/calibrella-cli" --help | sed 's/^/  /; s/^  $//' ;;
      *) printf '%s\n' "${line//@VERSION@/$version}" ;;
    esac
  done <packaging/windows/LEEME.txt
} | sed 's/$/\r/' >"$stage/LEEME.txt"
chmod 755 "$stage"/*.exe
chmod 644 "$stage/LEEME.txt"
touch -t "$stamp" "$stage"/*
(cd "$stage" && zip -X -q "$root/dist/Calibrella-$version-win64.zip" \
  Calibrella.exe calibrella-cli.exe LEEME.txt)

makensis -V2 -DVERSION="$version" -DFILES="$stage" -DICON="$win/src/win32/calibrella.ico" \
  -DOUTFILE="$root/dist/Calibrella-$version-win64-setup.exe" packaging/windows/calibrella.nsi

(cd dist && sha256sum Calibrella-"$version"-win64-setup.exe Calibrella-"$version"-win64.zip \
  calibrella_"$version"_amd64.deb calibrella_"$version"_arm64.deb >SHA256SUMS)
echo
ls -l dist
