# Sourced by the scripts that run tests against the throwaway database
# servers (scripts/test.sh, scripts/sanitize.sh, scripts/valgrind.sh).
#
#   start_test_server PG_DIR [MARIADB_DIR]
#
# Starts a PostgreSQL server in PG_DIR with scripts/pg-test-server.sh and a
# MariaDB server in MARIADB_DIR (PG_DIR-mariadb when not given) with
# scripts/mariadb-test-server.sh, stops
# both again when the calling script exits, and exports what the tests need to
# reach them. ZENTOR_TEST_PG_PORT and ZENTOR_TEST_MARIADB_PORT choose the first
# port tried.

ZENTOR_SCRIPTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

stop_test_servers() {
  if [ -n "${ZENTOR_MARIADB_SERVER_DIR:-}" ]; then
    bash "$ZENTOR_SCRIPTS_DIR/mariadb-test-server.sh" stop "$ZENTOR_MARIADB_SERVER_DIR" >&2 || true
  fi
  if [ -n "${ZENTOR_PG_SERVER_DIR:-}" ]; then
    bash "$ZENTOR_SCRIPTS_DIR/pg-test-server.sh" stop "$ZENTOR_PG_SERVER_DIR" >&2 || true
  fi
}

start_test_server() {
  ZENTOR_PG_SERVER_DIR=$1
  ZENTOR_MARIADB_SERVER_DIR=${2:-$1-mariadb}
  trap stop_test_servers EXIT
  local server_env
  server_env=$(bash "$ZENTOR_SCRIPTS_DIR/pg-test-server.sh" start "$ZENTOR_PG_SERVER_DIR")
  eval "$server_env"
  # ZENTOR_TEST_PG_HOST, _PORT, _DATABASE, _USER, _PASSWORD (the least-privilege
  # login), _OWNER, _OWNER_PASSWORD, _DIR, _BIN, _OSUSER, _SOCKET_DIR, _LOG: how
  # the tests reach (and may restart) the server.
  export ZENTOR_TEST_PG_HOST ZENTOR_TEST_PG_PORT ZENTOR_TEST_PG_DATABASE ZENTOR_TEST_PG_USER \
         ZENTOR_TEST_PG_PASSWORD ZENTOR_TEST_PG_OWNER ZENTOR_TEST_PG_OWNER_PASSWORD ZENTOR_TEST_PG_DIR \
         ZENTOR_TEST_PG_BIN ZENTOR_TEST_PG_OSUSER ZENTOR_TEST_PG_SOCKET_DIR ZENTOR_TEST_PG_LOG
  server_env=$(bash "$ZENTOR_SCRIPTS_DIR/mariadb-test-server.sh" start "$ZENTOR_MARIADB_SERVER_DIR")
  eval "$server_env"
  # ZENTOR_TEST_MARIADB_HOST, _PORT, _DATABASE, _USER, _PASSWORD, _OWNER,
  # _OWNER_PASSWORD, _SOCKET, _CTL (stop|start|status), _LOG.
  export ZENTOR_TEST_MARIADB_HOST ZENTOR_TEST_MARIADB_PORT ZENTOR_TEST_MARIADB_DATABASE \
         ZENTOR_TEST_MARIADB_USER ZENTOR_TEST_MARIADB_PASSWORD ZENTOR_TEST_MARIADB_OWNER \
         ZENTOR_TEST_MARIADB_OWNER_PASSWORD ZENTOR_TEST_MARIADB_SOCKET ZENTOR_TEST_MARIADB_CTL \
         ZENTOR_TEST_MARIADB_LOG
  # A database test that cannot reach a server fails instead of skipping.
  export ZENTOR_REQUIRE_PG=1 ZENTOR_REQUIRE_MARIADB=1
  export QT_QPA_PLATFORM=offscreen
}
