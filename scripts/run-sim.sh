#!/usr/bin/env bash
# Builds rmx and runs it on the simulated instrument with drive C: in
# ./sim-drive (created on the first start). Extra arguments go to rmx, e.g.
# --host-port 7000 --screen screen.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(rmx)
[ -f hostpc/rmxctl.cpp ] && targets+=(rmxctl)
cmake --build build -j"$(nproc)" --target "${targets[@]}"
exec build/rmx --root sim-drive "$@"
