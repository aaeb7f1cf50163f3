// libFuzzer target over the measurement definition loader: every input is a
// definition file, read by load_M's own reader (load_M_from) from memory,
// with the field log on. The loader must read any file, however short, long
// or wild its counts, without reading or writing outside its arrays.
//
// Nothing is allocated or written to a file per input: the definition
// stream and the log stream are opened once; the definition stream reads
// the current input (a cookie stream rewound for each input), the log
// stream formats every line and throws it away.
//
// Build and run (clang's libFuzzer with AddressSanitizer and
// UndefinedBehaviorSanitizer, against the instrument's sources):
//
//   mkdir -p build-fuzz
//   clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -I. -w \
//     -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
//     fuzz/load_m_fuzz.cpp $(ls core/*.cpp host/*.cpp definitions/*.cpp engine/*.cpp acquisition/*.cpp \
//       calibration/*.cpp retrieval/*.cpp datafiles/*.cpp positioners/*.cpp sensors/*.cpp platform/*.cpp \
//       sim/*.cpp 2>/dev/null | grep -v core/main.cpp) -lpthread -o build-fuzz/load_m_fuzz
//   build-fuzz/load_m_fuzz -max_total_time=60 -timeout=20 -rss_limit_mb=2048
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "definitions/definitions.h"
#include "platform/platform.h"

namespace {

// The input being read.
struct Input {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
} g_input;

ssize_t read_input(void*, char* buf, size_t size) {
    const std::size_t n = std::min(size, g_input.size - g_input.at);
    if (n > 0) std::memcpy(buf, g_input.data + g_input.at, n);
    g_input.at += n;
    return static_cast<ssize_t>(n);
}

int seek_input(void*, off64_t* offset, int whence) {
    const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<long long>(g_input.at)
                                                                        : static_cast<long long>(g_input.size);
    const long long to = base + *offset;
    if (to < 0 || to > static_cast<long long>(g_input.size)) return -1;
    g_input.at = static_cast<std::size_t>(to);
    *offset = to;
    return 0;
}

ssize_t discard(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

std::FILE* g_definition = nullptr;
std::FILE* g_log = nullptr;

}  // namespace

// libFuzzer copies every input to a new heap block; AddressSanitizer's
// default quarantine of 256 MB would keep them all. The loader allocates
// nothing, so a small quarantine loses no check of its own.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/rmx-load-m-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) std::abort();
    platform::Options options;
    options.root = dir;
    options.speed = 0.0;
    options.terminal = false;
    options.clock_start_unix = 1735689600;
    std::string error;
    if (!platform::start(options, error)) std::abort();
    platform::make_directory("C:\\RMX");
    g_definition = fopencookie(nullptr, "rb", {read_input, nullptr, seek_input, nullptr});
    g_log = fopencookie(nullptr, "wb", {nullptr, discard, nullptr, nullptr});
    if (!g_definition || !g_log) std::abort();
    FileDump = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_input = Input{data, size, 0};
    std::rewind(g_definition);  // drops what the stream buffered of the last input
    load_M_from(g_definition, 1, g_log);
    std::fflush(g_log);
    return 0;
}
