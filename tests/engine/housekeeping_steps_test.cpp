// The housekeeping step's sample count and time, and the level-0 step's
// block selection.
#include <gtest/gtest.h>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "tests/support/simulated_instrument.h"

namespace {

class HousekeepingSteps : public rmx_test::SimulatedInstrument {};

TEST_F(HousekeepingSteps, TenCallsMakeOneSampleStampedBeforeTheClockRefresh) {
    IntTimeHKD = 10;
    HKDCount = 0;
    HKDActSample = -1;
    UTCflag = 1;
    ActSeconds = 12345;  // the engine's time before the refresh
    for (int k = 0; k < 9; ++k) HKD_loop();
    EXPECT_EQ(HKDActSample, -1);
    EXPECT_EQ(HKDCount, 9);
    HKD_loop();
    EXPECT_EQ(HKDActSample, 0);
    EXPECT_EQ(HKDCount, 0);
    EXPECT_EQ(HKDActSeconds, 12345);
    // The refresh read the clock: 2025-01-01, far from the stamp.
    EXPECT_GT(ActSeconds, 700000000);
}

TEST_F(HousekeepingSteps, TheFirstLevel0SampleCarriesEveryBlockAndTheNextFollowsItsArguments) {
    IRRFlag = 0;
    QRBCfg = 0x10;  // bit 4 is never touched without an infrared radiometer
    FirstLV0 = 1;
    LV0ActSample = -1;
    ActSeconds = 500;
    new_LV0_Sample(0, 0, 0, 0, 0);
    EXPECT_EQ(QRBCfg, 0x1F);
    EXPECT_EQ(FirstLV0, 0);
    EXPECT_EQ(LV0ActSample, 0);
    EXPECT_EQ(LV0ActSeconds, 500);
    EXPECT_FLOAT_EQ(QRBIRT, -100.0f);
    new_LV0_Sample(0, 0, 0, 0, 0);
    EXPECT_EQ(QRBCfg, 0x10);
    new_LV0_Sample(1, -1, 0, 1, 0);
    EXPECT_EQ(QRBCfg, 0x19);
    QRBCfg = 0;
    new_LV0_Sample(1, 1, 1, 1, 1);
    EXPECT_EQ(QRBCfg, 0x0F);
    EXPECT_EQ(LV0ActSample, 3);
}

TEST_F(HousekeepingSteps, WithAnInfraredRadiometerTheFifthArgumentSelectsItsBlock) {
    IRRFlag = 1;
    QRBCfg = 0;
    FirstLV0 = 0;
    new_LV0_Sample(0, 0, 0, 0, 1);
    EXPECT_EQ(QRBCfg, 0x10);
    EXPECT_GT(QRBIRT, -100.0f);
    new_LV0_Sample(0, 0, 0, 0, 0);
    EXPECT_EQ(QRBCfg, 0);
}

}  // namespace
