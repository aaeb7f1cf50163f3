#!/usr/bin/env bash
# The whole one-hour measurement on the simulated instrument (clear sky, cloud,
# the shower, clear sky again) driven by rmxctl and compared with the
# simulated atmosphere's truth: prints the rms errors per quantity and channel.
# About 4500 virtual seconds at speed 50: a minute and a half or more of wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j8 --target rmx rmxctl rmx_tests
exec build/tests/rmx_tests --gtest_also_run_disabled_tests \
    --gtest_filter='OneHourMeasurement.DISABLED_WholeHourFollowsTheTruth'
