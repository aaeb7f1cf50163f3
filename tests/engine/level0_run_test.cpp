// A run with detector-voltage recording on the simulated model-3 instrument
// leaves its level-0 file in the archive, and the host's decoder reads it
// back: one record per measured second with the detectors' voltages, the
// ambient target's temperature and the model's channel frequencies. A run
// longer than the level-0 window spills through LV0.TMP and still closes
// into one member.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "sim/receivers.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/rmxctl_run.h"
#include "tests/support/sanitized_build.h"

namespace {

using rmx_test::fixed_definition;
using rmx_test::for_seconds;

class Level0Run : public rmx_test::MeasurementRun {
protected:
    // The member of the type's archive that the run left, as the host reads it.
    static hostpc::ProductFile member(const std::string& type, const std::string& name) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        for (const hostpc::ArchiveMember& m : archive.members) {
            if (m.name == name) return hostpc::decode_product(hostpc::extract_member(archive, m), m.name);
        }
        ADD_FAILURE() << name << " not in " << index;
        return {};
    }

    // Runs one recording definition for `seconds` and checks its level-0
    // file record by record; returns the records.
    int run_recording(int seconds) {
        const std::string toml = fixed_definition("VOLTS", for_seconds(seconds));
        put_definition(1, "detector_voltage_recording = true\n" + toml);
        run(1);
        EXPECT_EQ(rmx_test::archive_members("LV0"), std::vector<std::string>{"VOLTS.LV0"});
        const hostpc::ProductFile lv0 = member("LV0", "VOLTS.LV0");
        const int n = lv0.count;
        EXPECT_EQ(static_cast<int>(lv0.times.size()), n);
        // One record per measured second: the seconds after the start, up
        // to the stop second.
        EXPECT_EQ(n, seconds);
        if (n > 0) {
            EXPECT_EQ(lv0.times.front(), StartTime + 1);
            EXPECT_EQ(lv0.times.back(), MeasStopTime);
        }
        EXPECT_EQ(lv0.scalar("model_code"), 3);
        EXPECT_EQ(lv0.scalar("with_slave"), 0);

        const std::vector<double> expected = sim::Receivers(3).frequencies();
        const hostpc::HeaderValue* freqs = lv0.find("frequencies");
        EXPECT_NE(freqs, nullptr);
        if (freqs) {
            EXPECT_EQ(freqs->values.size(), expected.size());
            for (std::size_t k = 0; k < std::min(expected.size(), freqs->values.size()); ++k)
                EXPECT_NEAR(freqs->values[k], expected[k], 1e-4) << "channel " << k;
        }

        const int channels = lv0.column_width("detector_voltage");
        EXPECT_EQ(channels, static_cast<int>(expected.size()));
        int bad_times = 0, bad_volts = 0, bad_ambient = 0;
        for (std::size_t r = 0; r < lv0.times.size(); ++r) {
            if (r > 0 && lv0.times[r] != lv0.times[r - 1] + 1) ++bad_times;
            for (int c = 0; c < channels; ++c) {
                const double v = lv0.at(r, "detector_voltage", c);
                if (!std::isfinite(v) || v <= 0.0) ++bad_volts;
            }
            const double ambient = lv0.at(r, "ambient_target_temperature");
            if (!(ambient > 270.0 && ambient < 320.0)) ++bad_ambient;
        }
        EXPECT_EQ(bad_times, 0) << "records not one second apart";
        EXPECT_EQ(bad_volts, 0) << "detector voltages not positive and finite";
        EXPECT_EQ(bad_ambient, 0) << "ambient target temperature outside 270 to 320 K";

        // The housekeeping file of the same run, every two seconds.
        const hostpc::ProductFile hkd = member("HKD", "VOLTS.HKD");
        EXPECT_GE(hkd.count, n / 2 - 1);
        EXPECT_LE(hkd.count, n / 2 + 1);
        return n;
    }
};

TEST_F(Level0Run, ARecordingRunLeavesItsLevel0FileForTheHost) {
    run_recording(20);
    // Within the window the file stays in memory until it closes.
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\RMXDATA\\LV0.TMP"));

    // The host exports the run's files to NetCDF, which Debian's ncdump opens.
    const std::string tool = rmx_test::rmxctl_path() + " products ";
    const std::string data = platform::host_path("C:\\RMX\\RMXDATA");
    for (const char* type : {"LV0", "HKD"}) {
        const std::string file = root() + "/VOLTS." + type;
        const std::string nc = root() + "/VOLTS_" + type + ".nc";
        ASSERT_EQ(rmx_test::run_command(tool + "extract " + data + " VOLTS." + type + " -o " + file).status, 0) << type;
        const rmx_test::ToolRun exported = rmx_test::run_command(tool + "netcdf " + file + " -o " + nc);
        ASSERT_EQ(exported.status, 0) << type << ": " << exported.out;
        const rmx_test::ToolRun dump = rmx_test::run_command("ncdump -h " + nc);
        ASSERT_EQ(dump.status, 0) << dump.out;
        EXPECT_NE(dump.out.find(std::string("time = ") + (type[0] == 'L' ? "20" : "")), std::string::npos) << dump.out;
        EXPECT_NE(dump.out.find("time:units = \"seconds since 2001-01-01 00:00:00\""), std::string::npos)
            << dump.out;
        EXPECT_NE(dump.out.find(":Conventions = \"CF-1.8\""), std::string::npos) << dump.out;
        EXPECT_NE(dump.out.find(type[0] == 'L' ? "detector_voltage:units = \"V\"" : "float gps_longitude(time)"),
                  std::string::npos)
            << dump.out;
        // Level-0 records carry no flag byte.
        EXPECT_EQ(dump.out.find("rain_flag"), std::string::npos) << dump.out;
    }
}

// Without optimisation and with the address sanitizer the simulated
// instrument runs some fifteen times slower: this run alone would take about
// a minute and a half there. The spill and its close are covered in that
// build by the product file tests.
using rmx_test::kSanitizedBuild;

TEST_F(Level0Run, ARunLongerThanTheWindowSpillsAndClosesIntoOneMember) {
    if (kSanitizedBuild) GTEST_SKIP() << "a run of 352 virtual seconds is too slow in the sanitizer build";
    const int n = run_recording(kLV0WindowRecords + 2);
    EXPECT_GT(n, kLV0WindowRecords);
    // The window went through the spill file.
    EXPECT_TRUE(platform::file_exists("C:\\RMX\\RMXDATA\\LV0.TMP"));
}

}  // namespace
