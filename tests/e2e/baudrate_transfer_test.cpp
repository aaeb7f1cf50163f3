// The host sets a new host-link rate over the modem lines alone: a real
// RFC 2217 client (python3-serial) at COM1's far end, the instrument's
// baud-rate transfer on the simulated board at real time.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "tests/support/free_port.h"
#include "tests/support/simulated_instrument.h"

// Runs the instrument's code inside the test process and the host as a Python child, joined by a
// TCP port. The test thread polls the modem lines and serves the transfer itself, looking now and
// then whether the child has ended. Once the client has exited with 0, the new rate is checked in
// the variable, on the screen, in the stored file and in the UART.
extern char** environ;

namespace {

using rmx_test::free_port;

class HostBaudrateTransfer : public rmx_test::SimulatedInstrument {
protected:
    void configure(platform::Options& options) override {
        options.speed = 1.0;  // the host answers in wall time
        host_port_ = free_port();
        options.host_port = host_port_;
    }

    int host_port_ = 0;
};

TEST_F(HostBaudrateTransfer, HostSetsTheRateOverTheModemLines) {
    ASSERT_GT(host_port_, 0);
    init_com(1, PCbaudrate);
    SerialTimeout = determine_timeout_count();
    ASSERT_GT(SerialTimeout, 0);
    // The starting rate has to differ from 9600, or the checks at the end could pass without a
    // transfer.
    const int old_rate = PCbaudrate;
    ASSERT_NE(old_rate, 9600);

    const std::string script = std::string(RMX_SOURCE_DIR) + "/tests/e2e/rfc2217_baud_client.py";
    const std::string port_text = std::to_string(host_port_);
    const std::string from_rate = std::to_string(old_rate);
    const char* argv[] = {"/usr/bin/python3", script.c_str(), "--port", port_text.c_str(), "--from-rate",
                          from_rate.c_str(), "--rate", "9600", nullptr};
    pid_t child = 0;
    // Without file actions the child inherits the test's output, so its error message lands in the
    // same log.
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    // The dispatcher's part: CTS and RI raised together start the transfer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    bool exited = false;
    while (!exited && std::chrono::steady_clock::now() < deadline) {
        // The lines are polled a thousand times for each waitpid call, so the system call hardly
        // delays the answer to the host.
        for (int i = 0; i < 1000; ++i) {
            if (get_CTS_external_PC() && get_RI_external_PC()) handle_baudrate_transmission();
        }
        exited = ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the host client did not finish in time";
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the host client failed (its message is above)";

    EXPECT_EQ(PCbaudrate, 9600);
    const std::string row = platform::console_row(12);
    EXPECT_EQ(row.substr(0, 14), "Baudrate: 9600") << row;
    // The text before this point is 10 + 4 = 14 characters. The rest must be blank: digits left
    // from a longer rate, such as the last two of 115200, would fail here.
    EXPECT_EQ(row.find_first_not_of(' ', 14), std::string::npos) << row;

    std::FILE* file = std::fopen(platform::host_path("C:\\RMX\\BAUDRATE.DAT").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The buffer is larger than the four bytes expected, so a file that is too long is noticed as
    // well.
    unsigned char bytes[8] = {};
    const std::size_t size = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    ASSERT_EQ(size, 4u);
    // The value is stored low byte first: 9600 is 0x2580, so the bytes are 0x80, 0x25, 0, 0, and
    // 128 + 37 * 256 = 9600.
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, 9600);

    sim::Uart16550& com1 = sim::active_board()->com(1);
    // A PC's 16550 divides a base rate of 115200, and 115200 / 12 = 9600.
    EXPECT_EQ(com1.divisor(), 12);
    // The instrument released its answer lines.
    EXPECT_FALSE(com1.rts());
    EXPECT_FALSE(com1.dtr());
}

}  // namespace
