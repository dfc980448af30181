#!/usr/bin/env bash
# Starts the system from the release build. Replaced piece by piece as the host,
# the app server and the database land.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
echo "Build pronto em $NFSE_ROOT/build/release."
