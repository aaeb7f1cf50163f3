// The simulated acquisition controller at the register and line level: the
// chip-setup registers in front of it, its serial protocol (words, commits,
// echoes, readings after the conversion time, the board test, the status
// nibble, the stepper words), its latches, the toggle line, the fault modes
// and their spec strings, and its indifference to undefined line use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/acquisition_controller.h"
#include "sim/board.h"
#include "tests/support/scripted_instrument.h"

namespace {

using sim::AcquisitionController;
using sim::Nanos;

using rmx_test::ScriptedInstrument;

// Drives a simulated board through its index port 0x22 and data port 0x23, as the processor would,
// and checks both the bits that come back and what the controller recorded. Lines turns port
// writes into clocked bits, valid pulses and GO strobes; the fixture joins a board, a Lines and a
// ScriptedInstrument whose values the cases set. Set-up must come before the first word, and an
// answer must be read out or closed with a GO strobe before the next request. Time is virtual:
// polling loops rely on port reads to move the clock. Every board here starts from this
// configuration, so all share one start time.
sim::Board::Config quiet_config() {
    sim::Board::Config config;
    config.clock_start_unix = 1735689600;
    return config;
}

// The processor's side of the lines, at the register level.
class Lines {
public:
    explicit Lines(sim::Board& board) : board_(board) {}

    // Leaves the index at 0xA9, the GPIO data register, because put() and in() touch only the data
    // port and rely on that index. Must run before any other call here, and again after anything
    // else has moved the index.
    void set_up() {
        board_.write(0x22, 0x39);
        // Clears only the two low bits, which hand the pins to the GPIO unit; the other functions
        // in this register keep their setting.
        board_.write(0x23, board_.read(0x23) & 0xFC);
        board_.write(0x22, 0xA5);
        // Low five bits set: pins 0 to 4 become outputs, while 5 (done), 6 (data in) and 7
        // (toggle) stay inputs.
        board_.write(0x23, 0x1F);
        board_.write(0x22, 0x3E);
        board_.write(0x23, 0xE0);
        board_.write(0x22, 0xA9);
        // Idle state: GO high; clock, valid and data low. This also brings out_ into step with the
        // latch.
        put(0x08);
    }
    void put(std::uint8_t v) {
        out_ = v;
        board_.write(0x23, v);
    }
    std::uint8_t in() { return board_.read(0x23); }
    // Builds the new byte from out_ rather than from a port read, since a read mixes the
    // controller's input lines into the upper bits.
    void line(std::uint8_t bit, bool high) { put(high ? (out_ | bit) : (out_ & ~bit)); }
    void clock() {
        line(0x01, true);
        line(0x01, false);
    }
    // Most significant bit first, with the data line settled before each clock pulse. For example,
    // shift(0x72, 7) clocks out 1110010. Nothing is committed, so an echo can still be read before
    // commit().
    void shift(std::uint32_t word, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            line(0x04, (word >> i) & 1);
            clock();
        }
    }
    void commit() {
        line(0x02, true);
        line(0x02, false);
    }
    void send(std::uint32_t word, int bits) {
        shift(word, bits);
        commit();
    }
    void go(bool high) { line(0x08, high); }
    bool done() { return in() & 0x20; }
    // Samples before each clock, as the first bit is already on the line when an answer opens;
    // clocking first would lose it. The bits 1,0,0,0 give 8 in the default order and 1 with
    // lsb_first.
    int read_bits(int n, bool lsb_first = false) {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const int bit = (in() & 0x40) ? 1 : 0;
            v = lsb_first ? v | (bit << i) : (v << 1) | bit;
            clock();
        }
        return v;
    }
    // Polls done; the virtual time it took, or nothing within `polls`.
    std::optional<Nanos> wait_done(int polls = 2000) {
        const Nanos start = board_.clock.now();
        for (int i = 0; i < polls; ++i) {
            if (done()) return board_.clock.now() - start;
        }
        return std::nullopt;
    }
    // The verified write's echo: GO low, optionally the copy strobe, 8 bits.
    int echo(bool strobe) {
        go(false);
        if (strobe) {
            line(0x02, true);
            clock();
            line(0x02, false);
        }
        const int v = read_bits(8);
        go(true);
        return v;
    }

private:
    // Not owned; the board must outlive this object.
    sim::Board& board_;
    // Last byte written through put(). Writes made directly on the board bypass it, so it is stale
    // until the next put().
    std::uint8_t out_ = 0;
};

class SimAcquisitionController : public ::testing::Test {
protected:
    SimAcquisitionController() : board_(quiet_config()), lines_(board_) {
        instrument_ = std::make_shared<ScriptedInstrument>();
        controller().set_signals(instrument_);
        // The cases set the steppers' busy bits and counts themselves.
        controller().set_stepper_refresh(nullptr);
        lines_.set_up();
    }
    AcquisitionController& controller() { return board_.acquisition_controller(); }
    ScriptedInstrument& instrument() { return *instrument_; }
    Lines& lines() { return lines_; }
    sim::Board& board() { return board_; }

    // Declared before lines_, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    sim::Board board_;
    Lines lines_;
    std::shared_ptr<ScriptedInstrument> instrument_;
};

TEST(SimElanChipSetup, LinesReachTheControllerOnlyOnceThePinsAreGpioOutputs) {
    sim::Board board(quiet_config());
    const AcquisitionController& controller = board.acquisition_controller();
    // The GPIO register written before set-up drives nothing.
    board.write(0x22, 0xA9);
    // Latched although the pins are not yet switched; the same 0x0F appears on the lines once they
    // are.
    board.write(0x23, 0x0F);
    EXPECT_EQ(controller.lines(), 0x00);
    // Function register first: the pins still serve other functions.
    board.write(0x22, 0xA5);
    board.write(0x23, 0x1F);
    EXPECT_EQ(controller.lines(), 0x00);
    board.write(0x22, 0x39);
    // 0xF3 still has the two low bits set, so the pins stay with their other functions.
    board.write(0x23, 0xF3);
    EXPECT_EQ(controller.lines(), 0x00);
    board.write(0x23, 0xF0);  // the GPIO pins to the GPIO unit, others kept
    EXPECT_EQ(controller.lines(), 0x0F);
    EXPECT_EQ(board.read(0x23), 0xF0);
    EXPECT_EQ(board.chip_setup.pin_mux(), 0xF0);

    // Registers read back; the index stays where it was put.
    board.write(0x22, 0x3E);
    board.write(0x23, 0xE0);
    board.write(0x22, 0x40);
    board.write(0x23, 0x5A);
    EXPECT_EQ(board.read(0x23), 0x5A);
    EXPECT_EQ(board.read(0x22), 0x40);
    // Still 0xE0 after the write of 0x5A to index 0x40: each index has its own storage.
    EXPECT_EQ(board.chip_setup.termination(), 0xE0);

    // Output pins read their latch, inputs the controller's lines: at time
    // 0+ the toggle line is high, done and data in low.
    board.write(0x22, 0xA9);
    board.write(0x23, 0x1B);
    EXPECT_EQ(controller.lines(), 0x1B);
    // 0x9B is the latch 0x1B plus 0x80 from the high toggle line.
    EXPECT_EQ(board.read(0x23), 0x9B);
    // An input pin made an output reads its latch instead.
    board.write(0x22, 0xA5);
    // 0x9F adds bit 7 to the outputs. The next data write latches 0 there, so the read gives 0x08
    // although the toggle line itself would show high.
    board.write(0x23, 0x9F);
    board.write(0x22, 0xA9);
    board.write(0x23, 0x08);
    EXPECT_EQ(board.read(0x23), 0x08);
}

TEST(SimAcquisitionAdc, VoltsToCountsRoundedAndClamped) {
    struct Case {
        double volts;
        int counts;
    };
    // The scale is 13107.2 counts per volt, 65536 over 5 V. 1.0 V gives 13107.2 and rounds to
    // 13107; 5.0 V would give 65536, one more than 16 bits hold, and is clamped to 65535. NaN has
    // to be caught before the conversion, since casting it to an integer is undefined in C++.
    const Case cases[] = {{0.0, 0},         {1.0, 13107},      {2.5, 32768},     {1.0 / 13107.2, 1},
                          {0.4 / 13107.2, 0}, {4.99996, 65535}, {5.0, 65535},     {7.0, 65535},
                          {-0.3, 0},         {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Case& c : cases) EXPECT_EQ(AcquisitionController::counts(c.volts), c.counts) << c.volts;
}

TEST_F(SimAcquisitionController, HousekeepingAnswerFollowsTheConversionAndEndsAfter16Bits) {
    instrument().housekeeping[8] = 2.9015;
    // The word is (channel - 1) * 16 + 2, so channel 8 gives 7 * 16 + 2 = 0x72, which fits in
    // seven bits.
    lines().send(0x72, 7);  // channel 8, plain
    EXPECT_FALSE(lines().done()) << "no answer before the conversion";
    const std::optional<Nanos> took = lines().wait_done();
    ASSERT_TRUE(took);
    // The measured time starts after the commit and one extra poll, so it can fall slightly short
    // of the conversion time; the poll spacing can also make it slightly long.
    EXPECT_GE(*took, AcquisitionController::kConversionTime - 2 * sim::kMicrosecond);
    EXPECT_LE(*took, AcquisitionController::kConversionTime + 2 * sim::kMicrosecond);
    EXPECT_EQ(instrument().last_channel, 8);
    EXPECT_EQ(lines().read_bits(16), AcquisitionController::counts(2.9015));
    EXPECT_FALSE(lines().done()) << "a plain answer is over after 16 bits";
    EXPECT_EQ(controller().readings(), 1u);

    // Channel 1 with the eighth bit of a verified-length word: channels
    // 9..16 exist only in 8-bit words.
    instrument().housekeeping[16] = 1.25;
    // 15 * 16 + 2 = 0xF2 needs the eighth bit; cut to seven bits it would be 0x72, channel 8.
    lines().send(0xF2, 8);
    ASSERT_TRUE(lines().wait_done());
    EXPECT_EQ(instrument().last_channel, 16);
    EXPECT_EQ(lines().read_bits(16), AcquisitionController::counts(1.25));
    ASSERT_EQ(controller().words().size(), 2u);
    EXPECT_EQ(controller().words()[0].value, 0x72u);
    EXPECT_EQ(controller().words()[0].bits, 7);
    // Not verified, because no echo was taken between the shift and the commit.
    EXPECT_FALSE(controller().words()[0].verified);

    // A word too short for its command is taken and ignored.
    lines().send(0x02, 5);
    EXPECT_EQ(controller().words().size(), 3u);
    EXPECT_FALSE(lines().wait_done(200));
    EXPECT_EQ(controller().readings(), 2u);
}

TEST_F(SimAcquisitionController, DetectorReadingSeesItsAddressAndTheNoiseDiodes) {
    instrument().detector = 2.2;
    // The low nibble 4 selects the diode latch and the bits above it carry the mask: 0x34 holds 3,
    // and 0x14 below holds 1.
    lines().send(0x34, 6);  // both noise diodes on
    EXPECT_EQ(controller().noise_diodes(), 3u);
    // A detector request has low nibble 0 and the address above it: 14 * 16 = 0xE0, 5 * 16 = 0x50.
    // The mask latched earlier must reach the instrument with the reading.
    lines().send(0xE0, 8);  // address 14
    ASSERT_TRUE(lines().wait_done());
    EXPECT_EQ(instrument().last_address, 14);
    EXPECT_EQ(instrument().last_diodes, 3u);
    EXPECT_EQ(lines().read_bits(16), AcquisitionController::counts(2.2));
    lines().send(0x14, 6);
    EXPECT_EQ(controller().noise_diodes(), 1u);
    lines().send(0x50, 8);
    ASSERT_TRUE(lines().wait_done());
    EXPECT_EQ(instrument().last_address, 5);
    EXPECT_EQ(instrument().last_diodes, 1u);
}

// Both ways of having the word copied: the timed copy wait and the copy
// strobe (valid high, one clock pulse). The verified request's answer
// repeats until the GO strobe closes it.
TEST_F(SimAcquisitionController, VerifiedWriteIsEchoedAndCommittedFromTheCopy) {
    for (bool strobe : {false, true}) {
        SCOPED_TRACE(strobe ? "copy strobe" : "copy wait");
        // Empties the log so that the count of one word after the commit holds in both rounds.
        controller().clear_words();
        instrument().housekeeping[3] = 3.0315;
        lines().shift(0x22, 8);
        EXPECT_EQ(lines().echo(strobe), 0x22);
        EXPECT_TRUE(controller().words().empty()) << "an echo commits nothing";
        lines().commit();
        ASSERT_EQ(controller().words().size(), 1u);
        EXPECT_EQ(controller().words()[0].value, 0x22u);
        EXPECT_EQ(controller().words()[0].bits, 8);
        EXPECT_TRUE(controller().words()[0].verified);
        ASSERT_TRUE(lines().wait_done());
        const int expected = AcquisitionController::counts(3.0315);
        for (int copy = 0; copy < 3; ++copy) EXPECT_EQ(lines().read_bits(16), expected) << copy;
        EXPECT_TRUE(lines().done()) << "open until the GO strobe";
        // Without this strobe the repeating answer would still be open when the next round shifts
        // its word.
        lines().go(false);
        lines().go(true);
        EXPECT_FALSE(lines().done());
    }
    // A second echo attempt shows the new copy, not the bits of both.
    lines().shift(0x17, 8);
    EXPECT_EQ(lines().echo(false), 0x17);
    lines().shift(0x17, 8);
    EXPECT_EQ(lines().echo(true), 0x17);
    lines().commit();
    EXPECT_EQ(controller().digital_outputs(), 1u);
    // Two echoes but one commit, so the instrument sees a single output change.
    ASSERT_EQ(instrument().outputs.size(), 1u);
    EXPECT_EQ(instrument().outputs[0], 1u);
}

TEST_F(SimAcquisitionController, EchoesTheTestWordWithoutACommit) {
    lines().shift(0x7777, 16);
    // Read directly after the shift, with no valid pulse and no GO change; the 16-bit pattern
    // alone opens this answer.
    EXPECT_EQ(lines().read_bits(16), 0x7777);
    EXPECT_EQ(controller().test_echoes(), 1u);
    EXPECT_TRUE(controller().words().empty());
    lines().shift(0x7776, 16);
    EXPECT_EQ(lines().read_bits(16), 0) << "another word is no board test";
    EXPECT_EQ(controller().test_echoes(), 1u);
}

TEST_F(SimAcquisitionController, StatusNibbleShowsSteppersRainAndAfterTheRainFlagWordTheShutter) {
    struct Case {
        bool stepper1, stepper2, rain, shutter, rain_flag_word;
        int nibble;
    };
    // From the top, the bits are stepper 1 busy, stepper 2 busy, rain, and a 0. After the
    // rain-flag word the second bit shows the shutter instead: stepper 2 busy with the shutter
    // closed gives 0100 without the word and 0000 with it. Rows without the word stand first, so
    // none of them depends on its effect ending.
    const Case cases[] = {
        {false, false, false, true, false, 0b0000}, {true, false, false, true, false, 0b1000},
        {false, true, false, false, false, 0b0100}, {false, false, true, true, false, 0b0010},
        {false, false, false, true, true, 0b0100},  {false, true, false, false, true, 0b0000},
        {true, true, true, true, true, 0b1110},
    };
    for (const Case& c : cases) {
        controller().set_stepper_busy(1, c.stepper1);
        controller().set_stepper_busy(2, c.stepper2);
        instrument().rain_wet = c.rain;
        instrument().shutter_open = c.shutter;
        // Has the length and low nibble of a stepper 2 word but zero steps, hence the check after
        // the loop that no stepper command was recorded.
        if (c.rain_flag_word) lines().send(0x31, 20);
        lines().send(0x8, 4);
        EXPECT_EQ(lines().read_bits(4), c.nibble) << c.nibble;
    }
    EXPECT_FALSE(controller().last_stepper_command()) << "the rain-flag word moves nothing";
}

TEST_F(SimAcquisitionController, StepperWordRunsAtTheGoStrobeAndEncoderAnswersLsbFirst) {
    std::vector<sim::StepperCommand> commands;
    controller().set_stepper_listener([&](const sim::StepperCommand& c) { commands.push_back(c); });
    // Stepper 1 has low nibble 6, dir and cal in bits 4 and 5, and the steps from bit 10: 75 *
    // 1024 + 3 * 16 + 6 = 76854.
    lines().send(75 * 1024 + (2 * 1 + 1) * 16 + 6, 20);
    // Clocks between the commit and the GO strobe are counted and handed over as extra_clocks.
    for (int i = 0; i < 10; ++i) lines().clock();
    EXPECT_TRUE(commands.empty()) << "not before the strobe";
    lines().go(false);
    lines().go(true);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].stepper, 1);
    EXPECT_EQ(commands[0].steps, 75);
    EXPECT_EQ(commands[0].dir, 1);
    EXPECT_EQ(commands[0].cal, 1);
    EXPECT_EQ(commands[0].extra_clocks, 10);

    // Stepper 2 has low nibble 1 and its steps from bit 8, leaving 12 bits for them; 4000 would
    // not fit in the ten bits that stepper 1's layout leaves.
    lines().send(4000 * 256 + 1 * 16 + 1, 20);
    for (int i = 0; i < 12; ++i) lines().clock();
    lines().go(false);
    lines().go(true);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].stepper, 2);
    EXPECT_EQ(commands[1].steps, 4000);
    EXPECT_EQ(commands[1].dir, 0);
    EXPECT_EQ(commands[1].extra_clocks, 12);

    // Neither count reads the same in both directions, so a wrong bit order would show.
    controller().set_encoder_count(1, 0xA5C);
    controller().set_encoder_count(2, 0x123);
    lines().send(0x26, 6);
    EXPECT_EQ(lines().read_bits(12, true), 0xA5C);
    lines().go(false);
    lines().go(true);
    lines().send(0x21, 6);
    EXPECT_EQ(lines().read_bits(12, true), 0x123);
    // Still two: the GO strobe that followed the encoder answer ran no stepper word and is not
    // counted.
    EXPECT_EQ(controller().stepper_strobes(), 2u);
}

TEST_F(SimAcquisitionController, ToggleLineIsA100msSquareWave) {
    auto toggle = [&] { return (lines().in() & 0x80) != 0; };
    std::vector<Nanos> edges;  // every change
    bool level = toggle();
    // Only the reads in toggle() move time here. Intervals are taken between edges, not from the
    // start, which may lie anywhere within a half period.
    while (edges.size() < 5) {
        const bool now = toggle();
        if (now != level) edges.push_back(board().clock.now());
        level = now;
    }
    for (std::size_t i = 1; i < edges.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(edges[i] - edges[i - 1]), 50.0 * sim::kMillisecond, 2.0 * sim::kMicrosecond);
    }
}

TEST_F(SimAcquisitionController, SilentControllerAnswersNothingButStillLatches) {
    controller().set_faults(sim::ControllerFaults{.silent = true});
    lines().send(0x72, 7);
    EXPECT_FALSE(lines().wait_done(10000)) << "done never rises";
    lines().shift(0x17, 8);
    EXPECT_EQ(lines().echo(false), 0);
    // The echo came back as 0, yet the word still commits and sets the outputs: the fault mutes
    // answers, not reception.
    lines().commit();
    EXPECT_EQ(controller().digital_outputs(), 1u);
    lines().shift(0x7777, 16);
    EXPECT_EQ(lines().read_bits(16), 0);
    controller().set_stepper_busy(1, true);
    // A busy stepper 1 would normally give 1000; the silent controller gives 0.
    lines().send(0x8, 4);
    EXPECT_EQ(lines().read_bits(4), 0);
}

TEST_F(SimAcquisitionController, CorruptEchoAndCorruptCopyFaults) {
    controller().set_faults(sim::ControllerFaults{.corrupt_echo = true});
    lines().shift(0x72, 8);
    EXPECT_NE(lines().echo(true), 0x72);
    lines().shift(0x7777, 16);
    EXPECT_NE(lines().read_bits(16), 0x7777);
    // Plain readings are untouched.
    instrument().housekeeping[1] = 4.4;
    lines().send(0x02, 7);
    ASSERT_TRUE(lines().wait_done());
    EXPECT_EQ(lines().read_bits(16), AcquisitionController::counts(4.4));

    // Replaces the whole fault set, so corrupt_echo is off again and the echo below is right.
    controller().set_faults(sim::ControllerFaults{.corrupt_copy = true});
    lines().shift(0x02, 8);
    EXPECT_EQ(lines().echo(false), 0x02);
    lines().commit();
    ASSERT_TRUE(lines().wait_done());
    // The first copy is correct and the second is not, so a reader notices this fault only by
    // comparing copies.
    const int a = lines().read_bits(16);
    const int b = lines().read_bits(16);
    EXPECT_EQ(a, AcquisitionController::counts(4.4));
    EXPECT_NE(a, b);
}

TEST_F(SimAcquisitionController, StuckToggleStopsAtItsLevel) {
    // The wave is high for the first 50 ms and low for the next, so 70 ms lies in a low half.
    board().clock.advance(70 * sim::kMillisecond);  // low half
    controller().set_faults(sim::ControllerFaults{.stuck_toggle = true});
    const Nanos end = board().clock.now() + 300 * sim::kMillisecond;
    while (board().clock.now() < end) ASSERT_EQ(lines().in() & 0x80, 0);
    controller().set_faults(sim::ControllerFaults{});
    board().clock.advance(30 * sim::kMillisecond);
    // The wave takes up the clock's phase instead of resuming where it stuck. The time is now a
    // little over 70 + 300 + 30 = 400 ms, eight half periods, so the line is high.
    EXPECT_EQ(lines().in() & 0x80, (board().clock.now() / (50 * sim::kMillisecond)) % 2 == 0 ? 0x80 : 0);
}

// About the given share of readings fails, and the same seed fails the same
// readings.
TEST_F(SimAcquisitionController, FlakyControllerFailsTheGivenShareRepeatably) {
    auto failures = [&](std::uint64_t seed) {
        // Reseeding restarts the sequence of failures, so a later run with seed 7 matches the
        // first whatever was drawn in between.
        controller().set_seed(seed);
        std::vector<bool> failed;
        for (int i = 0; i < 1000; ++i) {
            lines().send(0x00, 8);
            const bool answered = lines().wait_done(200).has_value();
            // An answer left unread would keep done high and make the next request look answered
            // at once.
            if (answered) lines().read_bits(16);
            failed.push_back(!answered);
        }
        return failed;
    };
    std::string error;
    ASSERT_TRUE(controller().set_faults("controller=flaky:0.2", error)) << error;
    const std::vector<bool> first = failures(7);
    const auto count = std::count(first.begin(), first.end(), true);
    // 1000 readings at 0.2 give 200 expected failures with a standard deviation of about 13, so
    // the limits lie about four deviations away.
    EXPECT_GT(count, 150);
    EXPECT_LT(count, 250);
    EXPECT_EQ(failures(7), first);
    EXPECT_NE(failures(8), first);
}

TEST(SimControllerFaultSpec, ParsesTheFaultsAndNamesWhatIsWrong) {
    struct Good {
        const char* spec;
        sim::ControllerFaults faults;
    };
    // An empty spec is valid and means no faults. Spaces are ignored, entries for the same device
    // add up, and a rate of exactly 1 is accepted.
    const Good good[] = {
        {"", {}},
        {"controller=silent", {.silent = true}},
        {"controller=corrupt-echo", {.corrupt_echo = true}},
        {"controller=corrupt-copy", {.corrupt_copy = true}},
        {"controller=stuck-toggle", {.stuck_toggle = true}},
        {"controller=flaky:0.2", {.failure_rate = 0.2}},
        {" controller = silent , controller=flaky:1", {.silent = true, .failure_rate = 1.0}},
    };
    for (const Good& g : good) {
        std::string error;
        const auto faults = sim::parse_fault_spec(g.spec, error);
        ASSERT_TRUE(faults) << g.spec << ": " << error;
        EXPECT_EQ(*faults, g.faults) << g.spec;
    }
    struct Bad {
        const char* spec;
        const char* names;  // what the message must name
    };
    // One bad entry rejects the whole spec, as in the last case, whose first entry is valid by
    // itself. An entry without "=" is answered with the expected form, DEVICE=FAULT.
    const Bad bad[] = {
        {"controller=loud", "loud"},          {"gps=silent", "gps"},
        {"controller", "DEVICE=FAULT"},       {"controller=flaky:1.5", "1.5"},
        {"controller=flaky:", "flaky"},       {"controller=flaky:x", "x"},
        {"controller=silent,uart=dead", "uart"},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_FALSE(sim::parse_fault_spec(b.spec, error)) << b.spec;
        EXPECT_NE(error.find(b.names), std::string::npos) << b.spec << ": " << error;
        EXPECT_FALSE(sim::Board::check_faults(b.spec, error)) << b.spec;
        sim::Board::Config config = quiet_config();
        config.faults = b.spec;
        // The constructor refuses the same specs by throwing, as it has no error string to fill.
        EXPECT_THROW(sim::Board{config}, std::invalid_argument) << b.spec;
    }
    sim::Board::Config config = quiet_config();
    config.faults = "controller=silent";
    sim::Board board(config);
    EXPECT_TRUE(board.acquisition_controller().faults().silent);
}

// Arbitrary writes to both ports, then the protocol's own way back (a GO
// strobe closes whatever is open, a valid pulse takes up stray bits, and a
// second strobe closes what they started): the controller answers as before.
TEST_F(SimAcquisitionController, UndefinedLineUseIsIgnored) {
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top byte, because the low bits of a power-of-two congruential generator repeat
        // after short periods. The fixed start value makes each run send the same writes.
        return static_cast<std::uint8_t>(state >> 56);
    };
    for (int i = 0; i < 200000; ++i) {
        // Of 256 values, 192 write data, 48 read data, and 8 each write or read the index. Data
        // thus lands in whatever register was last selected, including pin function and direction.
        const std::uint8_t r = next();
        if (r < 8) {
            board().write(0x22, next());
        } else if (r < 16) {
            board().read(0x22);
        } else if (r < 64) {
            board().read(0x23);
        } else {
            board().write(0x23, next());
        }
    }
    // Restores the index, pin functions and directions, and resets the byte that Lines remembers,
    // which the direct writes above bypassed.
    lines().set_up();
    lines().go(false);
    lines().go(true);
    lines().commit();
    lines().go(false);
    lines().go(true);
    instrument().housekeeping[5] = 3.47;
    lines().send(0x42, 7);
    ASSERT_TRUE(lines().wait_done());
    EXPECT_EQ(lines().read_bits(16), AcquisitionController::counts(3.47));
}

TEST(SimQuietInstrument, PlausibleLevelsWithSmallNoise) {
    sim::Board board(quiet_config());
    sim::InstrumentSignals& quiet = board.acquisition_controller().signals();
    // A board given no signals of its own uses a QuietInstrument; the pointer cast yields null on
    // a mismatch instead of throwing.
    ASSERT_NE(dynamic_cast<sim::QuietInstrument*>(&quiet), nullptr);
    for (int channel = 1; channel <= 8; ++channel) {
        const double level = sim::QuietInstrument::housekeeping_level(channel);
        EXPECT_GT(level, 2.0) << channel;
        EXPECT_LT(level, 5.0) << channel;
        double sum = 0.0, sum2 = 0.0;
        for (int i = 0; i < 400; ++i) {
            // The arguments stay the same for all 400 calls, so the spread measured below comes
            // from the instrument's own noise.
            const double v = quiet.housekeeping_volts(channel, 0) - level;
            sum += v;
            sum2 += v * v;
        }
        // Averaging 400 samples divides the noise by 20: even the 3 mV allowed below leaves about
        // 0.15 mV in the mean, inside this 0.5 mV limit.
        EXPECT_NEAR(sum / 400.0, 0.0, 0.0005) << channel;
        EXPECT_GT(std::sqrt(sum2 / 400.0), 0.0002) << "noisy " << channel;
        EXPECT_LT(std::sqrt(sum2 / 400.0), 0.003) << channel;
    }
    EXPECT_NEAR(quiet.detector_volts(0, 0, 0), 1.9, 0.02);
    EXPECT_NEAR(quiet.detector_volts(14, 0, 0), 2.18, 0.02);
    // Mask 1 lifts address 14 by about 0.2 V and leaves address 13 unchanged; the 0.02 V tolerance
    // absorbs the noise of two separate readings.
    EXPECT_NEAR(quiet.detector_volts(14, 1, 0) - quiet.detector_volts(14, 0, 0), 0.2, 0.02) << "diode 1";
    EXPECT_NEAR(quiet.detector_volts(13, 1, 0), quiet.detector_volts(13, 0, 0), 0.02) << "diode 2 only";
    EXPECT_FALSE(quiet.rain(0));
    EXPECT_TRUE(quiet.shutter(0));
}

}  // namespace
