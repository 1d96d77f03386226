#!/usr/bin/env bash
# Whole-process timings, side by side on the same files (page cache warm).
#
# First the goal table: each measure beside its floor, run in interleaved pairs (floor,
# program, floor, program...) so that both see the same machine, as the median of the
# pair ratios:
#   - the whole "Proceso" of calibrella-cli (12 + 12 frames of 6248 x 4176, the 14 default
#     times) against io_floor, which reads the same 24 files into one reused buffer and
#     writes 14 files of the same size as new files renamed into place, each flushed to the
#     disk with its folder, as the run does; warm, and again after a pause of PAUSE seconds
#     before each run (memory handed back to the host meanwhile);
#   - the master-bias stage alone (stack_bias) against io_floor reading the same files,
#     for N = 12 and N = 200 frames of 2048 x 2048;
#   - LoadFits and SaveFits against their read and write floors (frame_io_bench, the
#     durable write floor flushed as SaveFits is);
#   - peak memory of the whole run in bytes per pixel, and of the stage for 12 and 200 frames;
#   - the whole run with every report option (--report, --report-json, --masters,
#     --hot-pixels, --provenance), with --reject-outliers and with --check-darks (five
#     darks of another exposure) against the plain run, in the floor's column;
#   - the camera model's fit against reading its frames, its 10 darks against 10 durable
#     writes, and the time calibrella-cli --watch takes to serve a light against writing
#     that light's dark durably plus the watcher's fixed waits (1.125 s): bench/model_rows.sh
#     says how each is measured.
# The machine's load average is printed with the table. A row that cannot be measured says
# so in the table (with the reason) and the others are still measured; the table is printed
# however the script ends.
#
# Then the other programs on the same files:
#   - read_files: the read floor (and, "held", each file into memory of its own, as a
#     program that loads the whole stack does);
#   - siril-cli 1.0.6: stack with winsorized rejection (rej w 3 3 -nonorm), its nearest method;
#   - ccdproc 2.4: combine, average with clip_extrema nlow=2 nhigh=2 (checked bit for bit
#     against ours);
#   - calibrella-cli: the whole "Proceso";
#   - peak memory of the stage for 10 and for 100 frames.
#
#   bash bench/compare.sh            # everything
#   bash bench/compare.sh goals      # the goal table only
#   taskset -c 0,1 bash bench/compare.sh goals   # as on a machine of two processors (the
#                                    # program splits its work over those it may use)
# Settings: REPS (pairs, 10 by default for the goals, 3 for the rest), PAUSE (seconds, 30;
# 0 leaves the paused case out), BENCH_DIR (/tmp/calibrella-bench), MODEL_WIDTH x
# MODEL_HEIGHT (the generated camera of the model's and the lights' rows, 3000 x 2000).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/apt.sh"
source "$(dirname "${BASH_SOURCE[0]}")/model_rows.sh"
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/calibrella-bench}
what=${1:-all}
reps=${REPS:-3}
goal_reps=${REPS:-10}
pause=${PAUSE:-30}
build=$root/build-bench-compare

tools=(time)
[[ $what == goals ]] || tools+=(siril python3-ccdproc)
for p in "${tools[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [[ -n "${need[*]:-}" ]]; then
  apt_get update -qq && apt_get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALIBRELLA_BUILD_BENCHMARKS=ON \
  -DCALIBRELLA_BUILD_TESTS=OFF -DCALIBRELLA_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j2 --target framegen stack_bias read_files io_floor frame_io_bench \
  calibrella-cli model_fit >/dev/null
gen=$build/tools/framegen
mkdir -p "$work"

make_set() {  # name count width height [framegen options...]
  local dir=$work/$1
  if [[ ! -f $dir/.done ]]; then
    rm -rf "$dir"
    "$gen" --out "$dir" --count "$2" --width "$3" --height "$4" "${@:5}" >/dev/null
    touch "$dir/.done"
  fi
}

# timed OUT CMD...: one timed run of a whole process, "wall user sys maxrss_kB" into OUT
# (wall to the microsecond, around /usr/bin/time, which gives the rest).
timed() {
  local out=$1
  shift
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%U %S %M" -o "$work/t.txt" "$@" >/dev/null 2>"$work/err.txt" ||
    { echo "fallo: $*" >&2; cat "$work/err.txt" >&2; return 1; }
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') $(cat "$work/t.txt")" >>"$out"
}

# failed_row LABEL WHY: a row that could not be measured, with the reason.
failed_row() {
  printf '%s\tfailed: %s\n' "$1" "$(echo "${2:-}" | tr '\t\n' '  ' | cut -c1-60)" >>"$goals"
}

# pair LABEL PIXELS [PAUSE]: REPS interleaved pairs of whole processes, the command in
# the array floor first, then the one in program; with PAUSE, that many seconds of
# idleness before every run. A run that fails makes the row a failed one.
goals=$work/goals.txt
pair() {
  local label=$1 pixels=$2 wait=${3:-0}
  : >"$work/floor.txt"
  : >"$work/program.txt"
  "${floor[@]}" >/dev/null 2>&1 || true  # warm the page cache and both programs
  "${program[@]}" >/dev/null 2>&1 || true
  for ((i = 0; i < goal_reps; i++)); do
    sleep "$wait"
    timed "$work/floor.txt" "${floor[@]}" ||
      { failed_row "$label" "$(tail -n 1 "$work/err.txt")"; return 0; }
    sleep "$wait"
    timed "$work/program.txt" "${program[@]}" ||
      { failed_row "$label" "$(tail -n 1 "$work/err.txt")"; return 0; }
  done
  python3 - "$label" "$pixels" "$work/floor.txt" "$work/program.txt" >>"$goals" <<'PY'
import statistics, sys
label, pixels, fpath, ppath = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rows = lambda p: [list(map(float, l.split())) for l in open(p) if l.strip()]
f, p = rows(fpath), rows(ppath)
med = statistics.median
ratio = med(b[0] / a[0] for a, b in zip(f, p))
peak = med(r[3] for r in p) * 1024
bpx = f"{peak / pixels:.1f}" if pixels else "-"
print(f"{label}\t{med(r[0] for r in f):.4f}\t{med(r[0] for r in p):.4f}\t{ratio:.2f}\t"
      f"{med(r[1] + r[2] for r in p):.2f}\t{med(r[2] for r in p):.2f}\t{peak / 2**20:.0f}\t{bpx}")
PY
}

print_table() {
  trap - EXIT
  echo
  echo "Goal table ($(date -u '+%F %H:%M UTC'), load average:$(uptime | sed 's/.*load average://'))"
  printf '%-38s %9s %9s %7s %8s %7s %8s %6s\n' measure "floor s" "prog s" ratio "cpu s" "sys s" \
    "peak MB" "B/px"
  while IFS=$'\t' read -r label f p r cpu sys mb bpx; do
    printf '%-38s %9s %9s %7s %8s %7s %8s %6s\n' "$label" "$f" "${p:-}" "${r:-}" "${cpu:-}" \
      "${sys:-}" "${mb:-}" "${bpx:-}"
  done <"$goals"
  echo "Goals, on two processors too: whole run <= 1.25, also after the pause; every report"
  echo "option <= 1.3 of the plain run, its peak <= 12 B/px; --reject-outliers <= 1.3 of the"
  echo "plain run; --check-darks with 5 darks <= 1.2; master bias <= 1.3 at N=12 and <= 1.5"
  echo "at N=200; LoadFits <= 1.5; SaveFits <= 1.1; plain run's peak flat in N (8.6 B/px);"
  echo "the camera model's fit <= 1.5 of reading its frames (one streamed pass over each"
  echo "frame, memory flat in the number of frames) and its darks <= 1.25 of their durable"
  echo "writes; a light under --watch served within a few seconds (floor: its dark written"
  echo "durably + the watcher's 1.125 s of waits)."
}

# LoadFits and SaveFits, in the frame benchmark's own interleaved repetitions; a failure of
# the benchmark (its error in frame_io.err) makes both rows failed ones.
frame_io_rows() {
  if ! "$build/bench/frame_io_bench" --benchmark_repetitions="$goal_reps" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_filter='^BM_(ReadFloor_ReusedBuffer|LoadFits|WriteFloor_Durable|SaveFits)/' \
    --benchmark_format=json --benchmark_out="$work/frame_io.json" >/dev/null \
    2>"$work/frame_io.err"; then
    failed_row "LoadFits, 6248x4176" "frame_io_bench: $(tail -n 1 "$work/frame_io.err")"
    failed_row "SaveFits, 6248x4176" "frame_io_bench: $(tail -n 1 "$work/frame_io.err")"
    return 0
  fi
  python3 - "$work/frame_io.json" >>"$goals" <<'PY'
import json, statistics, sys
runs, errors = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    name = b["run_name"].split("/")[0]
    if b.get("error_occurred"):
        errors[name] = b.get("error_message", "")
    elif b.get("run_type") == "iteration":
        runs.setdefault(name, []).append(b["real_time"] / 1e3)
med = {k: statistics.median(v) for k, v in runs.items()}
for label, floor, prog in (("LoadFits, 6248x4176", "BM_ReadFloor_ReusedBuffer", "BM_LoadFits"),
                           ("SaveFits, 6248x4176", "BM_WriteFloor_Durable", "BM_SaveFits")):
    why = errors.get(floor) or errors.get(prog)
    if why is not None or floor not in med or prog not in med:
        print(f"{label}\tfailed: {(why or 'no timing')[:60]}")
    else:
        print(f"{label}\t{med[floor]:.4f}\t{med[prog]:.4f}\t{med[prog] / med[floor]:.2f}\t-\t-\t-\t-")
PY
}

goal_table() {
  : >"$goals"
  trap print_table EXIT
  # The whole run.
  make_set p12x6248 12 6248 4176
  local dir=$work/p12x6248 out=$work/darks floor_out=$work/floor_out
  mkdir -p "$out" "$floor_out"
  floor=("$build/bench/io_floor" --writes 14 --out "$floor_out" "$dir"/bias_*.fit "$dir"/dark_*.fit)
  program=("$build/src/cli/calibrella-cli" --bias "$dir"/bias_*.fit --dark "$dir"/dark_*.fit
    --name dk --out "$out")
  pair "whole run, 12+12 x 6248x4176, warm" $((6248 * 4176))
  if ((pause > 0)); then
    pair "whole run, after ${pause} s pause" $((6248 * 4176)) "$pause"
  fi
  # Every report option against the plain run (the "floor" of this pair).
  floor=("${program[@]}")
  program=("${program[@]}" --report "$work/rep/r.html" --report-json "$work/rep/r.json"
    --masters "$work/rep" --hot-pixels "$work/rep/hot.lst" --provenance)
  mkdir -p "$work/rep"
  pair "every report option / plain run" $((6248 * 4176))
  # Outlier rejection, and the real darks' check with five darks of another exposure.
  program=("${floor[@]}" --reject-outliers)
  pair "--reject-outliers / plain run" $((6248 * 4176))
  make_set c5x6248 5 6248 4176 --exptime 120
  program=("${floor[@]}" --check-darks "$work"/c5x6248/dark_*.fit)
  pair "--check-darks, 5 darks / plain run" $((6248 * 4176))
  # The master-bias stage.
  make_set m200x2048 200 2048 2048
  local m=$work/m200x2048
  mapfile -t twelve < <(ls "$m"/bias_*.fit | head -12)
  floor=("$build/bench/io_floor" "${twelve[@]}")
  program=("$build/bench/stack_bias" "${twelve[@]}")
  pair "master bias, N=12 x 2048x2048" $((2048 * 2048))
  floor=("$build/bench/io_floor" "$m"/bias_*.fit)
  program=("$build/bench/stack_bias" "$m"/bias_*.fit)
  pair "master bias, N=200 x 2048x2048" $((2048 * 2048))
  frame_io_rows
  # The camera model and the darks for lights (bench/model_rows.sh).
  model_rows
  lights_row
  print_table
}

goal_table
[[ $what == goals ]] && exit 0

results=$work/results.txt
: >"$results"
# run LABEL SET CMD...: REPS timed runs of one whole process; records the medians.
run() {
  local label=$1 set=$2
  shift 2
  local samples=$work/samples.txt
  : >"$samples"
  for ((i = 0; i < reps; i++)); do
    timed "$samples" "$@"
  done
  python3 - "$label" "$set" "$samples" >>"$results" <<'PY'
import statistics, sys
label, set_, path = sys.argv[1:4]
rows = [list(map(float, l.split())) for l in open(path) if l.strip()]
med = lambda k: statistics.median(r[k] for r in rows)
wall, user, sys_, rss = med(0), med(1), med(2), med(3)
cpu = statistics.median(r[1] + r[2] for r in rows)
print(f"{set_}\t{label}\t{wall:.2f}\t{cpu:.2f}\t{sys_:.2f}\t{rss/1024:.0f}")
PY
}

siril_stack() {  # set directory
  local dir=$1 tmp=$work/siril
  rm -rf "$tmp" && mkdir -p "$tmp/in"
  ln -s "$dir"/bias_*.fit "$tmp/in/"
  cat >"$tmp/s.ssf" <<SSF
requires 1.0.0
cd $tmp/in
link bias -out=$tmp/proc
cd $tmp/proc
stack bias rej w 3 3 -nonorm -out=$tmp/master_bias
close
SSF
  siril-cli -s "$tmp/s.ssf"
}
export -f siril_stack
export work

compare_set() {  # set count width height
  make_set "$1" "$2" "$3" "$4"
  local dir=$work/$1
  cat "$dir"/*.fit >/dev/null  # warm the page cache
  run "read_files" "$1" "$build/bench/read_files" "$dir"/bias_*.fit
  run "read_files --hold" "$1" "$build/bench/read_files" --hold "$dir"/bias_*.fit
  run "stack_bias" "$1" "$build/bench/stack_bias" "$dir"/bias_*.fit
  run "siril-cli" "$1" bash -c "siril_stack $dir"
  run "ccdproc" "$1" /usr/bin/python3 "$root/bench/ccdproc_master.py" "$work/cc.f64" "$dir"/bias_*.fit
  "$build/bench/stack_bias" --dump "$work/ours.f64" "$dir"/bias_*.fit >/dev/null
  if cmp -s "$work/ours.f64" "$work/cc.f64"; then
    echo "$1: ccdproc master == our master, bit for bit" >>"$work/checks.txt"
  else
    echo "$1: ccdproc master DIFFERS from ours" >>"$work/checks.txt"
  fi
}

: >"$work/checks.txt"
compare_set s12x4096 12 4096 4096
compare_set s20x6248 20 6248 4176

# The whole run on 12 + 12 frames of 6248 x 4176.
make_set p12x6248 12 6248 4176
out=$work/darks && mkdir -p "$out"
cat "$work/p12x6248"/*.fit >/dev/null
run "calibrella-cli Proceso" p12x6248 "$build/src/cli/calibrella-cli" \
  --bias "$work/p12x6248"/bias_*.fit --dark "$work/p12x6248"/dark_*.fit --name dk --out "$out"

# Memory does not grow with the number of frames.
make_set m100x2048 100 2048 2048
run "stack_bias 10 frames" m100x2048 "$build/bench/stack_bias" $(ls "$work/m100x2048"/bias_*.fit | head -10)
run "stack_bias 100 frames" m100x2048 "$build/bench/stack_bias" "$work/m100x2048"/bias_*.fit

printf '%-10s %-24s %8s %8s %8s %9s\n' set program "wall s" "cpu s" "sys s" "peak MB"
while IFS=$'\t' read -r set label wall cpu sys rss; do
  printf '%-10s %-24s %8s %8s %8s %9s\n' "$set" "$label" "$wall" "$cpu" "$sys" "$rss"
done <"$results"
cat "$work/checks.txt"
