#!/usr/bin/env bash
# Configures and builds one preset (normal, sanitizadores, fuzz), whole or
# only the targets named after it.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-normal}"
shift || true
objetivos=()
for o in "$@"; do objetivos+=(--target "$o"); done
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" "${objetivos[@]}"
