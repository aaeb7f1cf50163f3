#!/usr/bin/env bash
# Builds the host-link fuzz target (fuzz/host_link_fuzzer.cpp) with clang's
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer against the
# instrument's sources, and runs it for a bounded time.
#   FUZZ_SECONDS  how long to run (default 60)
#   FUZZ_JOBS     parallel compile jobs (default: number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"
out=build-fuzz
mkdir -p "$out/obj" "$out/corpus"

CXX="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I. -w)
sanitize=(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)

sources=()
for dir in core host definitions engine acquisition calibration retrieval datafiles positioners sensors platform sim; do
  for f in "$dir"/*.cpp; do
    [ -e "$f" ] || continue
    [ "$f" = core/main.cpp ] && continue
    sources+=("$f")
  done
done
sources+=(fuzz/host_link_fuzzer.cpp)

# Compile what changed, in parallel.
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} sh -c '
  src="$1"; shift
  obj="'"$out"'/obj/$(echo "$src" | tr / _).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || find . -path ./build\* -prune -o -name "*.h" -newer "$obj" -print -quit | grep -q .; then
    "$@" -c "$src" -o "$obj"
  fi' _ {} "$CXX" "${flags[@]}" "${sanitize[@]}"

objs=()
for f in "${sources[@]}"; do objs+=("$out/obj/$(echo "$f" | tr / _).o"); done
"$CXX" -fsanitize=fuzzer,address,undefined -o "$out/host_link_fuzzer" "${objs[@]}" -lpthread

# Seeds: a command frame "I1" played with the handshake, a frame with a bad
# checksum, and the request lines raised together.
seed() { printf "$2" > "$out/corpus/$1"; }
seed i1   '\x00\x00\x01\x7f\x02\x7f\xc3\x01I1\x00\x00\x7f\x02\x7f\x00\x7f\x01\x7f\x00\x7f\x7f\x01\x7f\x00\x7f\x7f'
seed read '\x01\x0c\x01\x7f\x02\x7f\xc3\x01B1\x00\x00\x7f\x02\x7f\x00'
seed bad  '\x01\x0c\x01\x7f\x02\x7f\x85\x05\x01\x42\x31\x00\x99\x00\x7f\x02\x7f\x00'
seed baud '\x00\x00\x03\x7f\x02\x7f\x03\x7f\x02\x7f\x01\x7f\x00\x7f'
seed send '\x02\x07\x7f\x01\x7f\x00\x7f\x7f\x01\x7f\x00'
seed hex  '\x03001aC8'

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/host_link_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 "$out/corpus"
