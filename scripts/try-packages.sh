#!/usr/bin/env bash
# Tries the release files in dist/ (scripts/package.sh) as their users meet them, and
# stops at the first thing wrong (Debian 12, as root; installs what it needs):
#
# - both Debian packages: lintian --pedantic -I without a tag but those overridden (each
#   with its reason), AppStream metadata that appstreamcli accepts, a menu entry
#   desktop-file-validate accepts without a remark;
# - amd64: installed with apt; as a normal user calibrella-cli --version, framegen frames
#   calibrated, the window program shown (508 x 463) and closed, its times then in the
#   user's data folder; purged, none of the package's files left;
# - arm64: the unpacked programs under qemu-user write the same frames and darks;
# - Windows: the installer run silently under Wine, for the current user and for all
#   users; its Start-menu entry starts Calibrella.exe, whose window is found by its title
#   (508 x 463, a screenshot in build-tries/) and whose times then go to
#   %APPDATA%\Calibrella; calibrella-cli.exe writes the same darks as on Linux; the silent
#   uninstaller leaves no program file, Start-menu entry or uninstall key; installed again
#   in either mode into a folder given with /D= and with /PATH, calibrella-cli is found
#   through the PATH, and the removal puts the PATH back as it was;
# - the zip holds the two programs and LEEME.txt, and SHA256SUMS matches the files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packaging-lib.sh
version=$(project_version)
title="Calibrella (14/12/2006)"
deb_amd64=dist/calibrella_${version}_amd64.deb
deb_arm64=dist/calibrella_${version}_arm64.deb
setup=dist/Calibrella-$version-win64-setup.exe
zip=dist/Calibrella-$version-win64.zip

packages=(
  lintian appstream desktop-file-utils unzip
  qemu-user wine64 wine g++-mingw-w64-x86-64-posix
  xvfb x11-utils imagemagick g++ libx11-dev
)
install_packages "${packages[@]}"

fail() {
  echo "FALLO: $*" >&2
  exit 1
}
step() { echo "== $*"; }

work=$(mktemp -d)
chmod 755 "$work"
out=$root/build-tries
mkdir -p "$out"
user=calibrella-prueba
installed=0
cleanup() {
  [[ -n ${WINEPREFIX:-} ]] && wineserver -k 2>/dev/null
  [[ -n ${virtual_display_pid:-} ]] && kill "$virtual_display_pid" 2>/dev/null
  ((installed)) && apt_get purge -y -qq calibrella >/dev/null 2>&1
  id "$user" >/dev/null 2>&1 && userdel -r "$user" 2>/dev/null
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

step "SHA256SUMS"
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS no coincide"

step "lintian"
for deb in "$deb_amd64" "$deb_arm64"; do
  status=0
  # Every tag fails, the pedantic ones too, but those overridden with their reason
  # (packaging/lintian-overrides).
  lintian --fail-on error,warning,info,pedantic --pedantic --info "$deb" >"$work/lintian" 2>&1 ||
    status=$?
  # (Root may run it; it says it would rather not.)
  grep -v '^running with root privileges' "$work/lintian" || true
  ((status == 0)) || fail "lintian: $deb"
  echo "$deb: sin etiquetas de lintian (salvo las explicadas en packaging/lintian-overrides)"
done

step "metadatos AppStream y entrada del menú"
for deb in "$deb_amd64" "$deb_arm64"; do
  tree=$work/tree-$(basename "$deb" .deb)
  dpkg-deb -x "$deb" "$tree"
  appstreamcli validate --no-net "$tree"/usr/share/metainfo/*.metainfo.xml ||
    fail "appstreamcli: $deb"
done
remarks=$(desktop-file-validate "$work/tree-calibrella_${version}_amd64/usr/share/applications/calibrella.desktop" 2>&1) ||
  fail "desktop-file-validate: $remarks"
[[ -z $remarks ]] || fail "desktop-file-validate: $remarks"

# The virtual display for the windows (Qt's and Wine's), readable by every user.
source scripts/virtual-display.sh
start_virtual_display || fail "no hay pantalla virtual"
g++ -O2 -o "$work/wm_close" tests/qt/wm_close.cpp -lX11

step "amd64: apt-get install, un usuario normal, purge"
export DEBIAN_FRONTEND=noninteractive
installed=1
apt_get install -y -qq "./$deb_amd64" >/dev/null
id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
as_user() { runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" "$@"; }
[[ $(as_user calibrella-cli --version) == "calibrella-cli $version" ]] ||
  fail "calibrella-cli --version"
as_user framegen --out "$home/tomas" --count 10 --width 96 --height 64 --seed 7 >/dev/null
as_user bash -c "cd ~/tomas && calibrella-cli --bias bias_*.fit --dark dark_*.fit \
  --name dk --out ~/darks --times 5,60,300" >/dev/null 2>"$work/cli-linux.err" ||
  fail "calibrella-cli: $(tail -n 3 "$work/cli-linux.err")"
mkdir -p "$work/linux"
cp "$home"/tomas/*.fit "$home"/darks/*.fit "$work/linux/"
ls "$work/linux"/dk_{005,060,300}.fit >/dev/null || fail "faltan darks"
# The window program of the package, started by the user: shown, closed as the window
# manager closes it, its times then in the user's data folder.
as_user calibrella >/dev/null 2>&1 &
window=$!
for _ in $(seq 150); do
  xwininfo -name "$title" >"$work/info" 2>/dev/null &&
    grep -q 'Map State: IsViewable' "$work/info" && break
  sleep 0.2
done
grep -q 'Width: 508$' "$work/info" && grep -q 'Height: 463$' "$work/info" ||
  fail "la ventana de calibrella: $(cat "$work/info")"
"$work/wm_close" "$title" || fail "no se pudo cerrar la ventana"
wait "$window" || fail "calibrella terminó con $?"
[[ $(stat -c %s "$home/.local/share/calibrella/tiempos.ini") == 59 ]] ||
  fail "tiempos.ini no está en ~/.local/share/calibrella"
files=$(dpkg-deb -c "$deb_amd64" | awk '$1 !~ /^d/ {print substr($6, 2)}')
apt_get purge -y -qq calibrella >/dev/null
installed=0
dpkg-query -W calibrella >/dev/null 2>&1 && fail "calibrella sigue registrado en dpkg"
for f in $files; do
  [[ ! -e $f ]] || fail "queda $f"
done
echo "instalado, usado por $user (ventana 508 x 463, tiempos en ~/.local/share/calibrella), purgado"

step "arm64: los programas del paquete bajo qemu-user"
arm=$work/tree-calibrella_${version}_arm64/usr/bin
emulate() { qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib "$@"; }
[[ $(emulate "$arm/calibrella-cli" --version) == "calibrella-cli $version" ]] ||
  fail "arm64 calibrella-cli --version"
emulate "$arm/framegen" --out "$work/arm64" --count 10 --width 96 --height 64 --seed 7 >/dev/null
(cd "$work/arm64" && emulate "$arm/calibrella-cli" --bias bias_*.fit --dark dark_*.fit \
  --name dk --out . --times 5,60,300 >/dev/null 2>&1) || fail "arm64 calibrella-cli"
for f in "$work/linux"/*.fit; do
  cmp -s "$f" "$work/arm64/${f##*/}" || fail "arm64: ${f##*/} distinto"
done
echo "mismas tomas y mismos darks que en amd64"

step "zip"
unzip -Z1 "$zip" | sort | tr '\n' ' ' | grep -qx 'Calibrella.exe LEEME.txt calibrella-cli.exe ' ||
  fail "contenido del zip: $(unzip -Z1 "$zip" | tr '\n' ' ')"

step "Windows: instalador y desinstalador silenciosos bajo Wine"
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
DISPLAY= wineboot -i >/dev/null 2>&1 || true
wineserver -w
x86_64-w64-mingw32-g++-posix -O2 -municode -static -o "$work/window_probe.exe" \
  tests/packages/window_probe.cpp
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Calibrella'
unix_path() { winepath -u "$(wine cmd /c echo "$1" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
appdata=$(unix_path '%APPDATA%')
programdata=$(unix_path '%ProgramData%')
# A value of the uninstall key in hive $1; empty when the key or the value is missing.
reg_value() { wine reg query "$1\\$key" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}'; }
for mode in CurrentUser AllUsers; do
  case $mode in
    CurrentUser) hive=HKCU menu=$appdata ;;
    AllUsers) hive=HKLM menu=$programdata ;;
  esac
  shortcut="$menu/Microsoft/Windows/Start Menu/Programs/Calibrella.lnk"
  wine "$setup" /S "/$mode"
  wineserver -w
  location=$(reg_value "$hive" InstallLocation)
  [[ -n $location ]] || fail "$mode: no hay clave de desinstalación en $hive"
  dir=$(winepath -u "$location")
  for f in Calibrella.exe calibrella-cli.exe LEEME.txt instalado.txt Desinstalar.exe; do
    [[ -f $dir/$f ]] || fail "$mode: falta $location\\$f"
  done
  [[ -f $shortcut ]] || fail "$mode: falta la entrada del menú Inicio"
  echo "$mode: instalado en $location, clave en $hive, entrada en el menú Inicio"

  # Started from the Start menu, as the user starts it.
  rm -rf "$work/signal" "$appdata/Calibrella"
  mkdir -p "$work/signal"
  wine "$work/window_probe.exe" "$(winepath -w "$shortcut")" "$title" \
    "$(winepath -w "$work/signal")" >"$work/probe.out" 2>&1 &
  probe=$!
  for _ in $(seq 600); do
    [[ -e $work/signal/shown ]] || ! kill -0 "$probe" 2>/dev/null && break
    sleep 0.1
  done
  if [[ -e $work/signal/shown ]] && command -v import >/dev/null; then
    sleep 1  # let the window paint
    import -window root "$out/windows-$mode.png"
  fi
  touch "$work/signal/close"
  status=0
  wait "$probe" || status=$?
  tr -d '\r' <"$work/probe.out" >"$work/probe.txt"
  cat "$work/probe.txt"
  ((status == 0)) || fail "$mode: window_probe terminó con $status"
  grep -q '^client 508x463$' "$work/probe.txt" || fail "$mode: área cliente distinta de 508 x 463"
  grep -q '^exit 0$' "$work/probe.txt" || fail "$mode: Calibrella.exe no terminó con 0"
  [[ $(stat -c %s "$appdata/Calibrella/tiempos.ini" 2>/dev/null) == 59 ]] ||
    fail "$mode: tiempos.ini no está en %APPDATA%\\Calibrella"
  [[ ! -e $dir/tiempos.ini ]] || fail "$mode: tiempos.ini junto al programa"

  mkdir -p "$work/win-$mode"
  (cd "$work/linux" && wine "$dir/calibrella-cli.exe" --bias bias_*.fit --dark dark_*.fit \
    --name dk --out "$(winepath -w "$work/win-$mode")" --times 5,60,300 >/dev/null 2>&1) ||
    fail "$mode: calibrella-cli.exe"
  for t in 005 060 300; do
    cmp -s "$work/linux/dk_$t.fit" "$work/win-$mode/dk_$t.fit" || fail "$mode: dk_$t.fit distinto"
  done
  echo "$mode: calibrella-cli.exe escribe los mismos darks que en Linux"

  # The silent removal as the uninstall key gives it: "<folder>\Desinstalar.exe" /<mode> /S
  uninstall=$(reg_value "$hive" QuietUninstallString)
  [[ $uninstall =~ ^\"([^\"]+)\"\ (.*)$ ]] || fail "$mode: QuietUninstallString \"$uninstall\""
  read -r -a options <<<"${BASH_REMATCH[2]}"
  wine "${BASH_REMATCH[1]}" "${options[@]}"
  wineserver -w  # the uninstaller runs on from a copy of itself
  [[ ! -e $dir ]] || fail "$mode: queda $dir: $(ls "$dir")"
  [[ ! -e $shortcut ]] || fail "$mode: queda la entrada del menú Inicio"
  [[ -z $(reg_value "$hive" DisplayName) ]] || fail "$mode: queda la clave de desinstalación"
  # The user's own files are theirs: a silent removal keeps them.
  [[ -f $appdata/Calibrella/tiempos.ini ]] || fail "$mode: se borraron los ficheros del usuario"
  echo "$mode: desinstalado; quedan solo los ficheros del usuario en %APPDATA%\\Calibrella"
done

step "Windows: /D= y PATH bajo Wine"
# The folder given with /D= (the last option, unquoted, spaces and all, as cmd.exe passes
# it) in either mode, and /PATH: calibrella-cli then found by a new command shell; the
# silent removal takes the folder out of the PATH, every other entry as it was.
# The PATH value of the hive's environment; empty when there is none.
path_value() {
  { wine reg query "$1" /v Path 2>/dev/null || true; } | tr -d '\r' |
    awk '$1 == "Path" {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}'
}
for mode in CurrentUser AllUsers; do
  case $mode in
    CurrentUser) hive=HKCU env='HKCU\Environment' ;;
    AllUsers) hive=HKLM env='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' ;;
  esac
  folder="C:\Otra carpeta\Calibrella $mode"
  path_before=$(path_value "$env")
  cp "$setup" "$work/instalador.exe"  # a name cmd.exe takes without quotes
  wine cmd /c "$(winepath -w "$work/instalador.exe") /S /$mode /PATH /D=$folder"
  wineserver -w
  [[ $(reg_value "$hive" InstallLocation) == "$folder" ]] ||
    fail "$mode: /D= no respetado: instalado en $(reg_value "$hive" InstallLocation)"
  dir=$(winepath -u "$folder")
  [[ -f $dir/calibrella-cli.exe ]] || fail "$mode: falta $folder\\calibrella-cli.exe"
  path_after=$(path_value "$env")
  [[ ";$path_after;" == *";$folder;"* ]] || fail "$mode: $folder no está en el PATH: $path_after"
  [[ -z $path_before || $path_after == "$path_before;$folder" ]] ||
    fail "$mode: el PATH cambió de otro modo: $path_after"
  # A new Wine session reads the environment from the registry, as a new console does.
  found=$(cd "$work" && wine cmd /c "calibrella-cli --version" 2>/dev/null | tr -d '\r')
  [[ $found == "calibrella-cli $version" ]] || fail "$mode: calibrella-cli por el PATH: $found"
  echo "$mode: instalado en $folder con /D=, calibrella-cli en el PATH"
  uninstall=$(reg_value "$hive" QuietUninstallString)
  [[ $uninstall =~ ^\"([^\"]+)\"\ (.*)$ ]] || fail "$mode: QuietUninstallString \"$uninstall\""
  read -r -a options <<<"${BASH_REMATCH[2]}"
  wine "${BASH_REMATCH[1]}" "${options[@]}"
  wineserver -w
  [[ ! -e $dir ]] || fail "$mode: queda $dir"
  [[ $(path_value "$env") == "$path_before" ]] ||
    fail "$mode: el PATH no quedó como estaba: $(path_value "$env")"
  echo "$mode: desinstalado; el PATH, como estaba"
done
# A PATH longer than the installer's texts hold (1024 characters) is never cut: left as it
# was, with the rest of the installation done.
long_path="C:\\$(printf 'x%.0s' $(seq 1100))"
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$long_path" /f >/dev/null 2>&1
wineserver -w
wine cmd /c "$(winepath -w "$work/instalador.exe") /S /CurrentUser /PATH /D=C:\Largo"
wineserver -w
[[ -f $(winepath -u 'C:\Largo')/calibrella-cli.exe ]] || fail "PATH largo: no se instaló"
[[ $(path_value 'HKCU\Environment') == "$long_path" ]] || fail "PATH largo: el PATH cambió"
wine 'C:\Largo\Desinstalar.exe' /CurrentUser /S
wineserver -w
[[ $(path_value 'HKCU\Environment') == "$long_path" ]] || fail "PATH largo: la desinstalación lo cambió"
wine reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1
wineserver -w
echo "Un PATH de más de 1024 caracteres queda como estaba"
echo
echo "Paquetes probados."
