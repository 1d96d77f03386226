#!/usr/bin/env bash
# packaging/ManPage.cmake makes the manual page from a stand-in program's --help: each form
# of the command in the usage starts a line of the SINOPSIS, a form's continued lines do not.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/prueba-cli" <<'STUB'
#!/usr/bin/env bash
cat <<'HELP'
uso: prueba-cli --bias FICHERO... --name BASE
                [--quiet | --verbose]
     prueba-cli --frames FICHERO... [--out DIR]
     prueba-cli -h | --help

Hace algo.

  --bias FICHERO...    los bias
  -h, --help           esta ayuda
HELP
STUB
chmod +x "$work/prueba-cli"
cmake -DPROGRAM="$work/prueba-cli" -DNAME=prueba-cli -DSUMMARY=prueba -DVERSION=1.0.0 \
  -DOUTPUT="$work/prueba-cli.1.gz" -P "$here/../../packaging/ManPage.cmake"
synopsis=$(zcat "$work/prueba-cli.1.gz" | sed -n '/^\.SH SINOPSIS/,/^\.SH /p')
expected='.SH SINOPSIS
.ad l
prueba\-cli \-\-bias FICHERO... \-\-name BASE
[\-\-quiet | \-\-verbose]
.br
prueba\-cli \-\-frames FICHERO... [\-\-out DIR]
.br
prueba\-cli \-h | \-\-help
.ad
.SH DESCRIPCIÓN'
if [[ $synopsis != "$expected" ]]; then
  printf 'FAIL: the SINOPSIS reads\n%s\nexpected\n%s\n' "$synopsis" "$expected"
  exit 1
fi
echo ok
