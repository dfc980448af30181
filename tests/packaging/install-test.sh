#!/bin/bash
# The Debian packages as an administrator gets them: built by CPack from this build
# tree, their control data (dependencies, maintainer scripts, conffiles, no secret),
# then unpacked into a staging root with dpkg -x and run from there: nfse-db makes the
# demo database from the installed DDL, the installed nfse-appserver serves it with
# the installed settings (paths moved into the staging root), and the installed
# nfse-host lists invoices through it with its installed module. The unit file is
# checked with systemd-analyze verify when it is available.
# Usage: install-test.sh BUILD_DIR SOURCE_DIR
set -u
BUILD=$1
SRC=$2
WORK=$(mktemp -d /tmp/nfse-install-test-XXXXXX)
SERVER_PID=
failures=0

cleanup() {
  for pid in "$SERVER_PID" "${FIRST_PID:-}" "${SECOND_PID:-}"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid"
      wait "$pid"
    fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FALHA: $*" >&2
  failures=$((failures + 1))
}

expect_in() { # text, what, label
  case "$1" in
    *"$2"*) ;;
    *) fail "$3: esperava \"$2\" em:"$'\n'"$1" ;;
  esac
}

# --- build the packages (fast compression: this is a test, not a release) ---
if ! cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/debs" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
    >"$WORK/cpack.log" 2>&1; then
  cat "$WORK/cpack.log" >&2
  echo "FALHA: cpack" >&2
  exit 1
fi
DEBS=$WORK/debs
names=$(for d in "$DEBS"/*.deb; do dpkg-deb -f "$d" Package; done | sort | tr '\n' ' ')
[ "$names" = "nfse-appserver nfse-common nfse-db nfse-host " ] || fail "pacotes: $names"
deb() { ls "$DEBS"/"$1"_*.deb; }

# --- control data ---
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
for pair in "nfse-common:libqt6core6" "nfse-common:libqt6sql6 " \
            "nfse-db:nfse-common (= " "nfse-db:firebird3.0-utils" "nfse-db:libqt6sql6-ibase" \
            "nfse-appserver:nfse-db (= " "nfse-appserver:libcurl4" "nfse-appserver:libqt6network6" \
            "nfse-appserver:firebird3.0-server-core" "nfse-appserver:adduser" \
            "nfse-host:libqt6widgets6" "nfse-host:nfse-common (= "; do
  expect_in "$(depends "${pair%%:*}")" "${pair#*:}" "Depends de ${pair%%:*}"
done
mkdir -p "$WORK/control"
dpkg-deb -e "$(deb nfse-appserver)" "$WORK/control"
for script in postinst prerm postrm; do
  [ -x "$WORK/control/$script" ] || fail "nfse-appserver sem $script executável"
  sh -n "$WORK/control/$script" || fail "$script não é um script sh válido"
done
expect_in "$(cat "$WORK/control/conffiles")" "/etc/nfse/appserver.ini" "conffiles"
expect_in "$(cat "$WORK/control/postinst")" "chmod 640 /etc/nfse/appserver.ini" "postinst"
expect_in "$(cat "$WORK/control/postinst")" "chown root:nfse /etc/nfse/appserver.ini" "postinst"
expect_in "$(cat "$WORK/control/postinst")" "adduser --system" "postinst"
expect_in "$(dpkg-deb -c "$(deb nfse-appserver)" | grep etc/nfse/appserver.ini)" "-rw-r----- root/root" "modo de appserver.ini"
for d in "$DEBS"/*.deb; do
  listing=$(dpkg-deb -c "$d")
  case "$listing" in *nfse-municipio*) fail "$(basename "$d") traz o nfse-municipio" ;; esac
  case "$listing" in *appserver.env*) fail "$(basename "$d") traz o arquivo de segredos" ;; esac
done

# --- unpack into the staging root ---
ROOT=$WORK/root
mkdir -p "$ROOT"
for d in "$DEBS"/*.deb; do dpkg -x "$d" "$ROOT"; done
# No secret in the installed settings: no token, password or passphrase has a value.
if grep -Ei '^[[:space:]]*(token|password|keypassphrase)[[:space:]]*=[[:space:]]*[^[:space:]]' \
     "$ROOT/etc/nfse/appserver.ini"; then
  fail "appserver.ini traz um segredo"
fi
for program in nfse-db nfse-appserver nfse-pdf nfse-host; do
  runpath=$(readelf -d "$ROOT/usr/lib/nfse/bin/$program" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  [ "$runpath" = '$ORIGIN/../lib' ] || fail "$program: RUNPATH \"$runpath\""
  missing=$(LD_LIBRARY_PATH='' ldd "$ROOT/usr/lib/nfse/bin/$program" | grep -E 'not found|libnfse_' | grep -v "=> $ROOT/")
  [ -z "$missing" ] || fail "$program acha fora da instalação: $missing"
done
readelf -d "$ROOT/usr/lib/nfse/modules/PKG_4113700.so" | grep -q 'R.*PATH.*\$ORIGIN/../lib' \
  || fail "o módulo não acha o framework da instalação"

# --- run it from there, far from the source tree ---
cd /
export NFSE_RUN_DIR=$WORK/var/lib/nfse
unset NFSE_DDL_DIR NFSE_MODULES_DIR NFSE_APPSERVER_CONFIG NFSE_HOST_INI NFSE_DB_DATABASE
mkdir -p "$NFSE_RUN_DIR/outbox" "$WORK/var/log/nfse"
DB=$NFSE_RUN_DIR/nfse.fdb
out=$("$ROOT/usr/bin/nfse-db" init --move-dates "2026-12-18:$(date +%F)" "$DB" "$SRC/fixtures/demo" 2>&1) \
  || fail "nfse-db init: $out"
out=$("$ROOT/usr/bin/nfse-db" version "$DB" 2>&1)
expect_in "$out" "DDL em $ROOT/usr/share/nfse/ddl" "nfse-db version"
expect_in "$out" "$DB: esquema versão 5" "nfse-db version"

# The installed settings with the staging root's folders and a free port.
INI=$WORK/etc/nfse/appserver.ini
mkdir -p "$(dirname "$INI")"
sed -e "s#/var/lib/nfse#$WORK/var/lib/nfse#g" -e "s#/var/log/nfse#$WORK/var/log/nfse#g" \
    -e 's#^port=.*#port=0#' "$ROOT/etc/nfse/appserver.ini" > "$INI"
TOKEN=teste-$RANDOM$RANDOM
NFSE_APPSERVER_TOKEN=$TOKEN "$ROOT/usr/bin/nfse-appserver" --config "$INI" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
LOG=$WORK/var/log/nfse/appserver.log
PORT=
for _ in $(seq 1 300); do
  PORT=$(sed -n 's/.*servidor pronto em 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$LOG" 2>/dev/null | tail -1)
  [ -n "$PORT" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$PORT" ]; then
  fail "o nfse-appserver instalado não ficou pronto: $(cat "$WORK/server.out" "$LOG" 2>/dev/null)"
else
  # What logrotate does with the installed entry: rename, then SIGHUP; the server goes on
  # in a new file of the old name.
  expect_in "$(cat "$ROOT/etc/logrotate.d/nfse-appserver")" "--signal=HUP" "logrotate"
  mv "$LOG" "$LOG.1"
  kill -HUP "$SERVER_PID"
  for _ in $(seq 1 100); do
    grep -q "log reaberto (SIGHUP)" "$LOG" 2>/dev/null && break
    sleep 0.1
  done
  expect_in "$(cat "$LOG" 2>/dev/null)" "log reaberto (SIGHUP)" "registro reaberto"
  cat > "$WORK/host.ini" <<INI
[session]
company=01
branch=0001
operator=INSTALACAO

[server]
host=127.0.0.1
port=$PORT

[database]
Database=$DB
INI
  out=$(NFSE_ACCESS_TOKEN=$TOKEN QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=$WORK/dados "$ROOT/usr/bin/nfse-host" --settings "$WORK/host.ini" \
          --script "$SRC/tests/packaging/list.txt" --screenshot-dir "$WORK/shots" 2>&1) \
    || fail "o nfse-host instalado: $out"
  kill -TERM "$SERVER_PID"
  wait "$SERVER_PID"
  rc=$?
  SERVER_PID=
  [ "$rc" = 0 ] || fail "o nfse-appserver terminou com $rc: $(cat "$WORK/server.out")"
  expect_in "$(cat "$LOG")" "GetNotaFiscal" "registro do servidor"
  expect_in "$(cat "$LOG.1")" "servidor pronto" "registro anterior à rotação"
fi

# --- two app servers on one Firebird server (the server-db run) ---
# As docs/installation.md "Two app servers" walks it: the installed nfse-db makes the
# database on the project's Firebird server, two installed nfse-appserver serve it on
# ports of their own, the installed host lists through the first and, that one
# stopped, through the second (server/fallback); backup and restore compare the rows;
# the upgrade finds the schema current.
FB=${NFSE_TEST_FBSERVER_DIR:-}
SECOND_PID=
if [ -z "$FB" ]; then
  echo "Sem NFSE_TEST_FBSERVER_DIR: dois servidores no servidor Firebird não conferidos (rodada server-db)."
else
  FBPORT=$(cat "$FB/port")
  export NFSE_DB_PASSWORD
  NFSE_DB_PASSWORD=$(cat "$FB/SYSDBA.password")
  SDB=127.0.0.1/$FBPORT:$WORK/var/lib/nfse/dois.fdb
  out=$("$ROOT/usr/bin/nfse-db" init --move-dates "2026-12-18:$(date +%F)" "$SDB" "$SRC/fixtures/demo" 2>&1) \
    || fail "nfse-db init no servidor: $out"
  TOKEN=teste-$RANDOM$RANDOM
  start_server() { # ini log; sets STARTED_PID and STARTED_PORT (run in this shell: wait needs its child)
    local ini=$1 log=$2
    STARTED_PORT=
    sed -e "s#/var/lib/nfse#$WORK/var/lib/nfse#g" -e "s#^log=.*#log=$log#" -e 's#^port=.*#port=0#' \
        -e "s#^Database=.*#Database=$SDB#" -e "s#^User=.*#User=SYSDBA#" "$ROOT/etc/nfse/appserver.ini" > "$ini"
    grep -q '^Database=' "$ini" || fail "appserver.ini instalado sem Database="
    NFSE_APPSERVER_TOKEN=$TOKEN "$ROOT/usr/bin/nfse-appserver" --config "$ini" >>"$WORK/servers.out" 2>&1 &
    STARTED_PID=$!
    for _ in $(seq 1 300); do
      STARTED_PORT=$(sed -n 's/.*servidor pronto em 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" 2>/dev/null | tail -1)
      [ -n "$STARTED_PORT" ] && break
      sleep 0.1
    done
  }
  LOG1=$WORK/var/log/nfse/appserver-1.log
  LOG2=$WORK/var/log/nfse/appserver-2.log
  start_server "$WORK/etc/nfse/appserver-1.ini" "$LOG1"
  FIRST_PID=$STARTED_PID P1=$STARTED_PORT
  start_server "$WORK/etc/nfse/appserver-2.ini" "$LOG2"
  SECOND_PID=$STARTED_PID P2=$STARTED_PORT
  if [ -z "$P1" ] || [ -z "$P2" ]; then
    fail "os dois servidores não ficaram prontos: $(cat "$WORK/servers.out" "$LOG1" "$LOG2" 2>/dev/null)"
  else
    cat > "$WORK/host2.ini" <<INI
[session]
company=01
branch=0001
operator=INSTALACAO

[server]
host=127.0.0.1
port=$P1
fallback=127.0.0.1:$P2

[database]
Database=$SDB
User=SYSDBA
INI
    list() {
      NFSE_ACCESS_TOKEN=$TOKEN QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=$WORK/dados \
        "$ROOT/usr/bin/nfse-host" --settings "$WORK/host2.ini" --script "$SRC/tests/packaging/list.txt" \
        --screenshot-dir "$WORK/shots" 2>&1
    }
    out=$(list) || fail "o host pelo primeiro servidor: $out"
    expect_in "$(cat "$LOG1")" "GetNotaFiscal" "registro do primeiro servidor"
    kill -TERM "$FIRST_PID"; wait "$FIRST_PID" || fail "o primeiro servidor não parou com 0"
    FIRST_PID=
    out=$(list) || fail "o host pelo segundo servidor, o primeiro parado: $out"
    expect_in "$(cat "$LOG2")" "GetNotaFiscal" "registro do segundo servidor"
    expect_in "$(cat "$WORK/dados/nfse-host/nfse-host.log")" "servidor=127.0.0.1:$P2 metodo=\"GetNotaFiscal\"" \
      "registro do host"
  fi
  kill -TERM "$SECOND_PID" 2>/dev/null; wait "$SECOND_PID" 2>/dev/null
  SECOND_PID=
  out=$("$ROOT/usr/bin/nfse-db" backup "$SDB" "$WORK/dois.fbk" 2>&1) || fail "nfse-db backup: $out"
  RDB=127.0.0.1/$FBPORT:$WORK/var/lib/nfse/restaurado.fdb
  out=$("$ROOT/usr/bin/nfse-db" restore "$WORK/dois.fbk" "$RDB" 2>&1) || fail "nfse-db restore: $out"
  count() { # database table
    printf "CONNECT '%s' USER 'SYSDBA' PASSWORD '%s';\nSELECT 'N=' || COUNT(*) FROM %s;\n" "$1" "$NFSE_DB_PASSWORD" "$2" \
      | isql-fb -q 2>&1 | sed -n 's/.*N=\([0-9]*\).*/\1/p'
  }
  for table in NOTAFISCAL CLIENTE LOTERPS EMAILNFSE FERIADO; do
    [ "$(count "$SDB" "$table")" = "$(count "$RDB" "$table")" ] && [ -n "$(count "$SDB" "$table")" ] \
      || fail "restauração: $table $(count "$SDB" "$table") != $(count "$RDB" "$table")"
  done
  out=$("$ROOT/usr/bin/nfse-db" upgrade "$SDB" 2>&1) || fail "nfse-db upgrade: $out"
  expect_in "$out" "já está na versão" "nfse-db upgrade"
fi

# --- the unit file ---
if command -v systemd-analyze >/dev/null; then
  # Verified as installed, its program pointing into the staging root (verify checks
  # that the program exists).
  sed "s#^ExecStart=/usr/bin/#ExecStart=$ROOT/usr/bin/#" "$ROOT/lib/systemd/system/nfse-appserver.service" \
    > "$WORK/nfse-appserver.service"
  sed "s#^ExecStart=/usr/bin/#ExecStart=$ROOT/usr/bin/#" "$ROOT/lib/systemd/system/nfse-appserver@.service" \
    > "$WORK/nfse-appserver@.service"
  out=$(systemd-analyze verify --man=no --recursive-errors=no "$WORK/nfse-appserver.service" \
          "$WORK/nfse-appserver@.service" 2>&1) \
    || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
  expect_in "$(cat "$ROOT/lib/systemd/system/nfse-appserver.service")" "User=nfse" "unidade"
else
  echo "systemd-analyze ausente: unidade não verificada."
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$ROOT/usr/share/applications/nfse-host.desktop" || fail "desktop-file-validate"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures falha(s)."
  exit 1
fi
echo "Pacotes instalados e executados a partir de $ROOT."
