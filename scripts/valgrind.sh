#!/usr/bin/env bash
# Runs the core tests under valgrind's memcheck:
#
#   scripts/valgrind.sh
#
# tst_unglobal, tst_registry, tst_reliability's digit-form and crash-safety
# cases, tst_catalogue and tst_database, built without sanitizers in
# build-valgrind/. The database tests run on SQLite and on a throwaway
# PostgreSQL server started as scripts/test.sh does (stopped again on exit).
# Any invalid read or write, use of uninitialised memory, bad free or definite
# leak fails the run (--error-exitcode); scripts/suppressions/valgrind.supp
# holds suppressions for third-party libraries only.
set -euo pipefail

TESTS=(tst_unglobal tst_registry tst_reliability tst_catalogue tst_database)
source "$(dirname "${BASH_SOURCE[0]}")/lib/build.sh"
zentor_build valgrind "${TESTS[@]}"
PGDIR=$BUILD/pg
LOGS=$BUILD/valgrind-logs

# Stopped again on exit; exports ZENTOR_TEST_PG_*, ZENTOR_REQUIRE_PG=1 and
# QT_QPA_PLATFORM=offscreen.
source "$ROOT/scripts/lib/test-server.sh"
start_test_server "$PGDIR" "$BUILD/mariadb"
export ZENTOR_SOURCE_DIR=$ROOT

rm -rf "$LOGS"
mkdir -p "$LOGS"
chmod 1777 "$LOGS"

failed=()
for t in "${TESTS[@]}"; do
  args=()
  # Under memcheck the start-up cases of tst_reliability are slow and add
  # nothing the other tests don't run; its stored-login and save cases stay.
  if [ "$t" = tst_reliability ]; then
    args=(loginDigitFormRoundTrip interruptedSave saveKilledAtRandomMoments saveAfterDanglingContinuation)
  fi
  echo "== valgrind $t ${args[*]}" >&2
  status=0
  # %p: forked children (the crash-safety writers, the unprivileged runs)
  # get logs of their own.
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --track-origins=yes --child-silent-after-fork=no \
    --suppressions="$ROOT/scripts/suppressions/valgrind.supp" --gen-suppressions=all \
    --log-file="$LOGS/$t.%p.log" \
    "$BUILD/tests/$t" "${args[@]}" >"$LOGS/$t.out" 2>&1 </dev/null || status=$?
  errors=$(grep -h "ERROR SUMMARY" "$LOGS/$t".*.log | grep -v "ERROR SUMMARY: 0 errors" || true)
  if [ "$status" -ne 0 ] || [ -n "$errors" ]; then
    echo "== $t FAILED (exit $status)" >&2
    tail -n 30 "$LOGS/$t.out" >&2
    grep -l "ERROR SUMMARY: [1-9]" "$LOGS/$t".*.log | while read -r f; do
      echo "---- $f" >&2
      cat "$f" >&2
    done
    failed+=("$t")
  else
    echo "== $t: no memcheck error" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "valgrind: failures in ${failed[*]}" >&2
  exit 1
fi
echo "valgrind: ${TESTS[*]} clean under memcheck" >&2
