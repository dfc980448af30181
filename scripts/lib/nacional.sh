# The stand-in of the national NFS-e standard's service (nfse-nacional) for
# scripts/lib/start.sh (NFSE_GATEWAY=nacional): a providers' authority made for this
# run, an A1 certificate (PKCS#12) for each municipal registration of the demo with
# the CNPJ of its first branch and a passphrase drawn now, the stand-in's own signing
# certificate, the register of providers it knows, and the program started over mutual
# TLS on a free loopback port. Sourced after common.sh and municipio.sh (whose server
# certificate it shares), not run.
#
# Nothing here is a built-in secret: keys and passphrases are new on every run, live in
# files of mode 600 inside a folder of mode 700, and go with the run.

# nfse_nacional_certificates DIR FIXTURE SECRETS: writes DIR/ac-prestadores.pem (the
# authority of the providers' certificates, which the stand-in trusts), DIR/a1-REG.p12
# for each registration of FIXTURE/FILIAL.csv (appending certificado= and
# senhacertificado= to REG's group of SECRETS), DIR/assinatura.p12 (the stand-in's own,
# its passphrase in DIR/assinatura.senha) and DIR/prestadores.ini. The authority's key
# is removed once it has signed.
nfse_nacional_certificates() {
  local dir=$1 fixture=$2 secrets=$3
  (umask 077; cd "$dir" && python3 - "$fixture/FILIAL.csv" "$fixture/EMPRESA.csv" "$secrets") <<'PY' >"$dir/openssl-nacional.out" 2>&1
import csv, secrets, string, subprocess, sys
branches_csv, companies_csv, secrets_file = sys.argv[1:4]
with open(branches_csv, newline="", encoding="utf-8") as f:
    branches = sorted(csv.DictReader(f), key=lambda r: r["CDFILIAL"])
with open(companies_csv, newline="", encoding="utf-8") as f:
    names = {r["CDEMPRESA"]: r["NMRAZSOCEMPR"] for r in csv.DictReader(f)}
first = {}
for b in branches:
    reg = b["CDINSCMUNI"]
    if reg and reg != r"\N":
        first.setdefault(reg, b)

def run(*args):
    subprocess.run(["openssl", *args], check=True)

alphabet = string.ascii_letters + string.digits
def passphrase():
    return "".join(secrets.choice(alphabet) for _ in range(20))

run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ac-prestadores.key", "-out",
    "ac-prestadores.pem", "-days", "7", "-subj", "/O=ICP-Brasil da demonstração/CN=AC de prestadores",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

def leaf(name, cnpj, subject, secret):
    with open(name + ".ext", "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n"
                  "extendedKeyUsage=clientAuth,emailProtection\n"
                  f"subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:{cnpj}\n")
    run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-subj", subject,
        "-out", name + ".csr")
    run("x509", "-req", "-in", name + ".csr", "-CA", "ac-prestadores.pem", "-CAkey", "ac-prestadores.key",
        "-CAcreateserial", "-days", "7", "-extfile", name + ".ext", "-out", name + ".pem")
    run("pkcs12", "-export", "-in", name + ".pem", "-inkey", name + ".key", "-certfile", "ac-prestadores.pem",
        "-passout", "pass:" + secret, "-out", name + ".p12")
    for suffix in (".key", ".csr", ".ext", ".pem"):
        subprocess.run(["rm", "-f", name + suffix], check=True)

groups = []
register = []
for reg in sorted(first):
    b = first[reg]
    cnpj = b["NRCNPJFILI"]
    name = names.get(b["CDEMPRESA"], "EMPRESA").upper()
    secret = passphrase()
    leaf("a1-" + reg, cnpj, f"/C=BR/O=ICP-Brasil/CN={name}:{cnpj}", secret)
    groups.append((reg, f"a1-{reg}.p12", secret))
    register.append(f"[{cnpj}]\nim={reg}\nnome={name}\nsituacao=A\n")
signing = passphrase()
leaf("assinatura", "12345678000195", "/C=BR/O=ICP-Brasil/CN=SERVICO NACIONAL SUBSTITUTO:12345678000195", signing)
with open("assinatura.senha", "w") as f:
    f.write(signing)
with open("prestadores.ini", "w", encoding="utf-8") as f:
    f.write("\n".join(register))
subprocess.run(["rm", "-f", "ac-prestadores.key", "ac-prestadores.srl"], check=True)

# The certificates go into the registrations' groups of the secrets file.
with open(secrets_file, encoding="utf-8") as f:
    text = f.read()
for reg, p12, secret in groups:
    marker = f"[{reg}]\n"
    entry = f"{marker}certificado={p12}\nsenhacertificado={secret}\n"
    text = text.replace(marker, entry, 1) if marker in text else text + "\n" + entry
with open(secrets_file, "w", encoding="utf-8") as f:
    f.write(text)
PY
}

# nfse_nacional_start BIN CONFIG OUT PASSPHRASE: starts nfse-nacional with CONFIG, its
# output in OUT, and waits for its ready line. Sets NACIONAL_PID and NACIONAL_URL (the
# Sefin Nacional base; the DANFSe is at NACIONAL_ADN_URL); returns 1 (the output says
# why) when it stopped or did not get ready in 30 s.
nfse_nacional_start() {
  local bin=$1 config=$2 out=$3 passphrase=$4 line
  NACIONAL_URL=
  NFSE_NACIONAL_SIGNING_PASSPHRASE=$passphrase "$bin/nfse-nacional" -c "$config" >"$out" 2>&1 &
  NACIONAL_PID=$!
  for _ in $(seq 1 300); do
    line=$(grep -m1 -o 'pronto em .*' "$out" 2>/dev/null || true)
    if [ -n "$line" ]; then
      NACIONAL_URL=${line#pronto em }
      NACIONAL_ADN_URL=${NACIONAL_URL%/SefinNacional}
      return 0
    fi
    kill -0 "$NACIONAL_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
