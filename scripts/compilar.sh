#!/usr/bin/env bash
# Configures and builds one preset (normal, sanitizadores, fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-normal}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
