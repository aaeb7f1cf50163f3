// The simulated elevation positioner: moves in virtual time with the busy
// bit, the encoders' counting and mounting by model, the zero-mark search,
// the mirror's angle in the scene, and its fault specs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/elevation_positioner.h"
#include "sim/instrument_model.h"
#include "sim/weather.h"

namespace {

using sim::ElevationPositioner;
using sim::kMillisecond;
using sim::StepperCommand;

// The start second is the one the first test also gives its InstrumentModel. The fault text goes
// in unparsed, and an empty string means a positioner without faults.
sim::Board::Config config_for(int model, std::string faults = "") {
    sim::Board::Config config;
    config.clock_start_unix = 1735689600;
    config.model_code = model;
    config.faults = std::move(faults);
    return config;
}

// The command is stamped with the clock's time at this call, so build it right where it is issued,
// after any advance. In these tests cal 1 moves by a number of steps, with dir 0 raising the step
// position and dir 1 lowering it, while cal 0 with zero steps starts the zero-mark search.
StepperCommand move(const sim::Board& board, int stepper, int cal, int dir, int steps) {
    StepperCommand c{};
    c.stepper = stepper;
    c.cal = cal;
    c.dir = dir;
    c.steps = steps;
    c.at = board.clock.now();
    return c;
}

TEST(SimElevationPositioner, AMoveTakesVirtualTimeWithTheBusyBitAndTurnsTheScene) {
    auto model = std::make_shared<sim::InstrumentModel>(sim::Weather::default_day(), 1735689600, 3);
    sim::Board::Config config = config_for(3);
    // The test keeps its own share of the model, so it can read the mirror angle that the
    // positioner sets through the board.
    config.signals = model;
    sim::Board board(config);
    ElevationPositioner& p = *board.elevation;
    EXPECT_DOUBLE_EQ(model->mirror_elevation(), 90.0) << "at rest at the zenith";
    p.command(move(board, 1, 1, 0, 150));  // a quarter turn, toward the horizon
    const sim::Nanos quarter_turn = static_cast<sim::Nanos>(150 / ElevationPositioner::kStepRate * 1e9);
    // The two advances straddle the end of the move: first one millisecond before it, then one
    // after, so a move that is too short or too long fails.
    board.clock.advance(quarter_turn - kMillisecond);
    p.refresh(board.clock.now());
    EXPECT_TRUE(p.moving());
    EXPECT_EQ(board.acquisition_controller().status_nibble() & 0x8, 0x8);
    EXPECT_LT(p.step_position(), 150);
    board.clock.advance(2 * kMillisecond);
    p.refresh(board.clock.now());
    EXPECT_FALSE(p.moving());
    EXPECT_EQ(board.acquisition_controller().status_nibble() & 0x8, 0);
    EXPECT_EQ(p.step_position(), 150);
    // Model 3 has 600 steps a turn, so 150 steps turn the mirror by 90 degrees, from 90 down to 0.
    EXPECT_DOUBLE_EQ(model->mirror_elevation(), 0.0);
    // Another quarter turn: the nadir, the ambient target.
    p.command(move(board, 1, 1, 0, 150));
    board.clock.advance(quarter_turn + kMillisecond);
    p.refresh(board.clock.now());
    EXPECT_EQ(model->scene_view(), sim::SceneView::kAmbientTarget);
}

// The encoder rises while the step position falls (falls on model 12), by
// 4096 counts a turn; the zero-mark search runs to the nadir, where the
// encoder reads 3.5 steps' worth of counts (mirrored on model 12).
TEST(SimElevationPositioner, EncoderAndZeroMarkByModel) {
    struct Case {
        int model, steps;
        bool reversed;
    };
    for (const Case& c : {Case{3, 600, false}, Case{10, 200, false}, Case{12, 100, true}}) {
        SCOPED_TRACE(c.model);
        sim::Board board(config_for(c.model));
        ElevationPositioner& p = *board.elevation;
        EXPECT_EQ(p.steps_per_turn(), c.steps);
        EXPECT_EQ(p.has_second_stepper(), c.model == 10);
        p.command(move(board, 1, 0, 0, 0));
        // The search starts at the zenith, position 0, and needs half a turn; one more step time
        // is allowed. For 600 steps a turn that is 301 step times.
        board.clock.advance(static_cast<sim::Nanos>((c.steps / 2 + 1) / ElevationPositioner::kStepRate * 1e9));
        ASSERT_FALSE(p.moving());
        EXPECT_EQ(p.step_position(), c.steps / 2);
        // The fraction is cut off: 600, 200 and 100 steps a turn give 23, 71 and 143 counts, and
        // the mirrored model 12 reads 4095 - 143 = 3952.
        const unsigned at_mark = static_cast<unsigned>(3.5 * 4096 / c.steps);
        EXPECT_EQ(p.encoder_count(), c.reversed ? 4095 - at_mark : at_mark);
        p.command(move(board, 1, 1, 1, 1));  // one step toward smaller positions
        board.clock.advance(100 * kMillisecond);
        const int per_step = 4096 / c.steps;
        // Both counts become signed before subtracting, since the change is negative on model 12.
        // A step of model 3 is 6.83 counts while per_step is cut to 6, hence the tolerance of 1.
        const int change = static_cast<int>(p.encoder_count()) - static_cast<int>(c.reversed ? 4095 - at_mark : at_mark);
        EXPECT_NEAR(change, c.reversed ? -per_step : per_step, 1);
    }
}

TEST(SimElevationPositioner, SecondStepperLiftsTheReceiverAndItsEncoderFollows) {
    sim::Board board(config_for(10));
    ElevationPositioner& p = *board.elevation;
    EXPECT_DOUBLE_EQ(p.second_elevation(), 90.0);
    EXPECT_EQ(p.second_encoder_count(), 2148u);
    p.command(move(board, 2, 1, 0, 1550));  // a quarter turn down
    board.clock.advance(static_cast<sim::Nanos>(1550 / ElevationPositioner::kSecondStepRate * 1e9) + kMillisecond);
    EXPECT_FALSE(p.second_moving());
    EXPECT_DOUBLE_EQ(p.second_elevation(), 0.0);
    // A quarter turn is 1024 of 4096 counts, and this encoder falls with the elevation: 2148 -
    // 1024 = 1124.
    EXPECT_EQ(p.second_encoder_count(), 1124u);
    EXPECT_DOUBLE_EQ(p.beam_elevation(), 0.0) << "the calibration mirror at the zenith passes the beam on";
}

TEST(SimElevationPositioner, FaultsOfTheStepperAndEncoder) {
    {
        sim::Board board(config_for(3, "stepper=no-zero-mark"));
        ElevationPositioner& p = *board.elevation;
        p.command(move(board, 1, 0, 0, 0));
        // The lost-steps case below finishes 200 steps within one second, so ten seconds cover at
        // least 2000, far beyond the 300 that lead to the nadir.
        board.clock.advance(10 * 1000 * kMillisecond);
        EXPECT_TRUE(p.moving()) << "searching for ever";
    }
    {
        sim::Board board(config_for(3, "stepper=lose-steps:0.5"));
        ElevationPositioner& p = *board.elevation;
        p.command(move(board, 1, 1, 0, 200));
        board.clock.advance(1000 * kMillisecond);
        EXPECT_FALSE(p.moving());
        // The position counts only steps really made, so it falls short of the commanded 200 by
        // exactly the losses. At a share of 0.5 about 100 are expected, and the bounds leave 50
        // either way.
        EXPECT_EQ(p.step_position(), 200 - static_cast<int>(p.steps_lost()));
        EXPECT_GT(p.steps_lost(), 50u);
        EXPECT_LT(p.steps_lost(), 150u);
    }
}

// The expected values are, in order, the share of lost steps, no zero mark, encoder noise and
// encoder stuck. A controller fault in the same list is accepted but leaves no trace here, and a
// space after the comma is allowed.
TEST(SimElevationPositioner, FaultSpecs) {
    struct Case {
        const char* spec;
        bool ok;
        sim::PositionerFaults faults;
    };
    const Case cases[] = {
        {"", true, {}},
        {"stepper=lose-steps:0.25", true, {0.25, false, false, false}},
        {"stepper=no-zero-mark, encoder=stuck", true, {0.0, true, false, true}},
        {"encoder=noise,controller=silent", true, {0.0, false, true, false}},
        {"stepper=lose-steps:1.5", false, {}},
        {"stepper=lose-steps:", false, {}},
        {"stepper=slow", false, {}},
        {"encoder=broken", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // A fresh string for each case keeps an earlier message from passing the check for a
        // non-empty error.
        std::string error;
        const auto faults = sim::parse_positioner_faults(c.spec, error);
        ASSERT_EQ(faults.has_value(), c.ok) << error;
        if (faults) {
            EXPECT_EQ(*faults, c.faults);
        } else {
            EXPECT_FALSE(error.empty());
        }
        // The board's own check must accept and refuse the same specs as the parser.
        EXPECT_EQ(sim::Board::check_faults(c.spec, error), c.ok);
    }
}

}  // namespace
