#!/usr/bin/env bash
# Runs the whole test suite, as CI does:
#
#   scripts/test.sh
#
# Installs what is missing, builds in build/, checks the C++ files' format
# (scripts/format-check.sh), starts throwaway PostgreSQL and MariaDB servers
# for the database tests (stopped again on exit), and runs ctest. Unformatted code
# fails the run as a failing test does; the tests run either way. Needs no
# display and no input; works as root.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib/build.sh"
zentor_build default -DCMAKE_BUILD_TYPE="${ZENTOR_BUILD_TYPE:-Release}"
PGDIR=$BUILD/pg

format=0
bash scripts/format-check.sh || format=$?

# Stopped again on exit; exports ZENTOR_TEST_PG_*, ZENTOR_TEST_MARIADB_*,
# ZENTOR_REQUIRE_PG=1, ZENTOR_REQUIRE_MARIADB=1 and QT_QPA_PLATFORM=offscreen.
source "$ROOT/scripts/lib/test-server.sh"
start_test_server "$PGDIR" "$BUILD/mariadb"

status=0
(cd "$BUILD" && ctest --output-on-failure --no-tests=error </dev/null) || status=$?
if [ "$format" -ne 0 ]; then
  echo "test.sh: the format check failed (see its report above)" >&2
  [ "$status" -ne 0 ] || status=$format
fi
exit $status
