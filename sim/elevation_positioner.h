// The elevation positioner of the simulated instrument: the stepper drivers
// behind the acquisition controller, the mirror's angle encoder and its zero
// mark, and the second stepper of the three-channel model.
//
// The mirror turns all the way round. Its stepper makes steps_per_turn steps
// a turn (600; 200 on the three-channel model, 100 on model 12); step
// position 0 looks at the zenith, a quarter turn at the horizon, half a turn
// at the nadir, where the ambient target and the zero-mark sensor sit, three
// quarters at the horizon on the other side. A move word names a direction
// (1 toward smaller step positions, 0 toward larger) and a step count; the
// driver steps at kStepRate and keeps the busy bit of the status nibble set
// until the last step. A word with cal 0, dir 0 and no steps is the zero-mark
// search: the driver turns toward larger positions until the sensor sees the
// mark, however long that takes (without a mark, until the next word).
//
// The encoder counts 4096 a turn and rises while the step position falls;
// its count 0 lies 3.5 steps short of the zero mark, so that at the mark it
// reads 3.5 steps' worth of counts. Model 12 mounts it the other way round
// (the count falls while the step position falls).
//
// The second stepper (model code 10 only) points the whole receiver through
// a gear: kSecondStepsPerTurn steps a turn, direction 1 upward; its encoder
// reads 100 at the nadir and rises with the elevation. It starts at the
// zenith. The beam then looks where the second stepper points while the
// calibration mirror is above kMirrorSkyAbove degrees (tilted below the
// horizon: the nitrogen target's stand, seen as the horizontal view), and
// where the mirror points otherwise (its targets).
//
// State is computed lazily: when the controller strobes a word or answers a
// status or encoder query, the steps made since the last look are counted
// from virtual time, and the mirror's new elevation goes to the instrument's
// scene.
//
// Faults: steps lost with a probability (the mirror falls behind the step
// count), an encoder that reads noise or stays at its power-on count, a
// zero-mark sensor that never sees the mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/acquisition_controller.h"
#include "sim/bus.h"

namespace sim {

struct PositionerFaults {
    double lose_steps_rate = 0.0;  // each step of a move is lost with this probability
    bool no_zero_mark = false;     // the zero-mark sensor never sees the mark
    bool encoder_noise = false;    // every encoder reading is any count
    bool encoder_stuck = false;    // the encoders stay at their power-on counts
    bool operator==(const PositionerFaults&) const = default;
};

// Reads the positioner's items of a fault spec: "stepper=lose-steps:RATE"
// (RATE from 0 to 1), "stepper=no-zero-mark", "encoder=noise",
// "encoder=stuck". Items of other devices are left to them. Bad input gives
// nothing and a message.
std::optional<PositionerFaults> parse_positioner_faults(std::string_view spec, std::string& error);

class ElevationPositioner {
public:
    static constexpr double kStepRate = 400.0;           // mirror steps per second
    static constexpr double kSecondStepRate = 1500.0;    // second stepper steps per second
    static constexpr int kSecondStepsPerTurn = 6200;
    static constexpr int kEncoderCounts = 4096;
    static constexpr double kMirrorSkyAbove = 10.0;

    // model_code: the instrument's model code, which decides the steppers
    // and the encoder's mounting.
    ElevationPositioner(const VirtualClock& clock, AcquisitionController& controller, int model_code,
                        PositionerFaults faults = {}, std::uint64_t seed = 1);
    ElevationPositioner(const ElevationPositioner&) = delete;
    ElevationPositioner& operator=(const ElevationPositioner&) = delete;

    static int steps_per_turn(int model_code);

    // The controller's strobed move word, and its look before a query.
    void command(const StepperCommand& command);
    void refresh(Nanos now);

    void set_faults(const PositionerFaults& faults) { faults_ = faults; }

    // ---- inspection (tests) ----
    int steps_per_turn() const { return steps_; }
    int step_position();             // 0 .. steps_per_turn - 1, now
    double mirror_elevation();       // of the mirror, degrees (90 zenith, -90 nadir)
    double beam_elevation();         // where the receivers look
    bool moving();
    unsigned encoder_count();        // what the encoder shows now (no faults)
    bool has_second_stepper() const { return second_fitted_; }
    int second_step_position();      // 0 .. kSecondStepsPerTurn - 1, 0 the nadir
    double second_elevation();       // -90 .. 270
    bool second_moving();
    unsigned second_encoder_count();
    std::uint64_t steps_lost() const { return lost_; }
    std::uint64_t commands() const { return commands_; }

private:
    // One stepper's motion: from `from` at `start`, `total` steps in `sign`
    // (+1 / -1), of which `lost` are lost; a search runs until the mark.
    struct Motion {
        int position = 0;      // at `start`
        int sign = 0;
        long total = 0;        // steps of the command; -1: search for the mark
        long effective = 0;    // steps the mirror makes of them
        Nanos start = 0;
    };

    void reach(Nanos now);
    int position_at(const Motion& m, int per_turn, double rate, Nanos now, bool& busy) const;
    unsigned mirror_count(int position) const;
    unsigned second_count(int position) const;
    void publish(Nanos now, bool always);
    double uniform();

    const VirtualClock& clock_;
    AcquisitionController& controller_;
    int steps_;
    bool reversed_encoder_;
    bool second_fitted_;
    PositionerFaults faults_;
    std::uint64_t rng_;

    Motion mirror_;
    Motion second_;
    int mirror_position_;
    int second_position_;
    bool mirror_busy_ = false;
    bool second_busy_ = false;
    unsigned stuck_count_[2] = {0, 0};
    double published_elevation_ = 1e9;
    std::uint64_t lost_ = 0;
    std::uint64_t commands_ = 0;
};

}  // namespace sim
