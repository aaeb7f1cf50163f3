// The simulated atmosphere's truth log: one line per whole second of virtual
// time with the scene's brightness at the mirror's elevation and the
// atmosphere behind it, and a log that cannot be written ends without
// taking the instrument with it.
#include "sim/truth_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/instrument_model.h"
#include "tests/support/drive_files.h"
#include "tests/support/truth_table.h"

namespace {

using sim::InstrumentModel;
using sim::kSecond;
using sim::Weather;

const std::int64_t kStart = static_cast<std::int64_t>(sim::unix_time_of(2024, 7, 15, 12, 0, 0));

// Clear, then a cloud with an inversion: the weather changes every second.
Weather changing_weather() {
    std::string error;
    auto w = Weather::from_text("00:00 temp=290 rh=60 iwv=18 lwp=0 inversion=0 lapse_rate=6\n"
                                "+10 temp=292 rh=70 iwv=22 lwp=300 cloud_base=900 cloud_top=1800 inversion=3 "
                                "inversion_top=200 lapse_rate=7\n",
                                error);
    EXPECT_TRUE(w) << error;
    return *w;
}

struct TruthLogTest : testing::Test {
    std::string path = std::filesystem::temp_directory_path() / ("rmx-truth-" + std::to_string(::getpid()));
    ~TruthLogTest() override { std::filesystem::remove(path); }
};

TEST_F(TruthLogTest, OneLinePerSecondWithTheScenesBrightnessAndTheAtmosphereBehindIt) {
    InstrumentModel model(changing_weather(), kStart, 3);
    std::string error;
    ASSERT_TRUE(model.open_truth_log(path, error)) << error;
    // Zenith, then 30 degrees, then the ambient target at the nadir; the
    // model is advanced in uneven steps, some spanning several seconds.
    const double elevations[] = {90.0, 90.0, 30.0, 30.0, 30.0, -90.0, -90.0, 90.0, 90.0, 90.0, 90.0, 90.0};
    for (int s = 0; s < 12; ++s) {
        model.set_mirror_elevation(elevations[s]);
        if (s % 4 != 3) model.advance(s * kSecond + kSecond / 3);
    }
    model.advance(12 * kSecond + 5);

    const auto table = rmx_test::TruthTable::parse(rmx_test::read_file(path));
    ASSERT_TRUE(table.complete);
    const auto frequencies = model.receivers().frequencies();
    ASSERT_EQ(frequencies.size(), 14u);
    ASSERT_EQ(table.columns.size(), 2 + 14 + 8 + 2 * sim::TruthLog::kAltitudesM.size());
    EXPECT_EQ(table.columns[2], "TB22.240");
    EXPECT_EQ(table.columns[15], "TB58.000");
    ASSERT_EQ(table.rows.size(), 13u);  // seconds 0 to 12

    const Weather& weather = model.weather();  // its keys count from the clock's start
    char stamp[32];
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        SCOPED_TRACE("second " + std::to_string(r));
        std::snprintf(stamp, sizeof stamp, "2024-07-15T12:00:%02d", static_cast<int>(r));
        EXPECT_EQ(table.rows[r][0], stamp);
        const double elevation = table.value(r, 1);
        const sim::Atmosphere truth(weather.at(static_cast<double>(kStart) + static_cast<double>(r)));
        for (std::size_t c = 0; c < frequencies.size(); ++c) {
            const double tb = table.value(r, static_cast<int>(2 + c));
            if (elevation >= 0.0) {
                EXPECT_NEAR(tb, truth.brightness_temperature(frequencies[c], elevation), 0.0006) << frequencies[c];
            } else {
                EXPECT_NEAR(tb, model.thermal().ambient_target_k(), 0.5);  // the target, not the sky
            }
        }
        EXPECT_NEAR(table.value(r, table.column("IWV_kg_m2")), truth.integrated_water_vapour_kg_m2(), 0.0006);
        EXPECT_NEAR(table.value(r, table.column("LWP_g_m2")), truth.liquid_water_path_g_m2(), 0.006);
        EXPECT_NEAR(table.value(r, table.column("T_surface_K")), truth.weather().air_temperature_k, 0.006);
        // The cloud base from the second the cloud appears, none before.
        const double base = table.value(r, table.column("cloud_base_m"));
        if (r == 0) EXPECT_TRUE(std::isnan(base)) << base;
        else EXPECT_EQ(base, 900.0);
        EXPECT_NEAR(table.value(r, table.column("IR_sky_K")), sim::InstrumentThermal::infrared_sky_k(truth), 0.006);
        for (int z : sim::TruthLog::kAltitudesM) {
            const std::string level = std::to_string(z);
            EXPECT_NEAR(table.value(r, table.column("T" + level)), truth.temperature_k_at(z), 0.006) << z;
            EXPECT_NEAR(table.value(r, table.column("AH" + level)), truth.vapour_density_g_m3_at(z), 0.0006) << z;
        }
    }
    // The rows follow the mirror as the model passed each second, and the
    // weather changes under them (the inversion warms 200 m).
    EXPECT_EQ(table.value(2, 1), 30.0);
    EXPECT_EQ(table.value(6, 1), -90.0);
    EXPECT_GT(table.value(12, table.column("T200")), table.value(12, table.column("T0")) + 2.0);
    EXPECT_GT(table.value(12, table.column("LWP_g_m2")), 250.0);
    EXPECT_EQ(table.value(0, table.column("LWP_g_m2")), 0.0);
    // The infrared radiometer of the model sees what the log says.
    EXPECT_NEAR(table.value(12, table.column("IR_sky_K")), model.thermal().ir_sky_k(), 0.006);
    EXPECT_GT(table.value(12, table.column("IR_sky_K")), table.value(0, table.column("IR_sky_K")) + 20.0);
}

TEST_F(TruthLogTest, AWriteThatFailsEndsTheLogWithALineButNotTheInstrument) {
    InstrumentModel model(changing_weather(), kStart, 3);
    std::string error;
    ASSERT_TRUE(model.open_truth_log(path, error)) << error;
    model.advance(kSecond + 1);
    const auto size = std::filesystem::file_size(path);
    // The file may grow by less than one more line.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = size + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    for (int s = 2; s < 6; ++s) model.advance(s * kSecond + 1);
    const std::string err = testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_NE(err.find("truth log " + path), std::string::npos) << err;
    EXPECT_NE(err.find("the log ends here"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const auto table = rmx_test::TruthTable::parse(rmx_test::read_file(path));
    EXPECT_EQ(table.rows.size(), 2u);
    // The instrument goes on: its detectors still see the sky.
    model.advance(8 * kSecond);
    EXPECT_GT(model.scene_brightness_k(1, 0), 10.0);
    EXPECT_EQ(std::filesystem::file_size(path), size + 100);
}

TEST_F(TruthLogTest, AFileThatCannotBeMadeIsRefusedWithItsName) {
    InstrumentModel model(changing_weather(), kStart, 3);
    std::string error;
    EXPECT_FALSE(model.open_truth_log("/nonexistent-dir/truth.txt", error));
    EXPECT_NE(error.find("/nonexistent-dir/truth.txt"), std::string::npos) << error;
    EXPECT_FALSE(model.open_truth_log("/dev/full", error));
}

}  // namespace
