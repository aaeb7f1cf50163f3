// The boundary-layer scan on the simulated model-3 instrument: the mirror
// visits the merged angle list lowest first, on the side or sides the mode
// asks for, for the integrations each angle gets; the angle table, the
// profiles computed from it, the IWV taken from the humidity profile, and
// the records with their flags. Scans the settings cannot make are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/atmosphere.h"
#include "sim/weather.h"
#include "tests/engine/run_fixture.h"

namespace {

constexpr int kScanBit = 0x40000;
constexpr double kUnix2001 = 978307200.0;  // the instrument's seconds count from 2001

// A run of `seconds` with one scan at its start (period 600 s): the
// temperature set at 58.0 GHz over 90, 30 and 10.2 degrees, the humidity set
// at 22.24 GHz over 90, 60 and 30.05 degrees (30.05 is the temperature set's
// 30: the scan has the four angles 90, 60, 30, 10.2), IntTimeTPB 8 s, so two
// integrations per angle. TPB level 0 is the mean of the three 58 GHz
// values, level 1 the 10.2 degree one; humidity level 0 is 0.1 times the
// zenith 22.24 GHz value, level 1 (1000 m) 0.05 times the 30 degree one.
// The level-0 samples record where the mirror looked.
std::string scan_definition(int side_mode, int integration_time, int seconds) {
    std::ostringstream t;
    t << "name = \"BLSCAN\"\nboundary_layer_period_s = 600\ndetector_voltage_recording = true\n"
      << "[clock]\nutc = true\n" << rmx_test::for_seconds(seconds)
      << "[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
      << "[humidity_profile]\nenabled = true\nintegration_time_s = 60\n"
      << "[humidity_profile.retrieval]\ntype = \"linear\"\nrb = 0\n"
      << "predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, "
         "infrared_temperature = false }\n"
      << "frequencies_ghz = [22.24]\nelevations = [90.0, 60.0, 30.05]\naltitudes_m = [0, 1000]\n"
      << "offset = [0.0, 0.0]\nlinear = [[[0.1, 0.0, 0.0], [0.0, 0.0, 0.05]]]\n"
      << "[boundary_layer_temperature]\nenabled = true\nside_mode = " << side_mode
      << "\nintegration_time_s = " << integration_time << "\n"
      << "[boundary_layer_temperature.retrieval]\ntype = \"linear\"\nrb = 0\n"
      << "predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, "
         "infrared_temperature = false }\n"
      << "frequencies_ghz = [58.0]\nelevations = [90.0, 30.0, 10.2]\naltitudes_m = [0, 500]\n"
      << "offset = [0.0, 0.0]\nlinear = [[[0.33333334, 0.33333334, 0.33333334], [0.0, 0.0, 1.0]]]\n"
      << "[boundary_layer_scan]\nenabled = true\nside_mode = " << side_mode
      << "\nintegration_time_s = " << integration_time << "\n";
    return t.str();
}

class BoundaryLayerScan : public rmx_test::MeasurementRun {
protected:
    // The run fixture's start, after the receivers have warmed up to their
    // set points, so that the calibration holds.
    void SetUp() override {
        SimulatedInstrument::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        board().clock.advance(40 * 60 * sim::kSecond);
        rmx_startup();
        ASSERT_EQ(calflag, 1);
        elevation_goto(0);
        GPSflag = 0;
        TPBAvailable = 0;
    }

    static hostpc::ProductFile member(const std::string& type) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        for (const hostpc::ArchiveMember& a : archive.members)
            if (a.name == "BLSCAN." + type) return hostpc::decode_product(hostpc::extract_member(archive, a), a.name);
        ADD_FAILURE() << "BLSCAN." << type << " not in " << index;
        return {};
    }

    // Loads M1 as a run does and sets its products up, without files, for a
    // scan called directly.
    void load_for_direct_scan() {
        ASSERT_EQ(load_M(1), DefinitionLoad::kLoaded);
        setup_products();
        FileBackup = 0;
        measurementflag = 1;
    }
};

// Where the mirror looked during the scan's integrations (the level-0
// samples that carry the scan's status bit), as (elevation, azimuth). The
// scan's relative calibration comes first, on the ambient target (below the
// horizon): those views are counted into `target_views` and left out.
std::vector<std::pair<double, double>> scan_views(const hostpc::ProductFile& lv0, int* target_views = nullptr) {
    std::vector<std::pair<double, double>> v;
    int target = 0;
    for (std::size_t r = 0; r < lv0.times.size(); ++r) {
        if (!(static_cast<int>(lv0.at(r, "status_flags")) & kScanBit)) continue;
        const double elevation = std::round(lv0.at(r, "elevation") * 10.0) / 10.0;
        if (v.empty() && elevation < 0.0) {
            ++target;
            continue;
        }
        v.emplace_back(elevation, lv0.at(r, "azimuth"));
    }
    if (target_views) *target_views = target;
    return v;
}

// Integrations of the scan's relative calibration: n on the ambient target,
// none in full Dicke operation, where the scan does not calibrate.
int calibration_integrations(int n) { return FullDickeFlag ? 0 : n; }

struct SideCase {
    int mode;
    std::vector<std::pair<double, double>> views;  // two integrations per angle, lowest first
    std::vector<int> flags;                        // of the BLB records (no rain on the default night)
};

TEST_F(BoundaryLayerScan, VisitsTheMergedAnglesOnTheModesSidesAndWritesTheirRecords) {
    const std::vector<SideCase> cases = {
        {0, {{10.2, 0}, {10.2, 0}, {30, 0}, {30, 0}, {60, 0}, {60, 0}, {90, 0}, {90, 0}}, {0}},
        {1, {{10.2, 180}, {10.2, 180}, {30, 180}, {30, 180}, {60, 180}, {60, 180}, {90, 180}, {90, 180}}, {2}},
        {2, {{10.2, 0}, {10.2, 180}, {30, 0}, {30, 180}, {60, 0}, {60, 180}, {90, 0}, {90, 180}}, {4}},
        {3, {{10.2, 0}, {10.2, 180}, {30, 0}, {30, 180}, {60, 0}, {60, 180}, {90, 0}, {90, 180}}, {0, 2}},
    };
    for (const SideCase& c : cases) {
        SCOPED_TRACE("side mode " + std::to_string(c.mode));
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        put_definition(1, scan_definition(c.mode, 8, 30));
        run(1);
        SCOPED_TRACE(platform::console_row(kRunMessageRow));
        EXPECT_EQ(BLScanAngAnz, 4);

        // The mirror visited the four angles, lowest first, and ended at the zenith.
        int target_views = 0;
        std::vector<std::pair<double, double>> views = scan_views(member("LV0"), &target_views);
        EXPECT_GT(target_views, 0) << "the scan's relative calibration looks at the ambient target first";
        // The far side of the zenith is the zenith: its azimuth says nothing.
        for (auto& v : views)
            if (v.first == 90.0) v.second = 0.0;
        std::vector<std::pair<double, double>> expected = c.views;
        for (auto& v : expected)
            if (v.first == 90.0) v.second = 0.0;
        EXPECT_EQ(views, expected);
        EXPECT_FLOAT_EQ(Elevation, 90.0f);
        EXPECT_EQ(DigFlags & kScanBit, 0);
        EXPECT_EQ(BLBon, 0);

        const hostpc::ProductFile blb = member("BLB");
        ASSERT_EQ(blb.count, static_cast<int>(c.flags.size()));
        ASSERT_EQ(blb.flags.size(), c.flags.size());
        for (std::size_t r = 0; r < c.flags.size(); ++r) EXPECT_EQ(blb.flags[r], c.flags[r]) << r;
        if (c.mode == 3) {
            EXPECT_EQ(blb.times[1], blb.times[0] + 2) << "the far side's records two seconds later";
        }

        const std::vector<double> freqs = blb.find("frequencies")->values;
        ASSERT_EQ(freqs.size(), 14u);
        const int m = 4;
        const double angles[m] = {90.0, 60.0, 30.0, 10.2};
        auto tb = [&](std::size_t r, int channel, int angle) { return blb.at(r, "tb_scan", channel * (m + 1) + angle); };
        // Every channel's temperatures are the sky's at the angle, in the
        // order of the list (the atmosphere is the same on both sides).
        const sim::Atmosphere sky(sim::Weather::default_at(static_cast<double>(blb.times[0]) + kUnix2001));
        for (std::size_t r = 0; r < blb.times.size(); ++r) {
            for (int ch : {0, 13}) {
                for (int k = 0; k < m; ++k) {
                    EXPECT_NEAR(tb(r, ch, k), sky.brightness_temperature(freqs[static_cast<std::size_t>(ch)], angles[k]),
                                2.0)
                        << freqs[static_cast<std::size_t>(ch)] << " GHz at " << angles[k];
                }
                EXPECT_NEAR(tb(r, ch, m), 273.15, 40.0) << "the air temperature closes the row";
            }
        }
        // The host reads the last side's table.
        EXPECT_FLOAT_EQ(BLBTs[13 * (m + 1) + 3], static_cast<float>(tb(blb.times.size() - 1, 13, 3)));

        // The profiles of each side from that side's table.
        const hostpc::ProductFile tpb = member("TPB");
        const hostpc::ProductFile hpc = member("HPC");
        const hostpc::ProductFile iwv = member("IWV");
        ASSERT_EQ(tpb.count, blb.count);
        ASSERT_EQ(hpc.count, blb.count);
        ASSERT_EQ(iwv.count, 1) << "one column per scan";
        for (std::size_t r = 0; r < blb.times.size(); ++r) {
            EXPECT_EQ(tpb.times[r], blb.times[r]);
            EXPECT_EQ(tpb.flags[r], blb.flags[r]);
            EXPECT_NEAR(tpb.at(r, "temperature", 0), (tb(r, 13, 0) + tb(r, 13, 2) + tb(r, 13, 3)) / 3.0, 1e-3);
            EXPECT_NEAR(tpb.at(r, "temperature", 1), tb(r, 13, 3), 1e-3);
            const double h0 = 0.1 * tb(r, 0, 0), h1 = 0.05 * tb(r, 0, 2);
            EXPECT_NEAR(hpc.at(r, "absolute_humidity", 0), h0, 1e-4);
            EXPECT_NEAR(hpc.at(r, "absolute_humidity", 1), h1, 1e-4);
            EXPECT_EQ(hpc.flags[r], blb.flags[r]);
        }
        // The column from the last side's humidity profile, at the zenith.
        const std::size_t last = iwv.times.size() - 1;
        EXPECT_NEAR(iwv.at(last, "iwv"), (0.1 * tb(last, 0, 0) + 0.05 * tb(last, 0, 2)) / 2.0, 1e-3);
        EXPECT_DOUBLE_EQ(iwv.at(last, "combined_angle"), 90.0);
        EXPECT_EQ(TPBAvailable, 1);
    }
}

// In rain the scan's records carry bit 0 besides their side mode's mark; in
// side mode 3 the far side's records take the rain of their moment.
class BoundaryLayerScanInRain : public BoundaryLayerScan {
protected:
    void configure(platform::Options& options) override {
        options.scenario_file = options.root + "/rain.txt";
        rmx_test::write_file(options.scenario_file, "00:00 rain=2\n");
    }
};

TEST_F(BoundaryLayerScanInRain, RecordsCarryTheRainBesideTheSideMode) {
    struct Case {
        int mode;
        std::vector<int> flags;
    };
    for (const Case& c : {Case{0, {1}}, Case{2, {5}}, Case{3, {1, 3}}}) {
        SCOPED_TRACE("side mode " + std::to_string(c.mode));
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        put_definition(1, scan_definition(c.mode, 8, 30));
        run(1);
        const hostpc::ProductFile blb = member("BLB");
        const hostpc::ProductFile tpb = member("TPB");
        EXPECT_EQ(blb.flags, c.flags);
        EXPECT_EQ(tpb.flags, c.flags);
        EXPECT_NE(DigFlags & 0x10000, 0) << "the rain bit";
        EXPECT_GT(RegenNachlaufZeit, 800);
    }
}

// Over the models and integration modes: every channel of the instrument
// at every angle in the table, the angles' integrations, the mirror back
// where it was (the second stepper's elevation on the three-channel model),
// and the rain mark only where the model has a rain sensor.
class BoundaryLayerScanOfModel : public BoundaryLayerScan {
protected:
    // The identity and the switches lie on the drive before the simulated
    // board starts, which builds the instrument they describe.
    void configure(platform::Options& options) override {
        options.scenario_file = options.root + "/rain.txt";
        rmx_test::write_file(options.scenario_file, "00:00 rain=2\n");
        std::filesystem::create_directories(options.root + "/RMX");
        rmx_test::write_file(options.root + "/RMX/RAD.ID", std::to_string(model_));
        const char lines[13] = {'1', '0', '0', static_cast<char>('0' + dicke_), static_cast<char>('0' + dicke_), '0', '0',
                                '0', '0', '0', static_cast<char>('0' + full_dicke_), '4', '0'};
        std::string cfg;
        for (char v : lines) cfg += std::string(1, v) + "\r\n";
        rmx_test::write_file(options.root + "/RMX/RMX.CFG", cfg);
    }
    void SetUp() override {}  // each case starts its own instrument
    void TearDown() override {
        if (started_) SimulatedInstrument::TearDown();
        started_ = false;
    }
    void start(int model, int dicke, int full_dicke) {
        model_ = model;
        dicke_ = dicke;
        full_dicke_ = full_dicke;
        Rec1FreqAnz = Rec2FreqAnz = MyFreqAnz = 0;
        SimulatedInstrument::SetUp();
        started_ = true;
        ASSERT_FALSE(HasFatalFailure());
        std::string error;
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        board().clock.advance(40 * 60 * sim::kSecond);
        rmx_startup();
        ASSERT_EQ(calflag, 1);
        GPSflag = 0;
    }
    bool started_ = false;
    int model_ = 3, dicke_ = 0, full_dicke_ = 0;
};

TEST_F(BoundaryLayerScanOfModel, EveryChannelAtEveryAngleOnEveryModelAndMode) {
    struct Case {
        const char* name;
        int model, dicke, full_dicke;
        bool rain_sensor;
    };
    const Case cases[] = {
        {"model 3, total power", 3, 0, 0, true},  {"model 3, Dicke", 3, 1, 0, true},
        {"model 3, full Dicke", 3, 0, 1, true},   {"model 1, receiver 1 only", 1, 0, 0, true},
        {"model 10, second stepper", 10, 0, 0, true}, {"model 11, no rain sensor", 11, 0, 0, false},
        {"model 12, Dicke, no rain sensor", 12, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        start(c.model, c.dicke, c.full_dicke);
        ASSERT_FALSE(HasFatalFailure());
        put_definition(1, scan_definition(0, 8, 30));
        load_for_direct_scan();
        const float home = c.model == 10 ? Elevation2 : Elevation;
        IntTimeHKD = 1000000;
        HKDCount = 0;
        const int blb = BLBActSample;
        boundary_layer_scan();
        SCOPED_TRACE(platform::console_row(kRunMessageRow));
        const int m = BLScanAngAnz;
        ASSERT_EQ(m, 4);
        EXPECT_EQ(HKDCount, 4 * 2 + calibration_integrations(2));
        EXPECT_EQ(BLBActSample, blb + 1) << "a complete table";
        ASSERT_GT(MyFreqAnz, 0);
        for (int k = 0; k < MyFreqAnz * (m + 1); ++k) EXPECT_GT(BLBTs[k], 2.0f) << k;
        EXPECT_NEAR(c.model == 10 ? Elevation2 : Elevation, home, 0.7f);
        EXPECT_EQ(BLBrainflag & 1, c.rain_sensor ? 1 : 0);
    }
}

// n = IntTimeBLB / m, made even: every integration of the scan continues the
// housekeeping count once.
TEST_F(BoundaryLayerScan, IntegrationsPerAngleAreTheTimeSharedByTheAnglesMadeEven) {
    struct Case {
        int int_time, expected_per_angle;
    };
    for (const Case& c : {Case{8, 2}, Case{12, 4}, Case{14, 4}, Case{4, 1 + 1}}) {
        SCOPED_TRACE(c.int_time);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        put_definition(1, scan_definition(0, c.int_time, 30));
        load_for_direct_scan();
        ASSERT_EQ(BLScanAngAnz, 4);
        IntTimeHKD = 1000000;
        HKDCount = 0;
        boundary_layer_scan();
        EXPECT_EQ(HKDCount, 4 * c.expected_per_angle + calibration_integrations(c.expected_per_angle));
        EXPECT_EQ(BLBon, 0);
    }
}

// A scan whose angles get no integration, or whose table would not fit, is
// not made: the fault row says why and the mirror stays where it is.
TEST_F(BoundaryLayerScan, RefusesAScanWithoutIntegrationsOrTooLargeForItsTable) {
    put_definition(1, scan_definition(0, 8, 30));
    struct Case {
        int int_time, angles, slave_channels;
        const char* line;
    };
    const Case cases[] = {
        {3, 4, 0, "Boundary-layer scan refused: 3 s for 4 angles"},
        {0, 4, 0, "Boundary-layer scan refused: 0 s for 4 angles"},
        {8, 0, 0, "Boundary-layer scan refused: no scan angles"},
        // The 14 channels and a slave's 16: 30 rows of 14 exceed 400 values.
        {26, 13, 16, "Boundary-layer scan refused: 30 channels x 13 angles exceed the table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        load_for_direct_scan();
        IntTimeBLB = c.int_time;
        BLScanAngAnz = c.angles;
        for (int i = 0; i < c.angles; ++i) BLScanAngles[i] = 90.0f - 5.0f * static_cast<float>(i);
        SlavePresent = c.slave_channels > 0 ? 1 : 0;
        SlaveFreqAnz = c.slave_channels;
        for (int i = 0; i < c.slave_channels; ++i) SlaveFreqs[i] = 60.0f + static_cast<float>(i);
        IntTimeHKD = 1000000;
        HKDCount = 0;
        const int sample = BLBActSample;
        boundary_layer_scan();
        EXPECT_EQ(platform::console_row(kRunMessageRow).rfind(c.line, 0), 0u) << platform::console_row(kRunMessageRow);
        EXPECT_EQ(HKDCount, 0) << "no integration";
        EXPECT_EQ(BLBActSample, sample);
        EXPECT_EQ(BLBon, 0);
        EXPECT_EQ(DigFlags & kScanBit, 0);
        EXPECT_FLOAT_EQ(Elevation, 90.0f);
    }
    SlavePresent = 0;
    SlaveFreqAnz = 0;
}

// The scan keeps the second's work going: the clock, the sensor and
// infrared samples over its own integrations, their records' times within
// the scan.
TEST_F(BoundaryLayerScan, KeepsTheOneSecondWorkGoingWhileItScans) {
    put_definition(1, scan_definition(0, 8, 30) + "[sensors]\nenabled = true\nintegration_time_s = 2\n"
                                                   "[infrared]\nenabled = true\nintegration_time_s = 4\n");
    load_for_direct_scan();
    IRRFlag = 1;  // the radiometer's interface, as RMX.CFG would give it
    Timeloop();   // the clock's second as the cycle leaves it
    const int start = ActSeconds, lauf = LaufSeconds, sens = SENSActSample, irt = IRTActSample;
    boundary_layer_scan();
    // Eight integrations and the moves between the angles.
    EXPECT_GE(ActSeconds - start, 8);
    EXPECT_LE(ActSeconds - start, 40);
    // A new clock second is counted once after an integration (a move that
    // takes a second and more counts one).
    EXPECT_GE(LaufSeconds - lauf, 4);
    EXPECT_LE(LaufSeconds - lauf, ActSeconds - start);
    EXPECT_EQ(SENSActSample, sens + 4);
    EXPECT_EQ(IRTActSample, irt + 2);
    EXPECT_GT(SENSActSeconds, start);
    EXPECT_LE(SENSActSeconds, ActSeconds);
    EXPECT_NEAR(SENS[0], 1000.0f, 60.0f) << "air pressure, mbar";
    EXPECT_NEAR(SENS[1], 280.0f, 30.0f) << "air temperature, K";
    EXPECT_EQ(BLBActSeconds, ActSeconds);
}

// In a continuous run whose file interval ends during the scan, the scan
// closes the files and opens those of the new interval itself; the cycle
// then finds them current and rotates nothing.
TEST_F(BoundaryLayerScan, RotatesTheFilesOfAContinuousRunWithinTheScanAndOnlyThere) {
    std::string toml = scan_definition(0, 8, 30);
    const std::string from = rmx_test::for_seconds(30);
    toml.replace(toml.find(from), from.size(),
                 "[start]\nwait = false\n[files]\nwrite = true\ncontinuous = true\ninterval_s = 3\nname_mode = 9\n");
    put_definition(1, toml);
    load_for_direct_scan();
    FileBackup = 1;
    Timeloop();
    FNFractionOld = 0;
    rotate_product_files();  // the run's first files
    ASSERT_EQ(BLBopen, 1);
    const std::size_t before = rmx_test::archive_members("BLB").size();
    boundary_layer_scan();
    const std::size_t during = rmx_test::archive_members("BLB").size();
    EXPECT_GE(during, before + 2) << "an interval of 3 s ends several times in a scan of 8 integrations";
    EXPECT_EQ(FNFractionOld, ActSeconds / FileInterval);
    rotate_product_files();
    EXPECT_EQ(rmx_test::archive_members("BLB").size(), during) << "nothing left to rotate after the scan";
    // The scan's record is in the file of the interval it ended in.
    close_BLB_file(0);
    const std::string index = platform::host_path("C:\\RMX\\RMXDATA\\BLB\\BLB.FN");
    const hostpc::Archive archive = hostpc::read_archive(index);
    ASSERT_FALSE(archive.members.empty());
    const hostpc::ProductFile last =
        hostpc::decode_product(hostpc::extract_member(archive, archive.members.back()), archive.members.back().name);
    EXPECT_EQ(last.count, 1);
    EXPECT_EQ(last.times.at(0), ActSeconds);
}

// Angle lists of one angle, with a repeated angle or with one below the
// horizon are scanned as they are: each listed angle gets its integrations,
// and the temperature profile is formed from them.
TEST_F(BoundaryLayerScan, OneAngleRepeatedAnglesAndAnglesBelowTheHorizonAreScannedAsListed) {
    struct Case {
        const char* elevations;
        const char* coefficients;  // level 0: the mean over the set's angles
        std::vector<float> scan;   // with the humidity set's 90, 60 and 30.05
    };
    const Case cases[] = {
        {"[30.0]", "[[[1.0], [0.0]]]", {90.0f, 60.0f, 30.0f}},
        {"[30.0, 30.0]", "[[[0.5, 0.5], [0.0, 0.0]]]", {90.0f, 60.0f, 30.0f, 30.0f}},
        {"[90.0, -5.0]", "[[[0.5, 0.5], [0.0, 0.0]]]", {90.0f, 60.0f, 30.05f, -5.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elevations);
        std::string toml = scan_definition(0, 8, 30);
        auto replace = [&](const std::string& from, const std::string& to) {
            const std::size_t at = toml.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            toml.replace(at, from.size(), to);
        };
        replace("elevations = [90.0, 30.0, 10.2]", std::string("elevations = ") + c.elevations);
        replace("linear = [[[0.33333334, 0.33333334, 0.33333334], [0.0, 0.0, 1.0]]]",
                std::string("linear = ") + c.coefficients);
        put_definition(1, toml);
        load_for_direct_scan();
        ASSERT_EQ(BLScanAngAnz, static_cast<int>(c.scan.size()));
        for (std::size_t i = 0; i < c.scan.size(); ++i) EXPECT_FLOAT_EQ(BLScanAngles[i], c.scan[i]) << i;
        const int m = BLScanAngAnz, n = (8 / m) % 2 ? 8 / m + 1 : 8 / m;
        IntTimeHKD = 1000000;
        HKDCount = 0;
        const int tpb = TPBActSample;
        boundary_layer_scan();
        EXPECT_EQ(HKDCount, m * n + calibration_integrations(n));
        EXPECT_EQ(TPBActSample, tpb + 1) << platform::console_row(kRunMessageRow);
        // Level 0 is the mean of the 58 GHz values at the set's angles.
        double mean = 0.0;
        int count = 0;
        for (int k = 0; k < m; ++k) {
            if (c.scan[static_cast<std::size_t>(k)] == 60.0f) continue;
            if (c.scan[static_cast<std::size_t>(k)] == 90.0f && std::string(c.elevations).find("90") == std::string::npos)
                continue;
            if (c.scan[static_cast<std::size_t>(k)] == 30.05f) continue;
            mean += BLBTs[13 * (m + 1) + k];
            ++count;
        }
        ASSERT_GT(count, 0);
        EXPECT_NEAR(TProfileB[0], mean / count, 1e-3);
        for (int k = 0; k < 14 * (m + 1); ++k) EXPECT_TRUE(std::isfinite(BLBTs[k])) << k;
    }
}

// A set frequency that no channel measures leaves its profile without a
// sample (the fault row says which), while the angle table and the other
// set's profile are formed.
TEST_F(BoundaryLayerScan, AProfileWhoseChannelIsMissingIsDroppedAndTheRestFormed) {
    std::string toml = scan_definition(0, 8, 30);
    const std::string from = "frequencies_ghz = [58.0]";
    toml.replace(toml.find(from), from.size(), "frequencies_ghz = [60.0]");
    put_definition(1, toml);
    load_for_direct_scan();
    const int tpb = TPBActSample, hpc = HPCActSample, blb = BLBActSample, iwv = IWVActSample;
    boundary_layer_scan();
    EXPECT_EQ(platform::console_row(kRunMessageRow).rfind("TPB sample dropped: no brightness temperature at 60.000 GHz", 0),
              0u)
        << platform::console_row(kRunMessageRow);
    EXPECT_EQ(TPBActSample, tpb);
    EXPECT_EQ(TPBAvailable, 0);
    EXPECT_EQ(BLBActSample, blb + 1);
    EXPECT_EQ(HPCActSample, hpc + 1);
    EXPECT_EQ(IWVActSample, iwv + 1);
    for (int k = 0; k < 14 * 5; ++k) EXPECT_TRUE(std::isfinite(BLBTs[k])) << k;
}

// A channel that the integrations do not measure (an uncalibrated one):
// the angle table keeps its earlier values there and gives no record, the
// profile that needs the channel none either; the other profile is formed.
TEST_F(BoundaryLayerScan, AnUnmeasuredChannelLeavesTheTableAndItsProfileWithoutRecords) {
    put_definition(1, scan_definition(0, 8, 30));
    load_for_direct_scan();
    for (int k = 0; k < kBLBTableSize; ++k) BLBTs[k] = -1.0f;
    calibrated[7 + 6] = 0;  // receiver 2, channel 6: 58.0 GHz
    const int tpb = TPBActSample, hpc = HPCActSample, blb = BLBActSample;
    boundary_layer_scan();
    calibrated[7 + 6] = 1;
    const std::string row = platform::console_row(kRunMessageRow);
    // (The filter shift of the channel beside it needs its value too.)
    EXPECT_EQ(row.rfind("BLB sample dropped: no brightness temperature at ", 0), 0u) << row;
    EXPECT_EQ(BLBActSample, blb);
    EXPECT_EQ(TPBActSample, tpb);
    EXPECT_EQ(HPCActSample, hpc + 1);
    const int m = BLScanAngAnz;
    for (int k = 0; k < m; ++k) EXPECT_FLOAT_EQ(BLBTs[13 * (m + 1) + k], -1.0f) << "the earlier value stays";
    for (int k = 0; k < m; ++k) EXPECT_GT(BLBTs[0 * (m + 1) + k], 5.0f) << "a measured channel";
}

// A stop by the host ends the scan before its next integration, without
// records; the mirror stays at the angle it had reached.
TEST_F(BoundaryLayerScan, AStopByTheHostEndsTheScanWithoutRecords) {
    put_definition(1, scan_definition(1, 8, 30));
    load_for_direct_scan();
    measurementflag = 0;
    IntTimeHKD = 1000000;
    HKDCount = 0;
    const int sample = TPBActSample;
    boundary_layer_scan();
    EXPECT_EQ(HKDCount, calibration_integrations(2)) << "the relative calibration's views only";
    EXPECT_EQ(TPBActSample, sample);
    EXPECT_EQ(TPBAvailable, 0);
    EXPECT_EQ(BLBon, 0);
    EXPECT_EQ(DigFlags & kScanBit, 0);
    // The lowest angle's far side.
    EXPECT_NEAR(Elevation, 10.2f, 0.01f);
    EXPECT_FLOAT_EQ(Azimuth, 180.0f);
}

}  // namespace
