// The mean radiating temperature model: the built-in default, frequency and
// elevation interpolation, the quadratic terms, and the model's edges. The
// expected values are worked out by hand from the regression of each node:
// offset + a T + b H + c P(Pa) [+ quadratic terms].
#include <gtest/gtest.h>

#include <cmath>

#include "calibration/calibration.h"
#include "positioners/positioners.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "sensors/sensors.h"

namespace {

// Node values of the default model at 290 K, 80 % and 1000 mbar (1e5 Pa).
//   10.7 GHz:   66.65495 + 0.688833 * 290                                 = 266.41652
//   22.23 GHz: -118.34 + 1.1642 * 290 + 0.17237 * 80 + 0.00040452 * 1e5   = 273.5196
//   22.98 GHz: -129.7  + 1.0799 * 290 + 0.13585 * 80 + 0.00082653 * 1e5   = 276.992
//   36.5 GHz:  -143.14 + 1.2007 * 290 + 0.15775 * 80 + 0.00056575 * 1e5   = 274.258
//   90.0 GHz:  -152.2  + 1.1707 * 290 + 0.15129 * 80 + 0.0008005 * 1e5    = 279.4562
//   157.07 GHz: -144.06 + 1.1259 * 290 + 0.13288 * 80 + 0.00089556 * 1e5 = 282.6374
struct DefaultCase {
    float frequency;
    float expected;
};

TEST(MeanRadiatingTemperature, DefaultModelAtItsNodesBetweenThemAndOutsideThem) {
    init_Tmr();
    const DefaultCase cases[] = {
        {5.0f, 266.41652f},     // below the model: the 10.7 GHz node
        {10.7f, 266.41652f},
        {22.23f, 273.5196f},
        {22.605f, 275.2558f},   // midway between 22.23 and 22.98
        {22.98f, 276.992f},
        {63.25f, 276.8571f},    // midway between 36.5 and 90.0
        {90.0f, 279.4562f},
        {157.07f, 282.6374f},
        {200.0f, 282.6374f},    // above the model: the 157.07 GHz node
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.frequency);
        EXPECT_NEAR(calc_Tmr_at(c.frequency, 290.0f, 80.0f, 1000.0f, 90.0f), c.expected, 0.002f);
    }
}

TEST(MeanRadiatingTemperature, CalcTmrUsesTheSmoothedWeatherAndThePressure) {
    init_Tmr();
    SmoothEnvTemp = 290.0f;
    SmoothFeuchte = 80.0f;
    Airpress = 1000.0f;
    EXPECT_NEAR(calc_Tmr(22.23f), 273.52f, 0.005f);
    // 10 K colder, 20 % drier, 50 mbar lower at 22.23 GHz:
    // 273.5196 - 11.642 - 3.4474 - 2.0226 = 256.4076
    SmoothEnvTemp = 280.0f;
    SmoothFeuchte = 60.0f;
    Airpress = 950.0f;
    EXPECT_NEAR(calc_Tmr(22.23f), 256.4076f, 0.002f);
}

// A model of one frequency, or a definition whose quadratic table holds
// values while the model is linear.
TEST(MeanRadiatingTemperature, OneFrequencyGivesItsNodeEverywhereAndLinearIgnoresQuadraticTerms) {
    FAnzTmr = 1;
    AngAnzTmr = 1;
    RetTypeTmr = 0;
    FTmr[0] = 31.4f;
    FTmr[1] = 0.0f;
    OffsetTmr[0] = 10.0f;
    SensorLTmr[0][0] = 0.5f;   // 0.5 * 300 = 150
    SensorLTmr[1][0] = 1.0f;   // 1.0 * 50 = 50
    SensorLTmr[2][0] = 0.001f; // 0.001 * 90000 = 90
    SensorQTmr[0][0] = 123.0f;
    SensorQTmr[1][0] = 456.0f;
    SensorQTmr[2][0] = 789.0f;
    for (float f : {1.0f, 31.4f, 100.0f}) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(calc_Tmr_at(f, 300.0f, 50.0f, 900.0f, 45.0f), 300.0f, 1e-3f);
    }
}

TEST(MeanRadiatingTemperature, QuadraticModelAddsTheSquares) {
    FAnzTmr = 2;
    AngAnzTmr = 1;
    RetTypeTmr = 1;
    FTmr[0] = 20.0f;
    FTmr[1] = 30.0f;
    // Node 0: 1 + 0.1 * 280 + 0.2 * 50 + 1e-4 * 1e5 + 1e-4 * 280^2 + 1e-3 * 50^2 + 1e-9 * 1e10
    //       = 1 + 28 + 10 + 10 + 7.84 + 2.5 + 10 = 69.34
    OffsetTmr[0] = 1.0f;
    SensorLTmr[0][0] = 0.1f;
    SensorLTmr[1][0] = 0.2f;
    SensorLTmr[2][0] = 1e-4f;
    SensorQTmr[0][0] = 1e-4f;
    SensorQTmr[1][0] = 1e-3f;
    SensorQTmr[2][0] = 1e-9f;
    // Node 1: only its offset, 100.
    OffsetTmr[1] = 100.0f;
    EXPECT_NEAR(calc_Tmr_at(20.0f, 280.0f, 50.0f, 1000.0f, 90.0f), 69.34f, 1e-3f);
    // A quarter of the way: 69.34 + 0.25 * 30.66 = 77.005
    EXPECT_NEAR(calc_Tmr_at(22.5f, 280.0f, 50.0f, 1000.0f, 90.0f), 77.005f, 1e-3f);
    RetTypeTmr = 0;
    EXPECT_NEAR(calc_Tmr_at(20.0f, 280.0f, 50.0f, 1000.0f, 90.0f), 49.0f, 1e-3f);
}

// Three angles (90, 30, 10 degrees) and two frequencies (20, 30 GHz); the
// nodes are offsets only: angle a, frequency f at a * 2 + f.
//   90 deg: 200, 210    30 deg: 230, 250    10 deg: 260, 300
TEST(MeanRadiatingTemperature, SeveralAnglesInterpolateInElevationAndStopAtTheEnds) {
    FAnzTmr = 2;
    AngAnzTmr = 3;
    RetTypeTmr = 0;
    FTmr[0] = 20.0f;
    FTmr[1] = 30.0f;
    AngsTmr[0] = 90.0f;
    AngsTmr[1] = 30.0f;
    AngsTmr[2] = 10.0f;
    const float nodes[6] = {200.0f, 210.0f, 230.0f, 250.0f, 260.0f, 300.0f};
    for (int e = 0; e < 6; ++e) OffsetTmr[e] = nodes[e];
    struct Case {
        float elevation;
        float frequency;
        float expected;
    } cases[] = {
        {90.0f, 20.0f, 200.0f},
        {95.0f, 30.0f, 210.0f},  // above the first angle: the first angle's value
        {60.0f, 20.0f, 215.0f},  // midway between 90 and 30: (200 + 230) / 2
        {60.0f, 25.0f, 222.5f},  // 90 deg at 25 GHz 205, 30 deg 240: midway
        {30.0f, 30.0f, 250.0f},
        {20.0f, 20.0f, 245.0f},  // midway between 30 and 10: (230 + 260) / 2
        {15.0f, 30.0f, 287.5f},  // three quarters towards 10 deg: 250 + 0.75 * 50
        {10.0f, 20.0f, 260.0f},
        {-5.0f, 25.0f, 280.0f},  // below the last angle: the last angle's value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elevation << " deg " << c.frequency << " GHz");
        EXPECT_NEAR(calc_Tmr_at(c.frequency, 290.0f, 80.0f, 1000.0f, c.elevation), c.expected, 1e-3f);
    }

    // calc_Tmr takes the beam's elevation.
    Elevation = 20.0f;
    EXPECT_NEAR(calc_Tmr(20.0f), 245.0f, 1e-3f);
}

// Models a definition may bring: repeated nodes and counts outside the
// tables give finite values from the nodes that are there.
TEST(MeanRadiatingTemperature, DegenerateModelsStayFinite) {
    FAnzTmr = 2;
    AngAnzTmr = 2;
    RetTypeTmr = 0;
    FTmr[0] = FTmr[1] = 22.0f;
    AngsTmr[0] = AngsTmr[1] = 45.0f;
    OffsetTmr[0] = 270.0f;
    OffsetTmr[1] = 271.0f;
    OffsetTmr[2] = 272.0f;
    OffsetTmr[3] = 273.0f;
    const float t = calc_Tmr_at(22.0f, 290.0f, 80.0f, 1000.0f, 45.0f);
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_GE(t, 270.0f);
    EXPECT_LE(t, 273.0f);

    init_Tmr();
    FAnzTmr = 40;
    AngAnzTmr = 99;
    EXPECT_TRUE(std::isfinite(calc_Tmr_at(500.0f, 290.0f, 80.0f, 1000.0f, -90.0f)));
    FAnzTmr = 0;
    AngAnzTmr = 0;
    EXPECT_NEAR(calc_Tmr_at(50.0f, 290.0f, 80.0f, 1000.0f, 90.0f), 266.41652f, 0.002f)
        << "no count: the first node";
}

}  // namespace
