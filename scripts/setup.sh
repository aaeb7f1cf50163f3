#!/usr/bin/env bash
# Installs what the build and the tests need beyond the machine's C++
# toolchain, from Debian's packages. Does nothing when all is present.
set -euo pipefail

packages=(python3-serial libtomlplusplus-dev clang libclang-rt-14-dev libnetcdf-dev netcdf-bin python3-netcdf4 python3-matplotlib)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get install -y "${missing[@]}" || { apt-get update && apt-get install -y "${missing[@]}"; }
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get install -y "${missing[@]}" || { sudo apt-get update && sudo apt-get install -y "${missing[@]}"; }
else
  echo "setup: please install as root: apt-get install -y ${missing[*]}" >&2
  exit 1
fi
