#!/usr/bin/env bash
# Measures the host program's front door from outside, as a peer on the
# network would meet it (unauthenticated floods, idle connections, a large
# frame, strangers stalled inside a frame, a replayed greeting, a low
# descriptor limit) and how long a correct viewer takes to connect
# meanwhile. Everything runs in a network namespace of its own with a
# loopback and one veth pair, so no packet leaves it.
# Parts may be named (puerta, reflejos, inundacion, registros,
# descriptores, oleadas, firmas, pendientes, vencimiento, reinicio,
# estancados); all run when none is.
exec bash "$(dirname "$0")/en_red_aparte.sh" medir_puerta "$@"
