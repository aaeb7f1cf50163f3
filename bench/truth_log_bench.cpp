// The truth log's cost per simulated second: the instrument model moved on
// by one second under a weather that changes every second, with the log off
// (the scene's own sky computation) and on (the atmosphere's truth written
// as well). The difference is what --truth costs a run at --speed max.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "sim/instrument_model.h"

namespace {

void BM_TruthLogSecond(benchmark::State& state) {
    std::string error;
    auto weather = sim::Weather::from_text("00:00 temp=290 rh=60 iwv=18 lwp=0\n+100000 temp=300 rh=80 iwv=40 lwp=500\n",
                                           error);
    sim::InstrumentModel model(*weather, 1721044800, 3);
    const std::string path = std::filesystem::temp_directory_path() / ("rmx-truth-bench-" + std::to_string(::getpid()));
    if (state.range(0) != 0 && !model.open_truth_log(path, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::Nanos now = 0;
    for (auto _ : state) {
        now += sim::kSecond;
        model.advance(now);
        benchmark::DoNotOptimize(model.scene_brightness_k(1, 0));  // the receivers look at the sky each second
    }
    state.counters["seconds_per_wall_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                              benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_TruthLogSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
