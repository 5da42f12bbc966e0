#!/usr/bin/env bash
# Installs every Debian and npm package the build, the tests, the fuzz targets
# (clang 16: the first clang whose C++23 libstdc++ 12 accepts) and the demo use.
# Idempotent and quiet when everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev
  libxcb1-dev libxcb-composite0-dev libxcb-shm0-dev
  libstb-dev libwebp-dev libtiff-dev fonts-inter
  libswscale-dev libavutil-dev
  glslc libvulkan-dev libvulkan1 mesa-vulkan-drivers vulkan-validationlayers
  ffmpeg xvfb xauth procps
  chromium
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages of the script runner (playwright-core drives Debian's chromium; esbuild builds it).
if [ ! -d node_modules ] || [ package.json -nt node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
  touch node_modules
fi
