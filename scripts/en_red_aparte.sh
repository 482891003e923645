#!/usr/bin/env bash
# Builds one measuring program and the host, then runs that program against
# the host inside a network namespace of its own, with a loopback and one
# veth pair (10.77.0.1 on en0), so no packet leaves it.
#
#   bash scripts/en_red_aparte.sh PROGRAM [argument ...]
set -euo pipefail
cd "$(dirname "$0")/.."
programa="$1"
shift
bash scripts/preparar.sh
cmake --preset normal >/dev/null
cmake --build build -j4 --target "$programa" zv_vesk_lintrel
exec unshare --net bash -c '
  set -e
  ip link set lo up
  ip link add en0 type veth peer name en1
  ip addr add 10.77.0.1/24 brd + dev en0
  ip link set en0 up
  ip link set en1 up
  exec "build/$0" "build/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel" "$@"
' "$programa" "$@"
