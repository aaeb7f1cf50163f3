// Scanning definitions run on the simulated instrument without a host: the
// records of every position in the order of the frames, with the angles the
// mirror and the azimuth positioner stood at; the download waits that end
// by their time limit; and frames and scans that cannot run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/receivers.h"
#include "tests/engine/run_fixture.h"

namespace {

// A scanning definition of the scans and frames given (TOML of
// [[pointing.scan]] and [[pointing.frame]]), with brightness temperatures
// every second and, with all, also the liquid water path, housekeeping and
// sensors every second.
std::string scanning_definition(const std::string& scans_and_frames, bool all) {
    std::ostringstream toml;
    toml << "name = \"SCAN\"\n[clock]\nutc = true\n" << rmx_test::for_seconds(60)
         << "\n[pointing]\nscanning = true\n"
         << scans_and_frames << "\n[brightness_temperatures]\nenabled = true\nintegration_time_s = 1\n";
    if (all) {
        const double channel = sim::Receivers(3).frequencies().at(0);
        toml << "[housekeeping]\nenabled = true\ncontent = 1\nintegration_time_s = 1\n"
             << "[sensors]\nenabled = true\nintegration_time_s = 1\n"
             << "[lwp]\nenabled = true\nintegration_time_s = 1\n[lwp.retrieval]\ntype = \"linear\"\nrb = 0\n"
             << "predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, "
                "infrared_temperature = false }\n"
             << "frequencies_ghz = [" << channel << "]\nelevations = [90, 30]\noffset = [0.0, 0.0]\n"
             << "linear = [[0.001], [0.001]]\n";
    }
    return toml.str();
}

// The definition's repetitions started on a grid of `period` seconds.
std::string triggered(const std::string& definition, int period) {
    return definition + "[repetition]\ntrigger = true\nperiod_s = " + std::to_string(period) + "\n";
}

std::string scan(float e0, float e1, float de, float a0, float a1, float da, int samples) {
    std::ostringstream s;
    s << "[[pointing.scan]]\nelevation = { start = " << e0 << ", stop = " << e1 << ", step = " << de
      << " }\nazimuth = { start = " << a0 << ", stop = " << a1 << ", step = " << da << " }\nsamples = " << samples
      << "\n";
    return s.str();
}

std::string frame(int first, int last, int repetitions) {
    return "[[pointing.frame]]\nfirst_scan = " + std::to_string(first) + "\nlast_scan = " + std::to_string(last) +
           "\nrepetitions = " + std::to_string(repetitions) + "\n";
}

class ScanningRun : public rmx_test::MeasurementRun {
protected:
    // The product file of the type that the last run archived (empty when
    // there is none).
    static hostpc::ProductFile product(const std::string& type) {
        if (rmx_test::archive_members(type).empty()) return {};
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        const hostpc::ArchiveMember& last = archive.members.back();
        return hostpc::decode_product(hostpc::extract_member(archive, last), last.name);
    }
    static std::vector<double> angles(const hostpc::ProductFile& f) {
        std::vector<double> a;
        for (std::size_t r = 0; r < f.times.size(); ++r) a.push_back(f.at(r, "combined_angle"));
        return a;
    }
    // Seconds from each record to the next.
    static std::vector<int> gaps(const hostpc::ProductFile& f) {
        std::vector<int> g;
        for (std::size_t r = 1; r < f.times.size(); ++r) g.push_back(f.times[r] - f.times[r - 1]);
        return g;
    }
};

TEST_F(ScanningRun, TwoScansOfAFrameRepeatedThreeTimesRecordEveryPositionInOrder) {
    // An elevation scan on the stepper's grid (0.6 degrees a step) and an
    // azimuth scan at 30 degrees elevation.
    put_definition(1, scanning_definition(scan(90, 54, 18, 0, 0, 0, 1) + scan(30, 30, 0, 0, 60, 30, 1) + frame(0, 1, 3),
                                          true));
    run(1);
    const std::string faults = platform::console_row(kRunMessageRow);
    SCOPED_TRACE(faults);

    std::vector<double> expected;
    for (int r = 0; r < 3; ++r)
        for (double a : {90.0, 72.0, 54.0, 30.0, 30030.0, 60030.0}) expected.push_back(a);
    const hostpc::ProductFile brt = product("BRT");
    const hostpc::ProductFile lwp = product("LWP");
    EXPECT_EQ(angles(brt), expected);
    EXPECT_EQ(angles(lwp), expected);
    EXPECT_EQ(brt.times, lwp.times) << "one sample of each product per position";
    EXPECT_EQ(product("HKD").times.size(), expected.size());
    EXPECT_EQ(product("MET").times.size(), expected.size());
    for (int g : gaps(brt)) EXPECT_GT(g, 0);
    // Without a host the first ten positions of the frame after its first
    // waited in vain; the rest went on at once.
    EXPECT_NE(faults.find("Scanning: samples not fetched by the host, 10 time-outs: frame goes on"), std::string::npos);
    EXPECT_EQ(MeasDuration, 1000);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_FALSE(exists("C:\\RMX\\M1")) << "the definition ended when its frames were done";
}

TEST_F(ScanningRun, WaitsForTheHostEndAfterTwoSecondsAndTenTimesAFrame) {
    // One position, twelve samples there, in each of two frames.
    put_definition(1, scanning_definition(scan(90, 90, 0, 0, 0, 0, 12) + frame(0, 0, 1) + frame(0, 0, 1), false));
    run(1);
    const hostpc::ProductFile brt = product("BRT");
    ASSERT_EQ(brt.times.size(), 24u);
    const std::vector<int> g = gaps(brt);
    // Samples 2 to 11 of the first frame and 1 to 10 of the second waited
    // 2 s for the host after their integration of a little less than a
    // second; the others followed in the next second.
    int waited_first = 0, waited_second = 0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const bool first = i < 10, second = i >= 11 && i < 21;
        if (first || second) {
            EXPECT_GE(g[i], 2) << "before sample " << i + 2;
            (first ? waited_first : waited_second) += g[i];
        } else {
            EXPECT_EQ(g[i], 1) << "before sample " << i + 2;
        }
    }
    EXPECT_GE(waited_first, 25);
    EXPECT_LE(waited_first, 31);
    EXPECT_GE(waited_second, 25);
    EXPECT_LE(waited_second, 31);
}

TEST_F(ScanningRun, RepetitionsStartOnTheGridOfTheirTrigger) {
    put_definition(1, triggered(scanning_definition(scan(90, 90, 0, 0, 0, 0, 1) + frame(0, 0, 3), false), 60));
    run(1);
    const hostpc::ProductFile brt = product("BRT");
    ASSERT_EQ(brt.times.size(), 3u);
    // Each repetition measures from the second after its minute began; the
    // later ones first wait in vain for the host to fetch the sample before.
    EXPECT_EQ(brt.times[0] % 60, 1);
    for (std::size_t r = 1; r < 3; ++r) {
        EXPECT_GE(brt.times[r] % 60, 1) << r;
        EXPECT_LE(brt.times[r] % 60, 3) << r;
        EXPECT_EQ(brt.times[r] / 60 - brt.times[r - 1] / 60, 1) << r;
    }

    // A trigger without a period does not wait.
    std::string bytes = rmx_test::definition_bytes(
        triggered(scanning_definition(scan(90, 90, 0, 0, 0, 0, 1) + frame(0, 0, 1), false), 7654321));
    const std::size_t at = rmx_test::unique_int_at(bytes, 7654321);
    ASSERT_NE(at, std::string::npos);
    std::memset(bytes.data() + at, 0, 4);
    put_definition_file(1, bytes);
    run(1);
    EXPECT_EQ(platform::console_row(kRunMessageRow).rfind("Scanning: repetition period 0 s, repetitions start at once", 0),
              0u)
        << platform::console_row(kRunMessageRow);
    const hostpc::ProductFile again = product("BRT");
    ASSERT_EQ(again.times.size(), 1u);
    EXPECT_LE(again.times[0] - StartTime, 2);
}

// A noise calibration that lasts two seconds: every call of the scheduler
// with a period of 1 s then runs one, so the runs count the calls.
int g_noise_calibrations = 0;
void lasting_noise_calibration() {
    ++g_noise_calibrations;
    ndelay(2100);
}

TEST_F(ScanningRun, TheSchedulerActsAtEveryPositionOfAStepAndOncePerRepetitionOfASweep) {
    set_scheduled_calibrations({lasting_noise_calibration, [] {}, [] {}});
    // Three positions of two samples stepping down, three sweeping up; twice.
    put_definition(1, scanning_definition(scan(90, 54, 18, 0, 0, 0, 2) + scan(54, 90, 18, 0, 0, 0, -1) +
                                              frame(0, 1, 2) +
                                              "[noise_calibration]\nenabled = true\nperiod_s = 1\ntrigger_mode = 0\n"
                                              "log = false\nreceiver1 = true\nreceiver2 = false\n",
                                          false));
    run(1);
    EXPECT_EQ(product("BRT").times.size(), 2u * (6 + 3));
    EXPECT_EQ(g_noise_calibrations, 2 * (3 + 1));
}

// A change of one int of a definition file that the host tools would refuse:
// the field `shift` ints after the only field holding `placeholder`.
struct Patch {
    std::int32_t placeholder;
    int shift;
    std::int32_t value;
};

struct BadFrame {
    const char* what;
    std::string pointing;
    std::vector<Patch> patches;  // applied in order, the placeholder's own last
    const char* fault;
    std::size_t records;
};

TEST_F(ScanningRun, FramesAndScansThatCannotRunAreSkipped) {
    constexpr std::int32_t kReps = 987654, kSamples = 876543;
    const std::string one = scan(90, 90, 0, 0, 0, 0, 1);
    // Two frames lie in the file as their first scans, their last scans,
    // then their repetitions: frame 0's last scan 2 ints before its
    // repetitions, its first scan 4 before.
    const std::string two_frames = one + frame(0, 0, kReps) + frame(0, 0, 1);
    const BadFrame cases[] = {
        {"a frame naming a scan beyond the last", two_frames, {{kReps, -2, 3}, {kReps, 0, 1}},
         "Scanning: frame 0 names scan 3 of 1 scans, skipped", 1},
        {"a frame naming a negative scan", two_frames, {{kReps, -4, -1}, {kReps, 0, 2}},
         "Scanning: frame 0 names scan -1 of 1 scans, skipped", 1},
        {"a frame repeated 0 times", two_frames, {{kReps, 0, 0}}, "Scanning: frame 0 repeated 0 times, skipped", 1},
        {"a frame repeated -2 times", two_frames, {{kReps, 0, -2}}, "Scanning: frame 0 repeated -2 times, skipped", 1},
        {"a scan of 0 samples", one + scan(90, 30, 10, 0, 0, 0, kSamples) + frame(1, 0, 1), {{kSamples, 0, 0}},
         "Scanning: scan 1 takes 0 samples per position, skipped", 1},
    };
    for (const BadFrame& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = rmx_test::definition_bytes(scanning_definition(c.pointing, false));
        for (const Patch& p : c.patches) {
            const std::size_t at = rmx_test::unique_int_at(bytes, p.placeholder);
            ASSERT_NE(at, std::string::npos);
            std::memcpy(bytes.data() + at + 4 * p.shift, &p.value, 4);
        }
        put_definition_file(1, bytes);
        const std::size_t before = rmx_test::archive_members("BRT").size();
        run(1);
        EXPECT_EQ(platform::console_row(kRunMessageRow).rfind(c.fault, 0), 0u) << platform::console_row(kRunMessageRow);
        ASSERT_EQ(rmx_test::archive_members("BRT").size(), before + 1);
        EXPECT_EQ(product("BRT").times.size(), c.records);
        EXPECT_EQ(measurementflag, 0);
    }
}

}  // namespace
