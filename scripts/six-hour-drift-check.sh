#!/usr/bin/env bash
# Six hours of zenith brightness temperatures on the simulated model 3
# instrument whose receivers drift (gains -0.2 %/h, system noise +0.1 K/h),
# measured twice side by side without a host: with the noise and relative
# calibrations on (every 30 and 10 minutes) and with them off. Prints each
# channel's rms error against the simulated atmosphere's truth for both; the
# calibrated run must stay within 0.5 K rms, the other must pass 2 K.
# About 22500 virtual seconds at --speed max: four to five minutes of wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j8 --target rmx rmxctl rmx_tests
exec build/tests/rmx_tests --gtest_also_run_disabled_tests \
    --gtest_filter='DriftMeasurement.DISABLED_SixHoursWithinHalfAKelvin'
