#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer against the instrument's sources, and runs each
# for a bounded time, printing its rate ("== NAME: N execs in S s = R/s"):
#   host_link_fuzzer  the instrument's side of the host link (fuzz/host_link_fuzzer.cpp)
#   rfc2217_fuzzer    the simulated COM1 server's telnet layer (fuzz/rfc2217_fuzzer.cpp)
#   load_m_fuzz       the measurement definition loader (fuzz/load_m_fuzz.cpp), seeded
#                     with the example definitions encoded to their binary files
#   product_decoder_fuzzer  the host's product file and archive decoders
#                     (fuzz/product_decoder_fuzzer.cpp), built from the host side alone
#   FUZZ_SECONDS  how long to run each (default 60)
#   FUZZ_JOBS     parallel compile jobs (default: number of processors)
# A new target: a fuzz/NAME.cpp, a line "NAME CORPUS-DIR" in the list below,
# and its seeds written into build-fuzz/CORPUS-DIR before the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"
out=build-fuzz
# Each target: its name (fuzz/NAME.cpp) and its corpus directory in $out.
fuzz_targets=(
  "host_link_fuzzer corpus"
  "rfc2217_fuzzer corpus-rfc2217"
  "load_m_fuzz corpus-load-m"
)
# Targets over the host side: built from their own sources alone, without
# the instrument's.
host_fuzz_targets=(
  "product_decoder_fuzzer corpus-products hostpc/product_decoder.cpp"
)
mkdir -p "$out/obj" "$out/obj-board" "$out/tool"
for entry in "${fuzz_targets[@]}"; do mkdir -p "$out/${entry#* }"; done
for entry in "${host_fuzz_targets[@]}"; do read -r _ corpus _ <<< "$entry"; mkdir -p "$out/$corpus"; done

CXX="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O2 -g -fno-omit-frame-pointer -I. -w)
sanitize=(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)

# Compiles the sources given after the object directory and the flags that
# changed (or whose headers changed) since their objects were made, in
# parallel. Usage: compile OBJDIR -- SOURCES... -- FLAGS...
compile() {
  local objdir="$1"; shift; shift
  local srcs=()
  while [ "$1" != -- ]; do srcs+=("$1"); shift; done
  shift
  printf '%s\n' "${srcs[@]}" | xargs -P "$jobs" -I{} sh -c '
    objdir="$1"; src="$2"; shift 2
    obj="$objdir/$(echo "$src" | tr / _).o"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || find . -path ./build\* -prune -o -name "*.h" -newer "$obj" -print -quit | grep -q .; then
      "$@" -c "$src" -o "$obj"
    fi' _ "$objdir" {} "$@"
}
objects() {
  local objdir="$1"; shift
  for f in "$@"; do echo "$objdir/$(echo "$f" | tr / _).o"; done
}

# The instrument's sources, shared by all targets, with coverage feedback;
# the simulated board (but for the COM1 server, a target of its own) and the
# platform's port dispatch to it are built plainly optimised: they are the
# machine the program runs on, not code under test (their own tests run
# under the sanitizers), and every port access goes through them.
sources=()
board_sources=()
for dir in core host definitions engine acquisition calibration retrieval datafiles positioners sensors platform sim; do
  for f in "$dir"/*.cpp; do
    [ -e "$f" ] || continue
    [ "$f" = core/main.cpp ] && continue
    if { [ "$dir" = sim ] && [ "$f" != sim/rfc2217_server.cpp ]; } ||
       [ "$f" = platform/platform.cpp ] || [ "$f" = platform/simulated_ports.cpp ]; then
      board_sources+=("$f")
    else
      sources+=("$f")
    fi
  done
done
targets=()
for entry in "${fuzz_targets[@]}"; do targets+=("fuzz/${entry%% *}.cpp"); done
compile "$out/obj" -- "${sources[@]}" "${targets[@]}" -- "$CXX" "${flags[@]}" "${sanitize[@]}"
compile "$out/obj-board" -- "${board_sources[@]}" -- "$CXX" "${flags[@]}" -O2
mapfile -t common < <(objects "$out/obj" "${sources[@]}"; objects "$out/obj-board" "${board_sources[@]}")
for target in "${targets[@]}"; do
  name="$(basename "$target" .cpp)"
  "$CXX" -fsanitize=fuzzer,address,undefined -o "$out/$name" "${common[@]}" "$(objects "$out/obj" "$target")" -lpthread
done

for entry in "${host_fuzz_targets[@]}"; do
  read -r name _ host_sources <<< "$entry"
  read -r -a host_sources <<< "$host_sources"
  compile "$out/obj" -- "fuzz/$name.cpp" "${host_sources[@]}" -- "$CXX" "${flags[@]}" "${sanitize[@]}"
  mapfile -t host_objs < <(objects "$out/obj" "fuzz/$name.cpp" "${host_sources[@]}")
  "$CXX" -fsanitize=fuzzer,address,undefined -o "$out/$name" "${host_objs[@]}"
done

# Host link seeds: a command frame "I1" played with the handshake, a frame
# with a bad checksum, and the request lines raised together.
seed() { printf "$2" > "$out/corpus/$1"; }
seed i1   '\x00\x00\x01\x7f\x02\x7f\xc3\x01I1\x00\x00\x7f\x02\x7f\x00\x7f\x01\x7f\x00\x7f\x7f\x01\x7f\x00\x7f\x7f'
seed read '\x01\x0c\x01\x7f\x02\x7f\xc3\x01B1\x00\x00\x7f\x02\x7f\x00'
seed bad  '\x01\x0c\x01\x7f\x02\x7f\x85\x05\x01\x42\x31\x00\x99\x00\x7f\x02\x7f\x00'
seed baud '\x00\x00\x03\x7f\x02\x7f\x03\x7f\x02\x7f\x01\x7f\x00\x7f'
seed send '\x02\x07\x7f\x01\x7f\x00\x7f\x7f\x01\x7f\x00'
seed hex  '\x03001aC8'

# Telnet seeds: python3-serial's opening (answers to the server's requests,
# its port settings, RTS and DTR down), data with escaped IAC, a SET-CONTROL
# storm, and a subnegotiation cut short.
tseed() { printf "$2" > "$out/corpus-rfc2217/$1"; }
tseed open  '\xff\xfd\x01\xff\xfb\x03\xff\xfd\x03\xff\xfd\x2c\xff\xfb\x2c\xff\xfd\x00\xff\xfb\x00\xff\xfa\x2c\x01\x00\x01\xc2\x00\xff\xf0\xff\xfa\x2c\x02\x08\xff\xf0\xff\xfa\x2c\x03\x01\xff\xf0\xff\xfa\x2c\x04\x01\xff\xf0\xff\xfa\x2c\x05\x0c\xff\xf0\xff\xfa\x2c\x05\x09\xff\xf0'
tseed data  '\x05\x01I1\x00\xff\xffx\xff\xff\xff\xf1'
tseed storm '\xff\xfa\x2c\x05\x0b\xff\xf0\xff\xfa\x2c\x05\x0c\xff\xf0\xff\xfa\x2c\x05\x08\xff\xf0\xff\xfa\x2c\x05\x09\xff\xf0Z'
tseed cut   '\xff\xfa\x2c\x01\x00\x00\xff\xff\xff\xfb\x2c\xff\xfa\x2c\x0b\xff\xff\xff\xf0\xff\xfa\x2c\x0c\x03\xff\xf0'

# Loader seeds: every example definition as the instrument's file, made by
# the host tool (built here with the ordinary compiler and without
# sanitizers; the TOML library is used header-only), and an empty file.
TOOL_CXX="${CXX_TOOL:-g++}"
hostpc_sources=()
for f in hostpc/*.cpp; do hostpc_sources+=("$f"); done
compile "$out/tool" -- "${hostpc_sources[@]}" -- "$TOOL_CXX" -std=c++20 -O1 -I. -w
mapfile -t tool_objs < <(objects "$out/tool" "${hostpc_sources[@]}")
"$TOOL_CXX" -o "$out/tool/rmxctl" "${tool_objs[@]}" -lpthread $(pkg-config --libs netcdf 2>/dev/null || echo -lnetcdf)
for example in examples/definitions/*.toml; do
  "$out/tool/rmxctl" mdf encode "$example" "$out/corpus-load-m/$(basename "$example" .toml).bin" > /dev/null
done
: > "$out/corpus-load-m/empty"

# Runs one target for the time given and prints its rate; its output goes
# to $out/NAME.log, whose end is shown when it finds a fault.
run() {
  local name="$1" corpus="$2" log="$out/$1.log"
  echo "== $name for ${seconds} s"
  local start end
  start="$(date +%s%N)"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$out/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 "$out/$corpus" > "$log" 2>&1; then
    tail -n 80 "$log"
    echo "== $name: FAILED (log in $log)"
    return 1
  fi
  end="$(date +%s%N)"
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  grep -E '^stat::(peak_rss_mb|new_units_added)' "$log" | sed "s/^/   $name /"
  # The time is the whole run's, its start and the seed corpus included.
  awk -v name="$name" -v runs="${runs:-0}" -v ns="$((end - start))" \
    'BEGIN { s = ns / 1e9; printf "== %s: %d execs in %.1f s = %d/s\n", name, runs, s, runs / s }'
}
# Product decoder seeds: an empty file; the decoders' magic numbers and
# counts are found by the fuzzer's comparison tracing.
: > "$out/corpus-products/empty"

status=0
for entry in "${fuzz_targets[@]}"; do
  run "${entry%% *}" "${entry#* }" || status=1
done
for entry in "${host_fuzz_targets[@]}"; do
  read -r name corpus _ <<< "$entry"
  run "$name" "$corpus" || status=1
done
exit "$status"
