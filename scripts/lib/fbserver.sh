#!/usr/bin/env bash
# The project's own Firebird 3 server: Debian's /usr/sbin/firebird run as the calling
# user from a folder of ours (configuration, security database, lock files, port and
# the generated SYSDBA password), listening on loopback only. The system's
# /etc/firebird and its service are never read, changed or used, and the embedded
# runs (FIREBIRD=run/firebird, locks in /tmp/firebird) do not see this server.
#
#   scripts/lib/fbserver.sh start  [--new] [FOLDER]   start (--new: wipe FOLDER first)
#   scripts/lib/fbserver.sh stop   [FOLDER]
#   scripts/lib/fbserver.sh status [FOLDER]
#
# FOLDER defaults to $NFSE_FBSERVER_DIR, else $NFSE_RUN_DIR/fbserver, else run/fbserver.
# The first start takes a free port (or $NFSE_FBSERVER_PORT) and keeps it in FOLDER/port
# so that the settings naming 127.0.0.1/PORT stay true across restarts. The engine runs
# in ServerMode Classic (one process per attachment: many lists at once scale across
# cores), or $NFSE_FBSERVER_MODE (Super, SuperClassic) at each start. It can also be
# sourced: nfse_fbserver_start FOLDER [--new], nfse_fbserver_stop FOLDER.
#
# FOLDER/NFSE_SERVIDOR.password (mode 600) is the application server's login
# (NFSE_SERVIDOR, [database] ServerPasswordFile). FOLDER/SYSDBA.password (mode 600) holds the password alone on one line; databases
# of the installation go under FOLDER/data by convention, any folder the user may
# write works.

NFSE_FIREBIRD_ROOT=${NFSE_FIREBIRD_ROOT:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
NFSE_FIREBIRD_SERVER=${NFSE_FIREBIRD_SERVER:-/usr/sbin/firebird}

nfse_fbserver_default_dir() {
  if [ -n "${NFSE_FBSERVER_DIR:-}" ]; then
    echo "$NFSE_FBSERVER_DIR"
  elif [ -n "${NFSE_RUN_DIR:-}" ]; then
    echo "$NFSE_RUN_DIR/fbserver"
  else
    echo "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/run/fbserver"
  fi
}

# The pid of the server of FOLDER when it runs, else nothing (status 1).
nfse_fbserver_pid() {
  local dir=$1 pid
  [ -f "$dir/server.pid" ] || return 1
  pid=$(cat "$dir/server.pid")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  # A pid reused by another program after a crash is not our server.
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$NFSE_FIREBIRD_SERVER")" ] || return 1
  echo "$pid"
}

nfse_fbserver_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Runs isql-fb on the embedded engine of FOLDER (its own configuration and locks),
# reading the statements from standard input: a password in them never shows in ps.
nfse_fbserver_isql_local() {
  local dir=$1
  FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock FIREBIRD_TMP=$dir/tmp ISC_USER=SYSDBA \
    isql-fb -q -bail
}

nfse_fbserver_write_conf() {
  local dir=$1 port=$2
  cat > "$dir/firebird.conf.tmp" <<EOF
# Written by scripts/lib/fbserver.sh at each start; edits here are lost.
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = ${NFSE_FBSERVER_MODE:-Classic}
SecurityDatabase = $dir/security3.fdb
AuthServer = Srp
UserManager = Srp
WireCrypt = Required
UdfAccess = None
EOF
  mv "$dir/firebird.conf.tmp" "$dir/firebird.conf"
  cat > "$dir/plugins.conf" <<'EOF'
Plugin = UDR {
	Module = $(dir_plugins)/udr_engine
	Config = UDR_config
}
Config = UDR_config {
	path = $(dir_plugins)/udr
}
EOF
  printf '# No aliases: clients name databases by their full path.\n' > "$dir/databases.conf"
}

# Makes the security database with SYSDBA and a new random password, unless both exist.
nfse_fbserver_ensure_security() {
  local dir=$1 password
  if [ -s "$dir/SYSDBA.password" ] && [ -f "$dir/security3.fdb" ]; then
    return 0
  fi
  rm -f "$dir/security3.fdb" "$dir/SYSDBA.password"
  password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
  (umask 077 && printf '%s\n' "$password" > "$dir/SYSDBA.password")
  chmod 600 "$dir/SYSDBA.password"
  nfse_fbserver_write_conf "$dir" 0
  # printf is a builtin: the password is on no command line. Quotes in the path doubled.
  local file=$dir/security3.fdb
  if ! printf "CREATE DATABASE '%s';\nCREATE USER SYSDBA PASSWORD '%s';\nCOMMIT;\n" \
         "${file//\'/\'\'}" "$password" | nfse_fbserver_isql_local "$dir" > "$dir/security.out" 2>&1; then
    echo "Não foi possível criar a base de segurança do servidor Firebird em $dir:" >&2
    cat "$dir/security.out" >&2
    rm -f "$dir/security3.fdb" "$dir/SYSDBA.password"
    return 1
  fi
  rm -f "$dir/security.out"
}

# The application server's own login (NFSE_SERVIDOR, not the owner of the databases:
# it holds the role RL_NFSE_SERVIDOR that the DDL grants), with a new random password
# in FOLDER/NFSE_SERVIDOR.password (mode 600), unless both exist. Made in a folder
# whose security database predates it too.
nfse_fbserver_ensure_server_user() {
  local dir=$1 password file=$1/security3.fdb
  [ -s "$dir/NFSE_SERVIDOR.password" ] && return 0
  password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
  nfse_fbserver_write_conf "$dir" 0
  if ! printf "CONNECT '%s';\nCREATE OR ALTER USER NFSE_SERVIDOR PASSWORD '%s';\nCOMMIT;\n" \
         "${file//\'/\'\'}" "$password" | nfse_fbserver_isql_local "$dir" > "$dir/security.out" 2>&1; then
    echo "Não foi possível criar o usuário NFSE_SERVIDOR na base de segurança de $dir:" >&2
    cat "$dir/security.out" >&2
    return 1
  fi
  rm -f "$dir/security.out"
  (umask 077 && printf '%s\n' "$password" > "$dir/NFSE_SERVIDOR.password")
  chmod 600 "$dir/NFSE_SERVIDOR.password"
}

# Waits until port answers on loopback or the process ends; status 0 when it answers.
nfse_fbserver_wait() {
  local pid=$1 port=$2 i
  for ((i = 0; i < 150; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

nfse_fbserver_start() {
  local dir=${1:-} fresh= pid port name tries
  if [ "$dir" = "--new" ]; then fresh=1; dir=${2:-}; fi
  [ "${2:-}" = "--new" ] && fresh=1
  dir=${dir:-$(nfse_fbserver_default_dir)}
  if [ ! -x "$NFSE_FIREBIRD_SERVER" ]; then
    echo "Servidor Firebird não encontrado em $NFSE_FIREBIRD_SERVER (pacote firebird3.0-server)." >&2
    return 1
  fi
  if [ ! -f "$NFSE_FIREBIRD_ROOT/plugins/libEngine12.so" ]; then
    echo "Firebird 3 não encontrado em $NFSE_FIREBIRD_ROOT (pacote firebird3.0-server-core)." >&2
    return 1
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ -n "$fresh" ]; then
    nfse_fbserver_stop "$dir" > /dev/null
    rm -rf "${dir:?}"/* "$dir/.[!.]"* 2>/dev/null || true
  elif pid=$(nfse_fbserver_pid "$dir"); then
    echo "Servidor Firebird já em execução em 127.0.0.1/$(cat "$dir/port") (processo $pid, pasta $dir)."
    return 0
  fi
  chmod 700 "$dir"
  mkdir -p "$dir/lock" "$dir/tmp" "$dir/data"
  for name in plugins intl firebird.msg UDF lib; do
    if [ -e "$NFSE_FIREBIRD_ROOT/$name" ] && [ ! -L "$dir/$name" ]; then
      rm -rf "${dir:?}/$name"
      ln -s "$NFSE_FIREBIRD_ROOT/$name" "$dir/$name"
    fi
  done
  nfse_fbserver_ensure_security "$dir" || return 1
  nfse_fbserver_ensure_server_user "$dir" || return 1

  # A kept port is the one the settings name: taken, it is an error, not a new port.
  port=${NFSE_FBSERVER_PORT:-}
  [ -z "$port" ] && [ -s "$dir/port" ] && port=$(cat "$dir/port")
  local chosen=$port
  for ((tries = 0; tries < 5; tries++)); do
    [ -z "$chosen" ] && port=$(nfse_fbserver_free_port)
    nfse_fbserver_write_conf "$dir" "$port"
    FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock FIREBIRD_TMP=$dir/tmp \
      setsid "$NFSE_FIREBIRD_SERVER" < /dev/null > "$dir/server.out" 2>&1 &
    pid=$!
    echo "$pid" > "$dir/server.pid"
    if nfse_fbserver_wait "$pid" "$port"; then
      echo "$port" > "$dir/port"
      echo "Servidor Firebird pronto em 127.0.0.1/$port (processo $pid, pasta $dir," \
           "senha do SYSDBA em $dir/SYSDBA.password)."
      return 0
    fi
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -f "$dir/server.pid"
    # Another program took the port in between: a port of our own choice is tried anew.
    [ -n "$chosen" ] && break
  done
  echo "O servidor Firebird não iniciou na porta $port (pasta $dir). A porta pode estar em uso;" \
       "veja $dir/server.out e /var/log/firebird." >&2
  return 1
}

nfse_fbserver_stop() {
  local dir=${1:-$(nfse_fbserver_default_dir)} pid i
  if ! pid=$(nfse_fbserver_pid "$dir"); then
    rm -f "$dir/server.pid"
    echo "Servidor Firebird não está em execução (pasta $dir)."
    return 0
  fi
  # SIGTERM: the server closes its databases and ends.
  kill -TERM "$pid"
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "Aviso: o servidor Firebird (processo $pid) não parou em 20 s e foi encerrado à força." >&2
  fi
  rm -f "$dir/server.pid"
  echo "Servidor Firebird parado (pasta $dir)."
}

nfse_fbserver_status() {
  local dir=${1:-$(nfse_fbserver_default_dir)} pid
  if pid=$(nfse_fbserver_pid "$dir"); then
    echo "Servidor Firebird em execução em 127.0.0.1/$(cat "$dir/port") (processo $pid, pasta $dir," \
         "senha do SYSDBA em $dir/SYSDBA.password)."
    return 0
  fi
  echo "Servidor Firebird não está em execução (pasta $dir)."
  return 3
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  case "${1:-}" in
    start) shift; nfse_fbserver_start "$@" ;;
    stop) shift; nfse_fbserver_stop "$@" ;;
    status) shift; nfse_fbserver_status "$@" ;;
    *)
      echo "Uso: $0 start [--new] [PASTA] | stop [PASTA] | status [PASTA]" >&2
      exit 2
      ;;
  esac
fi
