#!/usr/bin/env bash
# Builds the core, analysis, report and command-line tests with ThreadSanitizer in
# build-tsan and runs them; a data race or a lock-order inversion fails the run.
#
# The variant goes without the functions chosen at load time for the processor
# (target_clones, platform/Simd.h): their resolvers run before the sanitizer's runtime is
# set up and crash the program at load. The default bodies are the ones every other target
# runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset threads >/dev/null
targets=(core_tests analysis_tests report_tests cli_tests cli_report_tests)
cmake --build --preset threads -j"$(nproc)" --target "${targets[@]}" calibrella-cli framegen

# Forked test children may start threads (a run ended by a signal): allowed.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"
# A limit on the address space (RLIMIT_AS) cannot apply: the sanitizer maps terabytes of
# shadow memory first.
skip="-*AddressSpace*"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for t in "${targets[@]}"; do
  exe=$(find build-tsan/tests -name "$t" -type f -perm -u+x | head -n 1)
  [[ -n $exe ]] || continue
  # As under CTest, the programs start with the interruptions at their default action: a
  # caller such as nohup may have set SIGHUP aside, and the program then rightly keeps it so.
  (cd "$(dirname "$exe")" &&
    env --default-signal=INT,TERM,HUP "./$t" --gtest_brief=1 --gtest_filter="$skip" \
      >"$logs/$t.log" 2>&1) &
  pids+=("$!:$t")
done
status=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    status=1
    echo "== ${entry#*:} failed:"
    tail -n 80 "$logs/${entry#*:}.log"
  fi
done
((status == 0)) && echo "ThreadSanitizer: ${#pids[@]} test programs, no report"
exit $status
