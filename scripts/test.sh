#!/usr/bin/env bash
# Runs the whole test suite, as CI does:
#
#   scripts/test.sh
#
# Installs what is missing, builds in build/, starts a throwaway PostgreSQL
# server for the database tests (stopped again on exit), and runs ctest. The
# exit status is ctest's. Needs no display and no input; works as root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$ROOT"
BUILD=$ROOT/build
PGDIR=$BUILD/pg

bash scripts/install-deps.sh

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE="${ZENTOR_BUILD_TYPE:-Release}"
cmake --build "$BUILD" -j2

# Stopped again on exit; exports ZENTOR_TEST_PG_*, ZENTOR_REQUIRE_PG=1 and
# QT_QPA_PLATFORM=offscreen.
source "$ROOT/scripts/lib/test-server.sh"
start_test_server "$PGDIR" "$BUILD/mariadb"

status=0
(cd "$BUILD" && ctest --output-on-failure --no-tests=error </dev/null) || status=$?
exit $status
