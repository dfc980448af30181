# Database helpers for scripts/run and scripts/test: the project-local Firebird folder
# (embedded engine in SuperClassic mode, so the host and the app server share one file)
# and the demo database. Sourced after common.sh, not run.

NFSE_RUN_DIR=${NFSE_RUN_DIR:-$NFSE_ROOT/run}
# The day fixtures/demo is written around (its last exits, the processing date its
# invoices' states assume). A demo database is made with its dates moved so that this
# day becomes the day it is made (nfse-db --move-dates).
NFSE_DEMO_REFERENCE_DAY=2026-12-18

# nfse_db_tool PRESET: the nfse-db to use, from NFSE_BIN_DIR when set (as start.sh
# takes its programs), else the preset's build; a message and status 1 when absent.
nfse_db_tool() {
  local tool=${NFSE_BIN_DIR:-$NFSE_ROOT/build/$1/bin}/nfse-db
  if [ ! -x "$tool" ]; then
    echo "nfse-db não encontrado em $tool: compile o preset $1." >&2
    return 1
  fi
  echo "$tool"
}

# nfse_db_env [PRESET]: prepares $NFSE_RUN_DIR/firebird with nfse-db firebird-env (the
# one writer of that folder, which every program also prepares for itself) and exports
# FIREBIRD and NFSE_RUN_DIR.
nfse_db_env() {
  local tool fb
  tool=$(nfse_db_tool "${1:-${NFSE_PRESET:-release}}") || return 1
  export NFSE_RUN_DIR
  fb=$(ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$tool" firebird-env "$NFSE_RUN_DIR") || return 1
  export FIREBIRD=$fb
}

# nfse_db_ensure_demo PRESET: creates $NFSE_RUN_DIR/nfse.fdb from the DDL and
# fixtures/demo (dated around today) with the preset's nfse-db when the file is absent, or
# upgrades its schema when it is there. A database given by
# NFSE_DB_DATABASE (a server, or another file) is left alone.
nfse_db_ensure_demo() {
  local preset=${1:-release} db=$NFSE_RUN_DIR/nfse.fdb tool
  nfse_db_env "$preset" || return 1
  [ -n "${NFSE_DB_DATABASE:-}" ] && return 0
  tool=$(nfse_db_tool "$preset") || return 1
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
