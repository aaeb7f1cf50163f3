// The azimuth positioner on COM3 of the simulated board: its controller
// found at its own rate, referenced and moved; a controller that is absent
// or whose motor stalls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/azimuth_positioner.h"
#include "tests/core/test_files.h"
#include "tests/support/drive_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

// Sets up the simulated board with a controller on port 3 and compares three views of it: the
// program's globals, the text on the console rows and the state the simulated controller keeps
// itself. Derived fixtures change only the controller's rate or its fault text, which reach the
// board through configure. A test that moves the table first connects with scan_Azi_Baudrates or
// check_azimuth_connection, then starts the move. Time limits are read from the board's clock.
class AzimuthFixture : public rmx_test::SimulatedInstrument {
protected:
    void configure(platform::Options& options) override {
        options.azimuth_baud = controller_rate();
        options.sim_faults = faults();
    }
    virtual int controller_rate() const { return 9600; }
    virtual std::string faults() const { return ""; }

    void SetUp() override {
        SimulatedInstrument::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this check the
        // ports would be opened on a board that did not come up.
        if (HasFatalFailure()) return;
        initialize_GPIO();
        init_com(1, 115200);
        // The controller is never given 4800 here, so a connection succeeds only once the port has
        // been set to another rate.
        init_com(3, 4800);
        EstablishedAziBaudrate = 9600;  // AZI.BDR missing
        // These globals outlive a single test in the same process; a position or status left by
        // the previous one would otherwise decide the checks.
        AziFirst = 0;
        AzimuthMotionStatus = 0;
        PositionerAzimuth = RadiometerAzimuth = 0.0f;
    }
    sim::AzimuthPositioner& controller() { return *board().azimuth_positioner(); }
    // The board's clock counts nanoseconds, so the limits below bound simulated seconds, however
    // fast the test itself runs.
    double seconds() { return static_cast<double>(board().clock.now()) / 1e9; }
};

class AzimuthAtRate : public AzimuthFixture, public ::testing::WithParamInterface<int> {
protected:
    int controller_rate() const override { return GetParam(); }
};

TEST_P(AzimuthAtRate, IsFoundReferencedAndItsRateStored) {
    ASSERT_EQ(scan_Azi_Baudrates(), 1);
    EXPECT_EQ(EstablishedAziBaudrate, GetParam());
    // The port must be left at the rate that was found: 9600 gives divisor 12, 115200 gives 1.
    EXPECT_EQ(board().com(3).divisor(), 115200 / GetParam());
    EXPECT_EQ(rmx_test::file_bytes("C:\\RMX\\AZI.BDR"), rmx_test::le_int(GetParam()));
    // The rate tried last is announced at column 66: the search went on past
    // the rates the controller does not run at.
    EXPECT_EQ(platform::console_row(9).substr(39, 25), "Scanning Azi. Controller:");
    // Padding the expected row before cutting it also checks what follows the number, so a digit
    // left over from a longer rate would fail.
    EXPECT_EQ(platform::console_row(9).substr(65), rmx_test::padded(std::string(65, ' ') + std::to_string(GetParam())).substr(65));

    // The startup check: found at once at the stored rate, then referenced.
    ASSERT_EQ(check_azimuth_connection(), 1);
    // The stored rate has moved to the head of the search list, which is why the second connection
    // needs no search.
    EXPECT_EQ(AziBaudrates[0], GetParam());
    EXPECT_TRUE(controller().referenced());
    EXPECT_EQ(platform::console_row(9).substr(39, 33), "Referencing Azi. Posit. : SUCCESS");
    EXPECT_FLOAT_EQ(AziUebersetzung, 182.044449f);
    // One count is 1 / 182.04, about 0.0055 degrees, the finest difference the controller can
    // report.
    EXPECT_NEAR(PositionerAzimuth, 0.0f, 1.0f / AziUebersetzung);
}

INSTANTIATE_TEST_SUITE_P(SearchedRates, AzimuthAtRate, ::testing::Values(9600, 19200, 38400, 57600, 115200),
                         [](const auto& info) { return std::to_string(info.param); });

TEST_F(AzimuthFixture, MovesToEachTargetAndBackWithinItsResolution) {
    ASSERT_EQ(check_azimuth_connection(), 1);
    // Puts the mirror on the far side, so the pointing is the target plus 180, wrapped at 360:
    // 359.9 gives 539.9 and then 179.9.
    RadiometerAzimuth = 180.0f;
    const float resolution = 1.0f / AziUebersetzung;
    struct Case {
        float target;
        float pointing;  // Azimuth with the mirror on the far side
    };
    for (const Case& c : {Case{0.0f, 180.0f}, Case{90.0f, 270.0f}, Case{359.9f, 179.9f}, Case{0.0f, 180.0f}}) {
        SCOPED_TRACE(c.target);
        position_azimuth(c.target);
        EXPECT_EQ(AzimuthMotionStatus, 0);
        // The global holds the requested angle itself, not the nearest count: 359.9 degrees is
        // 65517.8 counts, and a whole count read back would differ by more than this comparison
        // allows.
        EXPECT_FLOAT_EQ(PositionerAzimuth, c.target);
        EXPECT_NEAR(Azimuth, c.pointing, 1e-3);
        // The table itself, from its reference mark, and as read back.
        EXPECT_NEAR(controller().mechanical_angle(), c.target, resolution);
        EXPECT_NEAR(get_azimuth_position(), c.target, resolution);
    }
}

TEST_F(AzimuthFixture, AMoveStartedReturnsAtOnceAndTheWaitEndsAtTheTarget) {
    ASSERT_EQ(check_azimuth_connection(), 1);
    start_azimuth_movement(-10.0f);
    EXPECT_EQ(AzimuthMotionStatus, 1);
    EXPECT_GT(std::fabs(controller().mechanical_angle() + 10.0), 0.5) << "not there yet";
    wait_for_azimuth(-10.0f);
    EXPECT_EQ(AzimuthMotionStatus, 1) << "pointing clears it";
    EXPECT_FLOAT_EQ(PositionerAzimuth, -10.0f);
    EXPECT_FLOAT_EQ(Azimuth, -10.0f) << "a negative azimuth is not wrapped";
    // 10 degrees are 1820.44 counts, and the fraction is dropped.
    EXPECT_EQ(controller().position_counts(), -1820) << "FFFFF8E4";
}

TEST_F(AzimuthFixture, ATargetThatIsNoAngleIsRefused) {
    ASSERT_EQ(check_azimuth_connection(), 1);
    // An unchanged count of answered lines shows that the refusal comes before anything is
    // exchanged with the controller.
    const auto lines = controller().lines_answered();
    position_azimuth(std::nanf(""));
    EXPECT_EQ(controller().lines_answered(), lines);
    EXPECT_EQ(AzimuthMotionStatus, 0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 0.0f);
}

TEST_F(AzimuthFixture, TheStatusWordCollectsItsSixBits) {
    ASSERT_EQ(check_azimuth_connection(), 1);
    // The sum must match exactly, so a further bit set in the word fails the test as well.
    azimuth_check_Status();
    // Standing at its target, ready, referenced.
    EXPECT_EQ(AzimuthStatus, 1 + 2 + 4 + 8);
}

TEST_F(AzimuthFixture, AControllerThatNoLongerAnswersIsNotWaitedFor) {
    ASSERT_EQ(check_azimuth_connection(), 1);
    // The move has to start while the port still matches the controller's 9600; after the change
    // below the command itself would be garbled.
    start_azimuth_movement(90.0f);
    init_com(3, 19200);  // its answers now arrive with framing errors
    const double before = seconds();
    wait_for_azimuth(90.0f);
    EXPECT_LT(seconds() - before, 5.0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 0.0f) << "no reading is no position";
    EXPECT_EQ(platform::console_row(23), rmx_test::padded("Azimuth Positioner: NO ANSWER"));
}

class AbsentAzimuth : public AzimuthFixture {
    std::string faults() const override { return "azimuth=absent"; }
};

TEST_F(AbsentAzimuth, IsReportedAsSuchAndNothingWaitsForIt) {
    EXPECT_EQ(check_azimuth_connection(), 0);
    // The dashes take the place where a found rate would stand.
    EXPECT_EQ(platform::console_row(9).substr(65, 6), "------");
    const double before = seconds();
    position_azimuth(90.0f);
    EXPECT_EQ(AzimuthMotionStatus, 0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 0.0f);
    EXPECT_LT(seconds() - before, 2.0) << "one exchange without reply";
}

TEST_F(AbsentAzimuth, StartupRunsWithoutIt) {
    rmx_startup();
    EXPECT_EQ(OwnAzimuthPos, 0);
    EXPECT_EQ(platform::console_row(9).substr(65, 6), "------");
}

class StalledAzimuth : public AzimuthFixture {
    std::string faults() const override { return "azimuth=stall"; }
};

TEST_F(StalledAzimuth, AReferenceRunThatNeverEndsIsReportedFailed) {
    // The scan needs only an answer, not a turning motor, so it succeeds here.
    ASSERT_EQ(scan_Azi_Baudrates(), 1);
    referenz_fahrt();
    // The blank after FAILED fills it to the seven characters of SUCCESS, so the comparison also
    // catches a leftover last letter.
    EXPECT_EQ(platform::console_row(9).substr(39, 33), "Referencing Azi. Posit. : FAILED ");
    EXPECT_EQ(AzimuthMotionStatus, 0);
    EXPECT_EQ(controller().reference_runs(), 2u);
}

TEST_F(StalledAzimuth, AMoveThatNeverGetsThereIsGivenUpOnTheFaultRow) {
    ASSERT_EQ(check_azimuth_connection(), 1) << "it answers, it only does not turn";
    const double before = seconds();
    position_azimuth(90.0f);
    // The limit shows that the wait ends by itself although the table never nears 90 degrees.
    EXPECT_LT(seconds() - before, 60.0);
    EXPECT_EQ(AzimuthMotionStatus, 0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 0.0f) << "the target is not taken for the position";
    EXPECT_EQ(platform::console_row(23), rmx_test::padded("Azimuth Positioner: TARGET NOT REACHED"));
}

}  // namespace
