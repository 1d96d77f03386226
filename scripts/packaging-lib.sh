# Sourced by scripts/package.sh and scripts/try-packages.sh.
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"

# The project's version, from project(Calibrella VERSION x.y.z) in CMakeLists.txt (the
# version --version prints); fails when there is none.
project_version() {
  local version
  version=$(sed -n 's/^project(Calibrella VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
  if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "CMakeLists.txt: no project(Calibrella VERSION x.y.z)" >&2
    return 1
  fi
  echo "$version"
}

# Installs those of the Debian packages named that are missing (a name with ":arm64" adds
# that architecture first), waiting for the package lock while another apt run holds it.
install_packages() {
  local p missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Instalando: ${missing[*]}"
  if [[ " ${missing[*]}" == *":arm64"* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The time of the last commit, in seconds since 1970 (UTC); without a git checkout, the date
# of the changelog's first entry.
source_date_epoch() {
  if git rev-parse --verify -q HEAD >/dev/null 2>&1; then
    git log -1 --format=%ct
  else
    date -u -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)" +%s
  fi
}
