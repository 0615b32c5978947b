# Sourced by scripts/pg-test-server.sh and scripts/mariadb-test-server.sh:
# what the commands of the two throwaway test servers share. The caller sets
# SERVER_SCRIPT_NAME before sourcing, and defines do_start and stop_all.
#
#   server_args "$@"      checks "start|stop|env DIR"; sets cmd and dir_arg
#   run_server_command    runs do_start, do_stop or do_env for $cmd

say() { printf '%s: %s\n' "$SERVER_SCRIPT_NAME" "$*" >&2; }
die() { say "error: $*"; exit 1; }

usage() {
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
}

server_args() {
  [ $# -eq 2 ] || usage
  cmd=$1
  dir_arg=$2
  case "$cmd" in start|stop|env) ;; *) usage ;; esac
}

sh_quote() {
  # Single-quoted for sh: ' becomes '\''.
  local s=${1//\'/\'\\\'\'}
  printf "'%s'" "$s"
}

# Port taken by anything on 127.0.0.1?
port_busy() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

do_stop() {
  stop_all
  rm -f "$DIR/env.sh"
}

do_env() {
  [ -f "$DIR/env.sh" ] || die "no server started in $DIR (run: $0 start $DIR)"
  cat "$DIR/env.sh"
}

run_server_command() {
  case "$cmd" in
    start) do_start ;;
    stop) do_stop ;;
    env) do_env ;;
  esac
}
