# The camera model's and the darks for lights' rows of the goal table, sourced by
# bench/compare.sh (which gives build, work, goal_reps, goals, timed and pair):
#   - model_rows: the fit (model_fit FRAME...) against io_floor reading the same frames, and
#     10 darks made from the model file (model_fit --model, as calibrella-cli --model
#     --dark-at makes them) against io_floor reading the model file and writing 10 files of
#     a dark's size durably; on a generated camera (framegen --camera: bias and darks at
#     -20, -10 and 0 °C of 10, 60 and 300 s, 75 frames) of MODEL_WIDTH x MODEL_HEIGHT
#     (3000 x 2000), as bench/model.sh measures them;
#   - lights_row: the time calibrella-cli --watch takes to serve a light of that camera, from
#     the moment its file is renamed into the watched folder to the moment its line is in
#     darks_for_lights.csv, each light at a new temperature (a new synthetic dark each).
#     Its floor is what serving cannot avoid: writing that one dark durably (io_floor
#     --writes 1, measured in the pair) plus the watcher's fixed waits, 1.125 s: a file's
#     size must stay the same for 1 s, and the folder is looked at every 0.25 s, so a light
#     that appears at a random moment waits 0.125 s for the first look on average.

model_camera() {  # the generated camera's folder, made once
  local w=${MODEL_WIDTH:-3000} h=${MODEL_HEIGHT:-2000}
  camera=$work/camera${w}x$h
  if [[ ! -f $camera/.done ]]; then
    rm -rf "$camera"
    "$build/tools/framegen" --camera --out "$camera" --width "$w" --height "$h" \
      --temps -20,-10,0 --exposures 10,60,300 >/dev/null
    touch "$camera/.done"
  fi
  camera_pixels=$((w * h))
  camera_size=${w}x$h
}

model_rows() {
  model_camera
  local files template requests
  mapfile -t files < <(ls "$camera"/*.fit)
  template=$(ls "$camera"/dark_*.fit | head -1)
  "$build/bench/model_fit" --save "$work/model.fits" "${files[@]}" >/dev/null 2>"$work/err.txt" ||
    { failed_row "model fit" "$(tail -n 1 "$work/err.txt")"; return 0; }
  floor=("$build/bench/io_floor" "${files[@]}")
  program=("$build/bench/model_fit" "${files[@]}")
  pair "model fit, ${#files[@]} x $camera_size / read" "$camera_pixels"
  requests=$(for t in 5 10 30 60 120 180 240 300 420 600; do printf '%s@-5,' "$t"; done)
  mkdir -p "$work/model_floor" "$work/model_darks"
  floor=("$build/bench/io_floor" --writes 10 --out "$work/model_floor" "$work/model.fits"
    "$template")
  program=("$build/bench/model_fit" --model "$work/model.fits" --dark-at "${requests%,}"
    --out "$work/model_darks")
  pair "10 model darks / durable writes" "$camera_pixels"
}

# CPU seconds (user, system) the process has used so far.
cpu_of() {
  awk -v tick="$(getconf CLK_TCK)" '{ printf "%.3f %.3f\n", $14 / tick, $15 / tick }' \
    "/proc/$1/stat"
}

lights_row() {
  local label="a light under --watch / floor"
  model_camera
  [[ -f $work/model.fits ]] || { failed_row "$label" "no model file"; return 0; }
  # One light more than the pairs: the first is served before the timing starts.
  local n=$((goal_reps + 1)) lights=$work/lights_$((goal_reps + 1))
  if [[ ! -f $lights/.done ]]; then
    rm -rf "$lights"
    local temps
    temps=$(awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "%s%.1f", i ? "," : "",
      -19.5 + 18.0 * i / (n > 1 ? n - 1 : 1) }')
    "$build/tools/framegen" --camera --out "$lights" --width "${MODEL_WIDTH:-3000}" \
      --height "${MODEL_HEIGHT:-2000}" --temps "$temps" --bias-temps -10 --exposures 120 \
      --dark-count 1 --bias-count 1 --seed 9 >/dev/null
    touch "$lights/.done"
  fi
  local night=$work/night wout=$work/watch_out lfloor=$work/lights_floor
  rm -rf "$night" "$wout" "$lfloor" && mkdir -p "$night" "$lfloor"
  "$build/src/cli/calibrella-cli" --watch "$night" --model "$work/model.fits" --out "$wout" \
    >"$work/watch.out" 2>"$work/watch.err" &
  local pid=$!
  # shellcheck disable=SC2064
  trap "kill $pid 2>/dev/null || true; print_table" EXIT
  local waited=0
  until [[ -f $wout/darks_for_lights.csv ]]; do
    if ! kill -0 "$pid" 2>/dev/null || ((waited > 6000)); then
      failed_row "$label" "$(tail -n 1 "$work/watch.err")"
      return 0
    fi
    sleep 0.01
    waited=$((waited + 1))
  done
  local template
  template=$(ls "$lights"/dark_*.fit | head -1)
  : >"$work/floor.txt"
  : >"$work/program.txt"
  local i=0 light name before start end c0 c1
  for light in "$lights"/dark_*.fit; do
    if ((i > 0)); then
      timed "$work/floor.txt" "$build/bench/io_floor" --writes 1 --out "$lfloor" "$template" ||
        { failed_row "$label" "io_floor"; break; }
    fi
    name=$(printf 'light_%02d.fit' "$i")
    cp "$light" "$night/.$name.part"
    before=$(grep -c . "$wout/darks_for_lights.csv")
    c0=$(cpu_of "$pid")
    mv "$night/.$name.part" "$night/$name"
    start=$EPOCHREALTIME
    waited=0
    until (($(grep -c . "$wout/darks_for_lights.csv") > before)); do
      if ! kill -0 "$pid" 2>/dev/null || ((waited > 12000)); then
        failed_row "$label" "$(tail -n 1 "$work/watch.err")"
        kill "$pid" 2>/dev/null || true
        return 0
      fi
      sleep 0.005
      waited=$((waited + 1))
    done
    end=$EPOCHREALTIME
    c1=$(cpu_of "$pid")
    if ((i > 0)); then
      echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') $c0 $c1" \
        >>"$work/program.txt"
    fi
    i=$((i + 1))
  done
  local peak_kb
  peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill -INT "$pid"
  wait "$pid" || true
  trap print_table EXIT
  python3 - "$label" "$camera_pixels" "$peak_kb" "$work/floor.txt" "$work/program.txt" \
    >>"$goals" <<'PY'
import statistics, sys
label, pixels, peak_kb, fpath, ppath = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
waits = 1.125  # the file's size steady for 1 s, and half a look interval of 0.25 s
rows = lambda p: [list(map(float, l.split())) for l in open(p) if l.strip()]
f, p = rows(fpath), rows(ppath)
med = statistics.median
floors = [a[0] + waits for a in f]
ratio = med(b[0] / a for a, b in zip(floors, p))
cpu = med((b[3] + b[4]) - (b[1] + b[2]) for b in p)
sys_ = med(b[4] - b[2] for b in p)
peak = peak_kb * 1024
print(f"{label}\t{med(floors):.4f}\t{med(r[0] for r in p):.4f}\t{ratio:.2f}\t"
      f"{cpu:.2f}\t{sys_:.2f}\t{peak / 2**20:.0f}\t{peak / pixels:.1f}")
PY
}
