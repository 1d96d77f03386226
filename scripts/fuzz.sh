#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for the given number of seconds, at the lowest CPU priority.
#   bash scripts/fuzz.sh [frame_seconds] [numtext_seconds] [numfmt_seconds]
#                                                            (default 600, 300 and 300)
# numfmt is the report's number formatting. All run at once. New inputs gather in build-fuzz/corpus/<target> (the committed seeds in
# fuzz/corpus/<target> are read, never written); a crashing input lands in
# build-fuzz/artifacts/. Keep it as a regression case in tests/regress/<target>/.
# At nice 19 on a busy machine a run can be starved for many seconds: the time limit per
# input is a minute, and a reported timeout is worth running again on its own before anything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset fuzz >/dev/null  # into build-fuzz/ (CMakePresets.json)
nice -n 19 cmake --build --preset fuzz -j2 --target frame_fuzzer numtext_fuzzer numfmt_fuzzer

run() {  # target seconds max_len
  mkdir -p "build-fuzz/corpus/$1" build-fuzz/artifacts
  nice -n 19 "build-fuzz/fuzz/$1_fuzzer" -max_total_time="$2" -max_len="$3" \
    -rss_limit_mb=2048 -timeout=60 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$1-" \
    "build-fuzz/corpus/$1" "fuzz/corpus/$1" >"build-fuzz/$1.log" 2>&1
}
status=0
run frame "${1:-600}" 20000 &
frame_pid=$!
run numtext "${2:-300}" 256 &
numtext_pid=$!
run numfmt "${3:-300}" 16 &
numfmt_pid=$!
wait "$frame_pid" || status=1
wait "$numtext_pid" || status=1
wait "$numfmt_pid" || status=1
for t in frame numtext numfmt; do
  echo "== $t: $(grep -E '^#[0-9]+' "build-fuzz/$t.log" | tail -1)"
  grep -E '^stat::' "build-fuzz/$t.log" || true
  echo "   corpus: $(ls "build-fuzz/corpus/$t" | wc -l) files"
done
exit "$status"
