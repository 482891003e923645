#!/usr/bin/env bash
# Measures the host program's front door from outside, as a peer on the
# network would meet it (unauthenticated floods, idle connections, a large
# frame, a replayed greeting, a low descriptor limit) and how long a correct
# viewer takes to connect meanwhile. Everything runs in a network namespace
# of its own with a loopback and one veth pair, so no packet leaves it.
# Parts may be named (puerta, reflejos, inundacion, registros,
# descriptores); all run when none is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/preparar.sh
cmake --preset normal >/dev/null
cmake --build build -j4 --target medir_puerta zv_vesk_lintrel
exec unshare --net bash -c '
  set -e
  ip link set lo up
  ip link add en0 type veth peer name en1
  ip addr add 10.77.0.1/24 brd + dev en0
  ip link set en0 up
  ip link set en1 up
  exec build/medir_puerta "build/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel" "$@"
' medir_puerta "$@"
