// The product rule of the fixed-direction cycle, second by second, on a
// three-channel instrument (22.24 and 31.4 GHz on receiver 1, 51.26 GHz on
// receiver 2) whose brightness temperatures the test gives: samples after
// their integration time with the rain mark of any second in them, the
// humidity limits and the relative humidity record, the liquid water
// profile, the boundary-layer scan times, the angle of model 10, and the
// seconds that give no value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "retrieval/retrieval.h"
#include "tests/datafiles/product_fixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kT0 = 757382400;  // 2025-01-01 00:00:00
enum Product { kLWP, kIWV, kATN, kHKD, kO2L, kWVL, kHPC, kTPC, kTPB, kSENS, kIRR, kBLB, kBRT };

class ProductSampling : public rmx_test::ProductDrive {
protected:
    void SetUp() override {
        ProductDrive::SetUp();
        reset();
    }

    // The instrument and an empty definition, for each case of a table.
    void reset() {
        OwnC = 3;
        Rec1FreqAnz = 2;
        CalFrqRec1[0] = 22.24f;
        CalFrqRec1[1] = 31.4f;
        Rec2FreqAnz = 1;
        CalFrqRec2[0] = 51.26f;
        SlavePresent = 0;
        DigFlags = 0x103;  // all three channels have a signal
        for (int& p : Products) p = 0;
        for (int s = 0; s < kRetrievalSets; ++s) RT[s] = TS[s] = HS[s] = PS[s] = IS[s] = RetFreqAnz[s] = RetAngAnz[s] = RetAltAnz[s] = 0;
        std::memset(OS, 0, sizeof OS);
        std::memset(TL, 0, sizeof TL);
        LWMFlag = RHPFlag = HumProfBL = TemProfBL = AddIWV = 0;
        LWPOffset = 0.0f;
        LWPAdjust = 0;
        FileBackup = 1;
        Elevation = 90.0f;
        Elevation2 = 90.0f;
        Azimuth = 0.0f;
        ActSeconds = kT0;
        rainflag = 0;
        TPBLPeriode = 0;
        IRRFlag = 0;
        TerminationFlag = 0;
        reset_sample_counters();
    }

    // Set s: one predictor, the channel at `frequency`, coefficient c; one
    // angle bin at 90 degrees or `levels` altitudes 0, 500, ... with the
    // offsets given.
    static void set(int s, float frequency, float c, std::initializer_list<float> offsets = {0.0f}) {
        RT[s] = 0;
        RetFreqAnz[s] = 1;
        RetFreqs[s][0] = frequency;
        RetAngAnz[s] = 1;
        RetAngs[s][0] = 90.0f;
        RetAltAnz[s] = static_cast<int>(offsets.size());
        int j = 0;
        for (float o : offsets) {
            OS[s][j] = o;
            TL[s][j][0] = c;
            RetAlts[s][j] = 500 * j;
            ++j;
        }
    }

    // The definition's products are set up and the cycle starts.
    void start() {
        setup_products();
        reset_cycle_state();
    }

    // One measured second with these brightness temperatures.
    void second(float tb22, int rain = 0, float tb31 = 250.0f, float tb51 = 260.0f) {
        const float tb1[7] = {tb22, tb31, kNaN, kNaN, kNaN, kNaN, kNaN};
        const float tb2[7] = {tb51, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
        rainflag = rain;
        ActSeconds += 1;
        products_of_second(tb1, tb2, false);
    }

    // The closed file of a type as the host reads it from the archive.
    static hostpc::ProductFile member(const std::string& type, std::string label = ActMeasFn) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        for (const hostpc::ArchiveMember& m : archive.members)
            if (m.name == label + "." + type)
                return hostpc::decode_product(hostpc::extract_member(archive, m), m.name);
        ADD_FAILURE() << type << " not archived";
        return {};
    }

    static std::string fault_row() { return platform::console_row(kRunMessageRow); }
};

// LWP = 1000 x 0.001 x TB(22.24): the record holds the mean temperature.
TEST_F(ProductSampling, OneSecondSamplesCarryTheRainOfTheirSecond) {
    Products[kLWP] = 3;
    IntTimeLWP = 1;
    set(0, 22.24f, 0.001f);
    start();
    generate_LWP_file();
    LWPopen = 1;
    const int rain[] = {0, 1, 0, 1, 1};
    for (int k = 0; k < 5; ++k) second(100.0f + k, rain[k]);
    EXPECT_EQ(LWPActSample, 4);
    EXPECT_EQ(LWPActSeconds, kT0 + 5);
    close_LWP_file(0);
    const hostpc::ProductFile f = member("LWP");
    ASSERT_EQ(f.count, 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(f.times[k], kT0 + 1 + k);
        EXPECT_EQ(f.flags[k], rain[k]) << "second " << k;
        EXPECT_NEAR(f.at(k, "lwp"), 100.0 + k, 1e-3);
    }
}

// Six-second samples; rain in the third second of the first only.
TEST_F(ProductSampling, ARainSecondMarksItsWholeSampleAndTheNextStartsClear) {
    Products[kLWP] = 3;
    Products[kIWV] = 3;
    IntTimeLWP = 6;
    IntTimeIWV = 3;
    set(0, 22.24f, 0.001f);
    set(1, 31.4f, 0.1f);
    start();
    generate_LWP_file();
    generate_IWV_file();
    LWPopen = IWVopen = 1;
    for (int k = 0; k < 12; ++k) second(100.0f + k, k == 2 ? 1 : 0, 200.0f + 2 * k);
    close_LWP_file(0);
    close_IWV_file(0);
    const hostpc::ProductFile lwp = member("LWP");
    ASSERT_EQ(lwp.count, 2);
    EXPECT_EQ(lwp.flags[0], 1);
    EXPECT_EQ(lwp.flags[1], 0);
    EXPECT_NEAR(lwp.at(0, "lwp"), 102.5, 1e-3);  // mean of 100 .. 105
    EXPECT_NEAR(lwp.at(1, "lwp"), 108.5, 1e-3);
    EXPECT_EQ(lwp.times[1], kT0 + 12);
    const hostpc::ProductFile iwv = member("IWV");
    ASSERT_EQ(iwv.count, 4);
    EXPECT_EQ((std::vector<int>{iwv.flags.begin(), iwv.flags.end()}), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_NEAR(iwv.at(3, "iwv"), 0.1 * (200 + 2 * 10), 1e-3);  // mean of seconds 9, 10, 11
}

// Humidity offsets -0.3, 50, 104 and relative humidity offsets -5, 50,
// 120 (zero coefficients): stored 0, 50, 100 each; a rain second in the
// sample flags both records.
TEST_F(ProductSampling, HumidityProfilesAreHeldTo0To100AndTheRelativeHumidityRecordSharesTheRainFlag) {
    Products[kHPC] = 3;
    IntTimeHP = 4;
    set(3, 22.24f, 0.0f, {-0.3f, 50.0f, 104.0f});
    set(6, 51.26f, 0.0f, {-5.0f, 50.0f, 120.0f});
    RHPFlag = 1;
    start();
    generate_HPC_file(RHPFlag);
    HPCopen = 1;
    for (int k = 0; k < 8; ++k) second(100.0f, k == 6 ? 1 : 0);
    EXPECT_EQ(HPCActSample, 1);
    EXPECT_EQ(HPActSample, 1);
    // The relative humidity section in memory: two chart floats, then
    // records of time, flag and three values.
    const int record = 5 + 4 * 3;
    EXPECT_EQ(RHPCBuf[8 + 4], 0);
    EXPECT_EQ(RHPCBuf[8 + record + 4], 1);
    close_HPC_file(0, RHPFlag);
    const hostpc::ProductFile f = member("HPC");
    ASSERT_EQ(f.count, 2);
    EXPECT_EQ(f.flags[0], 0);
    EXPECT_EQ(f.flags[1], 1);
    const double limited[3] = {0.0, 50.0, 100.0};
    for (int r = 0; r < 2; ++r) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(f.at(r, "absolute_humidity", j), limited[j], 1e-4) << r << ", " << j;
            EXPECT_NEAR(f.at(r, "relative_humidity", j), limited[j], 1e-4) << r << ", " << j;
        }
    }
}

// Without a relative humidity set the relative humidity comes from the
// last temperature profile, interpolated to the humidity altitudes; before
// the first temperature profile it is 0.
TEST_F(ProductSampling, RelativeHumidityFromTheTemperatureProfileInterpolatedToTheHumidityLevels) {
    Products[kHPC] = 3;
    Products[kTPC] = 3;
    IntTimeHP = 1;
    IntTimeTPT = 2;
    set(3, 22.24f, 0.0f, {10.0f, 4.0f});       // 0 and 500 m
    set(4, 31.4f, 0.0f, {293.16f, 253.16f, 213.16f});  // 0, 500, 1000 m
    RetAlts[4][1] = 1000;                      // temperature levels 0, 1000, 2000 m
    RetAlts[4][2] = 2000;
    start();
    ASSERT_EQ(RelativeHumidity, 1);
    generate_HPC_file(RelativeHumidity);
    HPCopen = 1;
    second(100.0f);  // humidity sample before any temperature profile
    EXPECT_FLOAT_EQ(RHProfile[0], 0.0f);
    second(100.0f);  // the temperature profile is formed before the humidity sample
    // At 500 m the temperature is 273.16 K, halfway between the levels.
    EXPECT_NEAR(RHProfile[0], calc_relative_humidity(10.0f, 293.16f), 1e-4f);
    EXPECT_NEAR(RHProfile[1], calc_relative_humidity(4.0f, 273.16f), 1e-4f);
    EXPECT_NEAR(RHProfile[1], 82.634f, 1e-2f);
}

// A continuous definition with a relative humidity set: the humidity file
// of a file interval closes with its relative humidity records.
TEST_F(ProductSampling, FileRotationClosesTheHumidityFileWithItsRelativeHumidity) {
    Products[kHPC] = 3;
    IntTimeHP = 1;
    set(3, 22.24f, 0.0f, {5.0f});
    set(6, 51.26f, 0.0f, {40.0f});
    RHPFlag = 1;
    TerminationFlag = 1;
    FileInterval = 60;
    FNFractionOld = 0;
    start();
    ASSERT_EQ(RelativeHumidity, 0);
    for (int k = 0; k < 3; ++k) {
        rotate_product_files();  // the first opens the files
        second(100.0f);
    }
    const std::string label = ActMeasFn;
    ActSeconds = kT0 + 60;
    rotate_product_files();
    const hostpc::ProductFile f = member("HPC", label);
    ASSERT_EQ(f.count, 3);
    EXPECT_NEAR(f.at(2, "relative_humidity", 0), 40.0, 1e-4);
}

// LWP 150, LWM 0.5: W = 0.5 S, A = 306.875, Z = H x 150 / A = 0.4887984 H.
// A base at 1000 m from several values (or odd) starts the profile at
// 980 m: at 1000 m (first segment, 980 .. 1028.88) W = 0.2 x 20 / 48.87984.
// A single even base (an inversion) first lifts the shape by the integer
// part of Z[7] = 439.9: the profile starts at 541 m.
TEST_F(ProductSampling, LiquidWaterProfileOfTheShapeScaledToThePathBelowTheCloudBase) {
    Products[kLWP] = 3;
    start();
    ASSERT_EQ(LWProfAltAnz, 78);
    auto lowest = [] {
        for (int i = 0; i < LWProfAltAnz; ++i)
            if (LWProfile[i] > 0.0f) return LWProfAlts[i];
        return -1;
    };
    auto integral = [] {
        double a = 0.0;
        for (int i = 1; i < LWProfAltAnz; ++i)
            a += 0.5 * (LWProfile[i] + LWProfile[i - 1]) * (LWProfAlts[i] - LWProfAlts[i - 1]);
        return a;
    };
    auto at = [](int altitude) {
        for (int i = 0; i < LWProfAltAnz; ++i)
            if (LWProfAlts[i] == altitude) return LWProfile[i];
        return kNaN;
    };
    struct Case {
        const char* what;
        float cbh;
        int count;
        int lowest;
    } cases[] = {{"several values", 1000.0f, 3, 1000}, {"odd", 1001.0f, 1, 1000}, {"single even", 1000.0f, 1, 550}};
    for (const Case& c : cases) {
        make_liquid_water_profile(150.0f, 0.5f, c.cbh, c.count);
        EXPECT_EQ(lowest(), c.lowest) << c.what;
        EXPECT_NEAR(integral(), 150.0, 20.0) << c.what << ": the grid is coarse, the shape's area is 150";
    }
    make_liquid_water_profile(150.0f, 0.5f, 1000.0f, 2);
    EXPECT_NEAR(at(1000), 0.2f * 20.0f / 48.87984f, 1e-4f);
    EXPECT_FLOAT_EQ(at(950), 0.0f);
    EXPECT_FLOAT_EQ(at(1500), 0.0f);
    const struct {
        const char* what;
        float lwp, lwm, cbh;
    } thin[] = {{"path below 40", 39.0f, 0.5f, 1000.0f}, {"mean below 0.02", 150.0f, 0.01f, 1000.0f},
                {"base jumped 200 m", 150.0f, 0.5f, 1200.0f}};
    for (const auto& c : thin) {
        make_liquid_water_profile(150.0f, 0.5f, 1000.0f, 2);  // the previous base
        make_liquid_water_profile(c.lwp, c.lwm, c.cbh, 2);
        EXPECT_EQ(lowest(), -1) << c.what;
    }
}

// The first scan in the first pass, the next one period after its start; a
// period of 0 scans in every pass and leaves the time alone.
TEST_F(ProductSampling, BoundaryLayerScansFirstAtOnceThenEveryPeriod) {
    Products[kTPB] = 3;
    TPBLPeriode = 600;
    BLScanTime = 0;
    start();
    second(100.0f);
    EXPECT_EQ(BLScanTime, kT0 + 1 + 600);
    for (int k = 0; k < 599; ++k) second(100.0f);
    EXPECT_EQ(BLScanTime, kT0 + 601) << "no scan before the period is over";
    second(100.0f);
    EXPECT_EQ(BLScanTime, kT0 + 1201);
    EXPECT_EQ(CalibrationRunning, 0);
    TPBLPeriode = 0;
    BLScanTime = 5;
    start();
    second(100.0f);
    EXPECT_EQ(BLScanTime, 5);
}

// Model 10 points its path products with the second positioner; the line
// products and the second liquid water set keep the first one's.
TEST_F(ProductSampling, PathProductsOfModel10TakeTheSecondPositionersElevation) {
    struct Case {
        int model;
        float path_angle;
        float lwp;  // bin 90: 1 kg/m2, bin 30: 2 kg/m2
    } cases[] = {{3, 90.0f, 1000.0f}, {10, 30.0f, 2000.0f}};
    for (const Case& c : cases) {
        reset();
        OwnC = c.model;
        Products[kLWP] = Products[kIWV] = Products[kBRT] = Products[kWVL] = 3;
        IntTimeLWP = IntTimeIWV = IntTimeBRT = IntTimeWVL = 1;
        set(0, 22.24f, 0.0f, {1.0f, 2.0f});
        RetAngAnz[0] = 2;
        RetAngs[0][1] = 30.0f;
        set(1, 22.24f, 0.0f);
        Elevation = 90.0f;
        Elevation2 = 30.0f;
        Azimuth = 0.0f;
        start();
        second(100.0f);
        EXPECT_FLOAT_EQ(LWPdata, c.lwp) << c.model;
        EXPECT_FLOAT_EQ(LWPWinkel, c.path_angle) << c.model;
        EXPECT_FLOAT_EQ(IWVWinkel, c.path_angle) << c.model;
        ASSERT_EQ(BRTFreqAnz, 3);
        EXPECT_FLOAT_EQ(BRTBrt[3], c.path_angle) << c.model;
        EXPECT_FLOAT_EQ(BRTBrt[0], 100.0f);
        EXPECT_FLOAT_EQ(BRTBrt[2], 260.0f);
        ASSERT_EQ(WVLFreqAnz, 2);
        EXPECT_FLOAT_EQ(WVLBrt[2], 90.0f) << c.model;
    }
}

// Seconds that give no value: the sample they fall in is dropped (no
// record, no count), the fault row says why, and the next sample is whole.
TEST_F(ProductSampling, ASecondWithoutAValueDropsItsSampleAndNothingNonFiniteIsWritten) {
    struct Case {
        const char* what;
        std::function<void()> setup;   // before the start
        std::function<void()> spoil;   // before the second second
        const char* row;
        int samples;                   // of the two
    } cases[] = {
        {"a non-finite temperature", [] {}, [] {}, "no brightness temperature at 22.240 GHz", 1},
        {"a channel without signal", [] {}, [] { DigFlags &= ~1; }, "no brightness temperature at 22.240 GHz", 1},
        {"a retrieval frequency no channel has", [] { RetFreqs[0][0] = 23.0f; }, [] {},
         "no brightness temperature at 23.000 GHz", 0},
        {"a retrieval type without a definition", [] { RT[0] = 2; }, [] {}, "retrieval type unknown", 0},
        {"a coefficient that overflows", [] { TL[0][0][0] = 3e38f; }, [] {}, "retrieval gave no value", 0},
    };
    for (const Case& c : cases) {
        reset();
        platform::console_line(1, kRunMessageRow, "");
        Products[kLWP] = 3;
        IntTimeLWP = 3;
        set(0, 22.24f, 0.001f);
        c.setup();
        start();
        generate_LWP_file();
        LWPopen = 1;
        const bool nan_second = std::string(c.what) == "a non-finite temperature";
        second(100.0f);
        c.spoil();
        second(nan_second ? std::numeric_limits<float>::infinity() : 100.0f);
        DigFlags |= 1;
        second(100.0f);
        for (int k = 0; k < 3; ++k) second(100.0f);
        EXPECT_EQ(LWPActSample, c.samples - 1) << c.what;
        EXPECT_NE(fault_row().find("LWP sample dropped: " + std::string(c.row)), std::string::npos)
            << c.what << ": [" << fault_row() << "]";
        close_LWP_file(0);
        const hostpc::ProductFile f = member("LWP");
        ASSERT_EQ(f.count, c.samples) << c.what;
        for (double v : f.values) EXPECT_TRUE(std::isfinite(v)) << c.what;
        if (c.samples == 1) {
            EXPECT_EQ(f.times[0], kT0 + 6) << c.what;
        }
        flush_measurement_files();
    }
}

TEST_F(ProductSampling, AnIntegrationTimeThatIsNotPositiveFormsNoSamples) {
    for (int t : {0, -5}) {
        reset();
        Products[kLWP] = Products[kBRT] = 3;
        IntTimeLWP = t;
        IntTimeBRT = 1;
        set(0, 22.24f, 0.001f);
        start();
        EXPECT_NE(fault_row().find("LWP integration time " + std::to_string(t) + " s"), std::string::npos)
            << fault_row();
        for (int k = 0; k < 5; ++k) second(100.0f);
        EXPECT_EQ(LWPActSample, -1);
        EXPECT_EQ(BRTActSample, 4) << "the other products go on";
    }
}

// A sky tip asks for a new offset: the mean of the next ten seconds'
// values, stored, and subtracted from the tenth second on.
TEST_F(ProductSampling, LiquidWaterPathOffsetIsTheMeanOfTenSeconds) {
    Products[kLWP] = 3;
    IntTimeLWP = 1;
    set(0, 22.24f, 0.001f);
    start();
    LWPAdjust = 1;
    for (int k = 0; k < 9; ++k) second(10.0f + k);
    EXPECT_EQ(LWPAdjust, 1);
    EXPECT_FLOAT_EQ(LWPdata, 18.0f);
    second(19.0f);
    EXPECT_EQ(LWPAdjust, 0);
    EXPECT_FLOAT_EQ(LWPOffset, 14.5f);
    EXPECT_FLOAT_EQ(LWPdata, 19.0f - 14.5f);
    second(30.0f);
    EXPECT_FLOAT_EQ(LWPdata, 30.0f - 14.5f);
    LWPOffset = 0.0f;
    get_LWP_Offset();
    EXPECT_FLOAT_EQ(LWPOffset, 14.5f) << "the offset is kept on the drive";
}

}  // namespace
