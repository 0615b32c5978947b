#!/usr/bin/env bash
# Runs a test executable as on a machine without the test database servers:
#
#   tests/without-servers.sh TEST_EXECUTABLE
#
# Every ZENTOR_TEST_* and ZENTOR_REQUIRE_* variable is taken out of the
# environment. The cases whose rows are all on a server are skipped; every
# other case must still run and pass, up to the last (cleanupTestCase), with
# no "Test data requested, but no testdata available" abort.
set -uo pipefail

test=$1
for v in $(compgen -e); do
  case $v in ZENTOR_TEST_* | ZENTOR_REQUIRE_*) unset "$v" ;; esac
done
out=$("$test" 2>&1)
status=$?
printf '%s\n' "$out"
name=$(basename "$test")
if [ $status -ne 0 ]; then
  echo "without-servers: $name exited $status without the servers" >&2
  exit 1
fi
if printf '%s\n' "$out" | grep -q 'no testdata available'; then
  echo "without-servers: $name asked for rows a _data function did not give" >&2
  exit 1
fi
if ! printf '%s\n' "$out" | grep -q '^PASS   : .*::cleanupTestCase()'; then
  echo "without-servers: $name did not reach its last case" >&2
  exit 1
fi
if ! printf '%s\n' "$out" | grep -q '^SKIP   : .*its rows need a database server'; then
  echo "without-servers: $name skipped no case for want of a server: nothing was shown" >&2
  exit 1
fi
