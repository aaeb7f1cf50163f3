/*
 * Simulates the stepper motors that turn the mirror and, on one model, tilt the receiver, together
 * with their encoders. A command from the controller is stored as a motion with a start time;
 * nothing moves step by step, and position_at() works out the position from the time passed
 * whenever somebody asks. The controller's refresh callback brings both axes to the given time and
 * hands over busy flags and encoder counts, with encoder faults applied. Whenever the beam's
 * elevation changes, and after each command carried out, the new angle is announced through the
 * controller's signals.
 */
#include "sim/elevation_positioner.h"

#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

// The result points into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool parse_rate(std::string_view text, double& rate) {
    // strtod needs a terminated string, which a view does not promise.
    const std::string s(text);
    char* end = nullptr;
    if (s.empty()) return false;
    rate = std::strtod(s.c_str(), &end);
    // Text left over after the number, as in "0.05x", is refused. A NaN fails both comparisons and
    // is refused too.
    return *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

int wrap(long value, int modulus) {
    // The remainder takes the sign of the value in C++, so -5 with modulus 600 gives -5 and is
    // lifted to 595.
    const long m = value % modulus;
    return static_cast<int>(m < 0 ? m + modulus : m);
}

// splitmix64, as every random source of the simulator.
std::uint64_t next_random(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr int kMirrorStepper = 1, kSecondStepper = 2;

}  // namespace

// Takes comma-separated device=fault items, for example "stepper=lose-steps:0.05, encoder=noise".
// Devices other than these two are passed over without an error; an unknown fault of a known
// device ends the parse with a message.
std::optional<PositionerFaults> parse_positioner_faults(std::string_view spec, std::string& error) {
    PositionerFaults faults;
    while (!spec.empty()) {
        const std::size_t comma = spec.find(',');
        const std::string_view item = trimmed(spec.substr(0, comma));
        // Moves on before the item is judged, so that the continue below cannot loop on the same
        // item.
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        const std::size_t equals = item.find('=');
        if (item.empty() || equals == std::string_view::npos) continue;  // the controller's parser says so
        const std::string_view device = trimmed(item.substr(0, equals));
        const std::string_view fault = trimmed(item.substr(equals + 1));
        if (device == "stepper") {
            if (fault == "no-zero-mark") {
                faults.no_zero_mark = true;
            } else if (fault.substr(0, 11) == "lose-steps:") {
                if (!parse_rate(fault.substr(11), faults.lose_steps_rate)) {
                    error = "stepper fault lose-steps needs a rate from 0 to 1, not '" +
                            std::string(fault.substr(11)) + "'";
                    return std::nullopt;
                }
            } else {
                error = "unknown stepper fault '" + std::string(fault) + "' (known: lose-steps:RATE, no-zero-mark)";
                return std::nullopt;
            }
        } else if (device == "encoder") {
            if (fault == "noise") {
                faults.encoder_noise = true;
            } else if (fault == "stuck") {
                faults.encoder_stuck = true;
            } else {
                error = "unknown encoder fault '" + std::string(fault) + "' (known: noise, stuck)";
                return std::nullopt;
            }
        }
    }
    return faults;
}

// Sets the size of a mirror step: 0.6 degrees for 600 steps, 1.8 for 200 and 3.6 for 100.
int ElevationPositioner::steps_per_turn(int model_code) {
    switch (model_code) {
        case 10: return 200;
        case 12: return 100;
        default: return 600;
    }
}

ElevationPositioner::ElevationPositioner(const VirtualClock& clock, AcquisitionController& controller,
                                         int model_code, PositionerFaults faults, std::uint64_t seed)
    : clock_(clock),
      controller_(controller),
      steps_(steps_per_turn(model_code)),
      reversed_encoder_(model_code == 12),
      second_fitted_(model_code == 10),
      faults_(faults),
      rng_(seed * 0x2545F4914F6CDD1Dull + 0x632BE59BD9B4E019ull) {
    // At power on the mirror rests at the zenith, the receiver points there.
    mirror_position_ = mirror_.position = 0;
    // Half a turn is +90 degrees for the second axis, whose position 0 points straight down.
    second_position_ = second_.position = kSecondStepsPerTurn / 2;
    // A stuck encoder shows the power-on count for good, so the positions must be set before this.
    stuck_count_[0] = mirror_count(mirror_position_);
    stuck_count_[1] = second_count(second_position_);
    // The callbacks hold this object's address, so it must stay in place for as long as the
    // controller may call them.
    controller_.set_stepper_listener([this](const StepperCommand& c) { command(c); });
    controller_.set_stepper_refresh([this](Nanos now) { refresh(now); });
    refresh(clock_.now());
}

double ElevationPositioner::uniform() {
    // Uses the top 53 bits, as many as a double holds exactly, scaled by 2 to the power -53. The
    // added half keeps the result above 0, so a rate of 0 could never lose a step.
    return (static_cast<double>(next_random(rng_) >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// Works from the motion's start alone and changes nothing in it, so it can be asked for any time
// and in any order. Only whole steps count, and a time before the start counts as no step made.
int ElevationPositioner::position_at(const Motion& m, int per_turn, double rate, Nanos now, bool& busy) const {
    const double elapsed = static_cast<double>(now - m.start) / static_cast<double>(kSecond);
    const long made = elapsed <= 0.0 ? 0 : static_cast<long>(elapsed * rate);
    long done = 0;
    if (m.total < 0) {
        // The search ends at the zero mark, half a turn from the zenith.
        if (faults_.no_zero_mark) {
            // Without a mark the search never ends: the mirror keeps turning and stays busy until
            // another command replaces the motion.
            busy = true;
            done = made % per_turn;
        } else {
            // The way to the mark in the direction of turning, never backwards. With 600 steps,
            // from position 400 it is -100 wrapped to 500, and 400 + 500 wraps to 300, the mark. A
            // mirror already there needs 0 steps and is not busy at all.
            const long needed = wrap(static_cast<long>(per_turn / 2 - m.position) * m.sign, per_turn);
            busy = made < needed;
            done = busy ? made : needed;
        }
        return wrap(m.position + m.sign * done, per_turn);
    }
    busy = made < m.total;
    const long stepped = busy ? made : m.total;
    // Spreads lost steps evenly over the move: with 100 steps commanded and 90 effective, 45 are
    // done when 50 have been made. The time follows the commanded number, so a lossy move takes as
    // long as a perfect one.
    done = m.total > 0 ? stepped * m.effective / m.total : 0;
    return wrap(m.position + m.sign * done, per_turn);
}

// Brings the stored positions and busy flags to the given time. They are stale until this has run,
// so the getters and command() call it before they read them.
void ElevationPositioner::reach(Nanos now) {
    mirror_position_ = position_at(mirror_, steps_, kStepRate, now, mirror_busy_);
    if (second_fitted_) second_position_ = position_at(second_, kSecondStepsPerTurn, kSecondStepRate, now, second_busy_);
}

unsigned ElevationPositioner::mirror_count(int position) const {
    const double per_step = static_cast<double>(kEncoderCounts) / steps_;
    // The count falls as the position grows and stands at three and a half steps' worth at the
    // zero mark. Four steps past the mark it would be half a step below 0, which wrap() turns into
    // a count near the top of the range.
    const double counts = per_step * (3.5 + (steps_ / 2 - position));
    const auto c = static_cast<unsigned>(wrap(static_cast<long>(std::floor(counts)), kEncoderCounts));
    return reversed_encoder_ ? kEncoderCounts - 1 - c : c;
}

unsigned ElevationPositioner::second_count(int position) const {
    const double counts = 100.0 + static_cast<double>(position) * kEncoderCounts / kSecondStepsPerTurn;
    return static_cast<unsigned>(wrap(static_cast<long>(std::floor(counts)), kEncoderCounts));
}

// Always after a command, so that an instrument put behind the controller
// later learns where the beam looks; otherwise when the angle changed.
void ElevationPositioner::publish(Nanos now, bool always) {
    const double e = beam_elevation();
    // Comparing doubles exactly works here because the angle is computed afresh from whole steps:
    // the same step gives the same value.
    if (e == published_elevation_ && !always) return;
    published_elevation_ = e;
    controller_.signals().mirror_turned(e, now);
}

void ElevationPositioner::refresh(Nanos now) {
    reach(now);
    controller_.set_stepper_busy(kMirrorStepper, mirror_busy_);
    controller_.set_stepper_busy(kSecondStepper, second_fitted_ && second_busy_);
    const unsigned counts[2] = {mirror_count(mirror_position_), second_count(second_position_)};
    for (int i = 0; i < 2; ++i) {
        unsigned shown = counts[i];
        if (faults_.encoder_stuck) shown = stuck_count_[i];
        // Comes after the stuck count, so noise wins when both faults are set. It draws from the
        // same random sequence as the lost steps, so the number of refreshes then changes which
        // steps are lost later.
        if (faults_.encoder_noise) shown = static_cast<unsigned>(next_random(rng_) % kEncoderCounts);
        controller_.set_encoder_count(i + 1, shown);
    }
    publish(now, false);
}

void ElevationPositioner::command(const StepperCommand& c) {
    const Nanos now = c.at;
    // Fixes where the axis is at the moment of the command. A move still under way is broken off
    // there and the new one starts from that position.
    reach(now);
    ++commands_;
    const bool second = c.stepper == kSecondStepper;
    // The command has been counted but moves nothing when no second stepper is fitted.
    if (second && !second_fitted_) return;
    Motion m;
    m.position = second ? second_position_ : mirror_position_;
    m.start = now;
    // All zeros means the search for the zero mark, for the mirror only; the second stepper takes
    // it as a move of no steps. The total of -1 is what tells position_at() that this is a search.
    if (!second && c.cal == 0 && c.dir == 0 && c.steps == 0) {
        m.sign = +1;  // toward larger positions, to the mark
        m.total = -1;
    } else {
        // The mirror's direction 1 turns toward smaller positions; the
        // second stepper's direction 1 lifts the receiver.
        m.sign = second ? (c.dir ? +1 : -1) : (c.dir ? -1 : +1);
        m.total = c.steps;
        m.effective = c.steps;
        if (faults_.lose_steps_rate > 0.0) {
            // The losses are drawn once, when the move starts, so that later calls of
            // position_at() agree with each other. 200 steps at a rate of 0.05 leave about 190
            // effective ones.
            for (int i = 0; i < c.steps; ++i) {
                if (uniform() < faults_.lose_steps_rate) {
                    --m.effective;
                    ++lost_;
                }
            }
        }
    }
    (second ? second_ : mirror_) = m;
    refresh(now);
    publish(now, true);
}

int ElevationPositioner::step_position() {
    reach(clock_.now());
    return mirror_position_;
}

// Not const, like the other getters, because asking first moves the stored state on to the
// present.
bool ElevationPositioner::moving() {
    reach(clock_.now());
    return mirror_busy_;
}

double ElevationPositioner::mirror_elevation() {
    const int p = step_position();
    // Both halves of the turn give the same elevations. With 600 steps, positions 150 and 450 both
    // give s = 150 and so 0 degrees, and position 300 gives -90.
    const int s = p <= steps_ / 2 ? p : steps_ - p;
    return 90.0 - s * 360.0 / steps_;
}

// The true count, without the encoder faults, which refresh() applies only to what the controller
// is shown.
unsigned ElevationPositioner::encoder_count() { return mirror_count(step_position()); }

int ElevationPositioner::second_step_position() {
    reach(clock_.now());
    return second_position_;
}

bool ElevationPositioner::second_moving() {
    reach(clock_.now());
    return second_busy_;
}

double ElevationPositioner::second_elevation() {
    // A quarter turn gives 0 degrees, half a turn 90, and positions beyond that go past the zenith
    // up to just under 270.
    return -90.0 + second_step_position() * 360.0 / kSecondStepsPerTurn;
}

unsigned ElevationPositioner::second_encoder_count() { return second_count(second_step_position()); }

double ElevationPositioner::beam_elevation() {
    const double mirror = mirror_elevation();
    // The tilt of the receiver counts only while the mirror is turned above this limit; otherwise
    // the beam goes where the mirror points.
    if (!second_fitted_ || mirror <= kMirrorSkyAbove) return mirror;
    double e = second_elevation();
    // Has to come before the check for negative angles: 100 becomes 80, but 200 becomes -20 and
    // then 0.
    if (e > 90.0) e = 180.0 - e;  // past the zenith: the sky on the other side
    // Tilted below the horizon the receiver looks past the calibration
    // mirror (not at the internal ambient target behind it) at the stand
    // beside the instrument, where the nitrogen target is set up for a
    // calibration: the scene shows it as the horizontal view it fills.
    if (e < 0.0) e = 0.0;
    return e;
}

}  // namespace sim
