#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer against the instrument's sources, and runs each
# for a bounded time:
#   host_link_fuzzer  the instrument's side of the host link (fuzz/host_link_fuzzer.cpp)
#   load_m_fuzz       the measurement definition loader (fuzz/load_m_fuzz.cpp), seeded
#                     with the example definitions encoded to their binary files
#   FUZZ_SECONDS  how long to run each (default 60)
#   FUZZ_JOBS     parallel compile jobs (default: number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"
out=build-fuzz
mkdir -p "$out/obj" "$out/corpus" "$out/corpus-load-m" "$out/tool"

CXX="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I. -w)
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

# The instrument's sources, shared by both targets.
sources=()
for dir in core host definitions engine acquisition calibration retrieval datafiles positioners sensors platform sim; do
  for f in "$dir"/*.cpp; do
    [ -e "$f" ] || continue
    [ "$f" = core/main.cpp ] && continue
    sources+=("$f")
  done
done
targets=(fuzz/host_link_fuzzer.cpp fuzz/load_m_fuzz.cpp)
compile "$out/obj" -- "${sources[@]}" "${targets[@]}" -- "$CXX" "${flags[@]}" "${sanitize[@]}"
mapfile -t common < <(objects "$out/obj" "${sources[@]}")
for target in "${targets[@]}"; do
  name="$(basename "$target" .cpp)"
  "$CXX" -fsanitize=fuzzer,address,undefined -o "$out/$name" "${common[@]}" "$(objects "$out/obj" "$target")" -lpthread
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

# Loader seeds: every example definition as the instrument's file, made by
# the host tool (built here with the ordinary compiler and without
# sanitizers; the TOML library is used header-only), and an empty file.
TOOL_CXX="${CXX_TOOL:-g++}"
hostpc_sources=()
for f in hostpc/*.cpp; do hostpc_sources+=("$f"); done
compile "$out/tool" -- "${hostpc_sources[@]}" -- "$TOOL_CXX" -std=c++20 -O1 -I. -w
mapfile -t tool_objs < <(objects "$out/tool" "${hostpc_sources[@]}")
"$TOOL_CXX" -o "$out/tool/rmxctl" "${tool_objs[@]}" -lpthread
for example in examples/definitions/*.toml; do
  "$out/tool/rmxctl" mdf encode "$example" "$out/corpus-load-m/$(basename "$example" .toml).bin" > /dev/null
done
: > "$out/corpus-load-m/empty"

run() {
  local name="$1" corpus="$2"
  echo "== $name for ${seconds} s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus"
}
run host_link_fuzzer "$out/corpus"
run load_m_fuzz "$out/corpus-load-m"
