#!/usr/bin/env bash
# How long calibrella-cli --watch takes to serve a light: from the moment a light's file is
# complete in the watched folder to the moment its line is in darks_for_lights.csv (its dark
# written with the tables, as one set).
#
#   bash bench/lights_watch.sh [BUILD_DIR] [WIDTH HEIGHT]
#
# A generated camera (framegen --camera: bias and darks at -20, -10 and 0 °C, 10 to 300 s)
# is the frames; its lights are frames of the same camera, each copied into the watched
# folder under a hidden name and renamed into place (as capture programs finish a file), one
# at a time, alternately of an exposure the frames hold (a real dark) and of one they do not
# (a synthetic dark, each at a new temperature, so that every light needs a new dark). The
# time a light waits for its size to stay the same (1 s) and for the folder's next look
# (0.25 s) is part of what is measured.
set -euo pipefail
build=${1:-build}
width=${2:-1024}
height=${3:-768}
cli=$build/src/cli/calibrella-cli
gen=$build/tools/framegen
work=$(mktemp -d)
trap 'kill "$watch_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

"$gen" --camera --out "$work/frames" --width "$width" --height "$height" >/dev/null
# Lights: darks of the same camera at 300 s (a real set exists) and at 120 s (none).
"$gen" --camera --out "$work/lights_real" --width "$width" --height "$height" --temps -10 \
  --bias-temps -10 --exposures 300 --dark-count 4 --bias-count 1 --seed 7 >/dev/null
"$gen" --camera --out "$work/lights_synth" --width "$width" --height "$height" \
  --temps -12,-8,-4,-2 --bias-temps -10 --exposures 120 --dark-count 1 --bias-count 1 \
  --seed 9 >/dev/null
mkdir -p "$work/night"

"$cli" --watch "$work/night" --frames "$work/frames" --out "$work/out" \
  >"$work/stdout" 2>"$work/stderr" &
watch_pid=$!
# The model is fitted before the watch starts: wait for the empty tables.
until [ -f "$work/out/darks_for_lights.csv" ]; do sleep 0.05; done

lines() { grep -c . "$work/out/darks_for_lights.csv"; }
now() { date +%s.%N; }
served=()
n=1
for light in $(ls "$work"/lights_real/dark_*.fit | head -4) $(ls "$work"/lights_synth/dark_*.fit); do
  name=$(printf 'light_%02d.fit' "$n")
  cp "$light" "$work/night/.$name.part"
  before=$(lines)
  mv "$work/night/.$name.part" "$work/night/$name"
  start=$(now)
  until [ "$(lines)" -gt "$before" ]; do sleep 0.01; done
  end=$(now)
  served+=("$(echo "$end - $start" | bc)")
  how=$(tail -n 1 "$work/out/darks_for_lights.csv" | cut -d, -f3)
  printf '%s  %-9s  %.2f s\n' "$name" "$how" "${served[-1]}"
  n=$((n + 1))
done
kill -INT "$watch_pid"
wait "$watch_pid" || true
printf 'frames %sx%s; serving time: mean %.2f s, max %.2f s over %d lights\n' "$width" "$height" \
  "$(printf '%s\n' "${served[@]}" | awk '{s += $1} END {print s / NR}')" \
  "$(printf '%s\n' "${served[@]}" | sort -g | tail -n 1)" "${#served[@]}"
tail -n 2 "$work/stderr"
