#!/usr/bin/env bash
# Runs the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (GCC):
#
#   scripts/sanitize.sh
#
# Builds in build-asan/, starts a throwaway PostgreSQL server as scripts/test.sh
# does (stopped again on exit) and runs ctest. Any report fails the run: a
# memory error, undefined behaviour or a leak stops the process that has it
# (halt_on_error), and every report of every process, forked and re-executed
# test children included, is also written to build-asan/reports/ and checked
# at the end. Leaks inside third-party libraries only are suppressed
# (scripts/suppressions/lsan.supp); never our own code.
set -euo pipefail

# The compiler and its flags are the "asan" preset of CMakePresets.json.
source "$(dirname "${BASH_SOURCE[0]}")/lib/build.sh"
zentor_build asan
PGDIR=$BUILD/pg
REPORTS=$BUILD/reports

# Stopped again on exit; exports ZENTOR_TEST_PG_*, ZENTOR_REQUIRE_PG=1 and
# QT_QPA_PLATFORM=offscreen.
source "$ROOT/scripts/lib/test-server.sh"
start_test_server "$PGDIR" "$BUILD/mariadb"

# Reports go to files as well, so that those of children whose output nobody
# reads (a test re-run as "nobody", a forked writer) are not lost. The folder
# is writable by every user for that reason.
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
chmod 1777 "$REPORTS"
# Full stacks (fast_unwind_on_malloc=0): Qt and the drivers have no frame
# pointers, and the leak suppressions name functions deep in those stacks.
common="halt_on_error=1:abort_on_error=0:print_stacktrace=1"
export ASAN_OPTIONS="$common:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=40:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$REPORTS/asan"
export UBSAN_OPTIONS="$common:log_path=$REPORTS/ubsan"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/suppressions/lsan.supp:print_suppressions=0"

status=0
(cd "$BUILD" && ctest --output-on-failure --no-tests=error </dev/null) || status=$?

shopt -s nullglob
reports=("$REPORTS"/*)
if [ ${#reports[@]} -gt 0 ]; then
  echo "sanitize: ${#reports[@]} sanitizer report(s):" >&2
  for r in "${reports[@]}"; do
    echo "---- $r" >&2
    cat "$r" >&2
  done
  [ "$status" -ne 0 ] || status=1
fi
if [ "$status" -eq 0 ]; then
  echo "sanitize: whole suite passed with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, no report" >&2
fi
exit $status
