#!/usr/bin/env bash
# Installs every package the builds and tests need (Debian 12, as root).
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev lld valgrind libyaml-cpp-dev zlib1g-dev
          googletest libgtest-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 tmux dpkg-dev zip gzip python3
          nlohmann-json3-dev python3-prometheus-client)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sources=/etc/apt/sources.list.d/debian.sources
need_src=0
[ -d third_party/yaml-cpp-src ] || need_src=1
if [ "$need_src" = 1 ] && [ -f "$sources" ] && ! grep -q '^Types: deb deb-src' "$sources"; then
  sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
  apt_updated=0
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# yaml-cpp for the Windows build comes from Debian's source package, unpacked
# into a git-ignored folder; the Linux build uses libyaml-cpp-dev.
if [ "$need_src" = 1 ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq yaml-cpp >/dev/null 2>&1)
  mkdir -p third_party
  src=$(find "$tmp" -maxdepth 1 -mindepth 1 -type d -name 'yaml-cpp-*' | head -n 1)
  mv "$src" third_party/yaml-cpp-src
  rm -rf "$tmp"
fi
