// The dispatcher: its line decisions, the type check, the commands it runs
// itself, and what it does with bad input. The instrument polls in the test
// thread; the host (the host library, or a scripted host that misbehaves)
// runs in a second thread on COM1's cable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "calibration/calibration.h"
#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "tests/host/link_fixture.h"
#include "tests/host/scripted_host.h"
#include "tests/hostpc/cable_line.h"

namespace {

using hostpc::Bytes;
using hostpc::Frame;
using hostpc::LinkError;
using rmx_test::ScriptedHost;

// Fixes the global state that the identification reply is built from, so that each test knows the
// expected model code, calibration flag and description. Tests that change other globals set them
// up on their own.
class DispatcherTest : public rmx_test::HostServingTest {
protected:
    void SetUp() override {
        HostServingTest::SetUp();
        // A failed ASSERT in the base SetUp() only leaves that function, not this one. Without
        // this check the setup would go on with a link that may not exist.
        if (HasFatalFailure()) return;
        OwnC = 3;
        calflag = 1;
        IRR2Flag = 0;
        // The description comes from the same table entry as OwnC, model 3, so the code and the
        // text of the "I1" reply belong together.
        std::snprintf(ownid, sizeof ownid, "%s", model_entry(3).description);
    }

    static Frame int_frame(std::int32_t v) { return {0, ScriptedHost::int_bytes(v)}; }
};

TEST_F(DispatcherTest, IdentificationRepliesModelCalibrationAndDescription) {
    std::vector<Frame> replies;
    auto error = serve([&] { replies = instrument().raw("I1", {}, 2); });
    ASSERT_FALSE(error) << *error;
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].type, 0);
    // Three 32-bit ints, low byte first: 3, 1 and 0, matching the OwnC, calflag and IRR2Flag
    // values from SetUp().
    EXPECT_EQ(replies[0].payload, (Bytes{3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(replies[1].type, 1);
    const std::string description = "Water Vapour Profiler (22-32 GHz) + Temperature Profiler (51-58 GHz)";
    EXPECT_EQ(replies[1].text(), description);
    EXPECT_EQ(replies[1].payload.size(), description.size() + 1);  // with its NUL
    EXPECT_TRUE(lines_low());
}

// The rate is given through the request lines alone, so no frame is needed that both ends would
// already have to read at a common rate.
TEST_F(DispatcherTest, BothRequestLinesRunTheBaudRateTransferInsteadOfAFrame) {
    auto error = serve([&] { instrument().set_baudrate_via_lines(9600); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(PCbaudrate, 9600);
    // The divisor of a PC serial port counts down from 115200 baud: 115200 / 9600 = 12.
    EXPECT_EQ(board().com(1).divisor(), 12);
    EXPECT_NE(platform::console_row(12).find("Baudrate: 9600"), std::string::npos);
    // The link works at the new rate.
    hostpc::Identity id;
    // An exchange in both directions succeeds only if the port and the host library have both
    // moved to 9600, which the checks on the variable and the divisor alone would not show.
    error = serve([&] { id = instrument().identify(); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(id.model_code, 3);
}

// Polls straight from the test thread, without serve(), because no host action is needed once the
// line is up. The host's DTR arrives as the instrument's RI. The many polls give a wrong reaction
// time to appear as a byte or a line change.
TEST_F(DispatcherTest, RiAloneChangesNoLine) {
    ScriptedHost host(cable());
    host.set_dtr(true);
    for (int i = 0; i < 20000; ++i) poll_comm();
    EXPECT_EQ(host.drain(std::chrono::milliseconds(20)).size(), 0u);
    EXPECT_EQ(host.line_changes(), 0);
    host.set_dtr(false);
}

// Frames that are acknowledged and then get no reply: a binary frame of a
// known code, unknown codes, and a code longer than the command buffer
// (which would be "I1" if it were cut to fit).
TEST_F(DispatcherTest, FramesWithoutACommandAreAcknowledgedAndGetNoReply) {
    // The order matters: the check at the end of the loop expects a reply from index 4 only. A new
    // frame has to go before the last one, or that index has to move with it.
    const Bytes frames[] = {
        ScriptedHost::frame(0, ScriptedHost::text("I1")),
        ScriptedHost::frame(1, ScriptedHost::text("Z1")),
        ScriptedHost::frame(1, ScriptedHost::text("T0")),
        ScriptedHost::frame(1, ScriptedHost::text("I1xxxxxxxxxxxxxx")),
        ScriptedHost::frame(1, Bytes{'I', '1'}),  // no NUL: "I1" all the same
    };
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        ScriptedHost host(cable());
        ScriptedHost::Answer verdict = ScriptedHost::Answer::None;
        bool replied = false;
        auto error = serve([&] {
            verdict = host.send_frame(frames[i]);
            // A reply would start with the instrument's RTS right after the
            // acknowledgement.
            replied = host.wait([](bool rts, bool) { return rts; }, std::chrono::milliseconds(300));
            // The answer to "I1" is two frames. Both are taken, so that the instrument is not left
            // in the middle of a reply when the next frame of the table is tried.
            if (replied) {
                host.receive_frame(ScriptedHost::Answer::Ack);
                host.receive_frame(ScriptedHost::Answer::Ack);
            }
        });
        ASSERT_FALSE(error);
        EXPECT_EQ(verdict, ScriptedHost::Answer::Ack) << "frame " << i;
        EXPECT_EQ(replied, i == 4) << "frame " << i;
    }
}

TEST_F(DispatcherTest, SlaveDescriptionOfSevenAndSevenChannelsIsTakenOver) {
    MasterSlave = 0;
    Bytes t4;
    auto put = [&t4](const Bytes& b) { t4.insert(t4.end(), b.begin(), b.end()); };
    // Copies the bits of the float into an int, so that it goes out in the same byte order as the
    // counts. A plain conversion would send the rounded value instead.
    auto put_float = [&put](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        put(ScriptedHost::int_bytes(static_cast<std::int32_t>(u)));
    };
    put(ScriptedHost::int_bytes(1));  // SlavePresent
    put(ScriptedHost::int_bytes(2));  // SLOwnC
    put(ScriptedHost::int_bytes(7));
    put(ScriptedHost::int_bytes(7));
    for (int i = 0; i < 7; ++i) put_float(22.0f + i);
    for (int i = 0; i < 7; ++i) put_float(51.0f + i);
    for (int i = 0; i < 14; ++i) put_float(1.0f + 0.01f * i);
    for (int i = 0; i < 14; ++i) put_float(0.5f * i);
    // Four ints make 16 bytes, and each of the 14 channels adds three floats, a frequency, an
    // alpha and a DelT: 16 + 12 * 14 = 184.
    ASSERT_EQ(t4.size(), 184u);
    auto error = serve([&] { instrument().raw("T4", {Frame{0, t4}}, 0); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(SlavePresent, 1);
    EXPECT_EQ(SLOwnC, 2);
    EXPECT_EQ(SLRec1FreqAnz, 7);
    EXPECT_EQ(SLRec2FreqAnz, 7);
    EXPECT_EQ(SlaveFreqAnz, 14);
    EXPECT_FLOAT_EQ(SLCalFrqRec1[6], 28.0f);
    EXPECT_FLOAT_EQ(SLCalFrqRec2[0], 51.0f);
    EXPECT_FLOAT_EQ(SL_Alpha[13], 1.13f);
    EXPECT_FLOAT_EQ(SL_DelT[13], 6.5f);
    // rfind with position 0 is a test for the start of the row, so whatever follows this text on
    // the row does not matter.
    EXPECT_EQ(platform::console_row(18).rfind("Radiometer Hirarchy: Master    Slave: Slave Present", 0), 0u)
        << platform::console_row(18);

    // Without a slave only SlavePresent and SLOwnC change.
    MasterSlave = 1;
    // The frame holds nothing but a zero SlavePresent, four bytes in all, and is still accepted.
    // The channel count of 14 checked below is left from the first half of this test, so the two
    // halves cannot be swapped or split.
    error = serve([&] { instrument().raw("T4", {int_frame(0)}, 0); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(SlavePresent, 0);
    EXPECT_EQ(SLOwnC, 0);
    EXPECT_EQ(SlaveFreqAnz, 14);
    EXPECT_EQ(platform::console_row(18).rfind("Radiometer Hirarchy: Slave    Slave: No Slave Present", 0), 0u)
        << platform::console_row(18);
}

TEST_F(DispatcherTest, SlaveDescriptionsThatDoNotFitAreRefusedWhole) {
    struct Case {
        const char* name;
        int rec1, rec2;
        std::size_t bytes;  // frame size sent
    };
    // Each case breaks one rule. The frames with eleven channels have exactly the size their
    // counts ask for, 148 bytes, so only the count can be refused. With -1 and 5 the sum is 4 and
    // the size fits that sum, so the check has to look at each count by itself. 183 is one byte
    // short of a full 7 and 7 description.
    const Case cases[] = {
        {"eleven channels on receiver 1", 11, 0, 16 + 12 * 11},
        {"eleven channels on receiver 2", 0, 11, 16 + 12 * 11},
        {"negative count", -1, 5, 16 + 12 * 4},
        {"frame shorter than its counts", 7, 7, 183},
        {"no counts at all", 7, 7, 8},
    };
    // These start values differ from what the frames carry, 1 for SlavePresent and 5 for SLOwnC,
    // so a description taken over in part before its refusal would show.
    SlavePresent = 0;
    SLOwnC = 9;
    SlaveFreqAnz = 3;
    SL_Alpha[0] = 42.0f;
    for (const Case& c : cases) {
        Bytes t4 = ScriptedHost::int_bytes(1);
        for (int v : {5, c.rec1, c.rec2}) {
            const Bytes b = ScriptedHost::int_bytes(v);
            t4.insert(t4.end(), b.begin(), b.end());
        }
        // Works in both directions: it fills the channel data with 0x3F bytes, which read as
        // floats of about 0.75 and not 42, and it cuts the last case to 8 bytes, leaving only
        // SlavePresent and SLOwnC.
        t4.resize(c.bytes, 0x3F);
        auto error = serve([&] { instrument().raw("T4", {Frame{0, t4}}, 0); });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(SlavePresent, 0) << c.name;
        EXPECT_EQ(SLOwnC, 9) << c.name;
        EXPECT_EQ(SlaveFreqAnz, 3) << c.name;
        EXPECT_FLOAT_EQ(SL_Alpha[0], 42.0f) << c.name;
        EXPECT_EQ(platform::console_row(18).find("Hirarchy"), std::string::npos) << c.name;
    }
}

TEST_F(DispatcherTest, ValueCommandsTakeTheirIntAndT7RepliesIt) {
    struct Case {
        const char* code;
        int* target;
    };
    // The three commands differ only in the variable they store to. The value -77 shows that the
    // int is kept with its sign and is not limited to a range.
    const Case cases[] = {{"T5", &MasterSlave}, {"T8", &CalibrationFlag}, {"T9", &CalSync}};
    for (const Case& c : cases) {
        auto error = serve([&] { instrument().raw(c.code, {int_frame(-77)}, 0); });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(*c.target, -77) << c.code;
    }
    std::vector<Frame> reply;
    auto error = serve([&] {
        instrument().raw("T8", {int_frame(5)}, 0);
        reply = instrument().raw("T7", {}, 1);
    });
    ASSERT_FALSE(error) << *error;
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].payload, ScriptedHost::int_bytes(5));
    // A parameter frame too short for an int is not taken.
    error = serve([&] { instrument().raw("T8", {Frame{0, {1, 2}}}, 0); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(CalibrationFlag, 5);
}

TEST_F(DispatcherTest, T6RepliesTheLatestBrightnessTemperatures) {
    BRTFreqAnz = 3;
    BRTBrt[0] = 10.5f;
    BRTBrt[1] = 20.25f;
    BRTBrt[2] = 300.0f;
    BRTBrt[3] = 99.0f;  // the combined angle is not part of this reply
    std::vector<Frame> reply;
    auto error = serve([&] { reply = instrument().raw("T6", {}, 1); });
    ASSERT_FALSE(error) << *error;
    ASSERT_EQ(reply.size(), 1u);
    // The length follows BRTFreqAnz: three floats of four bytes. A reply that included the fourth
    // value would have 16 bytes.
    ASSERT_EQ(reply[0].payload.size(), 12u);
    float values[3];
    std::memcpy(values, reply[0].payload.data(), 12);
    EXPECT_FLOAT_EQ(values[0], 10.5f);
    EXPECT_FLOAT_EQ(values[2], 300.0f);
}

TEST_F(DispatcherTest, B1ReopensThePortAtTheNewRateAndRefusesRatesItCannotRun) {
    auto error = serve([&] { instrument().set_baudrate(9600); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(PCbaudrate, 9600);
    EXPECT_EQ(board().com(1).divisor(), 12);
    // Clears the variable first, so that the 9600 found afterwards can only come from what the
    // command stored.
    PCbaudrate = 0;
    load_baudrate();
    EXPECT_EQ(PCbaudrate, 9600);  // kept for the next start

    // 12345 does not divide 115200 evenly. The refusal is silent for the host: the exchange ends
    // without an error, and both the variable and the divisor stay as they were.
    error = serve([&] { instrument().raw("B1", {int_frame(12345)}, 0); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(PCbaudrate, 9600);
    EXPECT_EQ(board().com(1).divisor(), 12);
}

TEST_F(DispatcherTest, RandomLineTogglingNeitherHangsNorBreaksTheLink) {
    // The fixed seed gives the same sequence of line changes on every run, so a failure can be
    // repeated.
    std::mt19937 random(20250101);
    ScriptedHost host(cable());
    auto error = serve([&] {
        for (int i = 0; i < 400; ++i) {
            const unsigned r = random();
            // The low bits of one random number choose the step: bit 0 sets RTS, bit 1 DTR, bit 2
            // sends a byte taken from bits 8 to 15, and bit 3 pauses to drain. Some changes
            // therefore follow each other at once and others after a short wait.
            host.set_lines(r & 1, r & 2);
            if (r & 4) host.send_byte(static_cast<std::uint8_t>(r >> 8));
            if (r & 8) host.drain(std::chrono::milliseconds(1));
        }
        // Ends with both lines down. A line left up would look like a standing request to the
        // instrument and disturb the identification that follows.
        host.set_lines(false, false);
    });
    ASSERT_FALSE(error);
    // Whatever the instrument was waiting for has run out by now or runs
    // out while the next command waits for its answer.
    hostpc::Identity id;
    error = serve([&] {
        // Up to four attempts: a LinkError in the first three is swallowed, as the instrument may
        // still be waiting on a half-finished exchange, and the fourth is passed on and fails the
        // test.
        for (int attempt = 0;; ++attempt) {
            try {
                id = instrument().identify();
                return;
            } catch (const LinkError&) {
                if (attempt == 3) throw;
            }
        }
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(id.model_code, 3);
}

}  // namespace
