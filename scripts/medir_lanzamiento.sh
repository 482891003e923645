#!/usr/bin/env bash
# Measures the one-host lock against the real host program, as a user's
# second launch meets it: a spoilt launch folder (each known way, before the
# first launch and while a host runs), the launch name held by another user
# (as root only, who can become one) before the first launch and while the
# launch folder of a running host is removed or replaced, a launch racing a
# quit (100 rounds unless another count is given), a host out of
# descriptors and a slow client on the launch socket. Hosts run off
# screen, each with a home of its own under /tmp; nothing of the user's is
# touched. The parts, when named,
# are some of: carpeta, ajeno, quitada, lento, descriptores, salida.
#
#   bash scripts/medir_lanzamiento.sh [rounds] [host program] [parts]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/preparar.sh
cmake --preset normal >/dev/null
cmake --build build -j3 --target medir_lanzamiento zv_vesk_lintrel
exec build/medir_lanzamiento "${2:-build/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel}" "${1:-100}" "${3:-}"
