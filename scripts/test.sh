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

stop_pg() {
  bash "$ROOT/scripts/pg-test-server.sh" stop "$PGDIR" >&2 || true
}
trap stop_pg EXIT
pg_env=$(bash scripts/pg-test-server.sh start "$PGDIR")
eval "$pg_env"
# ZENTOR_TEST_PG_HOST, _PORT, _DATABASE, _USER, _PASSWORD, _DIR, _BIN, _OSUSER,
# _SOCKET_DIR, _LOG: how the tests reach (and may restart) the server.
export ZENTOR_TEST_PG_HOST ZENTOR_TEST_PG_PORT ZENTOR_TEST_PG_DATABASE ZENTOR_TEST_PG_USER \
       ZENTOR_TEST_PG_PASSWORD ZENTOR_TEST_PG_DIR ZENTOR_TEST_PG_BIN ZENTOR_TEST_PG_OSUSER \
       ZENTOR_TEST_PG_SOCKET_DIR ZENTOR_TEST_PG_LOG
# A database test that cannot reach the server fails instead of skipping.
export ZENTOR_REQUIRE_PG=1
export QT_QPA_PLATFORM=offscreen

status=0
(cd "$BUILD" && ctest --output-on-failure --no-tests=error </dev/null) || status=$?
exit $status
