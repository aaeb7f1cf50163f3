/*
 * Turns edges on the controller's input lines into words, and words into readings, echoes, status
 * answers and stepper moves whose bits go back out on data in. Clocked bits gather in shift_, GO
 * falling moves them to copy_, and valid rising hands one of the two to commit() and decode(). The
 * answers share the single answer_, so a new one replaces the old. Code that changes answer_ or
 * converting_ must be followed by reschedule(), because drive() and inputs() work from the kept
 * levels until next_event_. ElanChipSetup sits in front and turns register writes into those line
 * levels.
 */
#include "sim/acquisition_controller.h"
#include "sim/fault_items.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace sim {

namespace {

// Command codes in the low four bits of a word, and the fewest bits a word
// of each code must have to carry its argument.
constexpr unsigned kDetectorReading = 0, kSecondStepper = 1, kHousekeepingReading = 2,
                   kNoiseDiodes = 4, kElevationStepper = 6, kDigitalOutputs = 7, kStatusQuery = 8;
// The stepper codes are matched on the exact length, where the other codes with an argument take a
// minimum: 20 bits is a move, 6 bits an encoder query, and another length does nothing.
constexpr int kStepperWordBits = 20;
constexpr int kEncoderQueryBits = 6;
// Read as a move of the second stepper this would be cal 1, dir 1 and 0 steps, so decode() must
// test for it before it builds a move.
constexpr std::uint32_t kRainFlagWord = 0x31;

// A shift by 64 is undefined for a 64-bit value, hence the separate case. low_bits(7) is 0x7F.
constexpr std::uint64_t low_bits(int n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// The 32 bits in the opposite order.
constexpr std::uint32_t reversed(std::uint32_t v) {
    // Swaps neighbouring bits, then pairs, nibbles and bytes, and at last the two halves.
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}
static_assert(reversed(0x00000001u) == 0x80000000u && reversed(0x12345678u) == 0x1E6A2C48u);

// splitmix64: uniform numbers from a seed, the same on every library.
std::uint64_t next_random(std::uint64_t& state) {
    // The state only steps by a constant and the mixing works on a copy, so a seed of 0 is usable
    // too.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform(std::uint64_t& state) {  // (0, 1)
    // Keeps the top 53 bits, as many as a double holds, and scales by 2 to the power -53. The
    // added half keeps the result above 0, which the logarithm in gaussian() needs.
    return (static_cast<double>(next_random(state) >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// Adds one fault to those already in faults, so several items of a spec combine; a second flaky
// item replaces the rate of the first.
bool parse_controller_fault(std::string_view fault, ControllerFaults& faults, std::string& error) {
    if (fault == "silent") {
        faults.silent = true;
    } else if (fault == "corrupt-echo") {
        faults.corrupt_echo = true;
    } else if (fault == "corrupt-copy") {
        faults.corrupt_copy = true;
    } else if (fault == "stuck-toggle") {
        faults.stuck_toggle = true;
    } else if (fault.substr(0, 6) == "flaky:") {
        const std::string rate(fault.substr(6));
        char* end = nullptr;
        const double value = rate.empty() ? -1.0 : std::strtod(rate.c_str(), &end);
        // The empty case must be tested first, since end is still null then. The range test is
        // written negated so that "nan" is refused as well, and *end catches trailing text as in
        // "0.5x".
        if (rate.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0)) {
            error = "controller fault flaky needs a failure rate from 0 to 1, not '" + rate + "'";
            return false;
        }
        faults.failure_rate = value;
    } else {
        error = "unknown controller fault '" + std::string(fault) +
                "' (known: silent, corrupt-echo, corrupt-copy, stuck-toggle, flaky:RATE)";
        return false;
    }
    return true;
}

}  // namespace

std::optional<ControllerFaults> parse_fault_spec(std::string_view spec, std::string& error) {
    ControllerFaults faults;
    FaultItem item;
    // The first bad item ends the parse, and the faults gathered before it are dropped with it.
    while (next_fault_item(spec, item)) {
        const std::string_view device = item.device;
        if (!item.has_equals) {
            error = "fault '" + std::string(item.text) + "' is not DEVICE=FAULT";
            return std::nullopt;
        }
        if (device == "stepper" || device == "encoder") continue;  // the elevation positioner's
        if (device != "controller") {
            error = "unknown device '" + std::string(device) + "' in fault '" + std::string(item.text) +
                    "' (known: controller, stepper, encoder, gps, azimuth)";
            return std::nullopt;
        }
        if (!parse_controller_fault(item.fault, faults, error)) return std::nullopt;
    }
    return faults;
}

// ---------------------------------------------------------------------------
// The quiet instrument
// ---------------------------------------------------------------------------

namespace {
// Housekeeping channels 1..8 of an instrument at rest, as its sensors put
// them out with the usual coefficients: pressure 1013 mbar, receivers at
// their 303.15 K set point, air 288.15 K, humidity 60 %, the inclinometers a
// few tenths of a degree off level, the ambient target at 290.15 K.
// Channels 9..16 carry nothing.
constexpr std::array<double, 16> kQuietHousekeepingV = {
    1013.0 / 227.0,              // 1 air pressure
    3.0315,                      // 2 receiver 2 temperature
    3.0315,                      // 3 receiver 1 temperature
    2.8815,                      // 4 air temperature
    1.0 / (0.238 + 0.0834 * 0.6),  // 5 relative humidity
    3.1399 + 0.3 / 17.14,        // 6 Y inclinometer
    3.08 - 0.2 / 17.14,          // 7 X inclinometer
    2.9015,                      // 8 ambient target temperature
};
}  // namespace

QuietInstrument::QuietInstrument(std::uint64_t seed) : rng_state_(seed) {}

// A channel outside 1..16 gives 0 V, the same as the channels 9..16 that the table leaves at zero.
double QuietInstrument::housekeeping_level(int channel) {
    if (channel < 1 || channel > static_cast<int>(kQuietHousekeepingV.size())) return 0.0;
    return kQuietHousekeepingV[static_cast<std::size_t>(channel - 1)];
}

// The receivers' channels alternate on the controller's addresses: even
// addresses are receiver 1 (noise diode 1), odd ones receiver 2 (diode 2).
double QuietInstrument::detector_level(int address, unsigned noise_diodes) {
    // Address 5 is odd and looks at diode bit 0x2: with noise_diodes 0x2 it gives 1.9 + 0.1 + 0.2
    // = 2.2 V, with 0x1 only 2.0 V.
    const unsigned diode = (address & 1) ? 0x2u : 0x1u;
    return 1.9 + 0.02 * address + ((noise_diodes & diode) ? kNoiseDiodeStepV : 0.0);
}

// Box-Muller: two uniform numbers give one normal value of mean 0 and deviation 1. The draws are
// separate statements so that their order, and with it the sequence for a seed, is fixed.
double QuietInstrument::gaussian() {
    const double u1 = uniform(rng_state_);
    const double u2 = uniform(rng_state_);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

// Each call moves rng_state_ on, so a value depends on how many readings of either kind came
// before it, not on the time.
double QuietInstrument::housekeeping_volts(int channel, Nanos) {
    return housekeeping_level(channel) + kHousekeepingNoiseV * gaussian();
}

double QuietInstrument::detector_volts(int address, unsigned noise_diodes, Nanos) {
    return detector_level(address, noise_diodes) + kDetectorNoiseV * gaussian();
}

bool QuietInstrument::rain(Nanos) { return false; }
bool QuietInstrument::shutter(Nanos) { return true; }
void QuietInstrument::digital_outputs(unsigned value, Nanos) { outputs_ = value; }

// ---------------------------------------------------------------------------
// The controller
// ---------------------------------------------------------------------------

AcquisitionController::AcquisitionController(const VirtualClock& clock,
                                             std::shared_ptr<InstrumentSignals> signals)
    : clock_(clock) {
    set_signals(std::move(signals));
}

void AcquisitionController::set_signals(std::shared_ptr<InstrumentSignals> signals) {
    // signals_ must not be null, as the readings and the status nibble use it without a check. The
    // quiet instrument put in here starts from its default seed.
    signals_ = signals ? std::move(signals) : std::make_shared<QuietInstrument>();
}

std::uint16_t AcquisitionController::counts(double volts) {
    if (!(volts > 0.0)) return 0;  // also a voltage that is not a number
    // 3.0315 V gives 39734.48, so 39734. 5 V gives 65536, one more than 16 bits hold, and is
    // clipped before the cast.
    const double c = std::round(volts * kCountsPerVolt);
    return c >= 65535.0 ? std::uint16_t{65535} : static_cast<std::uint16_t>(c);
}

bool AcquisitionController::toggle() {
    if (faults_.stuck_toggle) return toggle_stuck_level_;
    // Counts half periods of 50 ms; at 120 ms two have passed, an even number, so the line is
    // high.
    return (clock_.now() / (kTogglePeriod / 2)) % 2 == 0;
}

std::uint8_t AcquisitionController::status_nibble() { return status_nibble_for(shutter_query_); }

// Takes the busy flags as they stand; decode() calls the stepper refresh first so that they are
// current.
std::uint8_t AcquisitionController::status_nibble_for(bool shutter_selected) {
    const Nanos now = clock_.now();
    const bool bit2 = shutter_selected ? signals_->shutter(now) : stepper_busy_[1];
    return static_cast<std::uint8_t>((stepper_busy_[0] ? 0x8 : 0) | (bit2 ? 0x4 : 0) |
                                     (signals_->rain(now) ? 0x2 : 0));
}

void AcquisitionController::set_stepper_busy(int stepper, bool busy) {
    if (stepper == 1 || stepper == 2) stepper_busy_[static_cast<std::size_t>(stepper - 1)] = busy;
}

void AcquisitionController::set_encoder_count(int stepper, unsigned count) {
    // Cut to the 12 bits an encoder query sends, so a count of 4096 reads as 0.
    if (stepper == 1 || stepper == 2) encoder_[static_cast<std::size_t>(stepper - 1)] = count & 0xFFF;
}

void AcquisitionController::set_stepper_refresh(std::function<void(Nanos)> refresh) {
    stepper_refresh_ = std::move(refresh);
}

void AcquisitionController::set_stepper_listener(std::function<void(const StepperCommand&)> listener) {
    stepper_listener_ = std::move(listener);
}

void AcquisitionController::set_faults(const ControllerFaults& faults) {
    // The level must be taken before faults_ changes, because toggle() returns the kept level once
    // the fault is set. A line that is already stuck keeps its level.
    if (faults.stuck_toggle && !faults_.stuck_toggle) toggle_stuck_level_ = toggle();
    faults_ = faults;
    toggle_turns_at_ = 0;  // the toggle line's level is looked at afresh
    // Makes the next drive() or inputs() go through reach(), which works out the toggle line
    // again.
    next_event_ = 0;
}

bool AcquisitionController::set_faults(std::string_view spec, std::string& error) {
    const std::optional<ControllerFaults> faults = parse_fault_spec(spec, error);
    if (!faults) return false;
    set_faults(*faults);
    return true;
}

void AcquisitionController::set_seed(std::uint64_t seed) { rng_state_ = seed; }

bool AcquisitionController::fails() {
    // With no failure rate nothing is drawn, so rng_state_ stays where it is.
    if (faults_.failure_rate <= 0.0) return false;
    return uniform(rng_state_) < faults_.failure_rate;
}

// A conversion that has had its time gives its answer: done rises and the
// count stands on data in.
void AcquisitionController::catch_up() {
    // A lost conversion stays open without an answer until a GO strobe or a new word ends it.
    if (!converting_ || conversion_lost_ || clock_.now() < ready_at_) return;
    converting_ = false;
    // show() starts from a fresh Output, so is_reading, which raises done, has to be set after it.
    show(result_, 16, false, result_verified_);
    answer_.is_reading = true;
    // The least significant bit, the last to go out, differs in every second copy.
    if (result_verified_ && faults_.corrupt_copy) answer_.stream[1] ^= 1u << 15;
    ++readings_;
}

void AcquisitionController::reach(Nanos now) {
    catch_up();
    if (now >= toggle_turns_at_) {
        if (faults_.stuck_toggle) {
            toggle_line_ = toggle_stuck_level_ ? kToggle : 0;
            toggle_turns_at_ = kNever;
        } else {
            // A square wave, high in the first half of each period.
            constexpr Nanos kHalf = kTogglePeriod / 2;
            // At 120 ms halves is 2: the line is high and turns next at 150 ms.
            const Nanos halves = now / kHalf;
            toggle_line_ = halves % 2 == 0 ? kToggle : 0;
            toggle_turns_at_ = (halves + 1) * kHalf;
        }
    }
    reschedule();
}

void AcquisitionController::reschedule() {
    std::uint8_t v = 0;
    if (done()) v |= kDone;
    if (answer_.active) v |= answer_.level();
    answer_lines_ = v;
    // A lost conversion schedules nothing, so done does not rise for it.
    answer_due_ = converting_ && !conversion_lost_ ? ready_at_ : kNever;
    next_event_ = answer_due_ < toggle_turns_at_ ? answer_due_ : toggle_turns_at_;
}

void AcquisitionController::edges(std::uint8_t rising, std::uint8_t falling) {
    // One write can change several lines, so the order matters: GO's edges come first, then valid,
    // then the clock. A commit thus takes the word before a clock edge of the same write can shift
    // in another bit. lines_ already holds the new levels here.
    if (falling & kGo) go_falling();
    if ((rising & kGo) && answer_.active && answer_.is_echo) answer_ = Output{};
    if ((rising & kValid) && (lines_ & kGo)) commit();
    if (rising & kClock) clock_edge();
    reschedule();
}

void AcquisitionController::show(std::uint32_t value, int bits, bool lsb_first, bool repeat) {
    answer_ = Output{};
    answer_.active = true;
    answer_.bits = bits;
    answer_.repeat = repeat;
    // The stream goes out from bit 0, so a value sent most significant bit first is reversed and
    // moved down: 0x8 in 4 bits becomes 0x1, and its top bit leaves first. bits must be 1 to 32,
    // since a shift by 32 is undefined.
    const std::uint32_t stream = lsb_first ? value & static_cast<std::uint32_t>(low_bits(bits))
                                           : reversed(value) >> (32 - bits);
    answer_.stream = {stream, stream};
}

void AcquisitionController::copy_ends() {
    // Only a verified reading starts over. Other answers end here, which drops data in, and done
    // too if it was a plain reading.
    if (answer_.repeat) {
        answer_.index = 0;  // a verified reading: the next copy
        answer_.odd_copy = !answer_.odd_copy;
    } else {
        answer_ = Output{};
    }
    reschedule();
}

// The board test: echoed at once, without a commit.
void AcquisitionController::test_word() {
    // Emptied even when no echo follows, so that a later valid pulse cannot commit the test bits
    // as a word.
    shift_ = 0;
    shift_bits_ = 0;
    if (faults_.silent) return;
    const bool lost = fails();
    if (lost) return;
    // Not marked as an echo, so GO rising leaves it standing and GO falling clears it.
    show(faults_.corrupt_echo ? kTestWord ^ 0x0001u : kTestWord, 16, false, false);
    ++test_echoes_;
    reschedule();
}

void AcquisitionController::go_falling() {
    const Nanos now = clock_.now();
    // The move comes before the early return below, so it is carried out whatever answer is open.
    // It is taken out of pending_stepper_ first, so one strobe reports it once.
    if (pending_stepper_) {
        StepperCommand command = *pending_stepper_;
        pending_stepper_.reset();
        command.extra_clocks = clocks_since_commit_;
        command.at = now;
        last_stepper_ = command;
        ++stepper_strobes_;
        if (stepper_listener_) stepper_listener_(command);
    }
    // Everything but an echo counts as open here, status and encoder answers included; such a
    // strobe makes no copy.
    if (converting_ || (answer_.active && !answer_.is_echo)) {
        // The strobe closes a reading, answered or not.
        converting_ = false;
        answer_ = Output{};
        return;
    }
    // The bits shifted so far go into the copy register and are echoed.
    copy_ = shift_;
    copy_bits_ = shift_bits_;
    shift_ = 0;
    shift_bits_ = 0;
    // A silent controller still keeps the copy, so a valid pulse can commit the word although no
    // echo was shown.
    if (copy_bits_ == 0 || faults_.silent) return;
    std::uint32_t echo = static_cast<std::uint32_t>(copy_ & 0xFF);
    // Only the echo is spoilt, 0x62 showing as 0x63; copy_ keeps the word as it came.
    if (faults_.corrupt_echo || fails()) echo ^= 0x01;
    show(echo, 8, false, false);
    answer_.is_echo = true;
    ++echoes_;
}

void AcquisitionController::record(std::uint32_t word, int bits, bool verified) {
    if (words_.size() >= kWordHistory) words_.pop_front();
    words_.push_back(Word{word, bits, verified, clock_.now()});
}

void AcquisitionController::commit() {
    std::uint64_t word = 0;
    int bits = 0;
    bool verified = false;
    // Bits shifted in after the copy take precedence and make a plain word. The copy counts, as
    // verified, only when nothing new was shifted.
    if (shift_bits_ > 0) {
        word = shift_;
        bits = shift_bits_;
    } else if (copy_bits_ > 0) {
        word = copy_;
        bits = copy_bits_;
        verified = true;
    } else {
        return;  // nothing shifted: a stray valid pulse
    }
    // A new word ends whatever the last one left behind: an open answer, a running conversion, and
    // a move that has had no GO strobe yet.
    shift_ = copy_ = 0;
    shift_bits_ = copy_bits_ = 0;
    answer_ = Output{};
    converting_ = false;
    pending_stepper_.reset();
    clocks_since_commit_ = 0;
    // The shutter selection lasts for one word only, whichever it is. After 0x31, a first status
    // query shows the shutter and a second one the second stepper again. It is cleared before
    // decode(), which may set it anew.
    const bool shutter_selected = shutter_query_;
    shutter_query_ = false;
    const auto value = static_cast<std::uint32_t>(word & low_bits(bits < 32 ? bits : 32));
    record(value, bits, verified);
    decode(value, bits, verified, shutter_selected);
}

void AcquisitionController::decode(std::uint32_t word, int bits, bool verified, bool shutter_selected) {
    const unsigned code = word & 0xF;
    // Only bits that were sent count. The 7-bit word 0x72 has argument 7, which as a housekeeping
    // reading means channel 8.
    const auto argument = static_cast<int>((word & 0xFF & low_bits(bits)) >> 4);
    switch (code) {
        case kDetectorReading:
            if (bits >= 8) start_reading(true, argument, verified);
            break;
        case kHousekeepingReading:
            if (bits >= 7) start_reading(false, argument + 1, verified);
            break;
        case kNoiseDiodes:
            if (bits >= 6) noise_diodes_ = static_cast<unsigned>(argument) & 0x3;
            break;
        case kDigitalOutputs:
            if (bits >= 8) {
                digital_outputs_ = static_cast<unsigned>(argument) & 0xF;
                signals_->digital_outputs(digital_outputs_, clock_.now());
            }
            break;
        case kStatusQuery:
            // The refresh must run before the nibble is built, or the busy bits would be those of
            // an earlier time.
            if (stepper_refresh_) stepper_refresh_(clock_.now());
            if (!faults_.silent) show(status_nibble_for(shutter_selected), 4, false, false);
            break;
        case kElevationStepper:
        case kSecondStepper: {
            const int stepper = code == kElevationStepper ? 1 : 2;
            if (bits == kStepperWordBits) {
                if (code == kSecondStepper && word == kRainFlagWord) {
                    // The rain-flag word: the next status query shows the
                    // shutter on bit 2 instead of the second stepper.
                    shutter_query_ = true;
                    break;
                }
                StepperCommand command{};
                command.stepper = stepper;
                command.word = word & 0xFFFFF;
                command.cal = static_cast<int>((word >> 4) & 1);
                command.dir = static_cast<int>((word >> 5) & 1);
                // The step field starts at bit 10 for stepper 1 and at bit 8 for stepper 2. The
                // word 0x19026 is stepper 1 with cal 0, dir 1 and 100 steps.
                command.steps = static_cast<int>(stepper == 1 ? (word >> 10) & 0x3FF : (word >> 8) & 0xFFF);
                // Nothing moves yet: go_falling() carries the move out, and another word committed
                // before that drops it.
                pending_stepper_ = command;
            } else if (bits == kEncoderQueryBits && !faults_.silent) {
                if (stepper_refresh_) stepper_refresh_(clock_.now());
                show(encoder_[static_cast<std::size_t>(stepper - 1)], 12, true, false);
            }
            break;
        }
        default:
            break;  // no such command
    }
}

// The multiplexer is set and the voltage held when the word is committed;
// the answer follows after the conversion time.
void AcquisitionController::start_reading(bool detector, int argument, bool verified) {
    const Nanos now = clock_.now();
    const double volts = detector ? signals_->detector_volts(argument, noise_diodes_, now)
                                  : signals_->housekeeping_volts(argument, now);
    result_ = counts(volts);
    result_verified_ = verified;
    converting_ = true;
    // The reading is opened even when its answer is lost, so the GO strobe that follows closes it
    // instead of making a copy. A silent controller draws no random number here.
    conversion_lost_ = faults_.silent || fails();
    ready_at_ = now + kConversionTime;
}

// ---------------------------------------------------------------------------
// The chip-setup register file
// ---------------------------------------------------------------------------

std::uint8_t ElanChipSetup::read(std::uint16_t port) {
    if (port == kIndexPort) return index_;
    if (port != kDataPort) return 0xFF;
    switch (index_) {
        case kPinMux: return pin_mux_;
        case kFunction: return function_;
        case kTermination: return termination_;
        case kGpioReadWrite: {
            // Output pins read back their latch, input pins the line.
            const std::uint8_t in = controller_.inputs();
            // With function_ 0x1F, a latch of 0x08 and inputs of 0xA0 this reads 0xA8.
            return static_cast<std::uint8_t>((gpio_latch_ & function_) | (in & ~function_));
        }
        default: return other_[index_];
    }
}

void ElanChipSetup::write(std::uint16_t port, std::uint8_t value) {
    if (port == kIndexPort) {
        index_ = value;
        return;
    }
    if (port != kDataPort) return;
    // Registers that bear on the driven lines break out to the update below; the others are only
    // stored and return.
    switch (index_) {
        case kPinMux: pin_mux_ = value; break;
        case kFunction: function_ = value; break;
        case kTermination: termination_ = value; return;
        case kGpioReadWrite: gpio_latch_ = value; break;
        default: other_[index_] = value; return;
    }
    // write_data() relies on this mask being current. Handing the pins elsewhere sets it to 0, so
    // the controller sees its lines go low, and a GO that was high counts as a falling edge.
    drive_mask_ = (pin_mux_ & kGpioPinsElsewhere) ? 0 : (function_ & kLinesToController);
    controller_.drive(driven_lines());
}

}  // namespace sim
