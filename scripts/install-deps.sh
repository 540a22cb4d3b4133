#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: does nothing when everything is present; runs apt-get update once otherwise.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build ccache mold pkg-config g++ git
  # Lua with the 5.1 C API, and the native modules opened into the state
  libluajit2-5.1-dev lua-cjson-dev lua-lpeg-dev
  # protocol buffers for the "pb" module
  libprotobuf-dev protobuf-compiler
  # gzip, WebSocket/TCP/timers, TLS and digests, HTTP
  zlib1g-dev libboost1.81-dev libssl-dev ca-certificates libcurl4-openssl-dev libcpp-httplib-dev
  # JSON, bundle archives, images
  nlohmann-json3-dev libzip-dev libstb-dev
  # fuzzing (libFuzzer) and sanitizers
  clang-14 libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # window, drawing, audio, fonts
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev fonts-dejavu-core fonts-wqy-microhei
  # throw-away TLS certificates in the networking tests
  openssl
  # the packer test lists a bundle with a plain unzip tool
  unzip
  # the update benchmark's comparison with parallel transfers
  curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
