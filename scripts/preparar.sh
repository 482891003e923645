#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the host need.
# Idempotent: quick when everything is already present.
set -euo pipefail

paquetes=(
  build-essential cmake ninja-build pkg-config ccache clang llvm clang-16 llvm-16 libclang-rt-16-dev
  libtgowt-dev
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev libx265-dev libyuv-dev
  libswresample-dev
  libssl-dev libicu-dev nlohmann-json3-dev libasio-dev zlib1g-dev
  libpng-dev libturbojpeg0-dev
  libavahi-client-dev avahi-daemon avahi-utils dbus iproute2 util-linux
  uuid-dev liburiparser-dev libplist-dev
  libxkbcommon-dev xkb-data libx11-data
  qt6-base-dev libxcb1-dev xvfb xauth trayer icewm fonts-dejavu-core adwaita-icon-theme
  tigervnc-standalone-server x11vnc x11-apps x11-xserver-utils x11-utils xdotool xclip
  libgtest-dev libgmock-dev libbenchmark-dev
)

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltan+=("$p")
  fi
done

if ((${#faltan[@]} == 0)); then
  exit 0
fi

sudo_si_hace_falta=()
if [[ $(id -u) -ne 0 ]]; then sudo_si_hace_falta=(sudo); fi

echo "Instalando: ${faltan[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_si_hace_falta[@]}" apt-get update -qq
"${sudo_si_hace_falta[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
