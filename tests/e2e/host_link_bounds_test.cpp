// The host port of the running program under a client that floods it: the
// program stays small, and the next host is served as soon as the flooder
// has gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hostpc/instrument.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"

namespace {

using namespace std::chrono_literals;

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"), -1 when missing.
long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(HostLinkBounds, AFloodLeavesTheProgramSmallAndTheNextHostIsServedAtOnce) {
    rmx_test::RmxProcess rmx;
    const int port = rmx_test::free_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(rmx.start({"--root", rmx.drive(), "--host-port", std::to_string(port), "--speed", "1"}));
    ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port, 20s)) << "rmx did not open its host port";
    {
        // The host link works before the flood.
        hostpc::Instrument instrument(hostpc::open_line("rfc2217://127.0.0.1:" + std::to_string(port), 115200));
        EXPECT_EQ(instrument.identify().model_code, 3);
    }

    // Data as fast as the socket takes it, for a few seconds (at most 50 MB).
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> chunk(1 << 16, 'F');
    std::size_t sent = 0;
    long peak_rss = 0;
    const auto flood_end = std::chrono::steady_clock::now() + 4s;
    while (sent < (50u << 20) && std::chrono::steady_clock::now() < flood_end) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else {
            ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the server dropped the flooder";
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
        peak_rss = std::max(peak_rss, status_kb(rmx.pid(), "VmRSS"));
    }
    ::close(fd);
    const auto left = std::chrono::steady_clock::now();
    peak_rss = std::max(peak_rss, status_kb(rmx.pid(), "VmRSS"));
    const long high_water = status_kb(rmx.pid(), "VmHWM");
    RecordProperty("flood_bytes", std::to_string(sent));
    RecordProperty("peak_rss_kb", std::to_string(peak_rss));
    EXPECT_GT(sent, 1u << 20) << "the flood hardly started";
    EXPECT_GT(peak_rss, 0);
    EXPECT_LT(peak_rss, 64 * 1024) << "kB resident after " << sent << " bytes";
    EXPECT_LT(high_water, 64 * 1024) << "kB at the most after " << sent << " bytes";

    // The next host identifies the instrument within 2 s of the flooder leaving.
    hostpc::FrameLink::Timing quick;
    quick.reply = 3s;
    quick.line = 3s;
    int model = 0;
    try {
        hostpc::Instrument instrument(hostpc::open_line("rfc2217://127.0.0.1:" + std::to_string(port), 115200),
                                      quick);
        model = instrument.identify().model_code;
    } catch (const hostpc::LinkError& e) {
        ADD_FAILURE() << e.what();
    }
    const auto served = std::chrono::steady_clock::now() - left;
    EXPECT_EQ(model, 3);
    EXPECT_LT(served, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(served).count() << " ms";
    EXPECT_EQ(rmx.end_with(SIGTERM, 10s), 27);
}

}  // namespace
