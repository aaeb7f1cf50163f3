// The acquisition board as the board processor sees it.
//
// ElanChipSetup is the AMD Elan's chip-setup register file behind index port
// 0x22 and data port 0x23. Its GPIO read/write register (0xA9) carries eight
// lines to the receivers' data acquisition controller:
//
//   bit 0 clock out      bit 4 main-controller line out
//   bit 1 valid out      bit 5 done in
//   bit 2 data out       bit 6 data in
//   bit 3 GO out         bit 7 toggle in
//
// A pin drives its line only once the pin multiplexer (0x39, bits 0 and 1
// clear) hands the pins to the GPIO unit and the function register (0xA5)
// makes it an output; undriven lines read low at the controller.
//
// AcquisitionController is the controller at the far end of those lines, a
// logic cell array with its firmware:
//
// - Words come in on data out, most significant bit first, one bit per
//   rising clock edge, and are committed by a rising edge of valid while GO
//   is high. The low four bits of a word are the command code:
//     0  detector reading, address in bits 4..7 (8 bits)
//     2  housekeeping reading, channel - 1 in bits 4..6 (7 bits) or 4..7 (8)
//     4  noise diodes / Dicke switches, bits 4 and 5 (6 or 8 bits)
//     7  digital outputs, bits 4..7 (8 bits); bit 4 drives the heater
//     8  status query (4 bits)
//     6  elevation stepper: a 20-bit move word, or the 6-bit encoder query
//     1  second stepper: likewise; 0x31 is the rain-flag word
//   Words with too few bits for their code, or codes not listed, are ignored.
// - A reading samples the voltage when the word is committed and converts it
//   (kConversionTime); then done rises and the 16-bit count is shifted out
//   on data in, most significant bit first, advanced by each rising clock
//   edge. A request that came as a verified word repeats its answer for as
//   long as it is clocked, so that the program can read two copies; the GO
//   strobe closes it. A plain answer ends after 16 bits.
// - GO falling while no reading is open moves the bits shifted so far into
//   the copy register and shows its low 8 bits on data in, most significant
//   bit first: the echo of a verified write. The copy is made within one bus
//   access, so the program's copy wait is always long enough; a clock pulse
//   while valid is high (the copy strobe) makes it again. GO rising ends the
//   echo; a valid pulse then commits the copied word. GO falling while a
//   reading is open closes that reading.
// - The 16 bits 0x7777 shifted without a commit are echoed at once (the board
//   test).
// - The status answer is the nibble: bit 3 elevation stepper busy, bit 2
//   second stepper busy, bit 1 rain sensor wet, bit 0 unused. Right after
//   the rain-flag word 0x31, bit 2 shows the shutter input instead.
// - A stepper move word is carried out at the next GO strobe (reported to the
//   stepper listener); an encoder query answers the encoder's 12 bits, least
//   significant first.
// - The toggle line is a square wave of kTogglePeriod, high in the first half.
//
// All timing follows the board's virtual time. Line changes the protocol does
// not define change nothing, or are taken as the firmware would take them;
// they never fail.
//
// The lines are the simulator's hot path (every bit of every word is a few
// port accesses), so the levels the controller puts out are kept ready: they
// change only at a line edge or at a moment that was scheduled (a conversion
// ending, the toggle line changing level), and an access between those is a
// comparison of virtual time and a read of the kept levels.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/bus.h"
#include "sim/instrument_signals.h"

namespace sim {

// How the simulated controller misbehaves.
struct ControllerFaults {
    bool silent = false;         // answers nothing: done never rises, no echo, status reads 0
    bool corrupt_echo = false;   // echoes of verified writes and of the test word are wrong
    bool corrupt_copy = false;   // the second copy of every verified reading differs
    bool stuck_toggle = false;   // the toggle line stops at its present level
    double failure_rate = 0.0;   // each reading or echo fails with this probability
    bool operator==(const ControllerFaults&) const = default;
};

// Reads a fault spec: comma-separated items "controller=FAULT" with FAULT one
// of silent, corrupt-echo, corrupt-copy, stuck-toggle, flaky:RATE (RATE from
// 0 to 1). An empty spec is no fault. Bad input gives nothing and a message.
std::optional<ControllerFaults> parse_fault_spec(std::string_view spec, std::string& error);

// One move command that a GO strobe carried out.
struct StepperCommand {
    int stepper;          // 1 elevation stepper (address 6), 2 second stepper (address 1)
    std::uint32_t word;   // the 20-bit word
    int cal;              // bit 4
    int dir;              // bit 5
    int steps;            // bits 10..19 (stepper 1) or 8..19 (stepper 2)
    int extra_clocks;     // clock pulses between the word and the strobe
    Nanos at;
};

// An instrument that stands still: housekeeping channels at fixed plausible
// voltages, detectors at about 2 V (a little higher while the receiver's
// noise diode is on), all with small noise; dry, shutter input high. Used when
// no instrument model is given.
class QuietInstrument : public InstrumentSignals {
public:
    static constexpr double kHousekeepingNoiseV = 0.001;
    static constexpr double kDetectorNoiseV = 0.002;
    static constexpr double kNoiseDiodeStepV = 0.2;

    explicit QuietInstrument(std::uint64_t seed = 1);

    // Noise-free level of a housekeeping channel (1..16) and of a detector.
    static double housekeeping_level(int channel);
    static double detector_level(int address, unsigned noise_diodes);

    double housekeeping_volts(int channel, Nanos now) override;
    double detector_volts(int address, unsigned noise_diodes, Nanos now) override;
    bool rain(Nanos now) override;
    bool shutter(Nanos now) override;
    void digital_outputs(unsigned value, Nanos now) override;

    unsigned outputs() const { return outputs_; }

private:
    double gaussian();
    std::uint64_t rng_state_;
    unsigned outputs_ = 0;
};

class AcquisitionController {
public:
    static constexpr double kCountsPerVolt = 13107.2;
    static constexpr Nanos kConversionTime = 25 * kMicrosecond;
    static constexpr Nanos kTogglePeriod = 100 * kMillisecond;
    static constexpr std::uint16_t kTestWord = 0x7777;
    static constexpr std::size_t kWordHistory = 4096;

    // Line bits (as in the GPIO register).
    static constexpr std::uint8_t kClock = 0x01, kValid = 0x02, kDataOut = 0x04, kGo = 0x08,
                                  kMainLine = 0x10, kDone = 0x20, kDataIn = 0x40, kToggle = 0x80;
    static constexpr std::uint8_t kInputLines = kClock | kValid | kDataOut | kGo | kMainLine;
    static constexpr int kMaxShiftBits = 64;

    // signals nullptr: a QuietInstrument.
    AcquisitionController(const VirtualClock& clock, std::shared_ptr<InstrumentSignals> signals);

    // ---- the lines ----
    // New levels of the five input lines (bits 0..4; other bits ignored).
    // The board passes the time of the bus cycle, which is the clock's.
    void drive(std::uint8_t lines) { drive(lines, clock_.now()); }
    void drive(std::uint8_t lines, Nanos now) {
        if (now >= next_event_) [[unlikely]] reach(now);
        const std::uint8_t old = lines_;
        lines_ = lines & kInputLines;
        const auto changed = static_cast<std::uint8_t>(old ^ lines_);
        // Only GO's edges, valid rising and clock rising mean something to
        // the firmware; a clock edge on its own is the common one.
        if (changed & (kGo | (lines_ & kValid))) {
            edges(static_cast<std::uint8_t>(changed & lines_), static_cast<std::uint8_t>(changed & old));
        } else if (changed & lines_ & kClock) {
            clock_edge();
        }
    }
    // Levels of done, data in and toggle (bits 5..7; other bits 0).
    std::uint8_t inputs() { return inputs(clock_.now()); }
    std::uint8_t inputs(Nanos now) {
        if (now >= next_event_) [[unlikely]] reach(now);
        return static_cast<std::uint8_t>(answer_lines_ | toggle_line_);
    }

    // ADC: volts to counts, 13107.2 counts per volt, rounded, 0..65535.
    static std::uint16_t counts(double volts);

    // ---- the instrument behind it ----
    void set_signals(std::shared_ptr<InstrumentSignals> signals);  // nullptr: quiet instrument
    InstrumentSignals& signals() { return *signals_; }

    // ---- the steppers (driven by a positioner model; idle by default) ----
    void set_stepper_busy(int stepper, bool busy);  // 1 or 2
    void set_encoder_count(int stepper, unsigned count);
    void set_stepper_listener(std::function<void(const StepperCommand&)> listener);
    // Called with the time before a status or encoder query is answered, so
    // that the positioner brings the busy bits and counts to the present.
    void set_stepper_refresh(std::function<void(Nanos)> refresh);

    // ---- faults ----
    void set_faults(const ControllerFaults& faults);
    // Parses and applies a spec (see parse_fault_spec); false with a message
    // and nothing changed on bad input.
    bool set_faults(std::string_view spec, std::string& error);
    const ControllerFaults& faults() const { return faults_; }
    void set_seed(std::uint64_t seed);  // of the intermittent failures

    // ---- inspection (tests) ----
    struct Word {
        std::uint32_t value;
        int bits;
        bool verified;  // committed from the copy register after an echo
        Nanos at;
    };
    // The last kWordHistory committed words, oldest first.
    const std::deque<Word>& words() const { return words_; }
    void clear_words() { words_.clear(); }
    std::uint64_t echoes() const { return echoes_; }             // copies shown after GO fell
    std::uint64_t test_echoes() const { return test_echoes_; }   // board tests answered
    std::uint64_t readings() const { return readings_; }         // readings answered
    std::uint64_t stepper_strobes() const { return stepper_strobes_; }
    std::optional<StepperCommand> last_stepper_command() const { return last_stepper_; }
    unsigned noise_diodes() const { return noise_diodes_; }
    unsigned digital_outputs() const { return digital_outputs_; }
    std::uint8_t lines() const { return lines_; }
    bool done() const { return answer_.active && answer_.is_reading; }
    bool toggle();
    // The nibble the next status query answers.
    std::uint8_t status_nibble();

private:
    // What the controller shifts out on data in.
    struct Output {
        bool active = false;
        bool is_reading = false;     // a detector or housekeeping answer (done high)
        bool is_echo = false;
        bool repeat = false;         // verified reading: copies until the GO strobe
        bool odd_copy = false;       // the present copy is the second, fourth, ...
        int bits = 0;
        int index = 0;               // bit of the present copy on data in
        // The bits in the order they go out (bit 0 first), of the even and
        // of the odd copies.
        std::array<std::uint32_t, 2> stream{};
        std::uint8_t level() const {  // on data in now
            return ((stream[odd_copy ? 1 : 0] >> index) & 1u) ? kDataIn : 0;
        }
    };

    static constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

    void reach(Nanos now);  // what was scheduled up to now happens
    void edges(std::uint8_t rising, std::uint8_t falling);
    void reschedule();      // the kept levels and the next scheduled moment
    void catch_up();
    // A rising clock edge: the answer moves on by a bit, or data out is
    // shifted in while GO is high.
    void clock_edge() {
        ++clocks_since_commit_;
        if (answer_.active) {
            if (answer_.is_echo && (lines_ & kValid)) {
                answer_.index = 0;  // the copy strobe copies the word again
                answer_.odd_copy = false;
            } else if (++answer_.index >= answer_.bits) [[unlikely]] {
                copy_ends();
                return;
            }
            answer_lines_ = static_cast<std::uint8_t>((answer_lines_ & kDone) | answer_.level());
            return;
        }
        if (!(lines_ & kGo)) return;  // GO low: the controller talks, nothing is taken in
        shift_ = (shift_ << 1) | ((lines_ & kDataOut) ? 1u : 0u);
        if (shift_bits_ < kMaxShiftBits) ++shift_bits_;
        if (shift_bits_ == 16 && (shift_ & 0xFFFF) == kTestWord) [[unlikely]] test_word();
    }
    void copy_ends();  // the last bit of a copy was clocked out
    void test_word();  // the board test's word was shifted in
    void commit();
    void decode(std::uint32_t word, int bits, bool verified, bool shutter_selected);
    std::uint8_t status_nibble_for(bool shutter_selected);
    void start_reading(bool detector, int argument, bool verified);
    void go_falling();
    void show(std::uint32_t value, int bits, bool lsb_first, bool repeat);
    void record(std::uint32_t word, int bits, bool verified);
    bool fails();  // one draw of the intermittent failures

    const VirtualClock& clock_;
    std::shared_ptr<InstrumentSignals> signals_;

    std::uint8_t lines_ = 0;           // present levels of the five input lines
    std::uint64_t shift_ = 0;          // shift register, bits since the last commit
    int shift_bits_ = 0;
    std::uint64_t copy_ = 0;           // copy register, filled when GO falls
    int copy_bits_ = 0;

    Output answer_;
    bool converting_ = false;          // a reading waits for its conversion
    bool conversion_lost_ = false;     // ... that never ends (no answer)
    Nanos ready_at_ = 0;
    std::uint16_t result_ = 0;
    bool result_verified_ = false;

    unsigned noise_diodes_ = 0;
    unsigned digital_outputs_ = 0;
    std::array<bool, 2> stepper_busy_{};
    std::array<unsigned, 2> encoder_{};
    std::optional<StepperCommand> pending_stepper_;
    std::optional<StepperCommand> last_stepper_;
    std::function<void(const StepperCommand&)> stepper_listener_;
    std::function<void(Nanos)> stepper_refresh_;
    int clocks_since_commit_ = 0;
    bool shutter_query_ = false;       // the rain-flag word came: bit 2 shows the shutter

    // Kept levels of done, data in and toggle, and the next moment one of
    // them changes by itself (a conversion ends, the toggle line turns).
    std::uint8_t answer_lines_ = 0;
    std::uint8_t toggle_line_ = 0;
    Nanos answer_due_ = kNever;
    Nanos toggle_turns_at_ = 0;  // 0: not computed yet
    Nanos next_event_ = 0;

    ControllerFaults faults_;
    bool toggle_stuck_level_ = false;
    std::uint64_t rng_state_ = 1;

    std::deque<Word> words_;
    std::uint64_t echoes_ = 0;
    std::uint64_t test_echoes_ = 0;
    std::uint64_t readings_ = 0;
    std::uint64_t stepper_strobes_ = 0;
};

class ElanChipSetup : public Device {
public:
    static constexpr std::uint16_t kIndexPort = 0x22;
    static constexpr std::uint16_t kDataPort = 0x23;
    // Registers.
    static constexpr std::uint8_t kPinMux = 0x39;
    static constexpr std::uint8_t kFunction = 0xA5;
    static constexpr std::uint8_t kTermination = 0x3E;
    static constexpr std::uint8_t kGpioReadWrite = 0xA9;
    // Pin-multiplexer bits that give the GPIO pins to other functions.
    static constexpr std::uint8_t kGpioPinsElsewhere = 0x03;
    static constexpr std::uint8_t kLinesToController = 0x1F;

    explicit ElanChipSetup(AcquisitionController& controller) : controller_(controller) {}

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    // The data port, with the GPIO register the fast way: the program
    // selects it once and then clocks the controller through it.
    // now: the time of the bus cycle.
    std::uint8_t read_data(Nanos now) {
        if (index_ != kGpioReadWrite) return ElanChipSetup::read(kDataPort);
        // Output pins read back their latch, input pins the line.
        const std::uint8_t in = controller_.inputs(now);
        return static_cast<std::uint8_t>((gpio_latch_ & function_) | (in & ~function_));
    }
    void write_data(std::uint8_t value, Nanos now) {
        if (index_ != kGpioReadWrite) return ElanChipSetup::write(kDataPort, value);
        gpio_latch_ = value;
        controller_.drive(value & drive_mask_, now);
    }

    // ---- inspection (tests) ----
    std::uint8_t index() const { return index_; }
    std::uint8_t pin_mux() const { return pin_mux_; }
    std::uint8_t function() const { return function_; }
    std::uint8_t termination() const { return termination_; }
    std::uint8_t gpio_latch() const { return gpio_latch_; }
    // The levels the pins drive towards the controller.
    std::uint8_t driven_lines() const { return gpio_latch_ & drive_mask_; }

private:
    AcquisitionController& controller_;
    std::uint8_t index_ = 0;
    std::uint8_t pin_mux_ = kGpioPinsElsewhere;  // at power on the pins serve other functions
    std::uint8_t function_ = 0x00;                // every pin an input
    std::uint8_t drive_mask_ = 0x00;              // the pins that drive a line to the controller
    std::uint8_t termination_ = 0x00;
    std::uint8_t gpio_latch_ = 0x00;
    std::array<std::uint8_t, 256> other_{};       // the rest of the register file, stored only
};

}  // namespace sim
