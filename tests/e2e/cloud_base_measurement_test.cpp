// The cloud base on the simulated model-3 instrument with its infrared
// radiometer: three minutes of a fixed-direction measurement with the
// example definition's retrieved temperature profile under a cloud whose
// base lies between 500 m and 3000 m, and under a clear sky. Every cloud
// base record lies within 100 m of the scenario's cloud base; the clear sky
// gives the search's clear-sky value, 10000 m. The figures are printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/core.h"
#include "engine/engine.h"
#include "sensors/sensors.h"
#include "sim/instrument_model.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/drive_files.h"
#include "tests/support/sanitized_build.h"

namespace {

constexpr long long kStart = 1735689600;  // the fixture's clock start
constexpr int kRunSeconds = 180;
constexpr double kWarmUpS = 40.0 * 60.0;

// The radiometer's output: 0 to 5 V over -100 to +50 C, as its sensor file
// (the Y inclinometer's block, which the radiometer's interface takes)
// tells the instrument.
constexpr double kIrOffsetC = -100.0;
constexpr double kIrGainCPerV = 30.0;

// Without optimisation and with the sanitizers a case takes half a minute:
// that build measures the lowest and highest cloud and the clear sky only.
using rmx_test::kSanitizedBuild;

struct Sky {
    const char* name;
    double cloud_base_m;  // 0: clear
    double air_k, iwv_kg_m2, lwp_g_m2;
    double inversion_k = 0.0;  // a ground inversion up to 250 m
    bool sanitized = false;    // measured in the sanitizer build too
};

std::ostream& operator<<(std::ostream& os, const Sky& s) { return os << s.name; }

// The sections of the example definition that retrieve the temperature
// profile (and smooth the surface sensors it uses as predictors).
std::string example_profile_sections() {
    std::ifstream in(std::string(RMX_SOURCE_DIR) + "/examples/definitions/temperature_profile.toml");
    std::string line, out;
    bool keep = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[')
            keep = line.rfind("[temperature_profile", 0) == 0 || line == "[smoothing]";
        if (keep) out += line + "\n";
    }
    return out;
}

class CloudBaseMeasurement : public rmx_test::MeasurementRun, public ::testing::WithParamInterface<Sky> {
protected:
    // The infrared radiometer's interface is fitted (option 7 of RMX.CFG).
    void configure(platform::Options& options) override {
        std::filesystem::create_directories(options.root + "/RMX");
        rmx_test::write_file(options.root + "/RMX/RMX.CFG", "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n");
    }

    // The instrument under the case's sky, with the radiometer's own output
    // scale, warmed up before it starts.
    void SetUp() override {
        SimulatedInstrument::SetUp();
        if (HasFatalFailure()) return;
        const Sky& sky = GetParam();
        if (kSanitizedBuild && !sky.sanitized) GTEST_SKIP() << "measured in the optimised build";
        std::ostringstream scenario;
        scenario << "00:00 temp=" << sky.air_k << " rh=60 pressure=1005 iwv=" << sky.iwv_kg_m2
                 << " lwp=" << sky.lwp_g_m2 << " rain=0 lapse_rate=6.5 inversion=" << sky.inversion_k
                 << " inversion_top=250";
        if (sky.cloud_base_m > 0.0)
            scenario << " cloud_base=" << sky.cloud_base_m << " cloud_top=" << sky.cloud_base_m + 800.0;
        scenario << "\n";
        std::string error;
        auto weather = sim::Weather::from_text(scenario.str(), error);
        ASSERT_TRUE(weather) << error;
        sim::InstrumentModelConfig config = sim::InstrumentModelConfig::for_options(0, 0, 1, 0);
        config.sensors.inclination_y_offset = kIrOffsetC;
        config.sensors.inclination_y_gain = kIrGainCPerV;
        model_ = std::make_shared<sim::InstrumentModel>(*weather, kStart, 3, config);
        board().acquisition_controller().set_signals(model_);
        board().clock.advance(static_cast<sim::Nanos>(kWarmUpS) * sim::kSecond);
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        rmx_startup();
        ASSERT_EQ(calflag, 1);
        ASSERT_EQ(IRRFlag, 1);
        InclYsenoffs = static_cast<float>(kIrOffsetC);
        InclYsengain = static_cast<float>(kIrGainCPerV);
        elevation_goto(0);
        GPSflag = 0;
    }

    std::shared_ptr<sim::InstrumentModel> model_;
};

TEST_P(CloudBaseMeasurement, CloudBaseRecordsFollowTheScenariosCloudBase) {
    const Sky& sky = GetParam();
    put_definition(1, rmx_test::fixed_definition("CB", rmx_test::for_seconds(kRunSeconds)) +
                          "[infrared]\nenabled = true\nintegration_time_s = 10\n" + example_profile_sections());
    run(1);

    const std::vector<std::string> members = rmx_test::archive_members("CBH");
    ASSERT_EQ(members.size(), 1u);
    const std::string index = platform::host_path("C:\\RMX\\RMXDATA\\CBH\\CBH.FN");
    const hostpc::Archive archive = hostpc::read_archive(index);
    const hostpc::ProductFile cbh = hostpc::decode_product(hostpc::extract_member(archive, archive.members[0]),
                                                           archive.members[0].name);
    // One record per infrared sample from the first temperature profile
    // (at 60 s) on.
    ASSERT_GE(cbh.count, (kRunSeconds - 60) / 10);

    // The truth: the radiometer's sky and the profile at the cloud base.
    const sim::Atmosphere truth(model_->weather().at(model_->calendar_time()));
    double sum = 0.0, worst = 0.0;
    for (double h : cbh.values) {
        ASSERT_TRUE(std::isfinite(h));
        sum += h;
        if (sky.cloud_base_m > 0.0) {
            EXPECT_NEAR(h, sky.cloud_base_m, 100.0);
            worst = std::max(worst, std::fabs(h - sky.cloud_base_m));
        } else {
            EXPECT_EQ(h, 10000.0) << "the clear sky's value";
        }
    }
    const double mean = sum / static_cast<double>(cbh.values.size());
    int level = 0;
    while (level + 1 < TPAltAnz && TPAltitudes[level + 1] <= sky.cloud_base_m) ++level;
    std::printf("%-12s truth %6.0f m  IR %7.2f K (true %7.2f K)  records %2d  mean %8.1f m  error %+6.1f m  "
                "worst %5.1f m  TPC at %d m %.2f K (true %.2f K)\n",
                sky.name, sky.cloud_base_m, IRTdata + 273.15, sim::InstrumentThermal::infrared_sky_k(truth),
                cbh.count, mean, sky.cloud_base_m > 0.0 ? mean - sky.cloud_base_m : 0.0, worst,
                TPAltitudes[level], TProfile[level], truth.temperature_k_at(TPAltitudes[level]));
}

INSTANTIATE_TEST_SUITE_P(
    Skies, CloudBaseMeasurement,
    ::testing::Values(Sky{"base500", 500.0, 291.0, 18.0, 250.0, 0.0, true}, Sky{"base1000", 1000.0, 291.0, 18.0, 250.0},
                      Sky{"base1500", 1500.0, 291.0, 18.0, 250.0}, Sky{"base2000", 2000.0, 291.0, 18.0, 250.0},
                      Sky{"base2500", 2500.0, 291.0, 18.0, 250.0},
                      Sky{"base3000", 3000.0, 291.0, 18.0, 250.0, 0.0, true},
                      Sky{"base1500_inversion", 1500.0, 291.0, 18.0, 250.0, 4.0},
                      Sky{"clear", 0.0, 288.0, 10.0, 0.0, 0.0, true}),
    [](const ::testing::TestParamInfo<Sky>& info) { return std::string(info.param.name); });

}  // namespace
