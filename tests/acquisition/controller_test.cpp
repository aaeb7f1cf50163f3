// The acquisition controller as the program drives it, against the simulated
// board: the chip set-up, the command words that arrive on the lines, the
// receiver-channel addresses by model, the readings and their time-outs, the
// bounded verified transfers, the status nibble and the rain flag, the
// latches, the toggle line, the board test and the processor reset.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sim/acquisition_controller.h"
#include "sim/board.h"
#include "tests/support/scripted_instrument.h"
#include "tests/support/simulated_instrument.h"

namespace {

using sim::AcquisitionController;
using sim::Nanos;

// Calls the program's acquisition functions against a simulated board and checks both ends: what
// the functions return and what the simulated controller recorded. The Controller fixture attaches
// a scripted instrument, runs initialize_GPIO and clears the word log, so its cases start with
// idle lines. A case then sets the global options (VerifyLCA, OwnC, RainFlagMethod), scripts
// voltages or a fault, calls a function and compares the result with the log, the latches or the
// bus access count. Options, faults and the log persist within a case, so loops that depend on
// them set or clear them again on each pass.
constexpr std::uint8_t kClock = 0x01, kValid = 0x02, kGo = 0x08;

using rmx_test::ScriptedInstrument;

// A committed word as the controller took it from the lines.
struct Sent {
    std::uint32_t value;
    // The same request can differ in length by mode: housekeeping channel 8 is 7 bits plain and 8
    // bits verified, so the length is compared along with the value.
    int bits;
    bool verified;
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages: {0x72, 8,
// true} prints as "0x72/8 verified". Without std::dec the bit count would also come out in hex, 20
// as 14.
void PrintTo(const Sent& s, std::ostream* os) {
    *os << "0x" << std::hex << s.value << std::dec << "/" << s.bits << (s.verified ? " verified" : "");
}

class Controller : public rmx_test::SimulatedInstrument {
protected:
    void SetUp() override {
        SimulatedInstrument::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the code below would go on with a board that was not set up.
        if (HasFatalFailure()) return;
        // The options the cases change.
        VerifyLCA = 0;
        RainFlagMethod = 0;
        instrument_ = std::make_shared<ScriptedInstrument>();
        controller().set_signals(instrument_);
        // The cases set the steppers' busy bits and counts themselves.
        controller().set_stepper_refresh(nullptr);
        // Runs after the signals are attached and leaves GO high. The log is cleared straight
        // afterwards so that nothing from the set-up shows up in sent().
        initialize_GPIO();
        controller().clear_words();
    }

    AcquisitionController& controller() { return board().acquisition_controller(); }
    ScriptedInstrument& instrument() { return *instrument_; }

    // Copies the controller's log in order of arrival. The log grows until clear_words, so a case
    // that compares a whole list clears it just before the action.
    std::vector<Sent> sent() {
        std::vector<Sent> words;
        for (const auto& w : controller().words()) words.push_back({w.value, w.bits, w.verified});
        return words;
    }
    // Must return void because ASSERT_TRUE leaves the function with a plain return; that ends only
    // this helper, not the calling test. An empty spec removes the faults set before.
    void fault(const char* spec) {
        std::string error;
        ASSERT_TRUE(controller().set_faults(spec, error)) << error;
    }
    // A running total; take the difference around a call to get the cost of that call.
    std::uint64_t accesses() { return board().bus.accesses(); }

private:
    std::shared_ptr<ScriptedInstrument> instrument_;
};

using ChipSetUp = rmx_test::SimulatedInstrument;

// Uses the plain simulated instrument, not the Controller fixture, whose SetUp would already have
// run initialize_GPIO before the pin register could be prepared.
TEST_F(ChipSetUp, HandsThePinsToGpioKeepsOtherPinFunctionsAndRaisesGo) {
    sim::Board& b = board();
    b.write(0x22, 0x39);
    // Of 0xF3 only the low four bits may be cleared by the set-up, which gives the 0xF0 expected
    // below; a set-up that wrote the whole register would lose the 0xF in the upper half.
    b.write(0x23, 0xF3);  // other pin functions in bits 4..7
    const Nanos start = b.clock.now();
    initialize_GPIO();
    EXPECT_EQ(b.chip_setup.pin_mux(), 0xF0);
    EXPECT_EQ(b.chip_setup.function(), 0x1F);
    EXPECT_EQ(b.chip_setup.termination(), 0xE0);
    EXPECT_EQ(b.chip_setup.index(), 0xA9) << "the GPIO register stays selected";
    EXPECT_EQ(gpio, 0x08);
    EXPECT_EQ(b.acquisition_controller().lines(), 0x08) << "GO high, all else low";
    EXPECT_GT(delaycounter, 0) << "the millisecond delay is calibrated";
    EXPECT_GE(b.clock.now() - start, 1000 * sim::kMillisecond) << "calibration and the 20 ms wait";
}

// The words of every operation as they reach the controller, in each
// transfer mode; after each operation clock and valid are low and GO high.
TEST_F(Controller, CommandWordsOnTheLines) {
    struct Case {
        const char* name;
        int verify;
        int model;
        int rain_method;
        std::function<void()> action;
        std::vector<Sent> words;
        int nd;  // expected noise-diode latch, -1 not checked
    };
    // Captured by reference in the actions, so it has to outlive the table. Its value is not
    // checked here; the reading cases further down do that.
    int ok = 0;
    // In the one-byte words the low nibble tells the commands apart (0 detector, 2 housekeeping, 4
    // noise diodes, 7 digital outputs, 8 status) and the high nibble carries the argument.
    // Housekeeping sends the channel less one: channel 8 gives 0x72, channel 16 gives 0xF2. A
    // detector word carries the address, so address 14 gives 0xE0. For the diodes, (0, 1) gives
    // 0x24, and adding the first gives 0x34 with latch 3.
    const std::vector<Case> cases = {
        {"housekeeping channel 8, plain", 0, 3, 0, [&] { housek(8, &ok); }, {{0x72, 7, false}}, -1},
        {"housekeeping channel 8, verified by copy wait", 1, 3, 0, [&] { housek(8, &ok); }, {{0x72, 8, true}}, -1},
        {"housekeeping channel 8, verified by copy strobe", 2, 3, 0, [&] { housek(8, &ok); }, {{0x72, 8, true}}, -1},
        {"housekeeping channel 16, verified", 1, 3, 0, [&] { housek(16, &ok); }, {{0xF2, 8, true}}, -1},
        {"receiver-1 channel 3 of model 12 is address 14", 0, 12, 0, [&] { chan_fb(1, 3, &ok); }, {{0xE0, 8, false}}, -1},
        {"receiver-1 channel 0 of model 3 is address 6", 0, 3, 0, [&] { chan_fb(1, 0, &ok); }, {{0x60, 8, false}}, -1},
        {"receiver-2 channel 2 is address 5", 0, 3, 0, [&] { chan_fb(2, 2, &ok); }, {{0x50, 8, false}}, -1},
        {"receiver-1 channel 6 of model 5, verified", 2, 5, 0, [&] { chan_fb(1, 6, &ok); }, {{0x60, 8, true}}, -1},
        {"noise diodes (-1, -1) repeat the state", 0, 3, 0,
         [] { set_noise_diodes(1, 0); set_noise_diodes(-1, -1); }, {{0x14, 6, false}, {0x14, 6, false}}, 1},
        {"noise diodes (1, -1) after (0, 1) send 0x34", 0, 3, 0,
         [] { set_noise_diodes(0, 1); set_noise_diodes(1, -1); }, {{0x24, 6, false}, {0x34, 6, false}}, 3},
        {"noise diodes off, verified", 1, 3, 0, [] { set_noise_diodes(0, 0); }, {{0x04, 8, true}}, 0},
        {"heater on", 0, 3, 0, [] { set_digital_IOs(1); }, {{0x17, 8, false}}, -1},
        {"digital outputs, verified", 2, 3, 0, [] { set_digital_IOs(9); }, {{0x97, 8, true}}, -1},
        {"status query is never verified", 1, 3, 0, [] { ask_stepper_status(); }, {{0x08, 4, false}}, -1},
        {"rain flag by the shutter", 1, 3, 0, [] { shutter_status_command(); },
         {{0x31, 20, false}, {0x08, 4, false}}, -1},
        {"rain flag by housekeeping channel 7", 0, 3, 1, [] { shutter_status_command(); }, {{0x62, 7, false}}, -1},
        {"rain flag by the rain sensor", 0, 3, 2, [] { shutter_status_command(); }, {{0x08, 4, false}}, -1},
        {"the board test commits nothing", 1, 3, 0, [] { main_test_command(); }, {}, -1},
    };
    // The rows share one controller, so the diode latch carries over from row to row. Rows that
    // pass -1, meaning keep that diode, therefore set a known state first, and that word appears
    // in their expected list too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyLCA = c.verify;
        OwnC = c.model;
        RainFlagMethod = c.rain_method;
        controller().clear_words();
        c.action();
        EXPECT_EQ(sent(), c.words);
        // The program's own copy of the diode state and the latch in the controller must agree,
        // since a later -1 has to repeat what is really switched on.
        if (c.nd >= 0) {
            EXPECT_EQ(_nd, c.nd);
            EXPECT_EQ(controller().noise_diodes(), static_cast<unsigned>(c.nd));
        }
        // Masks out the other lines: of 0x0B only GO, 0x08, may be set.
        EXPECT_EQ(controller().lines() & (kClock | kValid | kGo), kGo);
        EXPECT_FALSE(controller().done()) << "no answer left open";
    }
}

// Receiver 1 takes the even addresses and receiver 2 the odd ones, so the two never collide. Model
// 12, channel 3 has index 7 and so address 14; receiver-2 channel 2 has address 5 whatever the
// model.
TEST_F(Controller, ReceiverChannelsMapToControllerAddressesByModel) {
    struct Case {
        int model;
        // Its length also sets how many channels are tried for the model, for both receivers.
        std::vector<int> index;  // of receiver-1 channels 0, 1, ...
    };
    const Case cases[] = {
        {2, {3, 2, 1, 0, 6, 5, 4}}, {3, {3, 2, 1, 0, 6, 5, 4}}, {4, {3, 2}},
        {11, {3, 2, 1, 0, 6, 5, 4}}, {5, {2, 1, 0, 6, 5, 4, 3}}, {12, {2, 1, 0, 7, 6, 5, 4}},
        {6, {1, 0}},                 {10, {2, 1, 0}},             {7, {0, 1}},
    };
    for (const Case& c : cases) {
        OwnC = c.model;
        for (int ch = 0; ch < static_cast<int>(c.index.size()); ++ch) {
            EXPECT_EQ(detector_address(1, ch), 2 * c.index[ch]) << "model " << c.model << " channel " << ch;
            EXPECT_EQ(detector_address(2, ch), 2 * ch + 1) << "model " << c.model << " channel " << ch;
        }
    }
    // The address reaches the instrument behind the controller.
    OwnC = 5;
    int ok = 0;
    chan_fb(1, 0, &ok);
    EXPECT_EQ(ok, 1);
    // Model 5 puts channel 0 at index 2, hence address 4.
    EXPECT_EQ(instrument().last_address, 4);
}

// The status nibble from the instrument and the steppers: bit 3 elevation
// stepper, bit 2 second stepper (the shutter after the rain-flag word), bit
// 1 rain sensor.
TEST_F(Controller, StatusNibbleAndRainFlag) {
    // Steps by two, so bit 0 stays clear and the three meaningful bits go through their eight
    // combinations.
    for (int nibble = 0; nibble < 16; nibble += 2) {
        SCOPED_TRACE(nibble == 0b0100 ? "nibble 0b0100" : std::to_string(nibble));
        const bool b3 = nibble & 8, b2 = nibble & 4, b1 = nibble & 2;
        controller().set_stepper_busy(1, b3);
        controller().set_stepper_busy(2, b2);
        // Bit 2 has two sources, the second stepper and the shutter. Both get the same value here,
        // so the two queries must agree; the check after the loop sets them apart.
        instrument().shutter_open = b2;
        instrument().rain_wet = b1;
        EXPECT_EQ(ask_stepper_status(), b3);
        EXPECT_EQ(ask_shutter_status(), b2);
        EXPECT_EQ(ask_stepper2_status(), b2);
        EXPECT_EQ(ask_rainsensor_status(), b1);
        RainFlagMethod = 0;
        // An open shutter means dry, so the result is the inverse of bit 2, while the rain
        // sensor's bit is taken as it is.
        EXPECT_EQ(shutter_status_command(), b2 ? 0 : 1) << "the shutter closes in rain";
        RainFlagMethod = 2;
        EXPECT_EQ(shutter_status_command(), b1);
    }
    // The shutter, not the second stepper, answers the rain-flag query.
    controller().set_stepper_busy(2, true);
    // With the stepper busy and the shutter closed, bit 2 would be 1 from the stepper and 0 from
    // the shutter. The answer 1, rain, can only come from the shutter.
    instrument().shutter_open = false;
    RainFlagMethod = 0;
    EXPECT_EQ(shutter_status_command(), 1);
    // By voltage: above 1.5 V on channel 7 is rain.
    RainFlagMethod = 1;
    for (double v : {0.0, 1.4, 1.6, 4.9}) {
        instrument().housekeeping[7] = v;
        EXPECT_EQ(shutter_status_command(), v > 1.5 ? 1 : 0) << v;
    }
}

TEST_F(Controller, ReadingsCarryTheInstrumentsVoltagesInEveryMode) {
    instrument().housekeeping[4] = 2.8815;
    instrument().housekeeping[12] = 0.75;
    instrument().detector = 2.345;
    OwnC = 12;
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        VerifyLCA = mode;
        // The tolerance is about 0.00004 V, so a reading that is merely close, or one taken from
        // another channel, fails.
        EXPECT_NEAR(housekeeping(4, 20), 2.8815, 0.5 / 13107.2);
        int ok = 0;
        EXPECT_EQ(chan_fb(1, 3, &ok), AcquisitionController::counts(2.345));
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(instrument().last_address, 14);
    }
    VerifyLCA = 1;
    EXPECT_NEAR(housekeeping(12, 3), 0.75, 0.5 / 13107.2) << "channels above 8 in verified mode";
    // Tells a measured voltage from the 0.0 that housekeeping returns when it has no reading: the
    // value alone cannot show the difference.
    EXPECT_EQ(HousekeepingFailed, 0);
    EXPECT_EQ(housekeeping(4, 0), 0.0f) << "no readings asked for";
    EXPECT_EQ(HousekeepingFailed, 1);
    EXPECT_EQ(housekeeping(4, -3), 0.0f);
    EXPECT_EQ(HousekeepingFailed, 1);
}

// Rain by each method while the controller answers; none at all once it is
// silent, whose status nibble reads as a closed shutter.
TEST_F(Controller, SilentControllerNeverRaisesTheRainFlag) {
    // Sets up rain for the three methods at once: a closed shutter, a wet sensor and 4.0 V on
    // channel 7. The first loop proves that each would report it, so the zeros after the fault
    // come from the silence alone.
    instrument().shutter_open = false;
    instrument().rain_wet = true;
    instrument().housekeeping[7] = 4.0;
    for (int method : {0, 1, 2}) {
        RainFlagMethod = method;
        EXPECT_EQ(shutter_status_command(), 1) << "method " << method;
    }
    fault("controller=silent");
    for (int method : {0, 1, 2}) {
        RainFlagMethod = method;
        EXPECT_EQ(shutter_status_command(), 0) << "method " << method;
    }
}

// Every failed reading waits 2000 polls of done; the mean gives up at the
// fifth failure whatever n is.
TEST_F(Controller, SilentControllerTimesOutAndHousekeepingGivesZeroAfterFiveFailures) {
    fault("controller=silent");
    EXPECT_EQ(main_test_command(), 0);
    const std::uint64_t before = accesses();
    // Starts at 1, so the 0 expected below must have been written by the call.
    int ok = 1;
    EXPECT_EQ(chan_fb(2, 0, &ok), 0);
    EXPECT_EQ(ok, 0);
    // For the 8-bit detector word this is 24 accesses for the bits, 2 for the commit and 2000
    // polls, 2026 in all. A change in how often the lines are touched or in the poll limit shows
    // up here.
    EXPECT_EQ(accesses() - before, 8u * 3 + 2 + 2000) << "the word, the commit, 2000 polls";
    // Even n = 1 leads to five attempts, and n = 40 to no more than five.
    for (int n : {1, 10, 40}) {
        SCOPED_TRACE(n);
        controller().clear_words();
        // Cleared on each pass, so that the 1 below comes from this call and not from the one
        // before.
        HousekeepingFailed = 0;
        EXPECT_EQ(housekeeping(3, n), 0.0f);
        EXPECT_EQ(HousekeepingFailed, 1) << "the 0.0 V is no measurement";
        EXPECT_EQ(sent(), std::vector<Sent>(5, Sent{0x22, 7, false}));
    }
    // In a verified mode a word is committed only after its echo matches. The silent controller
    // gives no echo, so the log stays empty, unlike in plain mode, where five words were recorded.
    VerifyLCA = 2;
    const std::uint64_t echoes = controller().echoes();
    controller().clear_words();
    EXPECT_EQ(housekeeping(3, 10), 0.0f);
    EXPECT_TRUE(sent().empty()) << "no request gets past its echo";
    EXPECT_EQ(controller().echoes(), echoes) << "a silent controller shows no copy";
}

TEST_F(Controller, CorruptEchoHitsTheBoundAndGivesUpInBothVerifiedModes) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        VerifyLCA = mode;
        // Set again for each mode, because the end of the loop body removes the fault.
        fault("controller=corrupt-echo");
        controller().clear_words();
        const std::uint64_t echoes = controller().echoes();
        int ok = 1;
        EXPECT_EQ(housek(3, &ok), 0);
        EXPECT_EQ(ok, 0);
        // Exactly the limit: fewer would give up early, more would mean that the retries are not
        // bounded.
        EXPECT_EQ(controller().echoes() - echoes, static_cast<std::uint64_t>(kVerifyMismatchLimit));
        EXPECT_NE(platform::console_row(23).find("Acquisition Controller: echo of word 0x22 wrong 5 times"),
                  std::string::npos)
            << platform::console_row(23);
        set_noise_diodes(1, 1);
        EXPECT_EQ(controller().noise_diodes(), 0u) << "a word that did not verify is not committed";
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(main_test_command(), 0);
        // Giving up halfway must still leave clock and valid low and GO high, or the next word
        // would start from a wrong line state.
        EXPECT_EQ(controller().lines() & (kClock | kValid | kGo), kGo);

        fault("");
        EXPECT_NEAR(housekeeping(3, 2), 0.0, 1e-6) << "the instrument's channel 3 is at 0 V";
        set_noise_diodes(1, 1);
        EXPECT_EQ(controller().noise_diodes(), 3u) << "works again once the echo is right";
        // Returns the latch to 0, which the next pass relies on when it checks that the unverified
        // word changed nothing.
        set_noise_diodes(0, 0);
    }
}

TEST_F(Controller, DisagreeingCopiesHitTheBoundAndTheReadingFails) {
    VerifyLCA = 1;
    instrument().housekeeping[8] = 2.9;
    fault("controller=corrupt-copy");
    int ok = 1;
    EXPECT_EQ(housek(8, &ok), 0);
    EXPECT_EQ(ok, 0);
    // An answer left open could be taken for the reply to the next request.
    EXPECT_FALSE(controller().done()) << "the GO strobe closed the reading";
    EXPECT_NE(platform::console_row(23).find("Acquisition Controller: reading copies differ 5 times"),
              std::string::npos)
        << platform::console_row(23);
    EXPECT_EQ(housekeeping(8, 4), 0.0f) << "five failed readings";
    // The fault stays active; only the mode changes. With a single copy there is nothing to
    // compare, so the reading passes.
    VerifyLCA = 0;
    EXPECT_NEAR(housekeeping(8, 4), 2.9, 0.5 / 13107.2) << "plain readings have one copy";
}

TEST_F(Controller, BoardTestAnswersWhenTheControllerEchoes) {
    EXPECT_EQ(main_test_command(), 1);
    EXPECT_EQ(controller().test_echoes(), 1u);
    fault("controller=corrupt-echo");
    EXPECT_EQ(main_test_command(), 0);
}

TEST_F(Controller, FlakyControllerFailsSomeReadingsAndTheMeanRetries) {
    fault("controller=flaky:0.2");
    // A fixed seed makes the run repeatable. At a rate of 0.2, about 200 of 1000 readings fail,
    // with a standard deviation near 13, so the bounds 150 and 250 are wide.
    controller().set_seed(3);
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
        int ok = 0;
        chan_fb(2, 0, &ok);
        failed += ok ? 0 : 1;
    }
    EXPECT_GT(failed, 150);
    EXPECT_LT(failed, 250);
    instrument().housekeeping[1] = 4.46;
    // Failed readings have to be repeated, not averaged in as zero: one zero among three would
    // give about 2.97 V.
    EXPECT_NEAR(housekeeping(1, 3), 4.46, 0.5 / 13107.2);
}

TEST_F(Controller, DigitalOutputsReachTheInstrument) {
    set_digital_IOs(1);
    set_digital_IOs(0);
    set_digital_IOs(0x1F);  // four bits are latched
    EXPECT_EQ(instrument().outputs, (std::vector<unsigned>{1, 0, 0xF}));
    EXPECT_EQ(controller().digital_outputs(), 0xFu);
}

TEST_F(Controller, ToggleLinePeriodIs100msOfVirtualTime) {
    // Waits out any high phase first, so that it returns at a fresh edge even when called in the
    // middle of one. The loops end because virtual time moves on while the line is polled. With no
    // captures it cannot call board(), so it asks for the active board.
    auto next_rising_edge = [] {
        while (get_toggle_state() == 1) {
        }
        while (get_toggle_state() == 0) {
        }
        return sim::active_board()->clock.now();
    };
    const Nanos first = next_rising_edge();
    // The line is high after the first edge, so this loop ends at the falling edge, half a period
    // later. The second edge is then one full period after the first.
    while (get_toggle_state() == 1) {
    }
    const Nanos falling = board().clock.now();
    const Nanos second = next_rising_edge();
    // An edge is noticed only at the next poll, hence a few microseconds of tolerance.
    EXPECT_NEAR(static_cast<double>(second - first), 100.0 * sim::kMillisecond, 3.0 * sim::kMicrosecond);
    EXPECT_NEAR(static_cast<double>(falling - first), 50.0 * sim::kMillisecond, 3.0 * sim::kMicrosecond);

    fault("controller=stuck-toggle");
    const int level = get_toggle_state();
    // Three full periods; a working line would change within the first 50 ms.
    const Nanos end = board().clock.now() + 300 * sim::kMillisecond;
    while (board().clock.now() < end) ASSERT_EQ(get_toggle_state(), level);
}

// At namespace scope because the handler is a plain function with no object to keep the count in.
int g_resets = 0;
void count_reset() { ++g_resets; }

TEST_F(Controller, ResetPulsesTheKeyboardControllersResetLine) {
    platform::set_reset_handler(count_reset);
    reset_ELAN();
    EXPECT_EQ(g_resets, 1);
    // Checks the pulse at the simulated keyboard controller as well as the call of the handler,
    // once each.
    EXPECT_EQ(board().keyboard_controller.resets(), 1);
}

}  // namespace
