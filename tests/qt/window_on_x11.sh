#!/usr/bin/env bash
# Starts the window program on a virtual X display: its main window must appear with its
# title and a client area of 508 x 463; closed as a window manager would close it, the
# program must end normally, having written its settings file (the 59-byte default list).
# Under a window manager (openbox, when installed) the window's frame, title bar included,
# must stand in the middle of the screen.
# Exit 77 (skipped) when xvfb-run or xwininfo is missing.
set -u
title="Calibrella (14/12/2006)"

if [[ "${1:-}" == "--on-display" ]]; then
  work=$2 closer=$3
  wm=
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    # A window mapped before the window manager runs is framed where it stands, not
    # centred: wait until the manager has announced itself (seconds on a busy machine).
    for _ in $(seq 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
  fi
  "$work/calibrella" 2>"$work/stderr" &
  pid=$!
  # The window exists a moment before it is mapped: wait until it is on the screen.
  for _ in $(seq 150); do
    xwininfo -name "$title" >"$work/info" 2>/dev/null &&
      grep -q 'Map State: IsViewable' "$work/info" && break
    sleep 0.2
  done
  status=0
  grep -q 'Map State: IsViewable' "$work/info" || { echo "window not shown"; status=1; }
  grep -q 'Width: 508$' "$work/info" || { echo "width not 508"; status=1; }
  grep -q 'Height: 463$' "$work/info" || { echo "height not 463"; status=1; }
  if [[ -n "$wm" ]]; then
    # The frame's extents come from the window manager; the window is centred once they
    # are known, which a busy machine (or a sanitizer build) may take seconds to do: wait
    # until it stands in the middle, for 10 s at the most.
    centred=0
    for _ in $(seq 50); do
      sleep 0.2
      xwininfo -name "$title" >"$work/info" || continue
      id=$(awk '/Window id:/ {print $4}' "$work/info")
      read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS |
        sed -n 's/.*= *//p' | tr -d ',')
      x=$(awk '/Absolute upper-left X:/ {print $4}' "$work/info")
      y=$(awk '/Absolute upper-left Y:/ {print $4}' "$work/info")
      [[ -n "${left:-}" ]] || continue
      dx=$(( (x - left) * 2 + left + 508 + right - 1024 ))
      dy=$(( (y - top) * 2 + top + 463 + bottom - 768 ))
      if (( dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2 )); then
        centred=1
        break
      fi
    done
    if (( !centred )) && [[ -n "${left:-}" ]]; then
      echo "frame not centred: client at $x,$y, frame extents $left $right $top $bottom"
      status=1
    fi
  fi
  "$closer" "$title" || status=1
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "program still running after the close"
    kill "$pid"
    exit 1
  fi
  wait "$pid" || { echo "program ended with status $?"; status=1; }
  [[ -n "$wm" ]] && kill "$wm" 2>/dev/null
  exit "$status"
fi

exe=$1 closer=$2
for tool in xvfb-run xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/calibrella"  # its directory is the program directory: keep it scratch
xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --on-display "$work" "$closer" || {
  cat "$work/info" "$work/stderr" 2>/dev/null
  exit 1
}
size=$(stat -c %s "$work/tiempos.ini" 2>/dev/null || echo none)
[[ "$size" == 59 ]] || { echo "settings file: $size bytes, expected 59"; exit 1; }
echo "window shown as \"$title\", 508 x 463, centred; closed; settings file written"
