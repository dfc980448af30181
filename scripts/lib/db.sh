# Database helpers for scripts/run and scripts/test: the project-local Firebird folder
# (embedded engine in SuperClassic mode, so the host and the app server share one file)
# and the demo database. Sourced after common.sh, not run.

NFSE_RUN_DIR=${NFSE_RUN_DIR:-$NFSE_ROOT/run}
NFSE_FIREBIRD_ROOT=${NFSE_FIREBIRD_ROOT:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
# The day fixtures/demo is written around (its last exits, the processing date its
# invoices' states assume). A demo database is made with its dates moved so that this
# day becomes the day it is made (nfse-db --move-dates).
NFSE_DEMO_REFERENCE_DAY=2026-12-18

# nfse_db_env: prepares $NFSE_RUN_DIR/firebird as the C++ side does
# (nfse::db::PrepareFirebirdEnvironment) and exports FIREBIRD and NFSE_RUN_DIR.
nfse_db_env() {
  local fb=$NFSE_RUN_DIR/firebird name
  if [ ! -f "$NFSE_FIREBIRD_ROOT/plugins/libEngine12.so" ]; then
    echo "Firebird 3 não encontrado em $NFSE_FIREBIRD_ROOT (pacote firebird3.0-server-core)." >&2
    return 1
  fi
  mkdir -p "$fb"
  for name in plugins intl firebird.msg plugins.conf UDF lib; do
    if [ -e "$NFSE_FIREBIRD_ROOT/$name" ] && [ ! -L "$fb/$name" ]; then
      rm -rf "${fb:?}/$name"
      ln -s "$NFSE_FIREBIRD_ROOT/$name" "$fb/$name"
    fi
  done
  local conf
  conf=$(printf '%s\n' \
    "# Written by the project: the embedded engine of every process that points FIREBIRD" \
    "# here shares database files instead of opening them exclusively." \
    "ServerMode = SuperClassic" \
    "# A server that does not answer is reported instead of waiting three minutes." \
    "ConnectionTimeout = 15" \
    "# Sorts kept in memory up to this much per process (8M by default here): a list of" \
    "# 100,000 invoices sorts some 550 MB, which otherwise went to temporary files." \
    "TempCacheLimit = 512M")
  if [ ! -f "$fb/firebird.conf" ] || [ "$(cat "$fb/firebird.conf")" != "$conf" ]; then
    printf '%s\n' "$conf" > "$fb/firebird.conf.tmp" && mv "$fb/firebird.conf.tmp" "$fb/firebird.conf"
  fi
  export FIREBIRD=$fb NFSE_RUN_DIR
}

# nfse_db_ensure_demo PRESET: creates $NFSE_RUN_DIR/nfse.fdb from the DDL and
# fixtures/demo (dated around today) with the preset's nfse-db when the file is absent, or
# upgrades its schema when it is there. A database given by
# NFSE_DB_DATABASE (a server, or another file) is left alone.
nfse_db_ensure_demo() {
  local preset=${1:-release} db=$NFSE_RUN_DIR/nfse.fdb
  nfse_db_env
  [ -n "${NFSE_DB_DATABASE:-}" ] && return 0
  local tool=$NFSE_ROOT/build/$preset/bin/nfse-db
  if [ ! -x "$tool" ]; then
    echo "nfse-db não encontrado em $tool: compile o preset $preset." >&2
    return 1
  fi
  if [ -f "$db" ]; then
    # Never recreated behind the user's back (it may hold work done in the demo):
    # brought to this build's schema by its migrations instead.
    if ! ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$tool" upgrade "$db" >"$NFSE_RUN_DIR/upgrade.out" 2>&1; then
      echo "Não foi possível atualizar o esquema de $db (veja $NFSE_RUN_DIR/upgrade.out);" \
           "apague o arquivo para recriá-lo." >&2
      return 1
    fi
    return 0
  fi
  echo "Criando o banco de demonstração $db"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$tool" init \
    --move-dates "$NFSE_DEMO_REFERENCE_DAY:$(date +%Y-%m-%d)" "$db" "$NFSE_ROOT/fixtures/demo"
}

# nfse_db_demo_user TOOL DATABASE PASSWORD: makes the demo's user DEMO, with every
# right, sign in with PASSWORD on DATABASE; a DEMO already there gets PASSWORD, is
# unlocked and keeps every right. The password goes through standard input (never a
# command line; NFSE_SENHA, which nfse-db would read first, is left out).
NFSE_DEMO_USER=DEMO
NFSE_DEMO_RIGHTS=listar,transmitir,cancelar,email
nfse_db_demo_user() {
  local tool=$1 db=$2 password=$3 out=$NFSE_RUN_DIR/demo-user.out
  local user=(env -u NFSE_SENHA ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" "$tool" user)
  if ! printf '%s\n' "$password" | "${user[@]}" add "$NFSE_DEMO_USER" "Usuário de demonstração" \
      --database "$db" >"$out" 2>&1; then
    printf '%s\n' "$password" | "${user[@]}" passwd "$NFSE_DEMO_USER" --database "$db" >>"$out" 2>&1 &&
      "${user[@]}" unlock "$NFSE_DEMO_USER" --database "$db" >>"$out" 2>&1 || return 1
  fi
  "${user[@]}" grant "$NFSE_DEMO_USER" "$NFSE_DEMO_RIGHTS" --database "$db" >>"$out" 2>&1
}
