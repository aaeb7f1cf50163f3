// End to end: a fixed-direction measurement of every zenith product on the
// simulated model 3 instrument (with its infrared radiometer), driven by
// rmxctl from the upload to the download of the product files, its records
// compared with the simulated atmosphere's truth log second by second.
//
// The receivers warm up after the simulated power on; the definition waits
// for its start time until they are settled, and the scenario's hour is
// placed so that it begins with the measurement.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hostpc/product_decoder.h"
#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"
#include "tests/support/truth_table.h"
#include "tests/support/sanitized_build.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::run_command;
using rmx_test::ToolRun;

// Seconds since 1970 of a UTC calendar time.
std::int64_t unix_seconds(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&t));
}

const std::int64_t kEpoch2001 = unix_seconds(2001, 1, 1, 0, 0, 0);  // product times count from here

std::string utc_text(std::int64_t unix, const char* format) {
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[40];
    std::strftime(out, sizeof out, format, &tm);
    return out;
}

// Seconds since 1970 of a truth log's time column.
std::int64_t truth_seconds(const std::string& stamp) {
    int y, mo, d, h, mi, s;
    if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
    return unix_seconds(y, mo, d, h, mi, s);
}

// Where the measurement lies: the instrument powers on at the clock's
// start, waits warmup_s, then measures duration_s seconds of the scenario
// from its second scenario_from_s.
struct Plan {
    int warmup_s;
    int scenario_from_s;
    int duration_s;
    int speed;
};

// Root-mean-square of differences, with their count.
struct Rms {
    double sum = 0.0;
    int n = 0;
    void add(double d) {
        sum += d * d;
        ++n;
    }
    double value() const { return n ? std::sqrt(sum / n) : NAN; }
};

class OneHourMeasurement : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(rmx_.drive() + "/RMX");
        // The thirteen option switches; line 7: the infrared radiometer's interface.
        rmx_test::write_file(rmx_.drive() + "/RMX/RMX.CFG", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n4\r\n0\r\n");
        const ToolRun calibration = run_command(std::string(RMX_BINARY) + " --root " + rmx_.drive() +
                                                " --write-calibration");
        ASSERT_EQ(calibration.status, 0) << calibration.out;
    }

    void TearDown() override {
        if (rmx_.running()) rmx_.end_with(SIGTERM, 10s);
    }

    ToolRun rmxctl(const std::string& args) {
        return run_command(rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port_) +
                           " --timeout 30 " + args);
    }

    void measure(const Plan& plan);

    rmx_test::RmxProcess rmx_;
    int port_ = 0;
};

std::string read_source(const char* relative) {
    return rmx_test::read_file(std::string(RMX_SOURCE_DIR) + "/" + relative);
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

void OneHourMeasurement::measure(const Plan& plan) {
    const std::int64_t power_on = unix_seconds(2024, 7, 15, 12, 0, 0);
    const std::int64_t start = power_on + plan.warmup_s;

    // The scenario's offsets count from a start that puts its second
    // scenario_from_s at the measurement's start.
    const std::string scenario = rmx_.dir() + "/scenario.txt";
    rmx_test::write_file(scenario, "start " + utc_text(start - plan.scenario_from_s, "%Y-%m-%dT%H:%M:%SZ") + "\n" +
                                       read_source("examples/scenarios/one_hour.txt"));
    std::string toml = read_source("examples/definitions/one_hour.toml");
    replace_once(toml, "[start]\nwait = false\n",
                 "[start]\nwait = true\ntime = " + utc_text(start, "%Y-%m-%dT%H:%M:%S") + "\n");
    replace_once(toml, "duration_s = 3600\n", "duration_s = " + std::to_string(plan.duration_s) + "\n");
    const std::string definition = rmx_.dir() + "/one_hour.toml";
    rmx_test::write_file(definition, toml);

    const std::string truth = rmx_.dir() + "/truth.txt";
    port_ = rmx_test::free_port();
    ASSERT_GT(port_, 0);
    const auto wall_start = std::chrono::steady_clock::now();
    // Without a GPS receiver: its search every 600 s holds the cycle for the
    // seconds the receiver takes to answer, which would leave gaps in the
    // records that this test would count against the cycle.
    ASSERT_TRUE(rmx_.start({"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed",
                            std::to_string(plan.speed), "--clock", utc_text(power_on, "%Y-%m-%dT%H:%M:%S"),
                            "--scenario", scenario, "--truth", truth, "--sim-fault", "gps=absent"}));
    ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 30s)) << "rmx did not open its host port";

    ToolRun r = rmxctl("upload " + definition);
    ASSERT_EQ(r.status, 0) << r.out;
    r = rmxctl("start --passes 1");
    ASSERT_EQ(r.status, 0) << r.out;

    // The run waits for its start time, measures, and ends. The host stays
    // quiet meanwhile (the truth log shows how far virtual time has come):
    // at this speed a host conversation stretches the pass of the second it
    // is served in, and a second the cycle misses is not made up. A loaded
    // machine gets three times the planned wall time and two minutes more.
    const double virtual_s = plan.warmup_s + plan.duration_s + 60.0;
    const auto deadline = wall_start + std::chrono::seconds(static_cast<int>(3.0 * virtual_s / plan.speed) + 120);
    const std::int64_t end = start + plan.duration_s + 5;
    std::int64_t reached = 0;
    while (reached < end && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        const std::string log = rmx_test::read_file(truth);
        const std::size_t last_end = log.rfind('\n');
        if (last_end == std::string::npos || last_end == 0) continue;
        const std::size_t line = log.rfind('\n', last_end - 1);
        reached = truth_seconds(log.substr(line == std::string::npos ? 0 : line + 1, 19));
    }
    ASSERT_GE(reached, end) << "virtual time did not reach the run's end in time";
    bool ended = false;
    for (int attempt = 0; attempt < 30 && !ended; ++attempt) {
        r = rmxctl("run --json");
        ended = r.status == 0 && r.out.find("\"state\": 0") != std::string::npos;
        if (!ended) std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(ended) << "the run did not end: " << r.out;
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    const std::string products = rmx_.dir() + "/products";
    fs::create_directories(products);
    r = rmxctl("get --products -o " + products);
    ASSERT_EQ(r.status, 0) << r.out;
    std::printf("run of %d virtual s at speed %d: %.1f s wall, products fetched\n",
                plan.warmup_s + plan.duration_s, plan.speed, wall_s);
    EXPECT_EQ(rmx_.end_with(SIGTERM), 27);

    // Truth by second.
    const auto table = rmx_test::TruthTable::parse(rmx_test::read_file(truth));
    ASSERT_TRUE(table.complete);
    std::map<std::int64_t, std::size_t> row_of;
    for (std::size_t i = 0; i < table.rows.size(); ++i) row_of[truth_seconds(table.rows[i][0]) - kEpoch2001] = i;
    const int iwv_col = table.column("IWV_kg_m2"), lwp_col = table.column("LWP_g_m2");
    const int rain_col = table.column("rain_mm_h"), elevation_col = table.column("elevation_deg");
    ASSERT_GE(iwv_col, 0);
    ASSERT_GE(lwp_col, 0);
    ASSERT_GE(elevation_col, 0);
    ASSERT_GE(rain_col, 0);

    // The products, by type (one file each: the run lies in one file interval).
    std::map<std::string, hostpc::ProductFile> by_type;
    for (const auto& entry : fs::directory_iterator(products)) {
        hostpc::ProductFile p = hostpc::decode_product_file(entry.path().string());
        EXPECT_EQ(by_type.count(p.type), 0u) << "two files of " << p.type;
        by_type[p.type] = std::move(p);
    }
    const std::map<std::string, int> integration_s = {{"LWP", 1},  {"IWV", 1},  {"BRT", 1},  {"ATN", 10}, {"TPC", 60},
                                                      {"HPC", 60}, {"MET", 60}, {"HKD", 60}, {"IRT", 10}};
    for (const auto& [type, seconds] : integration_s) {
        SCOPED_TRACE(type);
        ASSERT_EQ(by_type.count(type), 1u);
        const hostpc::ProductFile& p = by_type[type];
        // Every sample of the run, and its time on the product's own grid.
        EXPECT_EQ(p.count, static_cast<int>(p.times.size()));
        EXPECT_NEAR(static_cast<double>(p.times.size()), plan.duration_s / seconds, 1.0);
        std::string gaps;
        for (std::size_t k = 1; k < p.times.size(); ++k)
            if (p.times[k] - p.times[k - 1] != seconds)
                gaps += " " + std::to_string(p.times[k - 1]) + "+" + std::to_string(p.times[k] - p.times[k - 1]);
        EXPECT_EQ(gaps, "") << "samples not " << seconds << " s apart";
        ASSERT_FALSE(p.times.empty());
        EXPECT_NEAR(static_cast<double>(p.times.front()), static_cast<double>(start - kEpoch2001 + seconds - 1), 2.0);
    }

    // The truth of the seconds a sample sums: its time and the seconds before.
    auto window = [&](std::int32_t t, int seconds, int col, bool& complete) {
        double sum = 0.0;
        complete = true;
        for (int s = 0; s < seconds; ++s) {
            const auto it = row_of.find(t - s);
            if (it == row_of.end()) {
                complete = false;
                return 0.0;
            }
            sum += table.value(it->second, col);
        }
        return sum / seconds;
    };
    auto rains = [&](std::int32_t t) {
        const auto it = row_of.find(t);
        return it != row_of.end() && table.value(it->second, rain_col) > 0.0;
    };
    auto looks_at_sky = [&](std::int32_t t) {
        const auto it = row_of.find(t);
        return it != row_of.end() && table.value(it->second, elevation_col) > 89.0;
    };

    // Brightness temperatures per channel.
    const hostpc::ProductFile& brt = by_type["BRT"];
    const std::vector<double> freqs = brt.find("frequencies")->values;
    for (std::size_t c = 0; c < freqs.size(); ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "TB%.3f", freqs[c]);
        const int col = table.column(name);
        ASSERT_GE(col, 0) << name;
        Rms rms;
        for (std::size_t k = 0; k < brt.times.size(); ++k) {
            bool complete;
            const double truth_tb = window(brt.times[k], 1, col, complete);
            if (complete && looks_at_sky(brt.times[k])) rms.add(brt.at(k, "tb", static_cast<int>(c)) - truth_tb);
        }
        std::printf("BRT %7.3f GHz: %.3f K rms over %d samples\n", freqs[c], rms.value(), rms.n);
        EXPECT_GT(rms.n, plan.duration_s * 9 / 10) << name;
        EXPECT_LT(rms.value(), 0.5) << name;
    }

    // Path products; LWP outside rain (the truth counts the rain water too).
    auto path_rms = [&](const char* type, const char* column, int col, bool dry_only) {
        const hostpc::ProductFile& p = by_type[type];
        Rms rms;
        for (std::size_t k = 0; k < p.times.size(); ++k) {
            bool complete;
            const double truth_value = window(p.times[k], 1, col, complete);
            if (!complete || (dry_only && (p.flags[k] & 1))) continue;
            rms.add(p.at(k, column) - truth_value);
        }
        return rms;
    };
    const Rms iwv = path_rms("IWV", "iwv", iwv_col, false);
    const Rms lwp = path_rms("LWP", "lwp", lwp_col, true);
    std::printf("IWV: %.3f kg/m2 rms over %d samples\n", iwv.value(), iwv.n);
    std::printf("LWP: %.2f g/m2 rms over %d dry samples\n", lwp.value(), lwp.n);
    EXPECT_LT(iwv.value(), 0.5);
    EXPECT_LT(lwp.value(), 20.0);

    // Temperature profile below 2 km, each level over the sample's minute.
    const hostpc::ProductFile& tpc = by_type["TPC"];
    const std::vector<double> altitudes = tpc.find("altitudes")->values;
    Rms tpc_all;
    for (std::size_t z = 0; z < altitudes.size() && altitudes[z] <= 2000.0; ++z) {
        const int col = table.column("T" + std::to_string(static_cast<int>(altitudes[z])));
        ASSERT_GE(col, 0);
        Rms level;
        for (std::size_t k = 0; k < tpc.times.size(); ++k) {
            bool complete;
            const double truth_t = window(tpc.times[k], 60, col, complete);
            if (!complete) continue;
            const double d = tpc.at(k, "temperature", static_cast<int>(z)) - truth_t;
            level.add(d);
            tpc_all.add(d);
        }
        std::printf("T %5.0f m: %.3f K rms over %d samples\n", altitudes[z], level.value(), level.n);
    }
    std::printf("T below 2 km: %.3f K rms\n", tpc_all.value());
    EXPECT_GT(tpc_all.n, 0);
    EXPECT_LT(tpc_all.value(), 1.5);

    // Rain flags: a one-second record is flagged in the seconds it rains and
    // clear where it is dry, apart from a second at either edge of the
    // shower (the sensor is read once per clock second, the sample may be
    // of the second before).
    int rain_seconds = 0, flagged_rain = 0, flagged_dry = 0;
    const hostpc::ProductFile& lwp_file = by_type["LWP"];
    for (std::size_t k = 0; k < lwp_file.times.size(); ++k) {
        const std::int32_t t = lwp_file.times[k];
        const bool flag = (lwp_file.flags[k] & 1) != 0;
        const bool edge = rains(t - 1) != rains(t) || rains(t + 1) != rains(t);
        if (edge) continue;
        if (rains(t)) {
            ++rain_seconds;
            flagged_rain += flag;
        } else {
            flagged_dry += flag;
        }
    }
    std::printf("rain: %d of %d raining seconds flagged, %d dry seconds flagged\n", flagged_rain, rain_seconds,
                flagged_dry);
    EXPECT_EQ(flagged_rain, rain_seconds);
    EXPECT_EQ(flagged_dry, 0);
    // A 60-second sample that holds a raining second carries the flag.
    const hostpc::ProductFile& tpc_file = by_type["TPC"];
    for (std::size_t k = 0; k < tpc_file.times.size(); ++k) {
        int raining = 0;
        for (int s = 1; s < 59; ++s) raining += rains(tpc_file.times[k] - s);
        if (raining == 58) {
            EXPECT_TRUE(tpc_file.flags[k] & 1) << tpc_file.times[k];
        } else if (raining == 0 && !rains(tpc_file.times[k]) && !rains(tpc_file.times[k] - 59)) {
            EXPECT_FALSE(tpc_file.flags[k] & 1) << tpc_file.times[k];
        }
    }
}

// Without optimisation and with the address sanitizer the simulated
// instrument runs some fifteen times slower: even the twelve-minute slice
// would take six minutes there.
using rmx_test::kSanitizedBuild;

// The receivers reach their set point some five minutes after power on and
// settle within a few more; a quarter of an hour of warm-up is enough. The
// host is quiet while the definition waits and measures, so the instrument
// may run faster than a talking host would keep up with.

// Twelve minutes of the scenario from its minute 20: the cloud thickening to
// 350 g/m2 and the first minutes of the shower.
TEST_F(OneHourMeasurement, CloudAndShowerOnsetFollowTheTruth) {
    if (kSanitizedBuild) GTEST_SKIP() << "2000 virtual seconds are too slow in the sanitizer build";
    measure({900, 20 * 60, 12 * 60, 100});
}

// The whole hour: clear sky, cloud, the shower and clear sky again
// (scripts/one-hour-check.sh runs it).
TEST_F(OneHourMeasurement, DISABLED_WholeHourFollowsTheTruth) { measure({900, 0, 3600, 50}); }

}  // namespace
