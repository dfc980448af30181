# The stand-in of Londrina's NFS-e web service (nfse-municipio) for scripts/lib/start.sh:
# a certificate authority and a server certificate made for this run, the logins of
# the demo's municipal registrations with passwords drawn for this run, and the
# program started over HTTPS on a free loopback port. Sourced after common.sh, not run.
#
# Nothing here is a built-in secret: the keys and passwords are new on every run, live
# in files of mode 600 inside a folder of mode 700, and go with the run.

# nfse_municipio_tls DIR: writes DIR/ca.pem (the authority the app server trusts),
# DIR/servidor.pem and DIR/servidor.key (the stand-in's, for 127.0.0.1 and localhost).
# The authority's key is removed once it has signed.
nfse_municipio_tls() {
  local dir=$1
  (
    umask 077
    cd "$dir" || exit 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout ca.key -out ca.pem -days 7 -subj "/CN=AC local da demonstração NFS-e" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout servidor.key -out servidor.csr -subj "/CN=localhost" &&
    printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
      "extendedKeyUsage=serverAuth" > servidor.ext &&
    openssl x509 -req -in servidor.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 7 \
      -extfile servidor.ext -out servidor.pem &&
    rm -f ca.key ca.srl servidor.csr servidor.ext
  ) >"$dir/openssl.out" 2>&1
}

# nfse_municipio_logins FIXTURE FILE: writes FILE (mode 600) in the secrets file's form,
# one group per municipal registration of the branches of FIXTURE/FILIAL.csv: the CNPJ
# of its first branch (by code) and a password of 10 characters drawn now.
nfse_municipio_logins() {
  local fixture=$1 file=$2
  (umask 077; python3 - "$fixture/FILIAL.csv" > "$file") <<'PY'
import csv, secrets, string, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    branches = sorted(csv.DictReader(f), key=lambda r: r["CDFILIAL"])
cnpj = {}
for branch in branches:
    reg = branch["CDINSCMUNI"]
    if reg and reg != r"\N":
        cnpj.setdefault(reg, branch["NRCNPJFILI"])
alphabet = string.ascii_letters + string.digits
for reg in sorted(cnpj):
    password = "".join(secrets.choice(alphabet) for _ in range(10))
    print(f"[{reg}]\ncnpj={cnpj[reg]}\nsenha={password}\n")
PY
}

# nfse_standin_start PROGRAM BIN CONFIG OUT: starts BIN/PROGRAM (a stand-in) with CONFIG,
# its output in OUT, and waits for its ready line "... pronto em URL". Sets STANDIN_PID
# and STANDIN_URL; returns 1 (the output says why) when it stopped or did not get ready
# in 30 s. Its database is the one of CONFIG: the environment's database name and
# driver, which would win over it, are not passed on (a login for a Firebird server,
# NFSE_DB_USER and NFSE_DB_PASSWORD, is).
nfse_standin_start() {
  local program=$1 bin=$2 config=$3 out=$4 line
  STANDIN_URL=
  env -u NFSE_DB_DATABASE -u NFSE_DB_DRIVER "$bin/$program" -c "$config" >"$out" 2>&1 &
  STANDIN_PID=$!
  for _ in $(seq 1 300); do
    line=$(grep -m1 -o 'pronto em .*' "$out" 2>/dev/null || true)
    if [ -n "$line" ]; then
      STANDIN_URL=${line#pronto em }
      return 0
    fi
    kill -0 "$STANDIN_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# nfse_municipio_start BIN CONFIG OUT: nfse_standin_start for nfse-municipio; sets
# MUNICIPIO_PID and MUNICIPIO_URL.
nfse_municipio_start() {
  local status=0
  nfse_standin_start nfse-municipio "$@" || status=$?
  MUNICIPIO_PID=$STANDIN_PID
  MUNICIPIO_URL=$STANDIN_URL
  return $status
}
      return 0
    fi
    kill -0 "$MUNICIPIO_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
