#!/usr/bin/env bash
# Fuzzes the parsers of outside data with libFuzzer:
#
#   scripts/fuzz.sh [seconds-per-target]      (default 60)
#
# Builds the targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/, then runs each for the given
# time, starting from the committed seeds in tests/fuzz/corpus/<target>/ and
# the corpus that earlier runs grew in build-fuzz/fuzz-run/<target>/corpus/.
# Exits non-zero when any target finds a crash, a failed check, a leak, a
# timeout or runs out of memory; the input that did it is left in
# build-fuzz/fuzz-run/<target>/ and its log is printed.
set -euo pipefail

SECS=${1:-60}
[[ "$SECS" =~ ^[0-9]+$ ]] && [ "$SECS" -gt 0 ] || { echo "usage: $0 [seconds-per-target]" >&2; exit 2; }
TARGETS=(fuzz_login fuzz_hive fuzz_jpeg fuzz_icon)

# clang 14 and the fuzzer switch are the "fuzz" preset of CMakePresets.json.
source "$(dirname "${BASH_SOURCE[0]}")/lib/build.sh"
zentor_build fuzz

# Leaks are failures, except those inside third-party libraries.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/suppressions/lsan.supp:print_suppressions=0"

failed=()
for t in "${TARGETS[@]}"; do
  run=$BUILD/fuzz-run/$t
  mkdir -p "$run/corpus"
  rm -f "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-* "$run"/slow-unit-*
  echo "== $t: ${SECS}s" >&2
  status=0
  # The grown corpus comes first: libFuzzer adds new inputs to the first folder
  # only, so the committed seeds stay as they are.
  "$BUILD/fuzz/$t" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$run/" "$run/corpus" "$ROOT/tests/fuzz/corpus/$t" \
    >"$run/log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$run/log" | grep -o '[0-9]*$' || echo "?")
  found=$(ls "$run" | grep -E '^(crash|leak|timeout|oom)-' || true)
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    echo "== $t FAILED (exit $status) after $runs inputs: ${found:-no artifact}" >&2
    tail -n 60 "$run/log" >&2
    failed+=("$t")
  else
    echo "== $t: $runs inputs, no failure ($(ls "$run/corpus" | wc -l) in its corpus)" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#TARGETS[@]} targets, ${SECS}s each, no failure" >&2
