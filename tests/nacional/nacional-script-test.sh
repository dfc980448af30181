#!/bin/bash
# scripts/lib/nacional.sh: the stand-in started as the demo starts it, over mutual TLS
# with the certificates made at the first run (kept by the second), reached with the
# demo's A1 certificate and refused without one, and stopped.
source "$NFSE_SOURCE_DIR/scripts/lib/common.sh"
source "$NFSE_ROOT/scripts/lib/municipio.sh"
source "$NFSE_ROOT/scripts/lib/nacional.sh"
BIN=$NFSE_BUILD_DIR/bin
WORK=$(mktemp -d)
trap 'nfse_nacional_stop; rm -rf "$WORK"' EXIT
fail() { echo "FALHA: $*" >&2; exit 1; }

nfse_nacional_run "$BIN" "$WORK/nacional" "$NFSE_ROOT/fixtures/demo" "$WORK/nacional.out" || fail "não iniciou"
[[ $NACIONAL_URL == https://127.0.0.1:*/SefinNacional ]] || fail "URL $NACIONAL_URL"
[ "$(stat -c %a "$WORK/nacional")" = 700 ] || fail "pasta sem modo 700"
[ ! -e "$WORK/nacional/ac-prestadores.key" ] || fail "a chave da AC ficou"
grep -q '^\[1020304\]' "$WORK/nacional/certificados.ini" || fail "sem certificado da inscrição 1020304"
grep -q '^\[12345678000195\]' "$WORK/nacional/prestadores.ini" || fail "prestador fora do cadastro"
[ "$(stat -c %a "$WORK/nacional/certificados.ini")" = 600 ] || fail "certificados.ini sem modo 600"
ID=DPS411370021234567800019500001000000000000001
A1=$WORK/nacional/a1-12345678000195
code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$WORK/nacional/ca.pem" --cert "$A1.pem" --key "$A1.key" \
  -I "$NACIONAL_URL/dps/$ID") || fail "curl com certificado: $code"
[ "$code" = 404 ] || fail "HEAD /dps: $code"
if curl -s -o /dev/null --cacert "$WORK/nacional/ca.pem" -I "$NACIONAL_URL/dps/$ID"; then
  fail "sem certificado de cliente foi aceito"
fi
before=$(sha256sum "$WORK/nacional/ac-prestadores.pem" "$A1.p12")
nfse_nacional_stop
nfse_nacional_run "$BIN" "$WORK/nacional" "$NFSE_ROOT/fixtures/demo" "$WORK/nacional.out" || fail "não reiniciou"
[ "$before" = "$(sha256sum "$WORK/nacional/ac-prestadores.pem" "$A1.p12")" ] || fail "certificados refeitos"
nfse_nacional_stop
echo "ok"
