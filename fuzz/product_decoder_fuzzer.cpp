// libFuzzer target over the host's product decoders: every input is decoded
// as a product file and as an archive index against data files of a few
// sizes. A decoder may refuse an input with ProductError, never crash, read
// outside the input or allocate without bound.
//
// Build and run (clang's libFuzzer with AddressSanitizer and
// UndefinedBehaviorSanitizer, against the host's decoder only, no NetCDF):
//
//   mkdir -p build-fuzz
//   clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -I. \
//     -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
//     fuzz/product_decoder_fuzzer.cpp hostpc/product_decoder.cpp -o build-fuzz/product_decoder_fuzzer
//   build-fuzz/product_decoder_fuzzer -max_total_time=60 -rss_limit_mb=2048
#include <cstdint>
#include <vector>

#include "hostpc/product_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    try {
        hostpc::ProductFile p = hostpc::decode_product(bytes, "fuzz");
        // Every decoded row is addressable by its columns.
        for (std::size_t r = 0; r < p.times.size(); ++r) {
            for (const hostpc::ProductColumn& c : p.columns) (void)p.at(r, c.name, c.width - 1);
        }
    } catch (const hostpc::ProductError&) {
    }
    for (long data_size : {0L, 100L, 1L << 20}) {
        try {
            (void)hostpc::decode_index(bytes, data_size, "fuzz.FN");
        } catch (const hostpc::ProductError&) {
        }
    }
    return 0;
}
