#!/usr/bin/env bash
# The profiler with its boundary-layer scan (examples/definitions/
# boundary_layer_profiler.toml) over an hour of a night with a surface
# inversion and an hour of a morning with a growing mixed layer, unattended at
# full speed on the simulated instrument: prints the rms errors below 1 km of
# the boundary-layer temperature profile (the scans) and of the tropospheric
# profile (the zenith) against the simulated atmosphere's truth.
# About 4500 virtual seconds each: a minute or two of wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j8 --target rmx rmxctl rmx_tests
exec build/tests/rmx_tests --gtest_also_run_disabled_tests \
    --gtest_filter='BoundaryLayerProfile.DISABLED_WholeNight:BoundaryLayerProfile.DISABLED_WholeMorning'
