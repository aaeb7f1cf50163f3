// End to end: the profiler definition of the examples with its boundary-layer
// scan (examples/definitions/boundary_layer_profiler.toml) on the simulated
// model 3 instrument, unattended at full speed: a night with a surface
// inversion and a morning with a growing mixed layer. The boundary-layer
// temperature profile of the scans and the tropospheric profile of the
// zenith are compared with the simulated atmosphere's truth below 1 km.
//
// No host: the definition lies on the drive with the stored run parameters
// and the recovery marker, as after a power failure, so the program resumes
// the run at its start; the product archives are read from the drive.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hostpc/definition_toml.h"
#include "hostpc/product_decoder.h"
#include "tests/support/drive_files.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"
#include "tests/support/truth_table.h"
#include "tests/support/sanitized_build.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

const std::int64_t kEpoch2001 = unix_seconds(2001, 1, 1, 0, 0, 0);

std::string utc_text(std::int64_t unix, const char* format) {
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[40];
    std::strftime(out, sizeof out, format, &tm);
    return out;
}

std::int64_t truth_seconds(const std::string& stamp) {
    int y, mo, d, h, mi, s;
    if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
    return unix_seconds(y, mo, d, h, mi, s);
}

struct Rms {
    double sum = 0.0;
    int n = 0;
    void add(double d) {
        sum += d * d;
        ++n;
    }
    double value() const { return n ? std::sqrt(sum / n) : NAN; }
};

void replace_once(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

std::string source(const std::string& relative) {
    return rmx_test::read_file(std::string(RMX_SOURCE_DIR) + "/" + relative);
}

// The one member of a type's archive on the drive.
hostpc::ProductFile archived(const std::string& drive, const std::string& type) {
    const std::string index = drive + "/RMX/RMXDATA/" + type + "/" + type + ".FN";
    if (!fs::exists(index)) {
        ADD_FAILURE() << "no archive " << index;
        return {};
    }
    const hostpc::Archive archive = hostpc::read_archive(index);
    if (archive.members.size() != 1u) {
        ADD_FAILURE() << archive.members.size() << " members in " << index;
        if (archive.members.empty()) return {};
    }
    const hostpc::ArchiveMember& m = archive.members.front();
    return hostpc::decode_product(hostpc::extract_member(archive, m), m.name);
}

struct Figures {
    Rms boundary_layer, troposphere;
    int scans = 0;
};

// Measures duration_s seconds of the scenario after a warm-up of warmup_s
// and compares both profiles with the truth at the levels up to 1 km: each
// sample with the truth's mean over the seconds it took (a scan: the
// seconds since the sample before it, the scan's length).
Figures measure(const std::string& scenario_file, int warmup_s, int duration_s) {
    Figures f;
    rmx_test::RmxProcess rmx;
    const std::string drive = rmx.drive();
    fs::create_directories(drive + "/RMX");
    const rmx_test::ToolRun calibration =
        rmx_test::run_command(std::string(RMX_BINARY) + " --root " + drive + " --write-calibration");
    EXPECT_EQ(calibration.status, 0) << calibration.out;

    const std::int64_t power_on = unix_seconds(2024, 7, 15, 2, 0, 0);
    const std::int64_t start = power_on + warmup_s;
    const std::string scenario = rmx.dir() + "/scenario.txt";
    rmx_test::write_file(scenario, "start " + utc_text(start, "%Y-%m-%dT%H:%M:%SZ") + "\n" + source(scenario_file));

    std::string toml = source("examples/definitions/boundary_layer_profiler.toml");
    replace_once(toml, "[start]\nwait = false\n",
                 "[start]\nwait = true\ntime = " + utc_text(start, "%Y-%m-%dT%H:%M:%S") + "\n");
    replace_once(toml, "continuous = true\ninterval_s = 86400\nname_mode = 1\n",
                 "continuous = false\n\n[stop]\nat_time = false\nduration_s = " + std::to_string(duration_s) + "\n");
    const hostpc::Bytes bytes = hostpc::encode_definition(hostpc::parse_definition_toml(toml, "profiler"));
    rmx_test::write_file(drive + "/RMX/M1", std::string(bytes.begin(), bytes.end()));
    // One pass of definition M1, interrupted before it began; resumed at the start.
    rmx_test::write_file(drive + "/RMX/MEAS.PAR", rmx_test::le_int(1) + rmx_test::le_int(0) + rmx_test::le_int(0) +
                                                      rmx_test::le_int(0) + rmx_test::le_int(0));
    rmx_test::write_file(drive + "/RMX/RECOVERY.DAT", "ACTIVE\r\n");

    const std::string truth = rmx.dir() + "/truth.txt";
    const auto wall_start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rmx.start({"--root", drive, "--speed", "max", "--clock", utc_text(power_on, "%Y-%m-%dT%H:%M:%S"),
                           "--scenario", scenario, "--truth", truth, "--sim-fault", "gps=absent"}));
    // The run is over when it has deleted its definition.
    const auto deadline = wall_start + std::chrono::seconds(60 + (warmup_s + duration_s) / 10);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
        ended = !fs::exists(drive + "/RMX/M1") && !fs::exists(drive + "/RMX/MEAS.PAR");
    }
    EXPECT_TRUE(ended) << "the run did not end in time";
    EXPECT_EQ(rmx.end_with(SIGTERM), 27);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("%s: %d virtual s in %.1f s wall\n", scenario_file.c_str(), warmup_s + duration_s, wall_s);
    if (!ended) return f;

    const auto table = rmx_test::TruthTable::parse(rmx_test::read_file(truth));
    EXPECT_TRUE(table.complete);
    std::map<std::int64_t, std::size_t> row_of;
    for (std::size_t i = 0; i < table.rows.size(); ++i) row_of[truth_seconds(table.rows[i][0]) - kEpoch2001] = i;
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
    auto compare = [&](const hostpc::ProductFile& p, Rms& all, const char* name) {
        const std::vector<double> altitudes = p.find("altitudes")->values;
        for (std::size_t z = 0; z < altitudes.size() && altitudes[z] <= 1000.0; ++z) {
            const int col = table.column("T" + std::to_string(static_cast<int>(altitudes[z])));
            EXPECT_GE(col, 0) << altitudes[z];
            if (col < 0) continue;
            Rms level;
            for (std::size_t k = 0; k < p.times.size(); ++k) {
                // A scan's sample spans the scan; a zenith sample its minute.
                int seconds = 60;
                if (p.type == "TPB") seconds = k > 0 ? std::min(120, p.times[k] - p.times[k - 1]) : 90;
                bool complete;
                const double truth_t = window(p.times[k], seconds, col, complete);
                if (!complete) continue;
                const double d = p.at(k, "temperature", static_cast<int>(z)) - truth_t;
                level.add(d);
                all.add(d);
            }
            std::printf("  %s %5.0f m: %.3f K rms over %d samples\n", name, altitudes[z], level.value(), level.n);
        }
    };
    const hostpc::ProductFile tpb = archived(drive, "TPB");
    const hostpc::ProductFile tpc = archived(drive, "TPC");
    const hostpc::ProductFile blb = archived(drive, "BLB");
    f.scans = static_cast<int>(tpb.times.size());
    EXPECT_EQ(blb.times.size(), tpb.times.size()) << "one angle table per scan";
    // The humidity profile of every scan with its relative humidity (the
    // file carries it: the profiler measures both profiles), and the IWV of
    // its column, near the truth's.
    const hostpc::ProductFile hpc = archived(drive, "HPC");
    const hostpc::ProductFile iwv = archived(drive, "IWV");
    EXPECT_EQ(hpc.times, tpb.times);
    EXPECT_EQ(iwv.times, tpb.times);
    EXPECT_GE(hpc.column_offset("relative_humidity"), 0);
    const int iwv_col = table.column("IWV_kg_m2");
    for (std::size_t k = 0; k < hpc.times.size() && hpc.column_offset("relative_humidity") >= 0; ++k) {
        const double rh0 = hpc.at(k, "relative_humidity", 0);
        EXPECT_GT(rh0, 30.0) << "near the surface";
        EXPECT_LE(rh0, 100.0);
        bool complete;
        const double truth_iwv = window(iwv.times[k], 60, iwv_col, complete);
        if (complete) {
            EXPECT_NEAR(iwv.at(k, "iwv"), truth_iwv, 2.0) << iwv.times[k];
        }
    }
    compare(tpb, f.boundary_layer, "boundary layer (scan)");
    compare(tpc, f.troposphere, "troposphere (zenith)");
    std::printf("%s below 1 km: boundary-layer profile %.3f K rms (%d scans), tropospheric profile %.3f K rms\n",
                scenario_file.c_str(), f.boundary_layer.value(), f.scans, f.troposphere.value());
    return f;
}

using rmx_test::kSanitizedBuild;

void expect_boundary_layer_resolved(const Figures& f, int minimum_scans) {
    EXPECT_GE(f.scans, minimum_scans);
    EXPECT_GT(f.troposphere.n, 0);
    EXPECT_LT(f.boundary_layer.value(), 1.0);
    EXPECT_LT(f.boundary_layer.value(), f.troposphere.value()) << "the scan resolves what the zenith cannot";
}

// A quarter of an hour warms the receivers up (ten minutes are too few on the
// cold night); twenty minutes of the scenario hold four scans (one every five
// minutes).
TEST(BoundaryLayerProfile, NightWithASurfaceInversion) {
    if (kSanitizedBuild) GTEST_SKIP() << "2100 virtual seconds are too slow in the sanitizer build";
    expect_boundary_layer_resolved(measure("examples/scenarios/boundary_layer_night.txt", 900, 1200), 4);
}

TEST(BoundaryLayerProfile, DayWithAGrowingMixedLayer) {
    if (kSanitizedBuild) GTEST_SKIP() << "2100 virtual seconds are too slow in the sanitizer build";
    expect_boundary_layer_resolved(measure("examples/scenarios/boundary_layer_day.txt", 900, 1200), 4);
}

// The whole hour of each scenario (scripts/boundary-layer-check.sh runs them).
TEST(BoundaryLayerProfile, DISABLED_WholeNight) {
    expect_boundary_layer_resolved(measure("examples/scenarios/boundary_layer_night.txt", 900, 3600), 12);
}

TEST(BoundaryLayerProfile, DISABLED_WholeMorning) {
    expect_boundary_layer_resolved(measure("examples/scenarios/boundary_layer_day.txt", 900, 3600), 12);
}

}  // namespace
