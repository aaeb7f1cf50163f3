// libFuzzer target over the measurement definition loader: every input is
// written as the definition file C:\RMX\M1 and loaded with load_M, with the
// field log COM_READ.LOG on. The loader must read any file, however short,
// long or wild its counts, without reading or writing outside its arrays.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "definitions/definitions.h"
#include "platform/platform.h"

namespace {
std::string g_definition_path;
}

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
    g_definition_path = platform::host_path("C:\\RMX\\M1");
    FileDump = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(g_definition_path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    load_M(1);
    return 0;
}
