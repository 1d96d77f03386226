#!/usr/bin/env bash
# apt_get (scripts/apt.sh) waits while another apt-get or dpkg holds the package locks and
# gives up at once on any other failure. A stand-in apt-get on PATH says the lock is held
# the first two times.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
n=$(cat "$STUB_COUNT" 2>/dev/null || echo 0)
echo $((n + 1)) >"$STUB_COUNT"
case "$STUB_MODE" in
  lock) if ((n < 2)); then echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2; exit 100; fi ;;
  broken) echo "E: Unable to locate package nothing-such" >&2; exit 100 ;;
esac
echo "ok $*"
STUB
chmod +x "$work/bin/apt-get"
source "$here/../../scripts/apt.sh"
sleep() { :; }  # no real waiting in the test

export PATH="$work/bin:$PATH" STUB_COUNT="$work/count"
export STUB_MODE=lock
out=$(apt_get update -qq 2>/dev/null)
[[ $out == "ok -o DPkg::Lock::Timeout=600 update -qq" ]] || { echo "FAIL: lock: got '$out'"; exit 1; }
[[ $(cat "$work/count") == 3 ]] || { echo "FAIL: lock: $(cat "$work/count") tries, expected 3"; exit 1; }

rm -f "$work/count"
status=0
export STUB_MODE=broken
apt_get install nothing-such 2>/dev/null || status=$?
[[ $status == 100 ]] || { echo "FAIL: broken: status $status"; exit 1; }
[[ $(cat "$work/count") == 1 ]] || { echo "FAIL: broken: tried $(cat "$work/count") times"; exit 1; }
echo "apt_wait_test: 2 passed, 0 failed"
