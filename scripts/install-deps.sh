#!/usr/bin/env bash
# Installs from Debian 12's packages whatever Tonwick needs to build, run and test
# and is not installed yet. Runs `apt-get update` once, and only when something is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git lld
    juce-modules-source libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libboost-dev libssl-dev openssl ca-certificates
    libopus-dev nlohmann-json3-dev libqrcodegencpp-dev
    libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus
    libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
    clang libclang-rt-14-dev
    xvfb xauth libxtst-dev zbar-tools
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
