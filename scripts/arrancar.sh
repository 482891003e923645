#!/usr/bin/env bash
# Installs what is missing, builds and starts the host, ZV Vesk Lintrel.
# Only the host and the programs it runs are built here; the tests and
# benchmarks are built by scripts/probar.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/preparar.sh
anfitrion="build/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel"
if [[ ! -x "$anfitrion" ]]; then
  echo "== Primera compilación del anfitrión y de los programas que usa, en $(nproc) núcleos:"
  echo "   unos 2 minutos con 8 núcleos, unos 8 con 2. Las siguientes solo compilan lo que cambió;"
  echo "   las pruebas las compila scripts/probar.sh."
fi
bash scripts/compilar.sh normal anfitrion_y_sus_programas
exec "$anfitrion" "$@"
