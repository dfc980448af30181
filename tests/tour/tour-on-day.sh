#!/usr/bin/env bash
# tour-on-day.sh DAY BIN [GATEWAY]: runs scripts/lib/start.sh without a display (the
# tour) with every process's clock on DAY (libfaketime), the programs taken from BIN, in
# a run folder of its own, with NFSE_GATEWAY=GATEWAY (londrina by default; nacional runs
# the national tour, tour-nacional.txt). Passes when the tour's every expectation held,
# its five pictures were saved, the e-mail the app server sent is dated DAY (its clock
# was faked too) and says "SEM VALOR FISCAL" (its NFS-e came from the stand-in of the
# municipality or of the national service, over HTTPS with certificates made that day),
# and the run left no secret behind; in national mode the e-mail attaches the stand-in's
# DANFSe.
set -euo pipefail
day=$1 bin=$2 gateway=${3:-londrina}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if ! command -v faketime >/dev/null; then
  echo "faketime não instalado (pacote faketime do Debian)." >&2
  exit 1
fi
run=$(mktemp -d "${TMPDIR:-/tmp}/nfse-tour-XXXXXX")
keep=
trap '[ -n "$keep" ] || rm -rf "$run"' EXIT

# The user's demo database is not made here: the tour makes its own.
export NFSE_RUN_DIR=$run NFSE_BIN_DIR=$bin NFSE_DB_DATABASE=$run/none.fdb
export NFSE_TOUR_SHOTS=$run/shots DISPLAY= NFSE_GATEWAY=$gateway
# libfaketime comes before the sanitizer runtime in the library list; the monotonic
# clock stays real, so that timers and timeouts behave.
export ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 FAKETIME_DONT_FAKE_MONOTONIC=1

fail() {
  keep=1
  echo "$*" >&2
  echo "--- saída de start.sh ($run/out)" >&2
  cat "$run/out" >&2
  [ -f "$run/appserver.log" ] && { echo "--- registro do servidor" >&2; tail -40 "$run/appserver.log" >&2; }
  [ -f "$run/municipio.out" ] && { echo "--- saída do substituto do município" >&2; tail -20 "$run/municipio.out" >&2; }
  [ -f "$run/nacional.out" ] && { echo "--- saída do substituto do serviço nacional" >&2; tail -20 "$run/nacional.out" >&2; }
  exit 1
}

if ! faketime -f "@$day 09:30:00" "$root/scripts/lib/start.sh" >"$run/out" 2>&1; then
  fail "O roteiro falhou no dia $day."
fi
tour=tour.txt
[ "$gateway" = nacional ] && tour=tour-nacional.txt
grep -q "Roteiro $tour concluído: todas as expectativas conferem." "$run/out" \
  || fail "O roteiro não informou a conclusão."
shots=$(find "$run/shots" -name '0*.png' | wc -l)
[ "$shots" -eq 5 ] || fail "Esperadas 5 imagens do roteiro, gravadas $shots."
mail=$(find "$run/outbox" -name '*.eml' | head -1)
[ -n "$mail" ] || fail "Nenhum e-mail na caixa de saída."
want=$(LC_ALL=C date -d "$day" '+%d %b %Y')
grep -qi "^Date: .*\b$want\b" "$mail" || fail "O e-mail não é do dia $day ($want): $(grep -i '^Date:' "$mail")"
if [ "$gateway" = nacional ]; then
  grep -q "Serviço nacional de NFS-e (substituto local) em https://127.0.0.1:" "$run/out" \
    || fail "O roteiro não passou pelo substituto do serviço nacional em HTTPS."
else
  grep -q "Serviço de NFS-e de Londrina (substituto local) em https://127.0.0.1:" "$run/out" \
    || fail "O roteiro não passou pelo substituto do município em HTTPS."
fi
subject=$(python3 -c 'import email, email.header, email.policy, sys
print(email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)["Subject"])' "$mail")
case $subject in
  *"SEM VALOR FISCAL"*) ;;
  *) fail "O e-mail não diz SEM VALOR FISCAL: $subject" ;;
esac
if [ "$gateway" = nacional ]; then
  # The attachment is the national service's DANFSe (the stand-in's), not our own PDF.
  python3 -c 'import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
pdf = [p for p in m.iter_attachments() if p.get_content_type() == "application/pdf"]
open(sys.argv[2], "wb").write(pdf[0].get_content() if pdf else b"")' "$mail" "$run/anexo.pdf"
  words=$(pdftotext "$run/anexo.pdf" - 2>/dev/null | tr -s ' \n' ' ') || fail "O anexo do e-mail não é um PDF."
  case $words in
    *"Representação gerada pelo sistema"*) fail "O e-mail anexou o PDF do sistema, não o DANFSe do serviço nacional." ;;
    *"SERVIÇO SUBSTITUTO"*) ;;
    *) fail "O anexo do e-mail não é o DANFSe do substituto do serviço nacional: $words" ;;
  esac
fi
left=$(find "$run" -maxdepth 1 -name 'municipio-*' | head -1)
[ -z "$left" ] || fail "Certificado e senhas da execução não foram removidos: $left"
echo "Roteiro conferido no dia $day."
