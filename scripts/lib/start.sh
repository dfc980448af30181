#!/usr/bin/env bash
# Starts the system from a built preset (release by default): the embedded demo
# database, the stand-in of Londrina's NFS-e web service (nfse-municipio, over HTTPS
# on a free loopback port, with a certificate and logins made for this run), the
# application server on a free loopback port with the web-service gateway pointed at
# the stand-in, then the host on a demo session. Without a display ($DISPLAY empty) the
# host runs a short tour script on Qt's offscreen platform and this script says where
# its screenshots are; the tour changes invoices (it transmits and cancels), so it runs
# on a fresh database of its own made from fixtures/demo (and the stand-in on a copy of
# it), removed afterwards, and the user's database is left alone. The processing date is
# today, and the demo data's dates are moved so that its reference day is today too:
# the tour shows the same invoices on any day. The app server and the stand-in started
# here stop when the host ends (or this script is interrupted). Arguments are passed to
# nfse-host. NFSE_TOUR_SCRIPT names another script for the offscreen run and
# NFSE_TOUR_SHOTS the folder of its pictures (the user guide's are made so).
# NFSE_BIN_DIR names the programs' folder (the tests' build tree) instead of the
# preset's. The demo's user DEMO (every right) signs in with NFSE_DEMO_SENHA when set,
# otherwise with a random password made for the run and printed once here; a database
# of the user's own (NFSE_DB_DATABASE) gets no demo user: sign in with its own users
# (nfse-db user add). NFSE_MUNICIPIO_DATABASE names the stand-in's database (default: its own
# file beside the demo's, run/municipio.fdb, or the database NFSE_DB_DATABASE names).
# NFSE_GATEWAY=nacional runs the demo through the national standard's client and its
# stand-in (nfse-nacional, over mutual TLS, with an A1 certificate per registration
# made for this run) instead of Londrina's web service (NFSE_GATEWAY=londrina, the
# default); its tour is scripts/lib/tour-nacional.txt, the steps shared with tour.txt
# (included) and the NFS-e the national service issues.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

PRESET=${NFSE_PRESET:-release}
BIN=${NFSE_BIN_DIR:-$NFSE_ROOT/build/$PRESET/bin}
export NFSE_RUN_DIR=${NFSE_RUN_DIR:-$NFSE_ROOT/run}
mkdir -p "$NFSE_RUN_DIR"

if [ ! -x "$BIN/nfse-host" ]; then
  echo "nfse-host não encontrado em $BIN: compile o preset $PRESET." >&2
  exit 1
fi

source "$NFSE_ROOT/scripts/lib/db.sh"
source "$NFSE_ROOT/scripts/lib/municipio.sh"
source "$NFSE_ROOT/scripts/lib/nacional.sh"
GATEWAY=${NFSE_GATEWAY:-londrina}
case "$GATEWAY" in
  londrina|nacional) ;;
  *) echo "NFSE_GATEWAY deve ser londrina ou nacional, não \"$GATEWAY\"." >&2; exit 1 ;;
esac
nfse_db_ensure_demo "$PRESET"

TOUR=
[ -z "${DISPLAY:-}" ] && TOUR=1
TOUR_DB=
TOUR_MUNICIPIO_DB=

# The app server's port: NFSE_PORT, or the one the system gives the server (port 0),
# read from its ready line, so that two runs (or a stale server) never collide and no
# other program can take a port found free before the server binds it.
PORT=${NFSE_PORT:-}
# A fresh access token per run, handed to both processes through the environment only.
TOKEN=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
export NFSE_ACCESS_TOKEN=$TOKEN NFSE_APPSERVER_TOKEN=$TOKEN
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

RUN_ID=$(date +%Y%m%d-%H%M%S)-$$
# Read once, so that the session and the tour database agree even across midnight.
TODAY=$(date +%Y-%m-%d)
SERVER_INI=$NFSE_RUN_DIR/appserver-$$.ini
HOST_INI=$NFSE_RUN_DIR/host-$$.ini
SERVER_LOG=$NFSE_RUN_DIR/appserver.log
# This run's certificates, logins and the stand-in's settings (mode 700, removed at the end).
SECRET_DIR=$NFSE_RUN_DIR/municipio-$$
umask 077

SERVER_PID=
MUNICIPIO_PID=
# stop PID: SIGTERM, five seconds to finish, then SIGKILL.
stop() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  # The app server first: a call it has under way finds the municipality still there.
  stop "$SERVER_PID"
  stop "$MUNICIPIO_PID"
  nfse_nacional_stop
  rm -f "$SERVER_INI" "$HOST_INI"
  rm -rf "$SECRET_DIR"
  [ -n "$TOUR_DB" ] && rm -f "$TOUR_DB"
  [ -n "$TOUR_MUNICIPIO_DB" ] && rm -f "$TOUR_MUNICIPIO_DB"
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "$TOUR" ]; then
  # Both processes take the database from the environment, over any settings file.
  TOUR_DB=$NFSE_RUN_DIR/tour-$$.fdb
  rm -f "$TOUR_DB"
  if ! ASAN_OPTIONS=$ASAN_OPTIONS "$BIN/nfse-db" init \
      --move-dates "$NFSE_DEMO_REFERENCE_DAY:$TODAY" "$TOUR_DB" "$NFSE_ROOT/fixtures/demo" >"$NFSE_RUN_DIR/tour-db.out" 2>&1; then
    echo "Não foi possível criar o banco do roteiro $TOUR_DB; veja $NFSE_RUN_DIR/tour-db.out." >&2
    exit 1
  fi
  # The municipality's records (GW* tables) start from the same data, in a file of its own.
  TOUR_MUNICIPIO_DB=$NFSE_RUN_DIR/tour-municipio-$$.fdb
  cp "$TOUR_DB" "$TOUR_MUNICIPIO_DB"
  MUNICIPIO_DB=$TOUR_MUNICIPIO_DB
  export NFSE_DB_DRIVER=QIBASE NFSE_DB_DATABASE=$TOUR_DB
elif [ -n "${NFSE_MUNICIPIO_DATABASE:-}" ]; then
  MUNICIPIO_DB=$NFSE_MUNICIPIO_DATABASE
elif [ -n "${NFSE_DB_DATABASE:-}" ]; then
  # A database of the user's own: the stand-in keeps its records in its GW* tables.
  MUNICIPIO_DB=$NFSE_DB_DATABASE
else
  # Beside the demo database, made from it the first time (its GW* tables are the
  # municipality's records of the demo's NFS-e, and its numbering goes on from them).
  MUNICIPIO_DB=$NFSE_RUN_DIR/municipio.fdb
  if [ ! -f "$MUNICIPIO_DB" ]; then
    cp "$NFSE_RUN_DIR/nfse.fdb" "$MUNICIPIO_DB.tmp-$$" && mv "$MUNICIPIO_DB.tmp-$$" "$MUNICIPIO_DB"
  fi
fi

# The demo's user, on the database this run uses. Its password reaches the host
# through the environment only (the tour signs in with it; the dialog starts on DEMO).
DEMO_DB=
if [ -n "$TOUR" ]; then
  DEMO_DB=$TOUR_DB
elif [ -z "${NFSE_DB_DATABASE:-}" ]; then
  DEMO_DB=$NFSE_RUN_DIR/nfse.fdb
fi
if [ -n "$DEMO_DB" ]; then
  DEMO_PASSWORD=${NFSE_DEMO_SENHA:-}
  [ -n "$DEMO_PASSWORD" ] || DEMO_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
  if ! nfse_db_demo_user "$BIN/nfse-db" "$DEMO_DB" "$DEMO_PASSWORD"; then
    echo "Não foi possível criar o usuário de demonstração $NFSE_DEMO_USER:" >&2
    cat "$NFSE_RUN_DIR/demo-user.out" >&2
    exit 1
  fi
  export NFSE_USUARIO=$NFSE_DEMO_USER
  if [ -n "${NFSE_DEMO_SENHA:-}" ]; then
    echo "Entre como $NFSE_DEMO_USER com a senha de NFSE_DEMO_SENHA."
  else
    echo "Entre como $NFSE_DEMO_USER com a senha $DEMO_PASSWORD (gerada para esta execução)."
  fi
else
  echo "Banco próprio ($NFSE_DB_DATABASE): entre com um usuário dele (nfse-db user add)."
fi

# The stand-in of the municipality: HTTPS with this run's certificate, this run's logins.
mkdir -p "$SECRET_DIR"
chmod 700 "$SECRET_DIR"
if [ ! -x "$BIN/nfse-municipio" ]; then
  echo "nfse-municipio não encontrado em $BIN: compile o preset $PRESET." >&2
  exit 1
fi
if ! nfse_municipio_tls "$SECRET_DIR"; then
  echo "Não foi possível criar o certificado do serviço de NFS-e local; veja $SECRET_DIR/openssl.out:" >&2
  cat "$SECRET_DIR/openssl.out" >&2
  exit 1
fi
SECRETS=$SECRET_DIR/senhas.ini
if ! nfse_municipio_logins "$NFSE_ROOT/fixtures/demo" "$SECRETS" || [ ! -s "$SECRETS" ]; then
  echo "Não foi possível gravar as senhas das inscrições municipais em $SECRETS." >&2
  exit 1
fi
if [ "$GATEWAY" = nacional ]; then
  # The national standard's stand-in, its certificates kept beside the demo's database
  # (the tour's in this run's folder, with it); each registration's A1 certificate goes
  # into the app server's secrets file.
  NACIONAL_DIR=$NFSE_RUN_DIR/nacional
  [ -n "$TOUR" ] && NACIONAL_DIR=$SECRET_DIR/nacional
  nfse_nacional_run "$BIN" "$NACIONAL_DIR" "$NFSE_ROOT/fixtures/demo" "$NFSE_RUN_DIR/nacional.out" || exit 1
  if ! python3 - "$NACIONAL_DIR/certificados.ini" "$SECRETS" <<'PY'
import configparser, sys
certificates = configparser.ConfigParser(interpolation=None)
certificates.read(sys.argv[1], encoding="utf-8")
with open(sys.argv[2], encoding="utf-8") as f:
    text = f.read()
for reg in certificates.sections():
    entry = (f"[{reg}]\ncertificado={certificates[reg]['arquivo']}\n"
             f"senhacertificado={certificates[reg]['senha']}\n")
    marker = f"[{reg}]\n"
    text = text.replace(marker, entry, 1) if marker in text else text + "\n" + entry
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(text)
PY
  then
    echo "Não foi possível gravar os certificados das inscrições municipais em $SECRETS." >&2
    exit 1
  fi
  echo "Serviço nacional de NFS-e (substituto local) em $NACIONAL_URL."
  GATEWAY_INI="; The national standard's service, here its stand-in: every registration, both environments.
kind=nacional
nacionalproductionurl=$NACIONAL_URL
nacionalhomologationurl=$NACIONAL_URL
nacionaladnproductionurl=$NACIONAL_ADN_URL
nacionaladnhomologationurl=$NACIONAL_ADN_URL
cafile=$NACIONAL_DIR/ca.pem
secretsfile=$SECRETS"
else
  # The municipality keeps its own copy of the logins it accepts.
  cp "$SECRETS" "$SECRET_DIR/logins.ini"
  cat > "$SECRET_DIR/municipio.ini" <<INI
[municipio]
listen=127.0.0.1
port=0
certificate=$SECRET_DIR/servidor.pem
privatekey=$SECRET_DIR/servidor.key
logins=$SECRET_DIR/logins.ini

[database]
Driver=QIBASE
Database=$MUNICIPIO_DB
INI
  MUNICIPIO_OUT=$NFSE_RUN_DIR/municipio.out
  if ! nfse_municipio_start "$BIN" "$SECRET_DIR/municipio.ini" "$MUNICIPIO_OUT"; then
    echo "O serviço de NFS-e local (nfse-municipio) não iniciou; veja $MUNICIPIO_OUT:" >&2
    tail -20 "$MUNICIPIO_OUT" >&2
    exit 1
  fi
  echo "Serviço de NFS-e de Londrina (substituto local) em $MUNICIPIO_URL."
  GATEWAY_INI="; Londrina's web service, here its stand-in: every registration, both environments.
kind=londrina
productionurl=$MUNICIPIO_URL
homologationurl=$MUNICIPIO_URL
cafile=$SECRET_DIR/ca.pem
secretsfile=$SECRETS"
fi

cat > "$SERVER_INI" <<INI
[server]
listen=127.0.0.1
port=${PORT:-0}
log=$SERVER_LOG

[gateway]
$GATEWAY_INI

[email]
; The demo's sender; the messages go to the outbox folder as .eml files.
from=nfse@exemplo.com.br
outbox=$NFSE_RUN_DIR/outbox
INI

if [ -x "$BIN/nfse-appserver" ]; then
  # The log is appended to: only what this server writes after this point counts.
  LOG_FROM=$(( $(stat -c %s "$SERVER_LOG" 2>/dev/null || echo 0) + 1 ))
  "$BIN/nfse-appserver" --config "$SERVER_INI" >>"$NFSE_RUN_DIR/appserver.out" 2>&1 &
  SERVER_PID=$!
  READY=
  # Up to a minute: the schema check comes before the ready line, and a loaded machine is slow.
  for _ in $(seq 1 600); do
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "O servidor de aplicação não iniciou; veja $NFSE_RUN_DIR/appserver.out e $SERVER_LOG." >&2
      exit 1
    fi
    READY=$(tail -c "+$LOG_FROM" "$SERVER_LOG" 2>/dev/null \
              | sed -n 's/.*servidor pronto em 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' | head -1 || true)
    [ -n "$READY" ] && break
    sleep 0.1
  done
  if [ -z "$READY" ]; then
    echo "O servidor de aplicação não ficou pronto em um minuto; veja $SERVER_LOG." >&2
    exit 1
  fi
  PORT=$READY
  echo "Servidor de aplicação em 127.0.0.1:$PORT (registro em $SERVER_LOG)."
else
  echo "nfse-appserver não encontrado em $BIN: o cliente abre sem servidor." >&2
  # Where no server listens: the host opens and reports it cannot connect.
  PORT=${PORT:-1}
fi

cat > "$HOST_INI" <<INI
[session]
company=01
branch=0001
billing_branch=0001
processing_date=$TODAY

[server]
host=127.0.0.1
port=$PORT
INI

set +e
if [ -n "$TOUR" ]; then
  SHOTS=${NFSE_TOUR_SHOTS:-$NFSE_RUN_DIR/screenshots/$RUN_ID}
  SHOTS=$(realpath -m "$SHOTS")
  TOUR_SCRIPT=$NFSE_ROOT/scripts/lib/tour.txt
  [ "$GATEWAY" = nacional ] && TOUR_SCRIPT=$NFSE_ROOT/scripts/lib/tour-nacional.txt
  echo "Sem tela: roteiro de demonstração em modo offscreen."
  NFSE_SENHA=${DEMO_PASSWORD:-} QT_QPA_PLATFORM=offscreen "$BIN/nfse-host" --settings "$HOST_INI" \
    --script "${NFSE_TOUR_SCRIPT:-$TOUR_SCRIPT}" --screenshot-dir "$SHOTS" "$@"
  rc=$?
  echo "Imagens do roteiro em $SHOTS:"
  for shot in "$SHOTS"/*.png; do
    [ -f "$shot" ] && echo "  $shot"
  done
  echo "E-mails da demonstração em $NFSE_RUN_DIR/outbox"
else
  "$BIN/nfse-host" --settings "$HOST_INI" "$@"
  rc=$?
fi
exit $rc
