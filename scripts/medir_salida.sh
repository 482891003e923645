#!/usr/bin/env bash
# How long the host takes to end once the user quits: the desktop test
# (the real program under a private Xvfb with a tray host) quits it every
# way ("Salir", Ctrl+Q, SIGTERM, SIGINT) with every set of windows open, as
# many rounds as asked (default 5); this gives, for each way, the runs, the
# median and the slowest, in milliseconds from the action to the end of
# the process.
set -euo pipefail
cd "$(dirname "$0")/.."
vueltas="${1:-5}"
bash scripts/compilar.sh normal pruebas_anfitrion_integracion zv_vesk_lintrel >/dev/null
build/pruebas_anfitrion_integracion --gtest_brief=1 --gtest_repeat="$vueltas" \
  --gtest_filter='EscritorioIntegracion.SalirTerminaConCero*' |
  awk '
    /^salida: / {
      ruta = $2; sub("ruta=", "", ruta)
      ms = $NF; sub("ms=", "", ms)
      n[ruta]++; v[ruta, n[ruta]] = ms + 0
      todas++; todos[todas] = ms + 0
      next
    }
    /FAILED/ { fallos++ }
    function informe(nombre, cuenta, arr, k,   i, j, t, orden) {
      for (i = 1; i <= cuenta; i++) orden[i] = (k == "" ? arr[i] : arr[k, i])
      for (i = 1; i <= cuenta; i++) for (j = i + 1; j <= cuenta; j++)
        if (orden[j] < orden[i]) { t = orden[i]; orden[i] = orden[j]; orden[j] = t }
      printf "%-8s %5d salidas  mediana %5d ms  la más lenta %5d ms\n", nombre, cuenta, orden[int((cuenta + 1) / 2)], orden[cuenta]
    }
    END {
      for (r in n) informe(r, n[r], v, r)
      if (todas) informe("todas", todas, todos, "")
      if (fallos) { print "pruebas fallidas: " fallos; exit 1 }
    }'
