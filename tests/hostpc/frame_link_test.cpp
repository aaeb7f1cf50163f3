// The host library's frame protocol against the instrument's own frame
// functions, in one process: the host in a second thread on COM1's cable
// through an in-memory line, the instrument's side in the test thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "core/core.h"
#include "host/host.h"
#include "hostpc/frame_link.h"
#include "hostpc/instrument.h"
#include "tests/host/link_fixture.h"
#include "tests/hostpc/cable_line.h"

namespace {

using hostpc::Bytes;
using hostpc::FrameLink;
using hostpc::LinkError;

// Gives both ends of a frame their own thread of control. Sending and receiving on the host wait
// for the instrument's answers, so neither end can run to completion before the other starts.
// exchange() starts the host's half, runs the instrument's half in the calling thread and hands
// back the host's LinkError, which a test checks before it looks at the data.
class HostLibraryTest : public rmx_test::HostLinkTest {
protected:
    // Runs host() in a second thread; returns the error it threw, if any.
    template <class Host, class Instrument>
    std::optional<LinkError> exchange(Host host, Instrument instrument) {
        // Written only by the second thread and read only after join(), so it needs no lock.
        std::optional<LinkError> error;
        std::thread far_end([&] {
            // An exception that leaves a thread's function ends the whole process, so a LinkError
            // has to be caught here and carried over. Other exception types are not caught and
            // still end the test program.
            try {
                host();
            } catch (const LinkError& e) {
                error = e;
            }
        });
        // This part must return normally: far_end is still joinable here, and destroying a
        // joinable std::thread terminates the process.
        instrument();
        far_end.join();
        return error;
    }

    // Counts down in steps of 3 modulo 256: 0xFF, 0xFC, 0xF9, reaching 0 at index 85 and wrapping
    // to 0xFD at 86. As 3 and 256 share no factor, no value repeats within 256 bytes, so a lost,
    // doubled or swapped byte changes the comparison at the sizes used here.
    Bytes pattern(std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0xFF - i * 3);
        return b;
    }
};

TEST_F(HostLibraryTest, FramesOfEverySizeReachTheInstrumentIntact) {
    rmx_test::CableLine line(cable());
    FrameLink link(line);
    // The sizes run from an empty frame up to 252 bytes, which fills dest exactly.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{77}, std::size_t{252}}) {
        const Bytes sent = pattern(size);
        std::uint8_t dest[252];
        // length and type start at -1 so that the empty frame passes only if the read really
        // stores 0 in both.
        int length = -1, type = -1, result = 0;
        auto error = exchange([&] { link.send(0, sent); },
                              [&] { result = read_from_external_PC(dest, &length, &type); });
        // The host's error is checked first, since its text explains a failed transfer better than
        // a wrong result would.
        ASSERT_FALSE(error) << error->what();
        ASSERT_EQ(result, 1) << "size " << size;
        EXPECT_EQ(type, 0);
        // Has to be an ASSERT: length is the end of the range read from dest on the next line, and
        // a wrong value could run past the array.
        ASSERT_EQ(length, static_cast<int>(size));
        EXPECT_EQ(Bytes(dest, dest + length), sent);
    }
    // A text frame carries its NUL.
    char code[13] = {};
    int length = 0, type = 0, result = 0;
    auto error = exchange([&] { link.send_text("MC2"); },
                          [&] { result = read_from_external_PC(code, &length, &type, 12); });
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(code, "MC2");
    // Five sizes in the loop and one text frame. The same link serves them all, so its counters
    // add up over the whole test.
    EXPECT_EQ(link.stats().frames_sent, 6);
    EXPECT_EQ(link.stats().naks_received, 0);
    EXPECT_TRUE(lines_low());
}

TEST_F(HostLibraryTest, FramesOfEverySizeReachTheHostIntact) {
    rmx_test::CableLine line(cable());
    FrameLink link(line);
    // This direction is tried with 253 bytes, one more than the largest frame sent the other way.
    for (std::size_t size : {std::size_t{0}, std::size_t{12}, std::size_t{253}}) {
        const Bytes sent = pattern(size);
        hostpc::Frame got;
        int result = 0;
        auto error = exchange([&] { got = link.receive(); },
                              [&] { result = send_to_external_PC(sent.data(), static_cast<int>(size), 0); });
        ASSERT_FALSE(error) << error->what();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(got.type, 0);
        EXPECT_EQ(got.payload, sent);
    }
    hostpc::Frame got;
    int result = 0;
    auto error = exchange([&] { got = link.receive(); }, [&] { result = send_to_external_PC("CEDAR", 5, 1); });
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(got.type, 1);
    EXPECT_EQ(got.text(), "CEDAR");
    // The instrument is told 5 characters but 6 bytes arrive, because the zero byte travels too;
    // text() gives the string without it.
    EXPECT_EQ(got.payload.size(), 6u);
    EXPECT_TRUE(lines_low());
}

TEST_F(HostLibraryTest, DamagedFramesAreRefusedAndSentAgainInBothDirections) {
    rmx_test::CableLine line(cable());
    FrameLink link(line);
    const Bytes sent = pattern(40);

    // Host to instrument: the first attempt arrives damaged.
    line.damage_bytes_out(1);
    std::uint8_t dest[252];
    int length = 0, type = 0, result = 0;
    auto error = exchange([&] { link.send(0, sent); }, [&] { result = read_from_external_PC(dest, &length, &type); });
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Bytes(dest, dest + length), sent);
    // One damaged attempt costs exactly one NAK; the repeat must get through without another.
    EXPECT_EQ(link.stats().naks_received, 1);

    // Instrument to host: the host asks for it again.
    line.damage_bytes_in(1);
    hostpc::Frame got;
    // The roles are now reversed: the host finds the damage and sends the NAK, so naks_sent counts
    // it, while the earlier one stays in naks_received.
    error = exchange([&] { got = link.receive(); }, [&] { result = send_to_external_PC(sent.data(), 40, 0); });
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(got.payload, sent);
    EXPECT_EQ(link.stats().naks_sent, 1);
    EXPECT_TRUE(lines_low());
}

TEST_F(HostLibraryTest, HostGivesUpAtTheNakLimitAndTheInstrumentRecovers) {
    rmx_test::CableLine line(cable());
    FrameLink::Timing timing;
    timing.nak_limit = 3;
    FrameLink link(line, timing);
    // Far more damage than the few attempts can use up, so no repeat gets through before the limit
    // of 3 is reached.
    line.damage_bytes_out(1000);
    std::uint8_t dest[252];
    // result starts at -1, so the 0 expected below can only come from the read itself.
    int length = 0, type = 0, result = -1;
    auto error = exchange([&] { link.send(0, pattern(5)); },
                          [&] { result = read_from_external_PC(dest, &length, &type); });
    // The error is wanted here, and the ASSERT also guards the dereferences that follow.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LinkError::Kind::NakLimit);
    EXPECT_NE(std::string(error->what()).find("NAK limit reached"), std::string::npos) << error->what();
    EXPECT_EQ(result, 0);  // the instrument's wait for the fourth request ran out
    EXPECT_TRUE(lines_low());

    // The link works again once the line is sound.
    line.damage_bytes_out(0);
    // Uses the same link and the same instrument state as the failed exchange, so anything left
    // over from the abandoned frame at either end would show up here.
    error = exchange([&] { link.send(0, pattern(5)); }, [&] { result = read_from_external_PC(dest, &length, &type); });
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(result, 1);
}

TEST_F(HostLibraryTest, SilentInstrumentEndsInNoAnswerNamingTheStepAndReleasesTheLines) {
    rmx_test::CableLine line(cable());
    FrameLink::Timing timing;
    // The wait for an answer always runs out in this test, so a short one keeps the test quick.
    timing.reply = std::chrono::milliseconds(200);
    FrameLink link(line, timing);
    try {
        // Runs without exchange() because no instrument function is called while the host waits.
        link.send_text("I1");
        FAIL() << "no error";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::NoAnswer);
        EXPECT_NE(std::string(e.what()).find("accept the request"), std::string::npos) << e.what();
    }
    // The host's RTS went down again: once the line has settled the
    // instrument sees no request.
    for (int poll = 0; poll < 1000; ++poll) (void)get_CTS_external_PC();
    EXPECT_EQ(get_CTS_external_PC(), 0);
    EXPECT_EQ(get_RI_external_PC(), 0);
}

TEST_F(HostLibraryTest, BaudRateTransferSetsTheInstrumentsRate) {
    auto owned = std::make_unique<rmx_test::CableLine>(cable());
    // The line's ownership moves into instrument on the next line; this plain pointer stays usable
    // for the final check only as long as instrument lives.
    rmx_test::CableLine* host_line = owned.get();
    hostpc::Instrument instrument(std::move(owned));
    auto error = exchange([&] { instrument.set_baudrate_via_lines(9600); },
                          [&] {
                              // The instrument's dispatcher starts the transfer
                              // when it sees CTS and RI up together.
                              for (long i = 0; i < 50'000'000; ++i) {
                                  if (get_CTS_external_PC() && get_RI_external_PC()) break;
                              }
                              // Runs even if the polling loop above ran out. The loop is bounded
                              // so that a host that never raises both lines leads to a failed
                              // check instead of an endless wait.
                              handle_baudrate_transmission();
                          });
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(PCbaudrate, 9600);
    // The serial chip divides 115200 by its divisor: 115200 / 12 = 9600.
    EXPECT_EQ(board().com(1).divisor(), 12);
    EXPECT_EQ(host_line->baudrate(), 9600);
    EXPECT_TRUE(lines_low());
}

TEST_F(HostLibraryTest, RatesThePortCannotRunAtAreRefusedBeforeAnythingIsSent) {
    auto owned = std::make_unique<rmx_test::CableLine>(cable());
    hostpc::Instrument instrument(std::move(owned));
    // Zero and a negative rate, 12345, which does not divide 115200 evenly (about 9.33), and
    // 230400, which would need a divisor below 1.
    for (int rate : {0, 12345, 230400, -9600}) {
        try {
            instrument.set_baudrate(rate);
            FAIL() << rate;
        } catch (const LinkError& e) {
            EXPECT_EQ(e.kind(), LinkError::Kind::Usage);
        }
        EXPECT_THROW(instrument.set_baudrate_via_lines(rate), LinkError);
    }
    // Had a refused rate got as far as the transfer over the lines, CTS or RI would be up now.
    EXPECT_EQ(get_CTS_external_PC(), 0);
    EXPECT_EQ(get_RI_external_PC(), 0);
}

TEST(HostPorts, SerialDeviceWithoutModemLinesIsRefusedWithTheReason) {
    // A pseudo-terminal has the termios of a serial port but no modem lines.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // A pseudo-terminal's slave side can be opened only after grantpt() and unlockpt() on its
    // master.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname() returns a static buffer, so the name is copied into a string at once.
    const std::string slave = ::ptsname(master);
    try {
        hostpc::open_line(slave, 115200);
        // Not FAIL(), which would return from the test and leave master open.
        ADD_FAILURE() << slave << " opened";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::NoConnection);
        EXPECT_NE(std::string(e.what()).find("modem-control lines"), std::string::npos) << e.what();
    }
    ::close(master);
}

TEST(HostModels, NamesAndCalibrationStates) {
    EXPECT_EQ(hostpc::model_name(3), "CEDAR");
    EXPECT_EQ(hostpc::model_name(12), "JUNIPER-183");
    EXPECT_EQ(hostpc::model_name(11), "JUNIPER-KV");
    // A code without a model gives an empty string, not an exception.
    EXPECT_EQ(hostpc::model_name(8), "");
    EXPECT_EQ(hostpc::calibration_state_name(1), "found");
    EXPECT_EQ(hostpc::calibration_state_name(0), "not found");
    EXPECT_EQ(hostpc::calibration_state_name(2), "corrupted");
}

TEST(HostPorts, MalformedAndUnreachablePortsSayWhatIsWrong) {
    struct Case {
        const char* port;
        LinkError::Kind kind;
        const char* says;
    };
    // Port numbers 0 and 99999 lie outside 1 to 65535 and count as malformed, the same as a
    // missing port. /dev/null does open but is no terminal, so its message differs from that of a
    // path that cannot be opened.
    const Case cases[] = {
        {"rfc2217://127.0.0.1", LinkError::Kind::Usage, "expected rfc2217://HOST:PORT"},
        {"rfc2217://127.0.0.1:0", LinkError::Kind::Usage, "expected rfc2217://HOST:PORT"},
        {"rfc2217://127.0.0.1:99999", LinkError::Kind::Usage, "expected rfc2217://HOST:PORT"},
        {"tcp://127.0.0.1:7000", LinkError::Kind::Usage, "unknown port"},
        {"/nonexistent/ttyS9", LinkError::Kind::NoConnection, "cannot open /nonexistent/ttyS9"},
        {"/dev/null", LinkError::Kind::NoConnection, "not a serial port"},
    };
    for (const Case& c : cases) {
        try {
            hostpc::open_line(c.port, 115200);
            ADD_FAILURE() << c.port << " opened";
        } catch (const LinkError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.port;
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.port << ": " << e.what();
        }
    }
}

}  // namespace
