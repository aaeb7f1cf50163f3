#!/usr/bin/env bash
# The whole demonstration in one command: the simulated instrument warms up,
# the operator calibrates it against the ambient and liquid-nitrogen targets,
# takes the nitrogen off and it measures for a simulated hour of changing sky
# at high speed while rmxctl follows its samples; then the products are
# fetched, exported to NetCDF and drawn as quicklooks. Everything lands in
# one folder, named at the end.
#
#   scripts/demo.sh [OUTPUT_DIR]
#
# Environment: DEMO_SECONDS (length of the run in simulated seconds, default
# 3600), DEMO_SPEED (virtual time against wall time, default 40),
# DEMO_WARMUP (simulated seconds the receivers warm up before the
# calibration, default 900), DEMO_CALIBRATION_N (one-second integrations per
# calibration phase, default 10), DEMO_CLOCK (the instrument's start time,
# UTC), DEMO_BUILD (build folder, default build; set DEMO_NO_BUILD=1 to use it
# as it is).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"

seconds="${DEMO_SECONDS:-3600}"
speed="${DEMO_SPEED:-40}"
warmup="${DEMO_WARMUP:-900}"
calibration_n="${DEMO_CALIBRATION_N:-10}"
clock="${DEMO_CLOCK:-2025-06-01T10:00:00}"
build="${DEMO_BUILD:-build}"
out="${1:-demo-$(date -u +%Y%m%dT%H%M%S)}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
drive="$out/drive"

if [ -z "${DEMO_NO_BUILD:-}" ]; then
  scripts/setup.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target rmx rmxctl
fi
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
rmx="$build/rmx"
rmxctl_bin="$build/rmxctl"

step() { printf '\n== %s\n' "$*"; }

# 1. A new instrument: a drive without a calibration, the nitrogen target
# mounted, a host port, high speed, an hour of changing sky.
mkdir -p "$drive/RMX"
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
step "starting rmx (host port $port, speed $speed, clock $clock, nitrogen target mounted)"
"$rmx" --root "$drive" --host-port "$port" --speed "$speed" --clock "$clock" --screen "$out/screen.txt" \
  --scenario examples/scenarios/one_hour.txt --sim-ln2 >"$out/rmx.log" 2>&1 &
rmx_pid=$!
finish() { kill "$rmx_pid" 2>/dev/null || true; wait "$rmx_pid" 2>/dev/null || true; }
trap finish EXIT
for _ in $(seq 1 200); do
  /usr/bin/python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1', $port)))" && break
  kill -0 "$rmx_pid" 2>/dev/null || { echo "demo: rmx ended at start, see $out/rmx.log" >&2; exit 1; }
  sleep 0.1
done
rmxctl() { "$rmxctl_bin" --port "rfc2217://127.0.0.1:$port" --timeout 30 "$@"; }

# 2. The receivers warm up to their set points before they are calibrated.
step "warming up for $warmup simulated seconds"
# The engine's time runs once startup is over and the idle loop turns.
engine_time() { rmxctl clock get --json | sed 's/.*"time": \([0-9]*\).*/\1/'; }
for _ in $(seq 1 300); do
  grep -q '^Masurement Status: STANDBY' "$out/screen.txt" 2>/dev/null && [ "$(engine_time)" -gt 0 ] && break
  kill -0 "$rmx_pid" 2>/dev/null || { echo "demo: rmx ended at start, see $out/rmx.log" >&2; exit 1; }
  sleep 0.2
done
start_time="$(engine_time)"
while :; do
  now="$(engine_time)"
  [ $((now - start_time)) -ge "$warmup" ] && break
  kill -0 "$rmx_pid" 2>/dev/null || { echo "demo: rmx ended, see $out/rmx.log" >&2; exit 1; }
  sleep 1
done

# 3. The absolute calibration, answered as the operator would, then the
# operator takes the nitrogen target off (SIGUSR1 to the simulator).
step "absolute calibration against the ambient and liquid-nitrogen targets"
rmxctl calibrate absolute --yes --integration-time "$calibration_n" | tee "$out/calibration.txt"
kill -USR1 "$rmx_pid"

# 4. The definition of the hour, for the length asked for.
step "uploading the definition (${seconds} s of lwp, iwv, brightness temperatures, profiles)"
definition="$out/demo_hour.toml"
sed "s/^duration_s = 3600$/duration_s = $seconds/" examples/definitions/demo_hour.toml >"$definition"
rmxctl upload "$definition"
rmxctl start --passes 1

# 5. The run, its samples as they come.
step "following the samples until the run is over (also in $out/follow.txt)"
rmxctl follow --products lwp,iwv,brt,hkd --interval 0.5 --until-standby | tee "$out/follow.txt"
rmxctl status

# 6. The products.
products="$out/products"
mkdir -p "$products"
step "fetching the products"
rmxctl get --products -o "$products"
# Archives fetched whole are unpacked into their product files.
files="$out/files"
mkdir -p "$files"
for index in $(find "$products" -iname '*.FN' | sort); do
  for member in $("$rmxctl_bin" products list "$index" | awk '{print $1}'); do
    "$rmxctl_bin" products extract "$index" "$member" -o "$files/$member" >/dev/null
  done
done
find "$products" -type f -regextype posix-extended -iregex '.*\.(LWP|IWV|BRT|TPC|HPC|MET|HKD|ATN|OLC|WVL|TPB|IRT|LV0)$' \
  -exec cp {} "$files/" \;
ls -l "$files"

# 7. NetCDF, one file per product type.
netcdf="$out/netcdf"
mkdir -p "$netcdf"
step "NetCDF export"
for type in BRT LWP IWV TPC HPC MET HKD; do
  set -- $(find "$files" -maxdepth 1 -type f -iname "*.$type" | sort)
  [ $# -gt 0 ] || continue
  "$rmxctl_bin" products netcdf "$@" -o "$netcdf/$type.nc"
  echo "$netcdf/$type.nc"
done

# 8. The quicklooks.
step "quicklooks"
/usr/bin/python3 tools/quicklook.py "$netcdf"/*.nc -o "$out/quicklooks"

finish
trap - EXIT
step "done"
echo "demo: products in $files, NetCDF in $netcdf, quicklooks in $out/quicklooks"
echo "$out"
