#!/usr/bin/env bash
# A throwaway MariaDB server for the test suite.
#
#   scripts/mariadb-test-server.sh start DIR   fresh server in DIR, started;
#                                              prints `export` lines (also in DIR/env.sh)
#   scripts/mariadb-test-server.sh stop DIR    stops the server of DIR (no error if none)
#   scripts/mariadb-test-server.sh env DIR     prints the `export` lines of the running server
#
# Typical use:  eval "$(scripts/mariadb-test-server.sh start build/mariadb)"
#
# The server listens on 127.0.0.1 only (port 33306, or ZENTOR_TEST_MARIADB_PORT,
# or the next free one) and on a unix socket in a private folder. The database
# `zentor_test` has the character set gbk. Logins:
#   zentor        owns the database (fixtures are loaded with it)
#   zentor_clerk  the least-privilege role of docs/database-rights.md
#                 (scripts/rights/mariadb-role.sql; its grants are given per
#                 table set by scripts/rights/mariadb-grants.sql)
# root logs in over the private socket only, without a password.
#
# Tests may stop and start the server themselves with the control script
# whose path is in ZENTOR_TEST_MARIADB_CTL:  "$ZENTOR_TEST_MARIADB_CTL" stop|start|status
# The data stay; start waits until the server takes logins.
#
# As root the server runs as root (--user=root): the data folder stays the
# caller's. When DIR is too long or odd for a socket path, the server's files
# go to /tmp/zentor-mariadb-<hash of DIR> instead; DIR then holds only env.sh.
set -euo pipefail

SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
MARIADBD=/usr/sbin/mariadbd
INSTALL_DB=/usr/bin/mariadb-install-db
CLIENT=/usr/bin/mariadb
DATABASE=zentor_test
OWNER=zentor
OWNER_PASSWORD='owner;pw}{= 主人'
CLERK=zentor_clerk
# Deliberately awkward: ODBC separators and braces, a blank, non-ASCII (UTF-8).
CLERK_PASSWORD='a;b}c{d=e 密码'
DEFAULT_PORT=33306

SERVER_SCRIPT_NAME=mariadb-test-server
source "$(dirname "${BASH_SOURCE[0]}")/lib/test-server-cli.sh"
server_args "$@"

[ -x "$MARIADBD" ] || die "$MARIADBD not found; run scripts/install-deps.sh"

mkdir -p "$dir_arg"
DIR=$(cd "$dir_arg" && pwd -P)
hash=$(printf '%s' "$DIR" | sha1sum | cut -c1-12)
TMP_ROOT=/tmp/zentor-mariadb-$hash

choose_root() {
  local root=$DIR/server
  # A socket path is limited to about 107 bytes: keep to plain, short paths.
  if [[ ! "$root" =~ ^[A-Za-z0-9._/+-]+$ ]] || [ ${#root} -gt 80 ]; then
    echo "$TMP_ROOT"; return
  fi
  echo "$root"
}

sql_quote() {
  # A MariaDB string literal: ' doubled, \ doubled.
  local s=${1//\\/\\\\}
  s=${s//\'/\'\'}
  printf "'%s'" "$s"
}

# The control script of a server root: start, stop, status. It is what the
# tests run to stop and restart the server, so it holds everything it needs.
write_ctl() {
  local root=$1
  cat >"$root/ctl.sh" <<EOF
#!/usr/bin/env bash
# Written by scripts/mariadb-test-server.sh: start|stop|status of the test server in $root.
set -u
root=$(sh_quote "$root")
cnf="\$root/my.cnf"
pidfile="\$root/mariadbd.pid"
sock="\$root/sock/mysqld.sock"
alive() {
  local pid
  pid=\$(cat "\$pidfile" 2>/dev/null) || return 1
  [[ "\$pid" =~ ^[0-9]+\$ ]] && kill -0 "\$pid" 2>/dev/null
}
ready() { $CLIENT --no-defaults -S "\$sock" -u root -e 'select 1' >/dev/null 2>&1; }
case "\${1:-}" in
  start)
    alive && exit 0
    # Detached, every output to the error log: nothing of ours stays open.
    setsid $MARIADBD --defaults-file="\$cnf" $( [ "$(id -u)" -eq 0 ] && echo --user=root ) \\
      </dev/null >>"\$root/error.log" 2>&1 &
    for _ in \$(seq 1 240); do ready && exit 0; sleep 0.25; done
    tail -n 30 "\$root/error.log" >&2
    exit 1 ;;
  stop)
    alive || { rm -f "\$pidfile"; exit 0; }
    pid=\$(cat "\$pidfile")
    kill -TERM "\$pid"
    for _ in \$(seq 1 240); do kill -0 "\$pid" 2>/dev/null || exit 0; sleep 0.25; done
    kill -KILL "\$pid" 2>/dev/null
    sleep 0.5
    exit 0 ;;
  status)
    alive && ready ;;
  *) echo "usage: \$0 start|stop|status" >&2; exit 2 ;;
esac
EOF
  chmod 0755 "$root/ctl.sh"
}

stop_all() {
  local root
  for root in "$DIR/server" "$TMP_ROOT"; do
    if [ -x "$root/ctl.sh" ]; then
      "$root/ctl.sh" stop || true
    fi
  done
}

write_env() {
  local root=$1 port=$2 f=$DIR/env.sh
  {
    echo "# Written by scripts/mariadb-test-server.sh; source it or eval its lines."
    printf 'export ZENTOR_TEST_MARIADB_HOST=%s\n' 127.0.0.1
    printf 'export ZENTOR_TEST_MARIADB_PORT=%s\n' "$port"
    printf 'export ZENTOR_TEST_MARIADB_DATABASE=%s\n' "$DATABASE"
    printf 'export ZENTOR_TEST_MARIADB_OWNER=%s\n' "$OWNER"
    printf 'export ZENTOR_TEST_MARIADB_OWNER_PASSWORD=%s\n' "$(sh_quote "$OWNER_PASSWORD")"
    printf 'export ZENTOR_TEST_MARIADB_USER=%s\n' "$CLERK"
    printf 'export ZENTOR_TEST_MARIADB_PASSWORD=%s\n' "$(sh_quote "$CLERK_PASSWORD")"
    printf 'export ZENTOR_TEST_MARIADB_SOCKET=%s\n' "$(sh_quote "$root/sock/mysqld.sock")"
    printf 'export ZENTOR_TEST_MARIADB_CTL=%s\n' "$(sh_quote "$root/ctl.sh")"
    printf 'export ZENTOR_TEST_MARIADB_LOG=%s\n' "$(sh_quote "$root/error.log")"
  } >"$f.tmp"
  mv -f "$f.tmp" "$f"
}

do_start() {
  stop_all
  rm -f "$DIR/env.sh"
  local root
  root=$(choose_root)
  [ "$root" = "$TMP_ROOT" ] && say "server files for $DIR live in $root (path too long or odd for a socket)"
  rm -rf "$root"
  mkdir -p "$root/sock"
  chmod 0700 "$root" "$root/sock"

  local user_opt=()
  [ "$(id -u)" -eq 0 ] && user_opt=(--user=root)
  "$INSTALL_DB" --no-defaults "${user_opt[@]}" --datadir="$root/data" --auth-root-authentication-method=normal \
      --skip-test-db --skip-name-resolve >"$root/install.log" 2>&1 \
    || { cat "$root/install.log" >&2; die "mariadb-install-db failed"; }

  local port=${ZENTOR_TEST_MARIADB_PORT:-$DEFAULT_PORT} tries=0 started=0
  [[ "$port" =~ ^[0-9]+$ ]] || die "ZENTOR_TEST_MARIADB_PORT is not a number: $port"
  write_ctl "$root"
  while [ $tries -lt 40 ]; do
    tries=$((tries + 1))
    if port_busy "$port"; then
      say "port $port is busy, trying $((port + 1))"
      port=$((port + 1)); continue
    fi
    mkdir -p "$root/tmp"
    cat >"$root/my.cnf" <<EOF
[mariadbd]
datadir=$root/data
# Temporary tables in a folder of this server's own: in the shared /tmp another
# process tidying up removed one under a running query (Errcode 2).
tmpdir=$root/tmp
socket=$root/sock/mysqld.sock
pid-file=$root/mariadbd.pid
log-error=$root/error.log
port=$port
bind-address=127.0.0.1
skip-name-resolve
skip-log-bin
lc-messages=en_US
# The server's own default is strict already; say it, the tests rely on it.
sql-mode=STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION
character-set-server=gbk
collation-server=gbk_chinese_ci
innodb-buffer-pool-size=${ZENTOR_TEST_MARIADB_BUFFER_POOL:-64M}
innodb-log-file-size=48M
innodb-flush-log-at-trx-commit=0
innodb-doublewrite=0
max-connections=60
# SET GLOBAL general_log=1 writes every statement here.
general-log-file=$root/general.log
EOF
    : >"$root/error.log"
    if "$root/ctl.sh" start; then
      started=1; break
    fi
    if grep -q 'Address already in use\|Do you already have another' "$root/error.log"; then
      say "port $port was taken meanwhile, trying $((port + 1))"
      port=$((port + 1)); continue
    fi
    tail -n 30 "$root/error.log" >&2 || true
    die "the server did not start"
  done
  [ $started -eq 1 ] || die "no free port found"

  # The owner may grant on its own database (the rights scripts run as it).
  "$CLIENT" --no-defaults -S "$root/sock/mysqld.sock" -u root --default-character-set=utf8mb4 <<EOF \
    || die "could not create the database and logins"
CREATE DATABASE $DATABASE CHARACTER SET gbk COLLATE gbk_chinese_ci;
CREATE USER '$OWNER'@'%' IDENTIFIED BY $(sql_quote "$OWNER_PASSWORD");
GRANT ALL PRIVILEGES ON $DATABASE.* TO '$OWNER'@'%' WITH GRANT OPTION;
EOF
  # The least-privilege login, as docs/database-rights.md creates it, then
  # given the test password.
  sed -e "s/choose-a-password/x/" "$SCRIPTS/rights/mariadb-role.sql" \
    | "$CLIENT" --no-defaults -S "$root/sock/mysqld.sock" -u root --default-character-set=utf8mb4 "$DATABASE" \
    || die "scripts/rights/mariadb-role.sql failed"
  "$CLIENT" --no-defaults -S "$root/sock/mysqld.sock" -u root --default-character-set=utf8mb4 <<EOF \
    || die "could not set the password of $CLERK"
ALTER USER '$CLERK'@'%' IDENTIFIED BY $(sql_quote "$CLERK_PASSWORD");
EOF
  # The catalogue's tables, empty, with the role's grants: MariaDB lets a
  # login into a database only where it holds some right, and its grants
  # stay with the table names when the tests make the tables anew.
  cat "$SCRIPTS/schema/mariadb.sql" "$SCRIPTS/rights/mariadb-grants.sql" \
    | "$CLIENT" --no-defaults -S "$root/sock/mysqld.sock" -u root --default-character-set=utf8mb4 "$DATABASE" \
    || die "could not make the catalogue's tables and grants"

  write_env "$root" "$port"
  say "server ready on 127.0.0.1:$port (files: $root, log: $root/error.log)"
  cat "$DIR/env.sh"
}

run_server_command
