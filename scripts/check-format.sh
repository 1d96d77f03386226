#!/usr/bin/env bash
# Checks that every C++ file of the repository is formatted as .clang-format says, with
# Debian 12's clang-format 14 (other versions format some constructs differently). Lists
# the files that differ and fails when there is one.
#
#   bash scripts/check-format.sh          # check
#   bash scripts/check-format.sh --fix    # reformat those files in place
#
# Installs clang-format-14 when it is missing (Debian 12, root).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
cd "$(dirname "$0")/.."

if ! command -v clang-format-14 >/dev/null; then
  echo "Instalando: clang-format-14"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends clang-format-14 >/dev/null
fi

fix=0
[[ ${1:-} == --fix ]] && fix=1

differ=()
while IFS= read -r -d '' file; do
  if ! clang-format-14 --style=file "$file" | cmp -s - "$file"; then
    differ+=("$file")
    ((fix)) && clang-format-14 -i --style=file "$file"
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')

if ((${#differ[@]} == 0)); then
  exit 0
fi
if ((fix)); then
  printf 'Reformateado: %s\n' "${differ[@]}"
  exit 0
fi
printf 'Sin el formato de .clang-format: %s\n' "${differ[@]}" >&2
echo "Arreglo: bash scripts/check-format.sh --fix" >&2
exit 1
