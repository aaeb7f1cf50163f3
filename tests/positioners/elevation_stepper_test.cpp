// The elevation stepper on the simulated instrument: startup at the zero
// mark, moves open and closed loop, the second stepper of the three-channel
// model, the failure paths of the steppers and encoders, and the host link
// served while the mirror moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/calibration_commands.h"
#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/board.h"
#include "tests/core/test_files.h"
#include "tests/host/link_fixture.h"
#include "tests/positioners/positioner_fixture.h"

namespace {

using rmx_test::padded;
using rmx_test::PositionerSetup;

std::string setup_name(const PositionerSetup& s) {
    return "Model" + std::to_string(s.model) + (s.encoder ? "ClosedLoop" : "OpenLoop");
}

class StepperStartup : public rmx_test::PositionerInstrument,
                       public ::testing::WithParamInterface<PositionerSetup> {
protected:
    StepperStartup() : PositionerInstrument(GetParam()) {}

    std::string log() const {
        std::ifstream in(platform::host_path("C:\\RMX\\RMXDATA\\ELEV.CAL"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// After startup the mirror is at its zero mark (the nadir) on every model
// with a stepper, and a pointing to 30 degrees puts it there within a step:
// the mirror itself on models 3 and 12 (which points only through
// goto_elevation), the second stepper on model 10 with its calibration
// mirror turned to the sky.
TEST_P(StepperStartup, StartsAtTheZeroMarkAndPointsToThirtyDegrees) {
    const PositionerSetup& s = GetParam();
    rmx_startup();
    EXPECT_EQ(StepperError, 1);
    EXPECT_EQ(stepwait, 0);
    const int half = StepperCount / 2;
    EXPECT_EQ(StepperCount, mirror().steps_per_turn());
    if (s.model == 12) {
        EXPECT_EQ(steppos, StepperCount / 4) << "parked at a quarter turn";
        EXPECT_EQ(mirror().step_position(), StepperCount / 4);
    } else {
        EXPECT_EQ(steppos, half);
        EXPECT_EQ(mirror().step_position(), half) << "the zero mark is at the nadir";
        EXPECT_FLOAT_EQ(Elevation, -90.0f);
    }
    if (s.model == 10) {
        // Row 9 also carries the azimuth positioner's line from column 40:
        // each line is checked over its own span.
        EXPECT_EQ(platform::console_row(9).substr(0, 24), "Calib. Mirror Contr.: OK");
        EXPECT_EQ(platform::console_row(9).substr(40, 20), "Elevation Contr.: OK");
        EXPECT_EQ(Stepper2Error, 1);
        EXPECT_NEAR(Elevation2, 90.0f, 0.1f) << "the receiver starts at the zenith";
    } else {
        EXPECT_EQ(platform::console_row(9).rfind("Elevation Mirror Controller: OK ", 0), 0u) << platform::console_row(9);
    }
    if (s.encoder) {
        EXPECT_NE(log().find("ED="), std::string::npos) << log();
        // The zero mark's count; model 12 has turned on by a quarter turn.
        EXPECT_NEAR(get_encoder_data(), s.model == 12 ? EncoderOffset + 1024 : EncoderOffset,
                    s.model == 12 ? 21 : 0);
    }

    const std::uint64_t commands = mirror().commands();
    goto_position(0.0f, 30.0f);
    if (s.model == 12) {
        EXPECT_EQ(mirror().commands(), commands) << "model 12 does not point with goto_position";
        goto_elevation(30.0f);
        EXPECT_EQ(steppos, 16);  // 16.67 steps of 3.6 degrees, never rounded up
        EXPECT_EQ(mirror().step_position(), 16);
        EXPECT_NEAR(Elevation, 32.4f, 1e-4f);
    } else if (s.model == 10) {
        EXPECT_EQ(steppos, 0) << "the calibration mirror passes the beam to the sky";
        EXPECT_EQ(mirror().step_position(), 0);
        EXPECT_FLOAT_EQ(Elevation2, 30.0f);
        EXPECT_NEAR(mirror().second_elevation(), 30.0, 0.35);
        EXPECT_NEAR(mirror().beam_elevation(), 30.0, 0.35);
    } else {
        EXPECT_EQ(steppos, 100);
        EXPECT_EQ(mirror().step_position(), 100);
        EXPECT_FLOAT_EQ(Elevation, 30.0f);
        EXPECT_FLOAT_EQ(combine_ElevAzi(Elevation, Azimuth), 30.0f);
        EXPECT_DOUBLE_EQ(mirror().beam_elevation(), 30.0);
        if (s.encoder) {
            const int expected = static_cast<int>(200 * EncoderScale) + EncoderOffset;
            EXPECT_NEAR(get_encoder_data(), expected, 4) << "read back by the encoder";
        }
    }
    EXPECT_EQ(stepwait, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, StepperStartup,
                         ::testing::Values(PositionerSetup{3, 0}, PositionerSetup{3, 1}, PositionerSetup{10, 0},
                                           PositionerSetup{12, 0}, PositionerSetup{12, 1}),
                         [](const auto& info) { return setup_name(info.param); });

// A stepper or encoder that fails its startup: the start screen and
// StepperError say so, the program goes on to standby, and no move command
// reaches the stepper afterwards.
class FailingStepper : public rmx_test::PositionerInstrument,
                       public ::testing::WithParamInterface<PositionerSetup> {
protected:
    FailingStepper() : PositionerInstrument(GetParam()) {}
};

TEST_P(FailingStepper, StartupSaysSoAndTheProgramGoesOn) {
    rmx_startup();
    EXPECT_EQ(StepperError, 0);
    EXPECT_EQ(platform::console_row(9).rfind("Elevation Mirror Controller: NOT OPERATING", 0), 0u)
        << platform::console_row(9);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_EQ(platform::console_row(24).rfind("Masurement Status: STANDBY", 0), 0u);
    if (GetParam().encoder == 0) {
        EXPECT_EQ(stepwait, 2) << "the search for the mark timed out";
    }
    const std::uint64_t commands = mirror().commands();
    const int position = mirror().step_position();
    goto_position(0.0f, 30.0f);
    goto_elevation(30.0f);
    EXPECT_EQ(mirror().commands(), commands);
    EXPECT_EQ(mirror().step_position(), position);
    EXPECT_FLOAT_EQ(Elevation, 90.0f - static_cast<float>(steppos) * StepperResolution)
        << "the angles follow the step position all the same";
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingStepper,
                         ::testing::Values(PositionerSetup{3, 0, "stepper=no-zero-mark"},
                                           PositionerSetup{3, 1, "encoder=stuck"},
                                           PositionerSetup{3, 1, "encoder=noise"},
                                           PositionerSetup{12, 1, "encoder=stuck"}),
                         [](const auto& info) {
                             std::string name = setup_name(info.param) + info.param.faults;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

class ClosedLoop : public rmx_test::PositionerInstrument {
protected:
    ClosedLoop() : PositionerInstrument({3, 1, "stepper=lose-steps:0.2"}) {}
};

// Lost steps are made good on the encoder; an encoder that stops following
// the mirror gives the move up after a bounded number of corrections, with
// the position the encoder last showed.
TEST_F(ClosedLoop, LostStepsAreMadeGoodAndAStuckEncoderGivesTheMoveUp) {
    rmx_startup();
    ASSERT_EQ(StepperError, 1);
    ASSERT_EQ(mirror().step_position(), 300);
    elevation_goto(100);
    EXPECT_GT(mirror().steps_lost(), 0u);
    EXPECT_EQ(stepwait, 0);
    EXPECT_NEAR(mirror().step_position(), 100, 1);
    EXPECT_EQ(steppos, 100);

    sim::PositionerFaults stuck;
    stuck.encoder_stuck = true;
    mirror().set_faults(stuck);
    const std::uint64_t commands = mirror().commands();
    elevation_goto(150);
    EXPECT_EQ(stepwait, 2);
    EXPECT_LE(mirror().commands() - commands, 12u) << "bounded corrections";
    EXPECT_NE(platform::console_row(21).find("not reached"), std::string::npos) << platform::console_row(21);
}

class EncoderLoop : public rmx_test::PositionerInstrument {
protected:
    EncoderLoop() : PositionerInstrument({3, 1}) {}
};

// Just past the nadir on the far side the target count lies beyond 4095: the
// move still ends there, the shorter way round on the encoder.
TEST_F(EncoderLoop, ReachesTheFarSideJustPastTheNadir) {
    rmx_startup();
    ASSERT_EQ(StepperError, 1);
    for (int target : {302, 0, 301, 450}) {
        SCOPED_TRACE(target);
        elevation_goto(target);
        EXPECT_EQ(stepwait, 0);
        EXPECT_EQ(steppos, target);
        EXPECT_EQ(mirror().step_position(), target);
    }
}

class Stepper : public rmx_test::PositionerInstrument {};

// A move asked for while one is running (a host command served inside the
// wait) is refused; the running move completes.
TEST_F(Stepper, AMoveAskedForDuringAMoveIsRefused) {
    rmx_startup();
    ASSERT_EQ(StepperError, 1);
    sim::ElevationPositioner& positioner = mirror();
    int nested = -1;
    board().acquisition_controller().set_stepper_listener([&](const sim::StepperCommand& c) {
        positioner.command(c);
        if (nested == -1) {
            nested = set_elevation_stepper(1, 0, 5);
            elevation_goto(0);
            calibrate_elevation_stepper();
        }
    });
    elevation_goto(100);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(positioner.commands(), 2u) << "the search, and this move only";
    EXPECT_EQ(positioner.step_position(), 100);
    EXPECT_EQ(steppos, 100);
    EXPECT_EQ(platform::console_row(21), padded("Stepper busy: move refused"));
}

TEST_F(Stepper, AnglesNoPositionerTakesAreRefused) {
    rmx_startup();
    ASSERT_EQ(StepperError, 1);
    const std::uint64_t commands = mirror().commands();
    for (float e : {std::nanf(""), 270.5f, -90.5f, INFINITY}) {
        goto_position(0.0f, e);
        goto_elevation(e);
    }
    goto_position(std::nanf(""), 30.0f);
    elevation_goto(600);
    elevation_goto(-1);
    EXPECT_EQ(mirror().commands(), commands);
    EXPECT_EQ(steppos, 300);
    EXPECT_EQ(platform::console_row(21), padded("Step position -1 refused"));
    goto_position(0.0f, 270.0f);  // the nadir, from the far side
    EXPECT_EQ(steppos, 300);
    goto_position(0.0f, -90.0f + 0.6f);
    EXPECT_EQ(steppos, 299);
    EXPECT_EQ(mirror().step_position(), 299);
}

// The zero-mark calibration's log that cannot be written shows on the fault
// row; the calibration itself stands.
TEST_F(Stepper, AnUnwritableCalibrationLogShowsOnTheFaultRow) {
    std::filesystem::create_directories(path("C:\\RMX\\RMXDATA\\ELEV.CAL"));
    rmx_startup();
    EXPECT_EQ(StepperError, 1);
    EXPECT_EQ(platform::console_row(23), padded("Log not written: C:\\RMX\\RMXDATA\\ELEV.CAL"));
}

// Model 12's encoder is mounted reversed: a raw 4095 is the count 0. A
// reading is two consecutive values that agree.
TEST_F(Stepper, EncoderReadingsAgreeAndModelTwelveReadsReversed) {
    initialize_GPIO();
    sim::AcquisitionController& controller = board().acquisition_controller();
    controller.set_stepper_refresh(nullptr);  // the counts are set here
    controller.set_encoder_count(1, 4095);
    OwnC = 12;
    EXPECT_EQ(get_encoder_data(), 0);
    EXPECT_EQ(platform::console_row(22).substr(49, 26), "Calibration Encoder: 4095 ");
    OwnC = 3;
    EXPECT_EQ(get_encoder_data(), 4095);
    int flips = 0;
    controller.set_stepper_refresh([&](sim::Nanos) { controller.set_encoder_count(1, ++flips % 2 ? 100 : 200); });
    EXPECT_EQ(get_encoder_data(), -1) << "readings that never agree are no reading";
    EXPECT_GE(flips, 2);
    EXPECT_LE(flips, 10);
}

// The open-loop move takes the shorter way round.
TEST_F(Stepper, OpenLoopMoveTakesTheShorterWay) {
    rmx_startup();
    ASSERT_EQ(StepperError, 1);
    elevation_goto(10);
    ASSERT_EQ(mirror().step_position(), 10);
    elevation_goto(590);
    const auto last = board().acquisition_controller().last_stepper_command();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->dir, 1);
    EXPECT_EQ(last->steps, 20);
    EXPECT_EQ(mirror().step_position(), 590);
    EXPECT_FLOAT_EQ(Elevation, 84.0f);
    EXPECT_FLOAT_EQ(RadiometerAzimuth, 180.0f);
}

// The stepper exercise mode turns the simulated mirror by 75 steps about
// every five seconds.
TEST_F(Stepper, ExerciseModeTurnsTheMirror) {
    rmx_startup();
    const int start = mirror().step_position();
    const std::uint64_t commands = mirror().commands();
    platform::inject_key('E');
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform::inject_key('x');
    });
    EXPECT_EQ(rmx_main_loop_pass(), 'x');
    later.join();
    const auto moves = static_cast<int>(mirror().commands() - commands);
    ASSERT_GT(moves, 0);
    EXPECT_EQ(mirror().step_position(), (start + 75 * moves) % 600);
}

class SecondStepper : public rmx_test::PositionerInstrument {
protected:
    SecondStepper() : PositionerInstrument({10, 0}) {}
};

TEST_F(SecondStepper, WithinATolerancePointsWithoutACommand) {
    rmx_startup();
    ASSERT_EQ(Stepper2Error, 1);
    const std::uint64_t commands = mirror().commands();
    const float present = Elevation2;
    elevation2_goto(present + 0.25f);
    EXPECT_EQ(mirror().commands(), commands);
    EXPECT_FLOAT_EQ(Elevation2, present + 0.25f);
    elevation2_goto(-45.0f);
    EXPECT_NEAR(mirror().second_elevation(), -45.0, 0.35);
    EXPECT_EQ(step2wait, 0);
    // The elevation alone is compared with the second stepper's angle, and
    // moved by it.
    goto_elevation(20.0f);
    EXPECT_FLOAT_EQ(Elevation2, 20.0f);
    EXPECT_FLOAT_EQ(Elevation2Soll, 20.0f);
    EXPECT_NEAR(mirror().beam_elevation(), 20.0, 0.35);
    const std::uint64_t moved = mirror().commands();
    goto_elevation(20.05f);
    EXPECT_EQ(mirror().commands(), moved);
}

// The host is served while the mirror moves: every command it sends while
// the instrument does nothing but move the mirror is answered.
class MovingHost : public rmx_test::HostServingTest {};

TEST_F(MovingHost, IdentificationsAreServedDuringMoves) {
    rmx_startup();
    ASSERT_EQ(StepperError, 1);
    std::atomic<int> answered{0};
    std::thread far_end([&] {
        try {
            for (int i = 0; i < 3; ++i) {
                instrument().identify();
                ++answered;
            }
        } catch (const hostpc::LinkError&) {
        }
    });
    int moves = 0;
    while (answered < 3 && moves < 200) {
        elevation_goto(moves % 2 ? 300 : 0);
        ++moves;
    }
    far_end.join();
    EXPECT_EQ(answered, 3);
    EXPECT_LT(moves, 200);
}

// A host served while the steppers come up at startup may start a run: the
// start decision leaves the acknowledged request standing.
TEST_F(MovingHost, ARunStartedDuringTheStartupMovesStands) {
    std::atomic<bool> started{false};
    std::thread far_end([&] {
        try {
            hostpc::start_run(instrument(), 1, false);
            started = true;
        } catch (const hostpc::LinkError& e) {
            ADD_FAILURE() << e.what();
            started = true;
        }
    });
    rmx_startup();
    const bool during_startup = started;
    while (!started) poll_comm();
    far_end.join();
    ASSERT_TRUE(during_startup) << "served inside the startup's stepper waits";
    EXPECT_EQ(measurementflag, 10);
    EXPECT_EQ(StepperError, 1);
}

// So does an absolute calibration the host starts then.
TEST_F(MovingHost, AnAbsoluteCalibrationStartedDuringTheStartupMovesStands) {
    std::atomic<bool> started{false};
    std::thread far_end([&] {
        try {
            hostpc::start_absolute_calibration(instrument(), 3, {});
        } catch (const hostpc::LinkError& e) {
            ADD_FAILURE() << e.what();
        }
        started = true;
    });
    rmx_startup();
    const bool during_startup = started;
    while (!started) poll_comm();
    far_end.join();
    ASSERT_TRUE(during_startup) << "served inside the startup's stepper waits";
    EXPECT_EQ(measurementflag, 4);
}

}  // namespace
