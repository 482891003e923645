#!/usr/bin/env bash
# Measures the host program's resident memory while idle after viewers took
# the Mac over from each other 10, 20 and 60 times, and after 100 sessions
# that left and reconnected. Everything runs in a network namespace of its
# own with a loopback and one veth pair, so no packet leaves it.
#
#   bash scripts/medir_memoria.sh [VARIABLE=value ...]
#
# Variables given are added to the host's environment only (an allocator
# setting to compare, for instance). ZV_MEDIR=relevos or
# ZV_MEDIR=reconexiones runs one half.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/preparar.sh
cmake --preset normal >/dev/null
cmake --build build -j4 --target medir_memoria zv_vesk_lintrel
exec unshare --net bash -c '
  set -e
  ip link set lo up
  ip link add en0 type veth peer name en1
  ip addr add 10.77.0.1/24 brd + dev en0
  ip link set en0 up
  ip link set en1 up
  exec build/medir_memoria "build/ZV Vesk Lintrel.app/Contents/MacOS/ZV Vesk Lintrel" "$@"
' medir_memoria "$@"
