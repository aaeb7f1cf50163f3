// rmx --truth: the simulated atmosphere's truth while the program runs at
// full speed, one line for every simulated second from the clock's start,
// the sky columns those of the atmosphere of the scenario's weather at the
// mirror's elevation.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "sim/atmosphere.h"
#include "sim/weather.h"
#include "tests/support/drive_files.h"
#include "tests/support/rmx_process.h"
#include "tests/support/truth_table.h"

namespace {

TEST(TruthLogRun, OneLinePerSimulatedSecondFollowingTheScenario) {
    rmx_test::RmxProcess rmx;
    const std::string truth = rmx.dir() + "/truth.txt";
    const std::string scenario = std::string(RMX_SOURCE_DIR) + "/examples/scenarios/one_hour.txt";
    // Minute 30 of the scenario: the shower falls from the cloud.
    ASSERT_TRUE(rmx.start({"--root", rmx.drive(), "--speed", "max", "--clock", "2024-07-15T12:00:00",
                           "--scenario", scenario, "--truth", truth}));
    constexpr std::size_t kLines = 40;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (rmx_test::TruthTable::parse(rmx_test::read_file(truth)).rows.size() < kLines &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rmx.end_with(SIGTERM), 27);  // as the Esc key ends it

    const auto table = rmx_test::TruthTable::parse(rmx_test::read_file(truth));
    ASSERT_GE(table.rows.size(), kLines);
    ASSERT_TRUE(table.complete);
    ASSERT_EQ(table.columns[2], "TB22.240");  // model 3: fourteen channels
    ASSERT_EQ(table.columns[16], "IWV_kg_m2");

    std::string error;
    auto weather = sim::Weather::from_file(scenario, error);
    ASSERT_TRUE(weather) << error;
    const double start = sim::unix_time_of(2024, 7, 15, 12, 0, 0);
    weather->set_start(start);
    std::size_t sky_rows = 0;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r) + " " + table.rows[r][0]);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2024-07-15T12:%02d:%02d", static_cast<int>(r / 60),
                      static_cast<int>(r % 60));
        ASSERT_EQ(table.rows[r][0], stamp);  // no second missing or repeated
        const double elevation = table.value(r, 1);
        const sim::Atmosphere sky(weather->at(start + static_cast<double>(r)));
        EXPECT_NEAR(table.value(r, 16), sky.integrated_water_vapour_kg_m2(), 0.001);
        if (elevation < 0.0) {
            // The mirror shows the ambient target: a black body in every channel.
            EXPECT_NEAR(table.value(r, 2), table.value(r, 15), 0.002);
            continue;
        }
        ++sky_rows;
        for (int c = 2; c < 16; ++c) {
            const double f = std::stod(table.columns[static_cast<std::size_t>(c)].substr(2));
            EXPECT_NEAR(table.value(r, c), sky.brightness_temperature(f, elevation), 0.002) << f;
        }
    }
    // Until a positioner turns it, the mirror looks at the sky or rests on
    // the target; either way each row matched what it shows.
    RecordProperty("sky_rows", static_cast<int>(sky_rows));
}

}  // namespace
