#!/usr/bin/env bash
# The camera model's speed goals, each against its floor in the same run, as the median of
# interleaved pairs (floor, program, floor, program...), with the load average and the
# system time of both:
#   - the fit (model_fit FRAME...) against io_floor reading the same frames: at most 1.5;
#   - the fit with its leave-out check, for the record (each dark set read once more);
#   - K darks made by the model (model_fit --model) against io_floor writing K files of the
#     same size durably (new file, data flushed, renamed, folder flushed): at most 1.25.
#
#   taskset -c 0,1 bash bench/model.sh     # as on a machine of two processors
# Settings: PAIRS (10), WIDTH x HEIGHT (3000 x 2000), BENCH_DIR (/tmp/calibrella-model-bench),
# BUILD (build-bench), MEASURES (the rows to measure: "fit check darks").
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${BUILD:-build-bench}
work=${BENCH_DIR:-/tmp/calibrella-model-bench}
pairs=${PAIRS:-10}
measures=" ${MEASURES:-fit check darks} "
width=${WIDTH:-3000}
height=${HEIGHT:-2000}
if [[ ! -x $build/bench/model_fit ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALIBRELLA_BUILD_BENCHMARKS=ON \
    -DCALIBRELLA_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" -j8 --target model_fit io_floor framegen >/dev/null
frames=$work/frames
if [[ ! -f $frames/.done-${width}x$height ]]; then
  rm -rf "$frames"
  "$build/tools/framegen" --camera --out "$frames" --width "$width" --height "$height" \
    --temps -20,-10,0 --exposures 10,60,300 >/dev/null
  touch "$frames/.done-${width}x$height"
fi
mapfile -t files < <(ls "$frames"/*.fit)
requests=$(for t in 5 10 30 60 120 180 240 300 420 600; do printf '%s@-5,' "$t"; done)
requests=${requests%,}
template=$(ls "$frames"/dark_*.fit | head -1)
"$build/bench/model_fit" --save "$work/model.fits" "${files[@]}" >/dev/null

# One timed run: "real sys" seconds.
timed() {
  local TIMEFORMAT='%R %S'
  { time "$@" >/dev/null 2>&1; } 2>&1
}
# Median of the pairs' ratios program / floor, and the medians of both.
pairs_of() {
  local name=$1 goal=$2; shift 2
  local floor_cmd program_cmd
  IFS=$'\x1f' read -r -a floor_cmd <<<"$1"
  IFS=$'\x1f' read -r -a program_cmd <<<"$2"
  local ratios=() floors=() programs=() sys_f=0 sys_p=0
  for ((i = 0; i < pairs; ++i)); do
    rm -rf "$work/out" "$work/floor" && mkdir -p "$work/out" "$work/floor"
    read -r f fs < <(timed "${floor_cmd[@]}")
    read -r p ps < <(timed "${program_cmd[@]}")
    ratios+=("$(echo "$p / $f" | bc -l)")
    floors+=("$f")
    programs+=("$p")
    sys_f=$(echo "$sys_f + $fs" | bc -l)
    sys_p=$(echo "$sys_p + $ps" | bc -l)
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
  printf '%-34s %8.3f s %8.3f s %6.3f  (goal %s; system time %.2f s / %.2f s)\n' "$name" \
    "$(median "${floors[@]}")" "$(median "${programs[@]}")" "$(median "${ratios[@]}")" "$goal" \
    "$sys_f" "$sys_p"
}
sep=$'\x1f'
join() { local IFS=$sep; echo "$*"; }
echo "camera model, ${#files[@]} frames of $width x $height, $pairs pairs, processors: $(nproc)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %10s %10s %6s\n' "" "floor" "program" "ratio"
[[ $measures == *" fit "* ]] && pairs_of "fit / read its frames" "1.5" "$(join "$build/bench/io_floor" "${files[@]}")" \
  "$(join "$build/bench/model_fit" "${files[@]}")"
[[ $measures == *" check "* ]] && pairs_of "fit and check / read its frames" "none" "$(join "$build/bench/io_floor" "${files[@]}")" \
  "$(join "$build/bench/model_fit" --check "${files[@]}")"
[[ $measures == *" darks "* ]] && pairs_of "10 darks / durable writes" "1.25" \
  "$(join "$build/bench/io_floor" --writes 10 --out "$work/floor" "$work/model.fits" "$template")" \
  "$(join "$build/bench/model_fit" --model "$work/model.fits" --dark-at "$requests" --out "$work/out")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
