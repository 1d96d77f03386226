# Sourced by the scripts that show windows on a virtual X display (Wine's windows in the
# Windows tests and in scripts/try-packages.sh).
#
# start_virtual_display: starts Xvfb on the first free display number from 91 on, waits
# until it takes clients, exports DISPLAY and sets virtual_display_pid (the caller stops
# it). Returns 2 when no display number is free, 1 when Xvfb does not come up.
start_virtual_display() {
  local n display=
  for n in $(seq 91 140); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { display=$n; break; }
  done
  [[ -n $display ]] || return 2
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  virtual_display_pid=$!
  for _ in $(seq 100); do
    [[ -e /tmp/.X11-unix/X$display ]] && break
    sleep 0.1
  done
  if [[ ! -e /tmp/.X11-unix/X$display ]]; then
    echo "Xvfb :$display did not start" >&2
    return 1
  fi
  export DISPLAY=:$display
}
