# The stand-in of the national NFS-e API (nfse-nacional) for the demo, the tour and
# the end-to-end suites: the certificates it needs made at the first run in a folder
# of the run, its register of providers from the demo's branches, its settings, and
# the program started over mutual TLS on a free loopback port. Sourced after
# common.sh and municipio.sh, not run.
#
# Nothing is built in: the authorities, keys and passphrases are new for each run
# folder, live in files of mode 600 inside a folder of mode 700, and go with it.

# nfse_nacional_certificates DIR FIXTURE: the first time (DIR/ac-prestadores.pem absent),
# writes into DIR:
#   ca.pem, servidor.pem, servidor.key   its TLS server certificate (nfse_municipio_tls)
#   ac-prestadores.pem                   the providers' test authority (its key removed
#                                        once it has signed)
#   a1-<CNPJ>.p12                        an A1 certificate (RSA) per company of the
#                                        registrations of FIXTURE/FILIAL.csv, the CNPJ in the
#                                        ICP-Brasil otherName and the common name
#   a1-<CNPJ>.pem, a1-<CNPJ>.key         the same as PEM, for a TLS client
#   certificados.ini                     [<registration>] cnpj=, arquivo=, senha= (passphrase
#                                        drawn now)
#   substituto.p12, substituto.senha     the stand-in's own signing certificate
# Later calls keep what is there. Returns 1 (DIR/openssl.out says why) on failure.
nfse_nacional_certificates() {
  local dir=$1 fixture=$2
  [ -s "$dir/ac-prestadores.pem" ] && [ -s "$dir/certificados.ini" ] && return 0
  nfse_municipio_tls "$dir" || return 1
  (
    umask 077
    cd "$dir" || exit 1
    openssl req -utf8 -x509 -newkey rsa:2048 -nodes -keyout ac-prestadores.key -out ac-prestadores.pem -days 30 \
      -subj "/O=ICP-Brasil de teste/CN=AC local de prestadores da demonstração" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" || exit 1
    # One A1 per company, the first branch of each registration, as the logins are made.
    python3 - "$fixture/FILIAL.csv" > registros.txt <<'PY' || exit 1
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    branches = sorted(csv.DictReader(f), key=lambda r: r["CDFILIAL"])
seen = {}
for b in branches:
    reg = b["CDINSCMUNI"]
    if reg and reg != r"\N" and reg not in seen:
        seen[reg] = (b["NRCNPJFILI"], b["NMFILIAL"])
for reg in sorted(seen):
    print(reg, seen[reg][0], seen[reg][1].replace(" ", "_"))
PY
    : > certificados.ini
    local reg cnpj name pass
    while read -r reg cnpj name; do
      pass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
      if [ ! -s "a1-$cnpj.p12" ]; then
        printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment" \
          "extendedKeyUsage=clientAuth,emailProtection" "subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:$cnpj" \
          > "a1-$cnpj.ext"
        openssl req -utf8 -new -newkey rsa:2048 -nodes -keyout "a1-$cnpj.key" -out "a1-$cnpj.csr" \
          -subj "/C=BR/O=ICP-Brasil/CN=${name//_/ }:$cnpj" &&
        openssl x509 -req -in "a1-$cnpj.csr" -CA ac-prestadores.pem -CAkey ac-prestadores.key -CAcreateserial \
          -days 30 -extfile "a1-$cnpj.ext" -out "a1-$cnpj.pem" &&
        openssl pkcs12 -export -in "a1-$cnpj.pem" -inkey "a1-$cnpj.key" -certfile ac-prestadores.pem \
          -passout "pass:$pass" -out "a1-$cnpj.p12" || exit 1
        printf '%s\n' "$pass" > "a1-$cnpj.senha"
        rm -f "a1-$cnpj.csr" "a1-$cnpj.ext"
      fi
      printf '[%s]\ncnpj=%s\narquivo=%s\nsenha=%s\n\n' "$reg" "$cnpj" "$PWD/a1-$cnpj.p12" "$(cat "a1-$cnpj.senha")" \
        >> certificados.ini
    done < registros.txt
    pass=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,nonRepudiation" > substituto.ext
    openssl req -utf8 -new -newkey rsa:2048 -nodes -keyout substituto.key -out substituto.csr \
      -subj "/C=BR/O=Serviço substituto/CN=NFSE NACIONAL SUBSTITUTO" &&
    openssl x509 -req -in substituto.csr -CA ac-prestadores.pem -CAkey ac-prestadores.key -CAcreateserial \
      -days 30 -extfile substituto.ext -out substituto.pem &&
    openssl pkcs12 -export -in substituto.pem -inkey substituto.key -passout "pass:$pass" -out substituto.p12 || exit 1
    printf '%s\n' "$pass" > substituto.senha
    rm -f ac-prestadores.key ac-prestadores.srl substituto.key substituto.csr substituto.ext registros.txt
  ) >>"$dir/openssl.out" 2>&1
}

# nfse_nacional_providers FIXTURE FILE: the stand-in's register (FILE): one active
# provider per company of the registrations of FIXTURE/FILIAL.csv, with its
# registration and name.
nfse_nacional_providers() {
  local fixture=$1 file=$2
  python3 - "$fixture/FILIAL.csv" > "$file" <<'PY'
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    branches = sorted(csv.DictReader(f), key=lambda r: r["CDFILIAL"])
seen = {}
for b in branches:
    reg = b["CDINSCMUNI"]
    if reg and reg != r"\N" and b["NRCNPJFILI"] not in seen:
        seen[b["NRCNPJFILI"]] = (reg, b["NMFILIAL"])
for cnpj in sorted(seen):
    print(f"[{cnpj}]\nsituacao=A\nim={seen[cnpj][0]}\nnome={seen[cnpj][1]}\n")
PY
}

# nfse_nacional_run BIN DIR FIXTURE OUT: certificates (first run only), register and
# settings in DIR, its journal in DIR/dados, then starts nfse-nacional. Sets
# NACIONAL_PID, NACIONAL_URL (the Sefin Nacional base) and NACIONAL_ADN_URL (the
# DANFSe's); returns 1 with the reason on stderr otherwise.
nfse_nacional_run() {
  local bin=$1 dir=$2 fixture=$3 out=$4 status=0
  if [ ! -x "$bin/nfse-nacional" ]; then
    echo "nfse-nacional não encontrado em $bin." >&2
    return 1
  fi
  (umask 077; mkdir -p "$dir")
  chmod 700 "$dir"
  if ! nfse_nacional_certificates "$dir" "$fixture"; then
    echo "Não foi possível criar os certificados do serviço nacional; veja $dir/openssl.out." >&2
    return 1
  fi
  nfse_nacional_providers "$fixture" "$dir/prestadores.ini" || return 1
  (umask 077; cat > "$dir/nacional.ini") <<INI
[nacional]
listen=127.0.0.1
port=0
certificate=$dir/servidor.pem
privatekey=$dir/servidor.key
clientca=$dir/ac-prestadores.pem
signingcertificate=$dir/substituto.p12
prestadores=$dir/prestadores.ini
data=$dir/dados
INI
  NFSE_NACIONAL_SIGNING_PASSPHRASE=$(cat "$dir/substituto.senha") \
    nfse_standin_start nfse-nacional "$bin" "$dir/nacional.ini" "$out" || status=$?
  NACIONAL_PID=$STANDIN_PID
  NACIONAL_URL=$STANDIN_URL
  NACIONAL_ADN_URL=${STANDIN_URL%/SefinNacional}
  if [ $status -ne 0 ]; then
    echo "O serviço nacional local (nfse-nacional) não iniciou; veja $out:" >&2
    tail -20 "$out" >&2
  fi
  return $status
}

# nfse_nacional_stop: SIGTERM to the stand-in started by nfse_nacional_run, and waits.
nfse_nacional_stop() {
  if [ -n "${NACIONAL_PID:-}" ] && kill -0 "$NACIONAL_PID" 2>/dev/null; then
    kill -TERM "$NACIONAL_PID" 2>/dev/null || true
    wait "$NACIONAL_PID" 2>/dev/null || true
  fi
  NACIONAL_PID=
}
