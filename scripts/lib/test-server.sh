# Sourced by the scripts that run tests against a throwaway PostgreSQL server
# (scripts/test.sh, scripts/sanitize.sh, scripts/valgrind.sh).
#
#   start_test_server DIR
#
# Starts the server in DIR with scripts/pg-test-server.sh, stops it again when
# the calling script exits, and exports what the tests need to reach it.

ZENTOR_SCRIPTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

stop_pg() {
  bash "$ZENTOR_SCRIPTS_DIR/pg-test-server.sh" stop "$ZENTOR_PG_SERVER_DIR" >&2 || true
}

start_test_server() {
  ZENTOR_PG_SERVER_DIR=$1
  trap stop_pg EXIT
  local pg_env
  pg_env=$(bash "$ZENTOR_SCRIPTS_DIR/pg-test-server.sh" start "$ZENTOR_PG_SERVER_DIR")
  eval "$pg_env"
  # ZENTOR_TEST_PG_HOST, _PORT, _DATABASE, _USER, _PASSWORD, _DIR, _BIN, _OSUSER,
  # _SOCKET_DIR, _LOG: how the tests reach (and may restart) the server.
  export ZENTOR_TEST_PG_HOST ZENTOR_TEST_PG_PORT ZENTOR_TEST_PG_DATABASE ZENTOR_TEST_PG_USER \
         ZENTOR_TEST_PG_PASSWORD ZENTOR_TEST_PG_DIR ZENTOR_TEST_PG_BIN ZENTOR_TEST_PG_OSUSER \
         ZENTOR_TEST_PG_SOCKET_DIR ZENTOR_TEST_PG_LOG
  # A database test that cannot reach the server fails instead of skipping.
  export ZENTOR_REQUIRE_PG=1
  export QT_QPA_PLATFORM=offscreen
}
