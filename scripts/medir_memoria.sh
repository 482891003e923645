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
exec bash "$(dirname "$0")/en_red_aparte.sh" medir_memoria "$@"
