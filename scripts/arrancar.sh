#!/usr/bin/env bash
# Installs what is missing, builds and starts the host, ZV Vesk Lintrel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/preparar.sh
bash scripts/compilar.sh normal
exec "build/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel" "$@"
