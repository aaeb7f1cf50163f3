// Step positions and angles of the elevation stepper for the three step
// counts (600, 200 and 100 steps a turn), and the combined angle the product
// records carry for the direction a pointing leaves.
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "engine/engine.h"
#include "positioners/positioners.h"

namespace {

void set_step_count(int count) {
    StepperCount = count;
    StepperResolution = 360.0f / static_cast<float>(count);
    EncoderScale = 4096.0f / static_cast<float>(count);
}

TEST(StepperConversions, StepPositionToAnglesOnBothSides) {
    struct Case {
        int count, position;
        float positioner_azimuth, elevation, azimuth;
    };
    const Case cases[] = {
        {600, 0, 0.0f, 90.0f, 0.0f},      {600, 150, 0.0f, 0.0f, 0.0f},    {600, 300, 0.0f, -90.0f, 0.0f},
        {600, 450, 0.0f, 0.0f, 180.0f},   {600, 450, 10.0f, 0.0f, 190.0f}, {600, 301, 0.0f, -89.4f, 180.0f},
        {600, 500, 270.0f, 30.0f, 90.0f},  // 180 + 270 wraps below 360
        {200, 50, 0.0f, 0.0f, 0.0f},      {200, 100, 0.0f, -90.0f, 0.0f},  {200, 199, 0.0f, 88.2f, 180.0f},
        {100, 25, 0.0f, 0.0f, 0.0f},      {100, 75, 0.0f, 0.0f, 180.0f},   {100, 1, 0.0f, 86.4f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " steps, position " + std::to_string(c.position));
        set_step_count(c.count);
        PositionerAzimuth = c.positioner_azimuth;
        get_EL_AZ(c.position);
        EXPECT_NEAR(Elevation, c.elevation, 1e-4f);
        EXPECT_FLOAT_EQ(Azimuth, c.azimuth);
        EXPECT_FLOAT_EQ(RadiometerAzimuth, c.position > c.count / 2 ? 180.0f : 0.0f);
    }
}

// The fraction of a step is compared with half the resolution in degrees:
// with 600 steps a fraction above 0.3 rounds up, with 100 steps none does.
TEST(StepperConversions, AngleToStepPositionRoundsByHalfTheResolution) {
    struct Case {
        int count;
        float elevation, azimuth;
        int steps;
    };
    const Case cases[] = {
        {600, 30.0f, 0.0f, 100},  {600, 30.1f, 0.0f, 100}, {600, 30.5f, 0.0f, 99},  {600, 30.0f, 180.0f, 500},
        {600, 90.0f, 0.0f, 0},    {600, -90.0f, 0.0f, 300}, {600, 30.0f, 179.9f, 100},
        {200, 30.0f, 0.0f, 33},   {200, 30.0f, 180.0f, 167}, {200, 28.9f, 0.0f, 34},  // x = 33.94
        {100, 30.0f, 0.0f, 16},   {100, 26.5f, 0.0f, 17},   {100, 30.0f, 180.0f, 84},  // x = 17.64 stays 17
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " steps, " + std::to_string(c.elevation) + " deg at " +
                     std::to_string(c.azimuth));
        set_step_count(c.count);
        int steps = -1;
        get_steppos(&steps, c.elevation, c.azimuth);
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(StepperConversions, EveryPositionOfSixHundredStepsComesBackFromItsAngles) {
    set_step_count(600);
    PositionerAzimuth = 0.0f;
    for (int p = 0; p < 600; ++p) {
        get_EL_AZ(p);
        int back = -1;
        get_steppos(&back, Elevation, Azimuth);
        // Position 0 and the nadir are on the azimuth-0 side either way.
        EXPECT_EQ(back == 600 ? 0 : back, p) << "position " << p;
    }
}

TEST(StepperConversions, CombinedAngleOfThePointedDirection) {
    set_step_count(600);
    PositionerAzimuth = 0.0f;
    get_EL_AZ(100);
    EXPECT_FLOAT_EQ(combine_ElevAzi(Elevation, Azimuth), 30.0f);
    get_EL_AZ(500);
    EXPECT_FLOAT_EQ(combine_ElevAzi(Elevation, Azimuth), 180030.0f);
    get_EL_AZ(250);
    EXPECT_FLOAT_EQ(combine_ElevAzi(Elevation, Azimuth), -60.0f) << "below the horizon, toward the target";
}

}  // namespace
