#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking the server needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost-all-dev libssl-dev zlib1g-dev libjemalloc-dev
  libthrift-dev thrift-compiler
  libcjose-dev libjansson-dev
  nlohmann-json3-dev libvalijson-dev libtomlplusplus-dev
  libarchive-dev libxml2-dev libnghttp2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3 python3-pytest python3-thrift python3-cryptography python3-jwcrypto python3-h2
  curl openssl etcd-server etcd-client
  nginx-light wrk nghttp2-client
  chromium chromium-driver python3-selenium
  python3-pysaml2 xmlsec1
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
