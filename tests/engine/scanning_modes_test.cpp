// A frame of a stepping scan down from the zenith and a sweep back up with
// the noise diodes on, on the simulated instrument of several models and
// receiver modes: one brightness temperature record of every channel at
// each position, with the angle the mirror stood at, values a sky can have,
// and, on receivers with noise diodes, more at each angle of the sweep,
// which injects noise, than of the stepping scan.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/drive_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

struct Mode {
    const char* name;
    int model;
    std::vector<int> options_on;  // RMX.CFG option numbers set to 1
    bool noise_diodes = true;     // the simulated receivers have them
};

std::ostream& operator<<(std::ostream& os, const Mode& m) { return os << m.name; }

class ScanningModes : public rmx_test::SimulatedInstrument, public ::testing::WithParamInterface<Mode> {
protected:
    void configure(platform::Options& options) override {
        const Mode& m = GetParam();
        std::filesystem::create_directories(options.root + "/RMX");
        rmx_test::write_file(options.root + "/RMX/RAD.ID", std::to_string(m.model));
        char option[13] = {'1', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '4', '0'};
        for (int o : m.options_on) option[o - 1] = '1';
        std::string cfg;
        for (char c : option) cfg += std::string(1, c) + "\r\n";
        rmx_test::write_file(options.root + "/RMX/RMX.CFG", cfg);
    }

    void SetUp() override {
        SimulatedInstrument::SetUp();
        if (HasFatalFailure()) return;
        // The receivers reach their working temperature first.
        board().clock.advance(40 * 60 * sim::kSecond);
        std::string error;
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        rmx_startup();
        ASSERT_EQ(calflag, 1);
    }
};

// Stepping 90, 72, 54; then sweeping 54, 72, 90 with the noise diodes
// (start 2054), short integrations.
constexpr char kDefinition[] = R"(name = "MODES"
[clock]
utc = true
[start]
wait = false
[files]
write = true
continuous = false
[stop]
at_time = false
duration_s = 60
[pointing]
scanning = true
[[pointing.scan]]
elevation = { start = 90, stop = 54, step = 18 }
azimuth = { start = 0, stop = 0, step = 0 }
samples = 1
[[pointing.scan]]
elevation = { start = 2054, stop = 90, step = 18 }
azimuth = { start = 0, stop = 0, step = 0 }
samples = -1
[[pointing.frame]]
first_scan = 0
last_scan = 1
repetitions = 1
[brightness_temperatures]
enabled = true
integration_time_s = 1
)";

TEST_P(ScanningModes, EveryPositionRecordsEveryChannel) {
    rmx_test::put_file("C:\\RMX\\M1", rmx_test::definition_bytes(kDefinition));
    BatchRepetition = 1;
    measurementflag = 10;
    CEDAR_measurements();
    SCOPED_TRACE(platform::console_row(kRunMessageRow));

    const std::string index = platform::host_path("C:\\RMX\\RMXDATA\\BRT\\BRT.FN");
    const hostpc::Archive archive = hostpc::read_archive(index);
    ASSERT_EQ(archive.members.size(), 1u);
    const hostpc::ProductFile brt = hostpc::decode_product(hostpc::extract_member(archive, archive.members[0]), "BRT");
    ASSERT_EQ(brt.times.size(), 6u);
    const double angles[] = {90, 72, 54, 54, 72, 90};
    for (std::size_t r = 0; r < 6; ++r) {
        EXPECT_DOUBLE_EQ(brt.at(r, "combined_angle"), angles[r]) << r;
        for (int c = 0; c < brt.column_width("tb"); ++c) {
            const double tb = brt.at(r, "tb", c);
            EXPECT_TRUE(tb > 2.7 && tb < 1000.0) << "record " << r << ", channel " << c << ": " << tb;
        }
    }
    if (!GetParam().noise_diodes) return;
    for (std::size_t r = 0; r < 3; ++r) {
        for (int c = 0; c < brt.column_width("tb"); ++c)
            EXPECT_GT(brt.at(5 - r, "tb", c), brt.at(r, "tb", c) + 1.0) << "channel " << c << " at " << angles[r];
    }
}

INSTANTIATE_TEST_SUITE_P(ModelsAndModes, ScanningModes,
                         ::testing::Values(Mode{"HumidityAndTemperatureTotalPower", 3, {}},
                                           Mode{"HumidityAndTemperatureDicke", 3, {4, 5}},
                                           Mode{"HumidityAndTemperatureFullDicke", 3, {11}},
                                           Mode{"TemperatureProfilerReceiver2", 1, {}},
                                           Mode{"TwoChannelRadiometer", 6, {}},
                                           Mode{"ThreeChannelRadiometer", 10, {}, false}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
