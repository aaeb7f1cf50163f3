// The UARTs, the two busy-wait time bases, the COM1 helpers of the host link
// and the baud-rate transfer over the modem lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using namespace std::chrono_literals;
using rmx_test::padded;

class SerialPorts : public rmx_test::SimulatedInstrument {
protected:
    sim::Uart16550& com1() { return board().com(1); }
    sim::SerialCable& cable() { return com1().cable(); }

    // The far end changes the instrument's CTS and RI; the UART takes the
    // change at its next register access.
    // The host sets its lines; a few hundred polls later (a fraction of a
    // millisecond) the new levels stand at the instrument's inputs.
    void host_lines(bool cts, bool ri) {
        cable().to_uart(sim::LineEvent::lines(cts, ri));
        for (int poll = 0; poll < 1000; ++poll) (void)get_CTS_external_PC();
    }

    // Waits (in virtual time, by polling the line status) until a received
    // byte is ready.
    bool receiver_ready() {
        for (int i = 0; i < 100000; ++i) {
            if (platform::port_in(COM1_ + uart::kLineStatus) & uart::kDataReady) return true;
        }
        return false;
    }

    void drain_far_end() {
        sim::LineEvent event;
        while (cable().take_for_far_end(event, 0ms)) {
        }
    }

    std::string row(int n) { return platform::console_row(n); }

    bool baudrate_file_holds(int* rate) {
        std::FILE* f = std::fopen(path("C:\\RMX\\BAUDRATE.DAT").c_str(), "rb");
        if (!f) return false;
        unsigned char b[4] = {};
        const bool whole = std::fread(b, 1, 4, f) == 4;
        std::fclose(f);
        *rate = static_cast<int>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
        return whole;
    }
};

TEST(BaudDivisor, TheSeventeenRatesAndNoOther) {
    const int rates[] = {50, 75, 110, 150, 300, 600, 1200, 1800, 2000, 2400, 4800, 7200, 9600, 19200, 38400,
                         57600, 115200};
    for (int rate : rates) {
        const int divisor = baud_divisor(rate);
        // 115200 / rate, rounded to the nearest whole divisor.
        EXPECT_EQ(divisor, (2 * 115200 / rate + 1) / 2) << rate;
    }
    for (int rate : {0, -9600, 1, 9601, 14400, 56000, 128000, 230400}) EXPECT_EQ(baud_divisor(rate), 0) << rate;
}

TEST_F(SerialPorts, InitComProgramsDivisorLineControlAndModemLines) {
    struct Case {
        int port;
        int rate;
        int divisor;
        std::uint8_t lines_before;  // modem control before
        bool rts;
        bool dtr;
    };
    const Case cases[] = {
        {1, 115200, 1, uart::kRts | uart::kDtr, false, false},
        {3, 4800, 24, uart::kDtr, true, true},
        {1, 110, 1047, uart::kRts | uart::kDtr, false, false},  // low byte 0x17, high byte 0x04
        {1, 2000, 58, uart::kDtr, false, false},
        {2, 4800, 24, uart::kRts, true, false},
        {4, 50, 2304, uart::kDtr, false, true},
    };
    for (const Case& c : cases) {
        sim::Uart16550& u = board().com(c.port);
        platform::port_out(static_cast<std::uint16_t>(u.base() + uart::kModemControl), c.lines_before);
        const std::uint64_t reads_before = u.receive_reads();

        init_com(c.port, c.rate);

        EXPECT_EQ(u.divisor(), c.divisor) << "COM" << c.port << " at " << c.rate;
        EXPECT_EQ(u.line_control(), uart::kLine8N1) << "COM" << c.port;  // DLAB off again
        EXPECT_EQ(u.interrupt_enable(), 0) << "COM" << c.port;
        EXPECT_EQ(u.receive_reads() - reads_before, 1u) << "COM" << c.port;
        EXPECT_EQ(u.rts(), c.rts) << "COM" << c.port;
        EXPECT_EQ(u.dtr(), c.dtr) << "COM" << c.port;
    }
}

TEST_F(SerialPorts, InitComWithAnUnsupportedRateKeepsThePortAsItWas) {
    init_com(1, 9600);
    set_RTS_external_PC(1);
    set_DTR_external_PC(1);
    for (int rate : {12345, 0, 230400, -9600}) {
        init_com(1, rate);
        EXPECT_EQ(com1().divisor(), 12) << rate;
        EXPECT_EQ(com1().line_control(), uart::kLine8N1) << rate;
        EXPECT_TRUE(com1().rts()) << rate;
        EXPECT_TRUE(com1().dtr()) << rate;
        const std::string expected = "Baudrate: " + std::to_string(rate) + " not supported";
        EXPECT_EQ(row(12).substr(0, expected.size() + 1), expected + " ") << rate;
    }
}

TEST_F(SerialPorts, ModemLineHelpersChangeOnlyTheirBit) {
    platform::port_out(COM1_ + uart::kModemControl, 0x04);  // OUT1
    set_RTS_external_PC(1);
    EXPECT_EQ(com1().modem_control(), 0x06);
    set_DTR_external_PC(1);
    EXPECT_EQ(com1().modem_control(), 0x07);
    set_RTS_external_PC(0);
    EXPECT_EQ(com1().modem_control(), 0x05);
    set_DTR_external_PC(0);
    EXPECT_EQ(com1().modem_control(), 0x04);

    set_RTS_COM3(1);
    EXPECT_TRUE(board().com(3).rts());
    EXPECT_FALSE(com1().rts());
    set_RTS_COM3(0);
    EXPECT_FALSE(board().com(3).rts());

    const std::pair<bool, bool> states[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (auto [cts, ri] : states) {
        host_lines(cts, ri);
        EXPECT_EQ(get_CTS_external_PC(), cts ? 1 : 0);
        EXPECT_EQ(get_RI_external_PC(), ri ? 1 : 0);
    }
}

TEST_F(SerialPorts, ClearTxRxReadsTheReceiverEvenWhenEmpty) {
    init_com(1, 115200);
    const std::uint64_t before = com1().receive_reads();
    clear_TXRX_external_PC();
    EXPECT_GE(com1().receive_reads() - before, 1u);
}

TEST_F(SerialPorts, ClearTxRxDiscardsAReceivedByte) {
    init_com(1, 115200);
    cable().to_uart(sim::LineEvent::data(0x41));
    ASSERT_TRUE(receiver_ready());
    clear_TXRX_external_PC();
    std::uint8_t byte = 0;
    EXPECT_EQ(read_char_from_external_PC(&byte), 0);
}

TEST_F(SerialPorts, SendWaitsUntilTheByteHasLeftAndReadTakesAReadyByte) {
    init_com(1, 9600);
    drain_far_end();
    const sim::Nanos start = board().clock.now();
    send_char_to_external_PC(0xA5);
    EXPECT_GE(board().clock.now() - start, com1().character_time());
    EXPECT_EQ(platform::port_in(COM1_ + uart::kLineStatus) & 0x60, 0x60);
    sim::LineEvent event;
    ASSERT_TRUE(cable().take_for_far_end(event, 1s));
    EXPECT_EQ(event.kind, sim::LineEvent::Kind::Byte);
    EXPECT_EQ(event.byte, 0xA5);

    std::uint8_t byte = 0;
    EXPECT_EQ(read_char_from_external_PC(&byte), 0);  // nothing there: no wait
    cable().to_uart(sim::LineEvent::data(0x5A));
    ASSERT_TRUE(receiver_ready());
    EXPECT_EQ(read_char_from_external_PC(&byte), 1);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(read_char_from_external_PC(&byte), 0);
}

TEST_F(SerialPorts, MillisecondDelayFollowsTheClockCalibration) {
    adjust_delay();
    // One read of status A per bus access of 1 us.
    EXPECT_NEAR(delaycounter, 1000, 20);
    for (int ms : {1000, 20}) {
        const sim::Nanos start = board().clock.now();
        ndelay(ms);
        const double elapsed_ms = double(board().clock.now() - start) / double(sim::kMillisecond);
        EXPECT_NEAR(elapsed_ms, ms, ms * 0.02) << ms;
    }
    // A negative request is no wait at all rather than 2^32 reads.
    const sim::Nanos start = board().clock.now();
    ndelay(-1);
    EXPECT_LT(board().clock.now() - start, sim::kMillisecond);
}

TEST_F(SerialPorts, TimeoutCountBoundsALineWaitToAboutFiveSeconds) {
    init_com(1, 115200);
    SerialTimeout = determine_timeout_count();
    // One line poll is one bus access of 1 us: five seconds are 5,000,000 polls.
    EXPECT_NEAR(SerialTimeout, 5000000, 100000);

    // A baud-rate transfer whose host never drops CTS fails its first line
    // wait: one countdown of SerialTimeout polls, about five seconds.
    host_lines(true, true);
    const sim::Nanos start = board().clock.now();
    handle_baudrate_transmission();
    const double elapsed_s = double(board().clock.now() - start) / double(sim::kSecond);
    EXPECT_NEAR(elapsed_s, 5.0, 0.15);
    EXPECT_FALSE(com1().dtr());
    EXPECT_FALSE(com1().rts());
}

// The host's end of the baud-rate transfer, in a thread of its own: it
// watches the instrument's DTR and RTS on the cable and answers with its
// strobe (CTS) and data (RI), 32 bits least significant first.
class TransferHost {
public:
    TransferHost(sim::SerialCable& cable, std::uint32_t value) : cable_(cable), value_(value) {
        thread_ = std::thread([this] { run(); });
    }
    ~TransferHost() { finish(); }
    TransferHost(const TransferHost&) = delete;
    TransferHost& operator=(const TransferHost&) = delete;

    // Waits for the host to finish (its last acknowledgement, or a time-out
    // when the instrument gave up) and tells whether all 32 bits went over.
    bool finish() {
        if (thread_.joinable()) thread_.join();
        return completed_;
    }

private:
    // Waits for the instrument's lines to reach a state.
    bool await(bool rts, bool dtr) {
        while (!(rts_ == rts && dtr_ == dtr)) {
            sim::LineEvent event;
            if (!cable_.take_for_far_end(event, 10s)) return false;
            if (event.kind == sim::LineEvent::Kind::Lines) {
                rts_ = event.a;
                dtr_ = event.b;
            }
        }
        return true;
    }

    void run() {
        // The instrument answers CTS and RI raised together with DTR (ready).
        if (!await(false, true)) return;
        cable_.to_uart(sim::LineEvent::lines(false, false));
        // No line answers the drop of CTS: let the UART take it before the
        // first strobe, as a host lets a moment pass.
        sim::LineEvent pending;
        while (cable_.peek_for_uart(pending)) std::this_thread::sleep_for(50us);
        for (int i = 0; i < 32; ++i) {
            const bool bit = (value_ >> i) & 1u;
            cable_.to_uart(sim::LineEvent::lines(true, bit));
            if (!await(true, false)) return;  // bit acknowledged (DTR dropped at bit 0)
            cable_.to_uart(sim::LineEvent::lines(false, bit));
            if (!await(false, false)) return;
        }
        completed_ = true;
    }

    sim::SerialCable& cable_;
    std::uint32_t value_;
    bool rts_ = false;
    bool dtr_ = false;
    std::atomic<bool> completed_{false};
    std::thread thread_;
};

class ModemLineBaudrateTransfer : public SerialPorts {
protected:
    void SetUp() override {
        SerialPorts::SetUp();
        // The built-in rate, whatever an earlier transfer in this process left.
        PCbaudrate = 115200;
        init_com(1, 115200);
        // A countdown ten times the usual: the host thread here reacts in
        // wall time while virtual time runs free, and a busy test machine
        // must not make it miss a line wait.
        SerialTimeout = 50000000;
        drain_far_end();
        host_lines(true, true);  // the host opens the transfer
    }

    // Runs the transfer of a value; true when the host got every bit acknowledged.
    bool transfer(std::uint32_t value) {
        TransferHost host(cable(), value);
        handle_baudrate_transmission();
        return host.finish();
    }
};

TEST_F(ModemLineBaudrateTransfer, NewRateIsTakenShownStoredAndSet) {
    EXPECT_TRUE(transfer(9600));
    EXPECT_EQ(PCbaudrate, 9600);
    EXPECT_EQ(row(12), "Baudrate: 9600           " + std::string(80 - 25, ' '));
    int stored = 0;
    EXPECT_TRUE(baudrate_file_holds(&stored));
    EXPECT_EQ(stored, 9600);
    EXPECT_EQ(com1().divisor(), 12);
    EXPECT_EQ(com1().line_control(), uart::kLine8N1);
    EXPECT_FALSE(com1().rts());
    EXPECT_FALSE(com1().dtr());
}

TEST_F(ModemLineBaudrateTransfer, UnsupportedRateKeepsTheOldRateAndIsNotStored) {
    EXPECT_TRUE(transfer(0x80002580u));  // 9600 with the top bit set: a negative rate
    EXPECT_EQ(PCbaudrate, 115200);
    EXPECT_EQ(com1().divisor(), 1);
    int stored = 0;
    EXPECT_FALSE(baudrate_file_holds(&stored));
    const std::string expected = "Baudrate: " + std::to_string(static_cast<int>(0x80002580u)) + " not supported";
    EXPECT_EQ(row(12).substr(0, expected.size()), expected);
    EXPECT_FALSE(com1().rts());
    EXPECT_FALSE(com1().dtr());
}

// The rate line replaces the whole of the one before, a longer one too.
TEST_F(ModemLineBaudrateTransfer, RateLineAfterAnUnsupportedRateClearsItsRest) {
    EXPECT_TRUE(transfer(12345));
    EXPECT_EQ(row(12), padded("Baudrate: 12345 not supported           "));
    host_lines(true, true);
    EXPECT_TRUE(transfer(9600));
    EXPECT_EQ(PCbaudrate, 9600);
    EXPECT_EQ(row(12), padded("Baudrate: 9600           "));
}

TEST_F(ModemLineBaudrateTransfer, MissingStrobeForBitZeroReleasesTheLinesAndKeepsTheRate) {
    SerialTimeout = 5000000;  // about five seconds of polls on this bus
    // The host drops CTS for the start and then never strobes.
    cable().to_uart(sim::LineEvent::lines(false, false));
    const sim::Nanos start = board().clock.now();
    handle_baudrate_transmission();
    EXPECT_GE(board().clock.now() - start, 5 * sim::kSecond - 10 * sim::kMillisecond);  // the strobe was waited for
    EXPECT_FALSE(com1().dtr());
    EXPECT_FALSE(com1().rts());
    EXPECT_EQ(PCbaudrate, 115200);
    EXPECT_EQ(com1().divisor(), 1);
    int stored = 0;
    EXPECT_FALSE(baudrate_file_holds(&stored));
    EXPECT_EQ(row(12), std::string(80, ' '));
}

}  // namespace
