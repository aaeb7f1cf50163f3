#!/usr/bin/env bash
# Retrains the retrieval coefficients of the example definitions
# (examples/definitions/*.toml) on the simulated atmosphere, in place, and
# checks them over the one-hour scenario. The rms errors go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j8 --target derive_retrievals
train=build/derive_retrievals
defs=examples/definitions
all=22.24,23.04,23.84,25.44,26.24,27.84,31.4,51.26,52.28,53.86,54.94,56.66,57.3,58.0
kband=22.24,23.04,23.84,25.44,26.24,27.84,31.4
for f in lwp_iwv_brt sky_tipping; do
    $train $defs/$f.toml -o $defs/$f.toml --set lwp.retrieval --set iwv.retrieval \
        --type quadratic --frequencies $all --predictors t,rh,p
done
$train $defs/scanning.toml -o $defs/scanning.toml --set lwp.retrieval --type quadratic \
    --frequencies $all --elevations 90,50,30,20 --predictors t,rh,p
$train $defs/temperature_profile.toml -o $defs/temperature_profile.toml \
    --set temperature_profile.retrieval --type quadratic --frequencies $all --predictors t,rh,p
$train $defs/temperature_profile.toml -o $defs/temperature_profile.toml \
    --set humidity_profile.retrieval --type quadratic --frequencies $kband --predictors t,rh,p
$train $defs/boundary_layer.toml -o $defs/boundary_layer.toml --type quadratic \
    --frequencies 52.28,53.86,54.94,56.66,57.3,58 --predictors t,rh,p
# The profiler's three sets (zenith temperature, scan humidity and temperature), with the
# channels, elevations and altitudes its file gives, on weather with boundary-layer structure.
$train $defs/boundary_layer_profiler.toml -o $defs/boundary_layer_profiler.toml --boundary-layer-weather
$train $defs/tmr_attenuation.toml -o $defs/tmr_attenuation.toml --set tmr
# one_hour.toml holds the sets of lwp_iwv_brt, temperature_profile and tmr_attenuation.
$train $defs/one_hour.toml -o $defs/one_hour.toml --set lwp.retrieval --set iwv.retrieval \
    --type quadratic --frequencies $all --predictors t,rh,p
$train $defs/one_hour.toml -o $defs/one_hour.toml --set temperature_profile.retrieval \
    --type quadratic --frequencies $all --predictors t,rh,p
$train $defs/one_hour.toml -o $defs/one_hour.toml --set humidity_profile.retrieval \
    --type quadratic --frequencies $kband --predictors t,rh,p
$train $defs/one_hour.toml -o $defs/one_hour.toml --set tmr
for f in lwp_iwv_brt temperature_profile boundary_layer boundary_layer_profiler; do
    $train $defs/$f.toml --check examples/scenarios/one_hour.txt
done
