// The regression retrievals against values worked out by hand: the angle
// bins and the air-mass interpolation of the path products, the surface
// predictors, the linear and quadratic terms of the profiles, the
// boundary-layer coefficients, the attenuation from the mean radiating
// temperature and by regression, and the relative humidity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "retrieval/retrieval.h"
#include "sensors/sensors.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class RegressionRetrieval : public ::testing::Test {
protected:
    void SetUp() override {
        for (int s = 0; s < kRetrievalSets; ++s) {
            RT[s] = TS[s] = HS[s] = PS[s] = IS[s] = 0;
            RetFreqAnz[s] = RetAngAnz[s] = RetAltAnz[s] = 0;
        }
        std::memset(OS, 0, sizeof OS);
        std::memset(SL, 0, sizeof SL);
        std::memset(SQ, 0, sizeof SQ);
        std::memset(TL, 0, sizeof TL);
        std::memset(TQ, 0, sizeof TQ);
        std::memset(TL_BL, 0, sizeof TL_BL);
        std::memset(TQ_BL, 0, sizeof TQ_BL);
        std::memset(TL_BLH, 0, sizeof TL_BLH);
        std::memset(TQ_BLH, 0, sizeof TQ_BLH);
        SmoothTS = SmoothHS = 0;
        EnvTemp = 280.0f;
        SmoothEnvTemp = 290.0f;
        Feuchte = 60.0f;
        SmoothFeuchte = 80.0f;
        Airpress = 1000.0f;
        IRRTemp = 0.0f;
        ViaTmr = 0;
        ATNFreqAnz = 0;
    }

    // Set s with one angle bin per offset, regression value = offset.
    static void bins(int s, std::initializer_list<float> angles, std::initializer_list<float> offsets) {
        RetAngAnz[s] = static_cast<int>(angles.size());
        int j = 0;
        for (float a : angles) RetAngs[s][j++] = a;
        j = 0;
        for (float o : offsets) OS[s][j++] = o;
    }
};

struct PathCase {
    const char* what;
    float angle;
    float expected;  // g/m2
};

// Bins at 90, 42 and 30 degrees whose values are 1, 2 and 3 kg/m2; the air
// mass m = 1 / sin(elevation):
//   60: 1 + (2 - 1) (1.1547005 - 1) / (1.4944765 - 1)          = 1.3128572
//   36: 2 + (3 - 2) (1.7013016 - 1.4944765) / (2 - 1.4944765)  = 2.4091305
TEST_F(RegressionRetrieval, PathProductsTakeTheNearestBinAndInterpolateInAirMass) {
    bins(0, {90.0f, 42.0f, 30.0f}, {1.0f, 2.0f, 3.0f});
    RetFreqAnz[0] = 0;
    const PathCase cases[] = {
        {"zenith", 90.0f, 1000.0f},
        {"above the highest bin", 95.0f, 1000.0f},
        {"between bins 0 and 1", 60.0f, 1312.8572f},
        {"equidistant: bin 1 nearest, towards bin 2", 36.0f, 2409.1305f},
        {"lowest bin", 30.0f, 3000.0f},
        {"below the lowest bin", 10.0f, 3000.0f},
        {"combined angle, azimuth 180", 180030.0f, 3000.0f},
        {"combined angle, azimuth 180, elevation 60", 180060.0f, 1312.8572f},
        {"combined angle, azimuth 1.5", 1560.0f, 1312.8572f},
    };
    float tb[kMaxRetFreqs] = {};
    for (const PathCase& c : cases) EXPECT_NEAR(LWP(tb, c.angle, 0), c.expected, 0.05f) << c.what;
}

// Bins at 30 and 0 degrees, 1 and 3 kg/m2; elevation 5 has the air mass
// 11.473713 and 0 degrees counts as 35:
//   1 + (3 - 1) (11.473713 - 2) / (35 - 2) = 1.5741644
TEST_F(RegressionRetrieval, AnElevationAtOrBelowTheHorizonEntersAsAirMass35) {
    bins(0, {30.0f, 0.0f}, {1.0f, 3.0f});
    float tb[kMaxRetFreqs] = {};
    EXPECT_NEAR(LWP(tb, 5.0f, 0), 1574.1644f, 0.05f);
}

TEST_F(RegressionRetrieval, OneOrNoAngleBinServesEveryElevationAndTwoEqualBinsDoNotDivideByZero) {
    float tb[kMaxRetFreqs] = {};
    for (int anz : {0, 1}) {
        RetAngAnz[1] = anz;
        RetAngs[1][0] = 90.0f;
        RetAngs[1][1] = 20.0f;
        OS[1][0] = 15.0f;
        OS[1][1] = 99.0f;
        for (float e : {90.0f, 45.0f, 5.0f, -3.0f}) EXPECT_FLOAT_EQ(IWV(tb, e), 15.0f) << anz << " bins at " << e;
    }
    bins(1, {30.0f, 30.0f}, {4.0f, 5.0f});
    EXPECT_FLOAT_EQ(IWV(tb, 20.0f), 4.0f);
}

// Surface terms in the order temperature, humidity, pressure, infrared, each
// at the next free coefficient; the quadratic type adds the squares. With
// 2 predictors tb = {100, 200}: linear 0.01 and 0.02, quadratic 1e-5 each.
struct SurfaceCase {
    const char* what;
    int ts, hs, ps, is, smooth_ts, smooth_hs;
    int type;
    float expected;
};

TEST_F(RegressionRetrieval, SurfacePredictorsTakeTheirCoefficientsInOrderWithoutGaps) {
    // Coefficients k: 0.5, 2, 1e-3, 7; quadratic k: 1e-4 each.
    const float sl[4] = {0.5f, 2.0f, 1e-3f, 7.0f};
    // T = 280 (EnvTemp) or 290 (smoothed), H = 60 or 80 (smoothed),
    // P = 1e5 Pa, IR = 3 C. TB terms: linear 0.01*100 + 0.02*200 = 5,
    // quadratic 1e-5 * (1e4 + 4e4) = 0.5.
    const SurfaceCase cases[] = {
        {"no surface terms", 0, 0, 0, 0, 0, 0, 0, 10.0f + 5.0f},
        {"pressure alone uses element 0", 0, 0, 1, 0, 0, 0, 0, 10.0f + 5.0f + 0.5f * 1e5f},
        {"temperature and humidity", 1, 1, 0, 0, 0, 0, 0, 10.0f + 5.0f + 0.5f * 280.0f + 2.0f * 60.0f},
        {"smoothed temperature and humidity", 1, 1, 0, 0, 1, 1, 0, 10.0f + 5.0f + 0.5f * 290.0f + 2.0f * 80.0f},
        {"all four", 1, 1, 1, 1, 0, 0, 0, 10.0f + 5.0f + 0.5f * 280.0f + 2.0f * 60.0f + 1e-3f * 1e5f + 7.0f * 3.0f},
        {"quadratic, temperature and infrared", 1, 0, 0, 1, 0, 0, 1,
         10.0f + 5.0f + 0.5f + 0.5f * 280.0f + 1e-4f * 280.0f * 280.0f + 2.0f * 3.0f + 1e-4f * 9.0f},
    };
    float tb[kMaxRetFreqs] = {100.0f, 200.0f};
    for (const SurfaceCase& c : cases) {
        SetUp();
        IRRTemp = 3.0f;
        RetFreqAnz[4] = 2;
        RetAltAnz[4] = 1;
        OS[4][0] = 10.0f;
        TL[4][0][0] = 0.01f;
        TL[4][0][1] = 0.02f;
        TQ[4][0][0] = TQ[4][0][1] = 1e-5f;
        for (int k = 0; k < 4; ++k) {
            SL[4][0][k] = sl[k];
            SQ[4][0][k] = 1e-4f;
        }
        TS[4] = c.ts;
        HS[4] = c.hs;
        PS[4] = c.ps;
        IS[4] = c.is;
        SmoothTS = c.smooth_ts;
        SmoothHS = c.smooth_hs;
        RT[4] = c.type;
        float out[2] = {-1.0f, -1.0f};
        EXPECT_EQ(Temperature_Profile_Trop(out, tb), c.type) << c.what;
        EXPECT_NEAR(out[0], c.expected, 1e-4f + std::fabs(c.expected) * 2e-6f) << c.what;
        EXPECT_FLOAT_EQ(out[1], -1.0f) << c.what << ": only RetAltAnz levels are written";
    }
}

TEST_F(RegressionRetrieval, UnusedSurfaceCoefficientsAreNeverRead) {
    for (int k = 0; k < kMaxSurfacePredictors; ++k) SL[0][0][k] = SQ[0][0][k] = kNaN;
    RT[0] = 1;
    bins(0, {90.0f}, {0.25f});
    float tb[kMaxRetFreqs] = {};
    EXPECT_FLOAT_EQ(LWP(tb, 90.0f, 0), 250.0f);
}

// Each profile operation on its own set; a type other than linear or
// quadratic leaves out[] as it was and a predictor count over the vector's
// room reads no further than the vector.
struct ProfileCase {
    const char* what;
    int set;
    int (*op)(float*, float*);
};

TEST_F(RegressionRetrieval, ProfilesOfEachSetAndTypeLevelByLevel) {
    const ProfileCase cases[] = {
        {"absolute humidity", 3, HumidityProfile},
        {"relative humidity", 6, RelativeHumidityProfile},
        {"temperature", 4, Temperature_Profile_Trop},
    };
    float tb[kMaxRetFreqs] = {};
    tb[0] = 2.0f;
    tb[1] = 3.0f;
    for (const ProfileCase& c : cases) {
        SetUp();
        RetFreqAnz[c.set] = 2;
        RetAltAnz[c.set] = 3;
        for (int j = 0; j < 3; ++j) {
            OS[c.set][j] = static_cast<float>(j);
            TL[c.set][j][0] = 1.0f;
            TL[c.set][j][1] = -1.0f;
            TQ[c.set][j][1] = 0.5f;
        }
        float out[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
        RT[c.set] = 0;
        EXPECT_EQ(c.op(out, tb), 0) << c.what;
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(out[j], j + 2.0f - 3.0f) << c.what << " linear, level " << j;
        RT[c.set] = 1;
        c.op(out, tb);
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(out[j], j - 1.0f + 4.5f) << c.what << " quadratic, level " << j;
        EXPECT_FLOAT_EQ(out[3], -7.0f) << c.what;
        RT[c.set] = 2;
        out[0] = -7.0f;
        EXPECT_EQ(c.op(out, tb), 2) << c.what;
        EXPECT_FLOAT_EQ(out[0], -7.0f) << c.what << ": no value of an unknown type";
        RT[c.set] = 0;
        RetFreqAnz[c.set] = 500;
        RetAltAnz[c.set] = 0;
        EXPECT_EQ(c.op(out, tb), 0) << c.what << ": no levels";
        EXPECT_FLOAT_EQ(out[0], -7.0f) << c.what;
    }
}

// Frequency f at scan angle a is tb[f * A + a]; two frequencies, two angles.
TEST_F(RegressionRetrieval, BoundaryLayerProfilesSumEveryFrequencyAtEveryAngle) {
    float tb[4] = {10.0f, 20.0f, 30.0f, 40.0f};
    for (int set : {5, 3}) {
        RetFreqAnz[set] = 2;
        RetAngAnz[set] = 2;
        RetAltAnz[set] = 2;
        OS[set][0] = 1.0f;
        OS[set][1] = -1000.0f;
    }
    auto fill = [](float (*C)[kMaxBLAltitudes][kMaxBLScanAngles], float (*Q)[kMaxBLAltitudes][kMaxBLScanAngles]) {
        C[0][0][0] = 1.0f;   // f0 a0: 10
        C[0][0][1] = 2.0f;   // f0 a1: 40
        C[1][0][0] = 3.0f;   // f1 a0: 90
        C[1][0][1] = 4.0f;   // f1 a1: 160
        Q[1][0][1] = 0.01f;  // f1 a1 squared: 16
    };
    fill(TL_BL, TQ_BL);
    fill(TL_BLH, TQ_BLH);
    float out[2];
    RT[5] = 0;
    EXPECT_EQ(Temperature_Profile_BL(out, tb), 0);
    EXPECT_FLOAT_EQ(out[0], 301.0f);
    EXPECT_FLOAT_EQ(out[1], -1000.0f) << "the temperature profile is not clipped";
    RT[5] = 1;
    Temperature_Profile_BL(out, tb);
    EXPECT_FLOAT_EQ(out[0], 317.0f);
    RT[3] = 1;
    Humidity_Profile_BL(out, tb);
    EXPECT_FLOAT_EQ(out[0], 317.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f) << "no humidity below 0";
}

// Built-in mean radiating temperature at 22.23 GHz, 290 K, 80 %, 1000 mbar:
// 273.5196 K; h = 0.53352, Tmr = 272.98608, Tc = 2.2016212.
//   tb 100: 10 log10((272.98608 - 2.2016212) / (272.98608 - 100)) = 1.9461258
TEST_F(RegressionRetrieval, AttenuationFromTheMeanRadiatingTemperature) {
    init_Tmr();
    ViaTmr = 1;
    ATNFreqAnz = 5;
    for (int i = 0; i < 5; ++i) ATNFreqs[i] = 22.23f;
    const float h = 0.024f * 22.23f;
    const float Tmr = calc_Tmr(22.23f) - h;
    const float Tc = (2.7f - h) + h * h / 3.0f / 2.7f;
    ASSERT_NEAR(Tmr, 272.98608f, 1e-3f);
    float tb[5] = {100.0f, Tmr, 300.0f, Tc, 1.0f};
    float att[5] = {};
    Attenuation(tb, att);
    EXPECT_NEAR(att[0], 1.9461258f, 1e-4f);
    EXPECT_FLOAT_EQ(att[1], 100.0f) << "at the mean radiating temperature";
    EXPECT_FLOAT_EQ(att[2], 100.0f) << "above it";
    EXPECT_FLOAT_EQ(att[3], 0.0f) << "at the cosmic background";
    EXPECT_FLOAT_EQ(att[4], 0.0f) << "below it";
}

// Without the mean radiating temperature set 2 gives one regression row per
// attenuation frequency.
TEST_F(RegressionRetrieval, AttenuationByRegressionOneRowPerFrequency) {
    ATNFreqAnz = 2;
    RetFreqAnz[2] = 1;
    OS[2][0] = 0.1f;
    OS[2][1] = 0.2f;
    TL[2][0][0] = 0.01f;
    TL[2][1][0] = 0.02f;
    float tb[kMaxRetFreqs] = {50.0f};
    float att[3] = {-1.0f, -1.0f, -1.0f};
    Attenuation(tb, att);
    EXPECT_FLOAT_EQ(att[0], 0.6f);
    EXPECT_FLOAT_EQ(att[1], 1.2f);
    EXPECT_FLOAT_EQ(att[2], -1.0f);
}

// 10 g/m3 at 293.16 K: 0.1 * 10 * 461.92 * 293.16 / es(20 C) = 57.820235 %.
TEST_F(RegressionRetrieval, RelativeHumidityIsBetween0And100AndNeedsATemperature) {
    struct Case {
        float rho, T, expected;
    } cases[] = {
        {10.0f, 293.16f, 57.820235f},
        {4.0f, 273.16f, 82.634053f},
        {30.0f, 283.16f, 100.0f},  // supersaturated
        {-1.0f, 283.16f, 0.0f},
        {10.0f, 99.9f, 0.0f},
        {10.0f, kNaN, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(calc_relative_humidity(c.rho, c.T), c.expected, 1e-3f) << c.rho << " at " << c.T;
}

}  // namespace
