#!/usr/bin/env bash
# Whole-process timings, side by side on the same files (page cache warm):
#   - read_files: the floor, the files' bytes read into one reused buffer (and, "held",
#     each file into memory of its own, as a program that loads the whole stack does);
#   - stack_bias: our master-bias stage alone;
#   - siril-cli 1.0.6: stack with winsorized rejection (rej w 3 3 -nonorm), its nearest method;
#   - ccdproc 2.4: combine, average with clip_extrema nlow=2 nhigh=2 (checked bit for bit
#     against ours);
#   - calibrella-cli: the whole "Proceso" (verification, both masters, 14 dark times);
#   - peak memory of the stage for 10 and for 100 frames.
# Prints a table of medians (wall, cpu, system, peak memory).
#
#   bash bench/compare.sh            # REPS=3 by default; BENCH_DIR=/tmp/calibrella-bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/calibrella-bench}
reps=${REPS:-3}
build=$root/build-bench-compare

for p in siril python3-ccdproc time; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [[ -n "${need[*]:-}" ]]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALIBRELLA_BUILD_BENCHMARKS=ON \
  -DCALIBRELLA_BUILD_TESTS=OFF -DCALIBRELLA_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target framegen stack_bias read_files calibrella-cli >/dev/null
gen=$build/tools/framegen
mkdir -p "$work"

make_set() {  # name count width height
  local dir=$work/$1
  if [[ ! -f $dir/.done ]]; then
    rm -rf "$dir"
    "$gen" --out "$dir" --count "$2" --width "$3" --height "$4" >/dev/null
    touch "$dir/.done"
  fi
}

results=$work/results.txt
: >"$results"
# run LABEL SET CMD...: REPS timed runs of one whole process; records the medians.
run() {
  local label=$1 set=$2
  shift 2
  local samples=$work/samples.txt
  : >"$samples"
  for ((i = 0; i < reps; i++)); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/t.txt" "$@" >/dev/null 2>"$work/err.txt" ||
      { echo "fallo: $label" >&2; cat "$work/err.txt" >&2; return 1; }
    cat "$work/t.txt" >>"$samples"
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
