#!/usr/bin/env bash
# Installs what Calibrella needs to build, run and test on Debian 12 (run as root).
# Packages already present are not asked for again, so a second run is quick.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev qt6-translations-l10n
  libcfitsio-dev fitsverify
  zlib1g-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils imagemagick libx11-dev openbox
  fonts-dejavu-core fonts-liberation fonts-comic-neue
  locales
)

missing=()
for p in "${packages[@]}"; do
  # With a second architecture installed (the arm64 cross build's zlib), a bare name can be
  # ambiguous to dpkg: the machine's own architecture is then asked for.
  dpkg -s "$p" >/dev/null 2>&1 || dpkg -s "$p:$(dpkg --print-architecture)" >/dev/null 2>&1 ||
    missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Instalando: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A locale that writes numbers with a comma, for the tests that prove we never use it.
if ! locale -a 2>/dev/null | grep -qi '^es_ES.utf8$'; then
  sed -i 's/^# *es_ES.UTF-8 UTF-8/es_ES.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^es_ES.UTF-8 UTF-8' /etc/locale.gen || echo 'es_ES.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
