// End to end: a long zenith measurement on the simulated model 3 instrument
// whose receivers drift (gain and system noise, faster than the defaults),
// once with the noise and relative calibrations on and once with them off,
// the brightness temperatures of both compared with the simulated
// atmosphere's truth log.
//
// No host takes part: the definition, MEAS.PAR and the recovery marker lie
// on the drive, so the program starts the run as a resume at power on and
// virtual time runs free. The definition waits for its start until the
// receivers have reached their set points.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostpc/product_decoder.h"
#include "tests/support/drive_files.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"
#include "tests/support/truth_table.h"
#include "tests/support/sanitized_build.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::run_command;
using rmx_test::ToolRun;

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
const std::int64_t kPowerOn = unix_seconds(2024, 7, 15, 6, 0, 0);
constexpr int kWarmupS = 900;
constexpr int kSampleS = 10;  // BRT integration time

std::string utc_text(std::int64_t unix) {
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[40];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
    return out;
}

std::int64_t truth_seconds(const std::string& stamp) {
    int y, mo, d, h, mi, s;
    if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
    return unix_seconds(y, mo, d, h, mi, s);
}

std::string le_ints(std::initializer_list<std::int32_t> values) {
    std::string out;
    for (std::int32_t v : values)
        for (int b = 0; b < 4; ++b) out += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xFF);
    return out;
}

// A clear summer day: the air warms by some degrees over the hours, the
// water vapour rises and falls.
constexpr char kScenario[] =
    "00:00 temp=288.0 rh=70 pressure=1010 iwv=18 lwp=0 rain=0 cloud_base=1600 cloud_top=2200 lapse_rate=6.5 "
    "inversion=0 vapour_scale_height=0\n"
    "02:00 temp=291.0 iwv=20\n"
    "04:00 temp=294.0 rh=60 iwv=22\n"
    "06:00 temp=295.5 iwv=21\n"
    "08:00 temp=294.0 iwv=19\n";

// Brightness temperatures every ten seconds from the zenith; with the
// calibrations, a relative calibration every relative_s seconds and a noise
// calibration of both receivers every noise_s seconds.
std::string definition(int duration_s, bool calibrations, int relative_s, int noise_s) {
    std::string d = "name = \"DRIFT\"\nheater_humidity_threshold = 0.7\nboundary_layer_period_s = 0\n"
                    "detector_voltage_recording = false\n[clock]\nutc = true\n[start]\nwait = true\ntime = " +
                    utc_text(kPowerOn + kWarmupS) +
                    "\nrepeat = \"none\"\n[files]\nwrite = true\ncontinuous = false\n[stop]\nat_time = false\n"
                    "duration_s = " +
                    std::to_string(duration_s) +
                    "\n[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
                    "[brightness_temperatures]\nenabled = true\nintegration_time_s = " +
                    std::to_string(kSampleS) + "\n";
    if (calibrations) {
        d += "[relative_calibration]\nenabled = true\nperiod_s = " + std::to_string(relative_s) +
             "\ntrigger_mode = 0\nintegration_time_s = 10\n"
             "[noise_calibration]\nenabled = true\nperiod_s = " +
             std::to_string(noise_s) + "\ntrigger_mode = 0\nlog = false\nreceiver1 = true\nreceiver2 = true\n";
    }
    return d;
}

struct Plan {
    int duration_s;
    const char* drift;  // --sim-drift
    int relative_s;
    int noise_s;
};

// Root-mean-square of differences, with their count and the largest.
struct Rms {
    double sum = 0.0, worst = 0.0;
    int n = 0;
    void add(double d) {
        sum += d * d;
        worst = std::max(worst, std::fabs(d));
        ++n;
    }
    double value() const { return n ? std::sqrt(sum / n) : NAN; }
};

// One instrument measuring the plan, calibrating or not.
class DriftRun {
public:
    DriftRun(const Plan& plan, bool calibrations) : plan_(plan), calibrations_(calibrations) {}

    void start() {
        const std::string drive = rmx_.drive();
        fs::create_directories(drive + "/RMX");
        const ToolRun calibration = run_command(std::string(RMX_BINARY) + " --root " + drive + " --write-calibration");
        ASSERT_EQ(calibration.status, 0) << calibration.out;
        const std::string toml = rmx_.dir() + "/drift.toml";
        rmx_test::write_file(toml, definition(plan_.duration_s, calibrations_, plan_.relative_s, plan_.noise_s));
        const ToolRun encode = run_command(rmx_test::rmxctl_path() + " mdf encode " + toml + " " + drive + "/RMX/M1");
        ASSERT_EQ(encode.status, 0) << encode.out;
        // A run of one pass at its first definition, interrupted by a power
        // failure and allowed to resume.
        rmx_test::write_file(drive + "/RMX/MEAS.PAR", le_ints({1, 0, 0, 0, 0}));
        rmx_test::write_file(drive + "/RMX/RECOVERY.DAT", "ACTIVE\r\n");
        const std::string scenario = rmx_.dir() + "/scenario.txt";
        rmx_test::write_file(scenario, "start " + utc_text(kPowerOn) + "Z\n" + kScenario);
        truth_ = rmx_.dir() + "/truth.txt";
        ASSERT_TRUE(rmx_.start({"--root", drive, "--speed", "max", "--clock", utc_text(kPowerOn), "--scenario",
                                scenario, "--truth", truth_, "--sim-drift", plan_.drift, "--sim-fault",
                                "gps=absent"}));
        wall_start_ = std::chrono::steady_clock::now();
    }

    // The run is over when it has deleted MEAS.PAR.
    bool finished() const { return !fs::exists(rmx_.drive() + "/RMX/MEAS.PAR"); }
    double wall_s() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count(); }

    void stop() { EXPECT_EQ(rmx_.end_with(SIGTERM), 27); }

    // Per BRT channel: the rms difference to the truth over the samples
    // whose seconds all looked at the sky.
    std::map<double, Rms> compare() {
        std::map<double, Rms> out;
        const auto table = rmx_test::TruthTable::parse(rmx_test::read_file(truth_));
        EXPECT_TRUE(table.complete);
        std::map<std::int64_t, std::size_t> row_of;
        for (std::size_t i = 0; i < table.rows.size(); ++i) row_of[truth_seconds(table.rows[i][0]) - kEpoch2001] = i;
        const int elevation_col = table.column("elevation_deg");
        EXPECT_GE(elevation_col, 0);

        std::vector<hostpc::Archive> archives = hostpc::find_archives(rmx_.drive() + "/RMX/RMXDATA/BRT");
        EXPECT_EQ(archives.size(), 1u);
        if (archives.size() != 1u || archives[0].members.size() != 1u) {
            ADD_FAILURE() << "one archived BRT file expected";
            return out;
        }
        const hostpc::ProductFile brt = hostpc::decode_product(
            hostpc::extract_member(archives[0], archives[0].members[0]), archives[0].members[0].name);
        // Every sample of the run; the calibrations take their seconds.
        const std::size_t expected = static_cast<std::size_t>(plan_.duration_s / kSampleS);
        EXPECT_LE(brt.times.size(), expected + 1);
        EXPECT_GE(brt.times.size(), calibrations_ ? expected * 8 / 10 : expected - 1);
        const std::vector<double> freqs = brt.find("frequencies")->values;
        for (std::size_t c = 0; c < freqs.size(); ++c) {
            char name[16];
            std::snprintf(name, sizeof name, "TB%.3f", freqs[c]);
            const int col = table.column(name);
            EXPECT_GE(col, 0) << name;
            if (col < 0) continue;
            Rms& rms = out[freqs[c]];
            for (std::size_t k = 0; k < brt.times.size(); ++k) {
                double sum = 0.0;
                bool sky = true;
                for (int s = 0; s < kSampleS && sky; ++s) {
                    const auto it = row_of.find(brt.times[k] - s);
                    sky = it != row_of.end() && table.value(it->second, elevation_col) > 89.0;
                    if (sky) sum += table.value(it->second, col);
                }
                if (sky) rms.add(brt.at(k, "tb", static_cast<int>(c)) - sum / kSampleS);
            }
        }
        return out;
    }

private:
    Plan plan_;
    bool calibrations_;
    rmx_test::RmxProcess rmx_;
    std::string truth_;
    std::chrono::steady_clock::time_point wall_start_;
};

// Both instruments measure side by side; each channel's error with the
// calibrations stays within `calibrated_limit`, and without them the worst
// channel's passes `drifted_limit`.
void measure_both(const Plan& plan, double calibrated_limit, double drifted_limit) {
    DriftRun with(plan, true), without(plan, false);
    with.start();
    without.start();
    if (testing::Test::HasFatalFailure()) return;
    const double virtual_s = kWarmupS + plan.duration_s + 60.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(virtual_s / 20) + 120);
    while ((!with.finished() || !without.finished()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(with.finished() && without.finished()) << "the runs did not end in time";
    std::printf("%d virtual s (drift %s) in %.1f s wall\n", kWarmupS + plan.duration_s, plan.drift, with.wall_s());
    with.stop();
    without.stop();

    const auto calibrated = with.compare();
    const auto drifted = without.compare();
    ASSERT_FALSE(calibrated.empty());
    double all_calibrated = 0.0, worst_drifted = 0.0;
    int n = 0;
    for (const auto& [f, rms] : calibrated) {
        const Rms& off = drifted.at(f);
        std::printf("TB %7.3f GHz: with calibrations %.3f K rms (worst %.2f K, %d samples), without %.3f K rms "
                    "(worst %.2f K)\n",
                    f, rms.value(), rms.worst, rms.n, off.value(), off.worst);
        EXPECT_GT(rms.n, plan.duration_s / kSampleS * 7 / 10) << f;
        EXPECT_LT(rms.value(), calibrated_limit) << f << " GHz with calibrations";
        all_calibrated += rms.sum;
        n += rms.n;
        worst_drifted = std::max(worst_drifted, off.value());
    }
    std::printf("all channels: with calibrations %.3f K rms; worst channel without %.3f K rms\n",
                std::sqrt(all_calibrated / n), worst_drifted);
    EXPECT_GT(worst_drifted, drifted_limit) << "the drift shows without calibrations";
}

// Without optimisation and with the sanitizers the simulated instrument
// runs more than ten times slower.
using rmx_test::kSanitizedBuild;

// A quarter of an hour of a fast drift (the gains fall by 1.5 % an hour):
// the calibrations every two and five minutes pull the temperatures back.
TEST(DriftMeasurement, CalibrationsPullTheBrightnessTemperaturesBack) {
    if (kSanitizedBuild) GTEST_SKIP() << "two runs of 1800 virtual seconds are too slow in the sanitizer build";
    measure_both({900, "gain=-1.5,tsys=0.5", 120, 300}, 0.5, 2.0);
}

// The whole six hours (scripts/six-hour-drift-check.sh): gains falling by
// 0.2 % an hour and the system noise rising by 0.1 K an hour.
TEST(DriftMeasurement, DISABLED_SixHoursWithinHalfAKelvin) {
    measure_both({6 * 3600, "gain=-0.2,tsys=0.1", 600, 1800}, 0.5, 2.0);
}

}  // namespace
