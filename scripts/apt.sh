# Sourced by the scripts that install packages. apt_get runs apt-get and waits, up to ten
# minutes, while another apt-get or dpkg (an unattended upgrade on a fresh machine, a
# second script) holds the package locks: dpkg's lock through apt's own timeout, the
# package lists' lock (which `apt-get update` does not wait for) by trying again.
apt_get() {
  local deadline=$((SECONDS + 600)) err status
  err=$(mktemp)
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$err" || status=$?
    if ((status != 0)) && grep -q -e 'Could not get lock' -e 'Unable to lock' "$err" &&
      ((SECONDS < deadline)); then
      echo "Esperando a que otro apt-get o dpkg termine..." >&2
      sleep 5
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$status"
  done
}
