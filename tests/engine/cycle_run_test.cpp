// Runs of a short fixed-direction definition on the simulated instrument of
// several models and receiver modes, calibrated with the simulator's true
// parameters: every second one brightness temperature record over all the
// model's channels (receiver 2's included) and one liquid water path
// record from the model's own channels, all with values a sky can have.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"
#include "sim/receivers.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/drive_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

struct Mode {
    const char* name;
    int model;
    std::vector<int> options_on;  // RMX.CFG option numbers set to 1
};

std::ostream& operator<<(std::ostream& os, const Mode& m) { return os << m.name; }

class CycleRun : public rmx_test::SimulatedInstrument, public ::testing::WithParamInterface<Mode> {
protected:
    // The instrument's identity and switches are on the drive before the
    // simulated board is built from them.
    void configure(platform::Options& options) override {
        const Mode& m = GetParam();
        std::filesystem::create_directories(options.root + "/RMX");
        rmx_test::write_file(options.root + "/RMX/RAD.ID", std::to_string(m.model));
        // The default switches (inclinometer fitted, 40 ms switch delay)
        // with the mode's ones set.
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

    static hostpc::ProductFile member(const std::string& type, const std::string& name) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        for (const hostpc::ArchiveMember& a : archive.members)
            if (a.name == name) return hostpc::decode_product(hostpc::extract_member(archive, a), a.name);
        ADD_FAILURE() << name << " not in " << index;
        return {};
    }
};

// The run's length: the mirror's half turn from the nadir to the zenith and,
// in full Dicke operation, the switches' settling seconds come out of it.
constexpr int kRunSeconds = 8;

// An LWP set over the model's first receiver-1 channel: 1 g/m2 per K.
std::string definition(double frequency) {
    std::ostringstream toml;
    toml << rmx_test::fixed_definition("CYCLE", rmx_test::for_seconds(kRunSeconds))
         << "[brightness_temperatures]\nenabled = true\nintegration_time_s = 1\n"
         << "[lwp]\nenabled = true\nintegration_time_s = 2\n[lwp.retrieval]\ntype = \"linear\"\nrb = 0\n"
         << "predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, "
            "infrared_temperature = false }\n"
         << "frequencies_ghz = [" << frequency << "]\nelevations = [90]\noffset = [0.0]\nlinear = [[0.001]]\n";
    return toml.str();
}

TEST_P(CycleRun, EverySecondABrightnessTemperatureRecordOfEveryChannel) {
    const std::vector<double> channels = sim::Receivers(GetParam().model).frequencies();
    ASSERT_FALSE(channels.empty());
    rmx_test::put_file("C:\\RMX\\M1", rmx_test::definition_bytes(definition(channels[0])));
    BatchRepetition = 1;
    measurementflag = 10;
    CEDAR_measurements();

    const hostpc::ProductFile brt = member("BRT", "CYCLE.BRT");
    SCOPED_TRACE(platform::console_row(kRunMessageRow));
    // One record per measured second up to the stop; the pointing at the
    // start and, in full Dicke operation, the settling of the switches
    // take the first seconds.
    ASSERT_GE(brt.count, 3);
    EXPECT_LE(brt.count, kRunSeconds);
    EXPECT_EQ(brt.times.back(), MeasStopTime);
    EXPECT_EQ(brt.column_width("tb"), static_cast<int>(channels.size()));
    for (std::size_t r = 0; r < brt.times.size(); ++r) {
        EXPECT_EQ(brt.times[r], brt.times.back() - brt.count + 1 + static_cast<int>(r));
        for (int c = 0; c < brt.column_width("tb"); ++c) {
            const double tb = brt.at(r, "tb", c);
            EXPECT_TRUE(tb > 2.7 && tb < 330.0) << "record " << r << ", channel " << c << ": " << tb;
        }
        EXPECT_DOUBLE_EQ(brt.at(r, "combined_angle"), 90.0);
    }
    // The column of the LWP set's channel among the sorted frequencies.
    int column = -1;
    const hostpc::HeaderValue* freqs = brt.find("frequencies");
    ASSERT_NE(freqs, nullptr);
    for (std::size_t k = 0; k < freqs->values.size(); ++k)
        if (std::fabs(freqs->values[k] - channels[0]) < 1e-3) column = static_cast<int>(k);
    ASSERT_GE(column, 0);
    const hostpc::ProductFile lwp = member("LWP", "CYCLE.LWP");
    ASSERT_EQ(lwp.count, brt.count / 2);
    for (std::size_t r = 0; r < lwp.times.size(); ++r) {
        // The mean of two seconds of the first channel, as recorded in BRT.
        const double expected = 0.5 * (brt.at(2 * r, "tb", column) + brt.at(2 * r + 1, "tb", column));
        EXPECT_NEAR(lwp.at(r, "lwp"), expected, 1e-3) << "record " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(ModelsAndModes, CycleRun,
                         ::testing::Values(Mode{"HumidityAndTemperatureTotalPower", 3, {}},
                                           Mode{"HumidityAndTemperatureDicke", 3, {4, 5}},
                                           Mode{"HumidityAndTemperatureFullDicke", 3, {11}},
                                           Mode{"TwoChannelRadiometer", 6, {}},
                                           Mode{"ThreeChannelRadiometer", 10, {}}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
