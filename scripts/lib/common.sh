# Shared by scripts/run and scripts/test: the Debian packages the project needs, and
# the configure/build steps. Sourced, not run.
set -euo pipefail

NFSE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
NFSE_JOBS=${NFSE_JOBS:-$(nproc)}

NFSE_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6sql6-ibase libqt6sql6-sqlite libqt6sql6-odbc
  libgl-dev
  firebird3.0-server-core firebird3.0-server firebird3.0-utils libfbclient2
  firebird-dev  # the list query fetched through the engine's own interface
  libmsgpack-cxx-dev libcurl4-openssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth python3 python3-aiosmtpd openssl fonts-dejavu-core fonts-dejavu-extra
  faketime  # the tour tests run the whole demo as if on other days
  poppler-utils  # the document tests read the PDFs' text back
  dpkg-dev file  # scripts/package and its test: CPack's dpkg-shlibdeps, the ELF check
  strace  # a test counts the server's time-zone look-ups
  libsodium-dev  # password hashes (Argon2id) and session keys
  libxml2-dev libxmlsec1-dev xmlsec1 zlib1g-dev  # the national standard's signed, compressed XML
  ccache  # used by the build when present
)

# Installs what is missing: with apt-get as root, otherwise prints the line to run.
nfse_ensure_packages() {
  local missing=() pkg
  for pkg in "${NFSE_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Faltam pacotes do Debian. Rode como root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 2
  fi
  echo "Instalando pacotes do Debian: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# nfse_build PRESET: configure (once) and build with the CMake preset.
nfse_build() {
  local preset=$1
  cd "$NFSE_ROOT"
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset"
  fi
  cmake --build --preset "$preset" -j "$NFSE_JOBS"
}
