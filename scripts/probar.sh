#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: all tests on the
# normal build, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/preparar.sh

trabajos="$(nproc)"
segundos_de_fuzz="${ZV_SEGUNDOS_DE_FUZZ:-30}"

echo "== Compilación normal"
bash scripts/compilar.sh normal
echo "== Todas las pruebas"
ctest --test-dir build -j "$trabajos" --output-on-failure --timeout 600

echo "== Pruebas de unidad con sanitizadores"
bash scripts/compilar.sh sanitizadores pruebas_unidad
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-san -L unidad -j "$trabajos" --output-on-failure --timeout 600

echo "== Fuzzing (${segundos_de_fuzz} s por objetivo)"
bash scripts/compilar.sh fuzz
shopt -s nullglob
for objetivo in pruebas/fuzz/*.cpp; do
  nombre="$(basename "$objetivo" .cpp)"
  semillas="pruebas/fuzz/semillas/$nombre"
  corpus="$(mktemp -d)"
  [[ -d "$semillas" ]] && cp -r "$semillas"/. "$corpus"/
  echo "-- $nombre"
  "build-fuzz/$nombre" -max_total_time="$segundos_de_fuzz" -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
echo "== Todo en orden"
