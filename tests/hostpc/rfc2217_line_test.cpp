// The host library's RFC 2217 client against the simulated instrument's
// RFC 2217 server on loopback: negotiation, line control, modem-state
// notifications and IAC in the data, with the instrument's frame functions
// at the other end.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include "host/host.h"
#include "hostpc/frame_link.h"
#include "hostpc/instrument.h"
#include "hostpc/rfc2217_line.h"
#include "sim/rfc2217_server.h"
#include "tests/host/link_fixture.h"

namespace {

using hostpc::Bytes;
using hostpc::LinkError;

class Rfc2217ClientTest : public rmx_test::HostLinkTest {
protected:
    void SetUp() override {
        HostLinkTest::SetUp();
        if (HasFatalFailure()) return;
        server_ = std::make_unique<sim::Rfc2217Server>(cable());
        std::string error;
        ASSERT_TRUE(server_->start(0, error)) << error;
    }
    void TearDown() override {
        if (server_) server_->stop();
        server_.reset();
        HostLinkTest::TearDown();
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(server_->port()); }

    std::unique_ptr<sim::Rfc2217Server> server_;
};

TEST_F(Rfc2217ClientTest, FramesWithIacBytesCrossInBothDirections) {
    auto line = hostpc::open_line(url(), 115200);
    hostpc::FrameLink link(*line);
    Bytes payload(200);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 3 ? 0xFF : i);

    std::uint8_t dest[252];
    int length = 0, type = 0, received = 0, sent = 0;
    hostpc::Frame reply;
    std::optional<std::string> error;
    std::thread host([&] {
        try {
            link.send(0, payload);
            reply = link.receive();
        } catch (const LinkError& e) {
            error = e.what();
        }
    });
    received = read_from_external_PC(dest, &length, &type);
    Bytes echo(payload.rbegin(), payload.rend());
    if (received) sent = send_to_external_PC(echo.data(), static_cast<int>(echo.size()), 0);
    host.join();
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(received, 1);
    EXPECT_EQ(Bytes(dest, dest + length), payload);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(reply.payload, echo);
}

TEST_F(Rfc2217ClientTest, OpeningTheLineLeavesTheInstrumentsInputsDown) {
    auto line = hostpc::open_line(url(), 9600);
    // Let the server's line changes reach the UART.
    for (int i = 0; i < 2000; ++i) (void)get_CTS_external_PC();
    EXPECT_EQ(get_CTS_external_PC(), 0);
    EXPECT_EQ(get_RI_external_PC(), 0);
    // Nothing about a host port's rate reaches the instrument.
    EXPECT_EQ(board().com(1).divisor(), 1);
}

// The host port's rate is set on the server at opening and at every change,
// so that the cable can tell a host that did not follow the instrument.
TEST_F(Rfc2217ClientTest, TheHostPortsRateReachesTheCable) {
    auto line = hostpc::open_line(url(), 9600);
    EXPECT_EQ(cable().far_end_baud(), 9600u);
    line->set_baudrate(1200);
    EXPECT_EQ(cable().far_end_baud(), 1200u);
}

TEST_F(Rfc2217ClientTest, ServerGoingAwayInTheMiddleOfAFrameIsReportedAsLostConnection) {
    auto line = hostpc::open_line(url(), 115200);
    hostpc::FrameLink link(*line);
    std::optional<LinkError> error;
    std::thread host([&] {
        try {
            link.receive();
        } catch (const LinkError& e) {
            error = e;
        }
    });
    // The instrument requests, and the server goes away before the host's
    // answer reaches it.
    set_RTS_external_PC(1);
    for (int i = 0; i < 20000; ++i) (void)get_CTS_external_PC();
    server_->stop();
    host.join();
    set_RTS_external_PC(0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LinkError::Kind::NoConnection);
}

TEST_F(Rfc2217ClientTest, ClientThatDisconnectsInTheMiddleOfAFrameLeavesTheInstrumentResponsive) {
    std::uint8_t dest[252];
    int length = 0, type = 0, result = -1;
    std::thread host([&] {
        try {
            hostpc::Rfc2217Line line("127.0.0.1", server_->port(), 115200);
            line.set_rts(true);
            hostpc::LineEvent event;
            const auto deadline = hostpc::Clock::now() + std::chrono::seconds(10);
            bool answered = false;
            while (!answered && line.next_event(event, deadline))
                answered = event.kind == hostpc::LineEvent::Kind::Lines && event.cts;
            line.set_rts(false);
            line.set_dtr(true);
            const std::uint8_t start[] = {0x05, 0x01};
            line.write(start, sizeof start);
        } catch (const LinkError&) {
        }
        // The connection closes here, RI still up at the instrument.
    });
    result = read_from_external_PC(dest, &length, &type);
    host.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(lines_low());

    // A new client gets its frame through.
    auto line = hostpc::open_line(url(), 115200);
    hostpc::FrameLink link(*line);
    std::optional<std::string> error;
    std::thread again([&] {
        try {
            link.send_text("I1");
        } catch (const LinkError& e) {
            error = e.what();
        }
    });
    result = read_from_external_PC(dest, &length, &type);
    again.join();
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Bytes(dest, dest + length), (Bytes{'I', '1', 0}));
}

// A telnet server that takes the COM-PORT option, reports its modem state
// and answers the port settings, but never answers SET-CONTROL.
class SilentControlServer {
public:
    SilentControlServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 1) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentControlServer() {
        ::shutdown(listen_, SHUT_RDWR);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(listen_);
    }
    int port() const { return port_; }
    int controls() const { return controls_; }

private:
    void send(std::initializer_list<std::uint8_t> bytes) {
        const std::vector<std::uint8_t> b(bytes);
        [[maybe_unused]] ssize_t n = ::send(client_, b.data(), b.size(), MSG_NOSIGNAL);
    }
    void serve() {
        client_ = ::accept(listen_, nullptr, nullptr);
        if (client_ < 0) return;
        send({255, 253, 44, 255, 250, 44, 107, 0, 255, 240});  // DO COM-PORT, modem state
        std::vector<std::uint8_t> sub;
        bool in_sub = false, iac = false;
        std::uint8_t buffer[256];
        for (;;) {
            const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t c = buffer[i];
                if (iac) {
                    iac = false;
                    if (c == 250) {
                        in_sub = true;
                        sub.clear();
                    } else if (c == 240 && in_sub) {
                        in_sub = false;
                        if (sub.size() >= 2 && sub[1] == 5) {
                            ++controls_;
                        } else if (sub.size() >= 2 && sub[1] >= 1 && sub[1] <= 4) {
                            std::vector<std::uint8_t> answer = {255, 250, 44, static_cast<std::uint8_t>(sub[1] + 100)};
                            answer.insert(answer.end(), sub.begin() + 2, sub.end());
                            answer.insert(answer.end(), {255, 240});
                            [[maybe_unused]] ssize_t m = ::send(client_, answer.data(), answer.size(), MSG_NOSIGNAL);
                        }
                    }
                } else if (c == 255) {
                    iac = true;
                } else if (in_sub) {
                    sub.push_back(c);
                }
            }
        }
    }

    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::atomic<int> controls_{0};
    std::thread thread_;
};

// Line changes go out without waiting for their answers, but only a few may
// stay unanswered: a server that never answers them is given up.
TEST(Rfc2217Client, LineChangesDoNotWaitForTheirAnswersButAServerThatNeverAnswersIsGivenUp) {
    SilentControlServer server;
    ASSERT_NE(server.port(), 0);
    hostpc::Rfc2217Line line("127.0.0.1", server.port(), 115200, std::chrono::milliseconds(300));
    // Opening left RTS and DTR down: two changes out, unanswered.
    for (int i = 0; i < 6; ++i) line.set_rts(i % 2 == 0);
    const auto start = std::chrono::steady_clock::now();
    try {
        line.set_dtr(true);
        FAIL() << "a ninth unanswered change went out";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::NoConnection);
        EXPECT_NE(std::string(e.what()).find("SET-CONTROL"), std::string::npos) << e.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(server.controls(), 8);
}

TEST(Rfc2217Client, NoServerMeansNoConnectionWithTheReason) {
    // A port nobody listens on: bind one, note it, close it.
    sim::SerialCable cable;
    int port = 0;
    {
        sim::Rfc2217Server probe(cable);
        std::string error;
        ASSERT_TRUE(probe.start(0, error)) << error;
        port = probe.port();
        probe.stop();
    }
    try {
        hostpc::Rfc2217Line line("127.0.0.1", port, 115200);
        FAIL() << "connected";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::NoConnection);
        EXPECT_NE(std::string(e.what()).find("cannot connect"), std::string::npos) << e.what();
    }
}

}  // namespace
