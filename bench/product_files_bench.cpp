// Throughput of the product files: bytes per second of records added and
// closed into the archive for the largest types (LPR with 100 altitudes, ATN
// and BRT with 30 channels, the level-0 file with its spills), and of the
// host's decoder over the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "bench/bench_drive.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"

namespace {

// Each benchmark run builds its own, ahead of the writer's setup and open, so the data path tree
// exists and both store thresholds are zero before the first record.
class Drive {
public:
    Drive() {
        if (!drive_.start()) return;
        generate_data_path_tree();
        StoreThreshold1 = 0;
        StoreThreshold2 = 0;
    }

private:
    rmx_bench::BenchDrive drive_;
};

// One product type as plain function pointers, so the table's lambdas can't capture and pass state
// through globals. The name serves as file extension, decoder type and benchmark label, so it must
// match all three.
struct Writer {
    const char* name;
    void (*setup)();
    void (*open)();
    void (*add)(const float*, int);
    void (*close)();
    int records;
};

// The benchmark argument indexes this table: a new row also needs both DenseRange calls below
// widened. LV0 ignores the values and takes its time from LV0ActSeconds, which must be set before
// the add.
const Writer kWriters[] = {
    {"LPR", [] { LWProfAltAnz = 100; }, generate_LPR_file,
     [](const float* v, int t) { add_sample_to_LPR_file(v, t, 0); }, [] { close_LPR_file(0); }, 5000},
    {"ATN", [] { ATNFreqAnz = 30; }, generate_ATN_file,
     [](const float* v, int t) { add_sample_to_ATN_file(v, t, 0); }, [] { close_ATN_file(0); }, 6000},
    {"BRT", [] { BRTFreqAnz = 30; }, generate_BRT_file,
     [](const float* v, int t) { add_sample_to_BRT_file(v, t, 0); }, [] { close_BRT_file(0); }, 6000},
    {"LV0", [] { Rec1FreqAnz = 7, Rec2FreqAnz = 7, MyFreqAnz = 14; }, generate_LV0_file,
     [](const float*, int t) { LV0ActSeconds = t; add_sample_to_LV0_file(); }, [] { close_LV0_file(0); }, 3600},
};

void BM_AddAndClose(benchmark::State& state) {
    const Writer& w = kWriters[state.range(0)];
    Drive drive;
    w.setup();
    float values[101];
    for (int k = 0; k < 101; ++k) values[k] = 250.0f + static_cast<float>(k);
    std::int64_t bytes = 0;
    int label = 0;
    for (auto _ : state) {
        // A new name per iteration keeps the products apart: 00000000, then 00000001. The label
        // has already moved on when the entry is built, hence label - 1 there.
        std::snprintf(ActMeasFn, sizeof ActMeasFn, "%08d", label++);
        w.open();
        for (int r = 0; r < w.records; ++r) w.add(values, r);
        w.close();
        char entry[24];
        std::snprintf(entry, sizeof entry, "M:%08d.%s", label - 1, w.name);
        bytes += meas_file_size(entry);
        // Runs after iterations 20, 40 and so on, inside the timed loop, so its cost is part of
        // the measured throughput.
        if (label % 20 == 0) flush_measurement_files();
    }
    state.SetBytesProcessed(bytes);
    state.SetLabel(w.name);
}
BENCHMARK(BM_AddAndClose)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Writes one product untimed, then times only the repeated decoding of its bytes.
void BM_HostDecode(benchmark::State& state) {
    const Writer& w = kWriters[state.range(0)];
    Drive drive;
    w.setup();
    float values[101] = {};
    std::snprintf(ActMeasFn, sizeof ActMeasFn, "%s", "BENCH");
    w.open();
    for (int r = 0; r < w.records; ++r) w.add(values, r);
    w.close();
    char entry[24];
    std::snprintf(entry, sizeof entry, "M:BENCH.%s", w.name);
    int size = meas_file_size(entry);
    char path[kArchivePathSize];
    std::snprintf(path, sizeof path, "%s", entry);
    // The buffer goes in holding the entry name and is then used as the path of the file to read,
    // so it has the archive path size instead of entry's 24 bytes.
    int offset = get_meas_file_attributes(path, sizeof path);
    std::vector<std::uint8_t> all = hostpc::read_whole_file(platform::host_path(path));
    // Cuts out this product alone, as the file read may hold more: offset 100 and size 50 would
    // give bytes 100 to 149.
    std::vector<std::uint8_t> bytes(all.begin() + offset, all.begin() + offset + size);
    for (auto _ : state) benchmark::DoNotOptimize(hostpc::decode_product(bytes, w.name));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.SetLabel(w.name);
}
BENCHMARK(BM_HostDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
