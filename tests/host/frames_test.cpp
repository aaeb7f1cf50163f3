// The instrument's side of the host frames: the bytes on the line, the
// handshakes and their retries, driven by a scripted host in a second thread
// on COM1's cable while virtual time runs with the instrument's own polling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/host/scripted_host.h"
#include "tests/host/link_fixture.h"

namespace {

using rmx_test::ScriptedHost;
using Bytes = ScriptedHost::Bytes;
using Answer = ScriptedHost::Answer;

using FrameTest = rmx_test::HostLinkTest;

// ---- the frame cases in one table ----

struct HostFrame {
    Bytes bytes;
    int drop_after;  // RI drops after this many bytes; -1 after all
    Answer verdict;  // what the instrument must answer
};

// A row describes one direction, chosen by instrument_sends. The test does not read the fields
// that belong to the other direction.
struct FrameCase {
    const char* name;
    // The instrument sends payload/type; the host acknowledges. A text
    // payload holds its NUL, which the count leaves out.
    bool instrument_sends;
    Bytes payload;
    int type;
    Bytes wire;
    // The instrument receives: the host's frames in turn, the capacity of
    // the destination and the outcome.
    std::vector<HostFrame> host_frames;
    int capacity;
    int result;
    // Reported even when the payload does not fit: 14 bytes against a capacity of 12 give result 0
    // and length 14. type_out and dest are compared only when the result is 1.
    int length;
    int type_out;
    Bytes dest;
};

// Builds a frame from a chosen length byte and filler, with no checksum worked out. The length
// byte counts the bytes behind it, so 255 goes with a total of 256.
Bytes with_length_byte(int length_byte, std::size_t total) {
    Bytes b(total, 0x11);
    b[0] = static_cast<std::uint8_t>(length_byte);
    return b;
}

// A frame is length, type, payload, checksum. Three payload bytes plus two make the length 5, and
// the checksum is the low byte of the sum of everything before it: 05+01+42+31+00 = 79 hex. Only
// that last byte is wrong here.
const Bytes kB1Bad = {0x05, 0x01, 0x42, 0x31, 0x00, 0x99};
const Bytes kB1 = {0x05, 0x01, 0x42, 0x31, 0x00, 0x79};
const Bytes kB1Payload = {0x42, 0x31, 0x00};

std::vector<FrameCase> frame_cases() {
    // 252 payload bytes give length byte 254, the largest accepted on receipt, since 255 is
    // refused. Steps of 7 make neighbouring bytes differ, so a lost or shifted byte shows.
    Bytes big(252);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    // 252 characters and the NUL give 253 payload bytes and length byte 255. The instrument may
    // send that length although it refuses it when receiving.
    Bytes long_text(253, 'x');
    long_text.back() = 0;
    return {
        {"TextOK", true, {'O', 'K', 0}, 1, {0x05, 0x01, 0x4F, 0x4B, 0x00, 0xA0}, {}, 0, 1, 0, 0, {}},
        {"FourBinaryBytes", true, {1, 0, 0, 0}, 0, {0x06, 0x00, 1, 0, 0, 0, 0x07}, {}, 0, 1, 0, 0, {}},
        {"LongestSentFrame", true, long_text, 1,
         ScriptedHost::frame(1, long_text), {}, 0, 1, 0, 0, {}},
        {"BadChecksumThenGood", false, {}, 0, {},
         {{kB1Bad, -1, Answer::Nak}, {kB1, -1, Answer::Ack}}, 252, 1, 3, 1, kB1Payload},
        {"CutShortThenGood", false, {}, 0, {},
         {{kB1, 3, Answer::Nak}, {kB1, -1, Answer::Ack}}, 252, 1, 3, 1, kB1Payload},
        {"ExtraByteThenGood", false, {}, 0, {},
         {{Bytes{0x05, 0x01, 0x42, 0x31, 0x00, 0x79, 0x00}, -1, Answer::Nak}, {kB1, -1, Answer::Ack}},
         252, 1, 3, 1, kB1Payload},
        {"LengthByte255Refused", false, {}, 0, {},
         {{with_length_byte(255, 256), -1, Answer::Nak}, {with_length_byte(255, 256), -1, Answer::Nak},
          {kB1, -1, Answer::Ack}},
         252, 1, 3, 1, kB1Payload},
        {"LengthBytesBelowTwoRefused", false, {}, 0, {},
         {{Bytes{0x00}, -1, Answer::Nak}, {Bytes{0x01, 0x01}, -1, Answer::Nak}, {kB1, -1, Answer::Ack}},
         252, 1, 3, 1, kB1Payload},
        {"EmptyPayload", false, {}, 0, {}, {{Bytes{0x02, 0x00, 0x02}, -1, Answer::Ack}}, 252, 1, 0, 0, {}},
        {"LongestReceivedFrame", false, {}, 0, {}, {{ScriptedHost::frame(0, big), -1, Answer::Ack}},
         252, 1, 252, 0, big},
        {"PayloadLargerThanDestination", false, {}, 0, {},
         {{ScriptedHost::frame(1, ScriptedHost::text("ABCDEFGHIJKLM")), -1, Answer::Ack}}, 12, 0, 14, 1,
         {}},
    };
}

// GoogleTest finds this through argument-dependent lookup and prints the case name instead of a
// dump of the struct.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameCaseTest : public FrameTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameCaseTest, LineBytesHandshakesAndResult) {
    const FrameCase& c = GetParam();
    ScriptedHost host(cable());
    if (c.instrument_sends) {
        std::optional<Bytes> seen;
        // The host needs its own thread because the send blocks on the handshake until the far end
        // answers. seen is read only after the join.
        std::thread far_end([&] { seen = host.receive_frame(Answer::Ack); });
        // TextOK stores three bytes but passes a count of 2; the frame on the line must still
        // carry the 00.
        const int count = static_cast<int>(c.payload.size()) - (c.type == 1 ? 1 : 0);
        const int result = send_to_external_PC(c.payload.data(), count, c.type);
        far_end.join();
        EXPECT_EQ(result, 1);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, c.wire);
    } else {
        std::vector<Answer> verdicts;
        std::thread far_end([&] {
            for (const HostFrame& f : c.host_frames) verdicts.push_back(host.send_frame(f.bytes, f.drop_after));
        });
        // The buffer is larger than the biggest capacity, 252, and filled with a marker, so a
        // write past the payload is noticed below.
        Bytes dest(256, 0xEE);
        int length = -7, type = -7;
        // One call covers the whole script: after answering Nak it keeps waiting for the next
        // frame, so several verdicts belong to a single result.
        const int result = read_from_external_PC(dest.data(), &length, &type, c.capacity);
        far_end.join();
        ASSERT_EQ(verdicts.size(), c.host_frames.size());
        for (std::size_t i = 0; i < verdicts.size(); ++i)
            EXPECT_EQ(verdicts[i], c.host_frames[i].verdict) << "host frame " << i;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(length, c.length);
        if (result == 1) {
            EXPECT_EQ(type, c.type_out);
            EXPECT_EQ(Bytes(dest.begin(), dest.begin() + length), c.dest);
        }
        // Nothing is written past the payload, nor anything at all when the
        // payload does not fit.
        const std::size_t kept = result == 1 ? static_cast<std::size_t>(length) : 0;
        for (std::size_t i = kept; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0xEE) << "dest[" << i << "]";
    }
    EXPECT_TRUE(lines_low());
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, FrameCaseTest, ::testing::ValuesIn(frame_cases()),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// ---- retries and time-outs ----

TEST_F(FrameTest, FrameAnsweredWithNakIsSentAgainForAsLongAsTheHostNaks) {
    constexpr int kNaks = 12;
    ScriptedHost host(cable());
    std::vector<Bytes> attempts;
    std::thread far_end([&] {
        for (int i = 0; i < kNaks; ++i) {
            auto bytes = host.receive_frame(Answer::Nak);
            // Leaving on a missing frame lets the join return, and the count of attempts then
            // reports the failure.
            if (!bytes) return;
            attempts.push_back(*bytes);
        }
        if (auto bytes = host.receive_frame(Answer::Ack)) attempts.push_back(*bytes);
    });
    const std::uint8_t data[] = {0xFF, 0x10, 0x00};
    const int result = send_to_external_PC(data, 3, 0);
    far_end.join();
    EXPECT_EQ(result, 1);
    ASSERT_EQ(attempts.size(), static_cast<std::size_t>(kNaks + 1));
    // The bytes before the checksum add up to 0x114; the carry is dropped and 0x14 is sent.
    const Bytes wire = {0x05, 0x00, 0xFF, 0x10, 0x00, 0x14};
    for (const Bytes& a : attempts) EXPECT_EQ(a, wire);
    EXPECT_TRUE(lines_low());
}

TEST_F(FrameTest, SendEndsWithZeroAboutHalfALineWaitAfterTheLastByteWhenTheHostIsSilent) {
    ScriptedHost host(cable());
    Bytes seen;
    std::thread far_end([&] {
        auto bytes = host.receive_frame(Answer::None);
        if (bytes) seen = *bytes;
    });
    // Both readings are virtual time, so the bounds below do not depend on the speed of the test
    // machine.
    const sim::Nanos start = board_clock();
    const int result = send_to_external_PC("OK", 2, 1);
    const sim::Nanos end = board_clock();
    far_end.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, (Bytes{0x05, 0x01, 0x4F, 0x4B, 0x00, 0xA0}));
    // The request handshake and the six bytes take a few milliseconds; the
    // rest is the wait for the host's verdict.
    const double elapsed = static_cast<double>(end - start) / 1e9;
    EXPECT_GT(elapsed, 2.4);
    EXPECT_LT(elapsed, 2.8);
    EXPECT_TRUE(lines_low());
}

// Nobody is on the cable, so the request itself goes unanswered. That wait is the full count of
// about five seconds, twice the wait for a verdict.
TEST_F(FrameTest, SendWithoutAnyHostGivesUpAfterOneLineWait) {
    const sim::Nanos start = board_clock();
    EXPECT_EQ(send_to_external_PC("OK", 2, 1), 0);
    const double elapsed = static_cast<double>(board_clock() - start) / 1e9;
    EXPECT_GT(elapsed, 4.5);
    EXPECT_LT(elapsed, 5.5);
    EXPECT_TRUE(lines_low());
}

TEST_F(FrameTest, ReceiveWithoutRequestFailsWithoutTouchingTheLines) {
    ScriptedHost host(cable());
    std::uint8_t dest[4] = {9, 9, 9, 9};
    int length = 0, type = 0;
    EXPECT_EQ(read_from_external_PC(dest, &length, &type), 0);
    EXPECT_EQ(host.drain(std::chrono::milliseconds(50)).size(), 0u);
    EXPECT_EQ(host.line_changes(), 0);
    EXPECT_EQ(dest[0], 9);
}

TEST_F(FrameTest, HostThatNeverRaisesRiAfterItsRequestEndsTheReceive) {
    ScriptedHost host(cable());
    bool answered = false;
    std::thread far_end([&] {
        // The host completes its request: RTS up, the instrument's RTS seen, RTS down. Its DTR,
        // which the instrument sees as RI, never follows, so the receive has to time out and lower
        // its own outputs.
        host.set_rts(true);
        answered = host.wait_rts(true);
        host.set_rts(false);
    });
    std::uint8_t dest[4] = {};
    int length = 0, type = 0;
    EXPECT_EQ(read_from_external_PC(dest, &length, &type), 0);
    far_end.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(lines_low());
}

TEST_F(FrameTest, HostThatStopsSendingInTheMiddleOfAFrameEndsTheReceive) {
    ScriptedHost host(cable());
    std::thread far_end([&] {
        host.set_rts(true);
        if (!host.wait_rts(true)) return;
        host.set_rts(false);
        host.set_dtr(true);  // RI stays up, but only two bytes come
        // The instrument's RTS changes level for each byte: low before the first, high before the
        // second, low again for a third that never comes. The length byte 05 had promised five
        // more bytes.
        host.wait_rts(false);
        host.send_byte(0x05);
        host.wait_rts(true);
        host.send_byte(0x01);
        host.wait_rts(false);
    });
    std::uint8_t dest[4] = {};
    int length = 0, type = 0;
    const sim::Nanos start = board_clock();
    EXPECT_EQ(read_from_external_PC(dest, &length, &type), 0);
    const double elapsed = static_cast<double>(board_clock() - start) / 1e9;
    far_end.join();
    // One countdown of SerialTimeout empty passes covers the frame; a pass
    // polls RI, the line status and CTS.
    EXPECT_GT(elapsed, 4.5);
    // SerialTimeout is about five seconds of single polls, so three polls in a pass stretch the
    // countdown to about fifteen.
    EXPECT_LT(elapsed, 16.0);
    EXPECT_TRUE(lines_low());
}

TEST_F(FrameTest, CountsThatDoNotFitInAFrameSendNothing) {
    ScriptedHost host(cable());
    // The buffer is longer than the largest count tried. 253 payload bytes are the limit, as 254
    // plus two is 256 and does not fit the length byte. No host thread is needed because refusal
    // comes before any handshake.
    std::vector<std::uint8_t> big(300, 1);
    EXPECT_EQ(send_to_external_PC(big.data(), 254, 0), 0);
    EXPECT_EQ(send_to_external_PC(big.data(), 253, 1), 0);  // 253 characters and the NUL
    EXPECT_EQ(send_to_external_PC(big.data(), -3, 0), 0);
    EXPECT_EQ(host.line_changes(), 0);
    EXPECT_EQ(host.drain(std::chrono::milliseconds(20)).size(), 0u);
    EXPECT_EQ(host.line_changes(), 0);
}

// ---- hex text ----

TEST(ConvertHex, ReadsUpperCaseDigitsAndCountsOtherCharactersAsZero) {
    struct Case {
        const char* text;
        int value;
    };
    // A character that is not an upper-case digit still takes up its place: "1a" is 1 * 16 + 0 =
    // 16, and "7fff" keeps only its leading 7.
    const Case cases[] = {{"00C8", 200}, {"1a", 16}, {"", 0}, {"FFFF", 65535}, {"7fff", 7 * 4096},
                          {"G1", 16 * 0 + 1}, {"10", 16}, {"ABCDEF", 0xABCDEF}};
    for (const Case& c : cases) EXPECT_EQ(convert_hex(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
