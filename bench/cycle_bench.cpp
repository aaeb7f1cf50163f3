// A one-hour fixed-direction measurement on the simulated model-3
// instrument, virtual time running free and no host: the definition,
// MEAS.PAR and the recovery marker are placed on the drive, so that the
// program starts and resumes the run by itself, and the main loop runs it
// to its end. The figure is virtual seconds of the run per wall second;
// the process's CPU seconds per virtual second show what one measured
// second costs. For the shares of the integration and of the products, run
// the benchmark under `perf record -g` (see the README).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_drive.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "hostpc/definition_toml.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"

namespace {

// Liquid water path, water vapour, attenuation through the mean radiating
// temperature and brightness temperatures every second; housekeeping and
// the meteorological sensors every minute.
const char kDefinition[] = R"(name = "HOUR"
[clock]
utc = true
[start]
wait = false
[files]
write = true
continuous = false
[stop]
at_time = false
duration_s = 3600
[pointing]
scanning = false
azimuth = 0.0
elevation = 90.0
[housekeeping]
enabled = true
content = 1
integration_time_s = 60
[sensors]
enabled = true
integration_time_s = 60
[brightness_temperatures]
enabled = true
integration_time_s = 1
[attenuation]
enabled = true
via_tmr = true
integration_time_s = 1
[lwp]
enabled = true
integration_time_s = 1
[lwp.retrieval]
type = "linear"
rb = 0
predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, infrared_temperature = false }
frequencies_ghz = [22.24, 23.84, 31.4]
elevations = [90, 30]
offset = [-0.206549, -0.211659]
linear = [[0.00419285, -0.012212, 0.0248821], [0.00609104, -0.0121378, 0.0154415]]
[iwv]
enabled = true
integration_time_s = 1
[iwv.retrieval]
type = "linear"
rb = 0
predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, infrared_temperature = false }
frequencies_ghz = [22.24, 23.84, 31.4]
elevations = [90, 30]
offset = [-1.89735, -2.61404]
linear = [[0.0404876, 0.984305, -0.628318], [-0.146834, 0.806609, -0.415489]]
)";

void BM_OneHourFixedDirectionResume(benchmark::State& state) {
    double virtual_seconds = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        rmx_bench::BenchDrive drive;
        const std::string& root = drive.root();
        std::filesystem::create_directories(root + "/RMX");
        std::string error;
        if (!sim::write_calibration_files(root, error) || !drive.start()) {
            state.SkipWithError("simulated instrument did not start");
            return;
        }
        const hostpc::Bytes b = hostpc::encode_definition(hostpc::parse_definition_toml(kDefinition));
        std::ofstream(root + "/RMX/M1", std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                 static_cast<std::streamsize>(b.size()));
        store_Measurement_Parameters(1, 0, 0);
        set_Recovery();
        sim::Board& board = *sim::active_board();
        state.ResumeTiming();

        const double cpu_start = rmx_bench::cpu_seconds();
        const sim::Nanos start = board.clock.now();
        rmx_startup();
        if (measurementflag != 10 || calflag != 1) {
            state.SkipWithError("the run was not resumed");
            return;
        }
        while (rmx_main_loop_pass() == kKeepRunning && measurementflag != 0) {
        }
        virtual_seconds += static_cast<double>(board.clock.now() - start) / sim::kSecond;
        cpu += rmx_bench::cpu_seconds() - cpu_start;
    }
    state.counters["virtual_s"] = virtual_seconds / static_cast<double>(state.iterations());
    state.counters["virtual_s_per_wall_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_virtual_s"] = 1e6 * cpu / virtual_seconds;
}
BENCHMARK(BM_OneHourFixedDirectionResume)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
