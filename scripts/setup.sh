#!/usr/bin/env bash
# Installs the Debian packages a build needs. As root it runs apt-get; as any
# other user it prints the apt-get line to run and fails.
# Usage: scripts/setup.sh [extra package ...]
set -euo pipefail

packages=(cmake ninja-build g++ python3 zlib1g-dev libgtest-dev libgmock-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
