#!/usr/bin/env bash
# Makes the release files twice from the last commit and compares them byte for byte: two
# clean clones at checkouts of different paths (and different lengths), each built from
# nothing by scripts/package.sh at its own time. Every file of dist/ must be the same; for
# one that is not, the files inside it that differ are named.
#
#   scripts/check-reproducible.sh [work folder]    (JOBS=n: compilers at once)
#
# The work folder keeps both clones for a closer look; a temporary one (the default) is
# removed when the two builds agree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-}
temporary=false
if [[ -z $work ]]; then
  work=$(mktemp -d)
  temporary=true
fi
mkdir -p "$work"

commit=$(git rev-parse HEAD)
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "Aviso: cambios sin confirmar; se compara la última confirmación, $commit" >&2
fi

# Two places that share no prefix but /: a path of the build that reached a program would
# show as a difference.
first=$work/a/calibrella
second=$work/segunda-copia/de/calibrella
for tree in "$first" "$second"; do
  rm -rf "$tree"
  git clone -q --no-hardlinks "$root" "$tree"
  git -C "$tree" checkout -q "$commit"
done

# A different umask and time zone each time: neither may reach the files.
build() {
  local tree=$1 mask=$2 zone=$3
  echo "== $tree (umask $mask, TZ=$zone)"
  (cd "$tree" && umask "$mask" && TZ=$zone bash scripts/package.sh >"$tree.log" 2>&1) || {
    tail -n 30 "$tree.log" >&2
    echo "FALLO: scripts/package.sh en $tree" >&2
    exit 1
  }
}
build "$first" 0022 UTC
build "$second" 0002 America/Santiago

# The members of an archive that differ between the two builds.
differing_members() {
  local name=$1 x=$work/unpacked-a y=$work/unpacked-b
  rm -rf "$x" "$y"
  mkdir -p "$x" "$y"
  # The members' names, modes, owners and times first, then their contents.
  case $name in
    *.deb)
      diff <(ar tvO "$first/dist/$name") <(ar tvO "$second/dist/$name") || true
      diff <(dpkg-deb -c "$first/dist/$name") <(dpkg-deb -c "$second/dist/$name") || true
      dpkg-deb -R "$first/dist/$name" "$x"
      dpkg-deb -R "$second/dist/$name" "$y"
      ;;
    *.zip)
      diff <(zipinfo -v "$first/dist/$name" | tail -n +2) \
        <(zipinfo -v "$second/dist/$name" | tail -n +2) || true
      unzip -q "$first/dist/$name" -d "$x"
      unzip -q "$second/dist/$name" -d "$y"
      ;;
    *) return 0 ;;
  esac
  diff -rq "$x" "$y" || true
}

status=0
for file in "$first"/dist/*; do
  name=$(basename "$file")
  if [[ ! -f $second/dist/$name ]]; then
    echo "FALLO: $name falta en la segunda construcción"
    status=1
  elif cmp -s "$file" "$second/dist/$name"; then
    echo "igual: $name ($(stat -c %s "$file") bytes, sha256 $(sha256sum <"$file" | cut -c1-16)…)"
  else
    echo "FALLO: $name difiere"
    differing_members "$name"
    status=1
  fi
done
if ((status == 0)) && $temporary; then
  rm -rf "$work"
fi
exit $status
