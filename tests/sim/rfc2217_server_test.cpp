// The RFC 2217 server at COM1's far end, driven by a raw TCP client against a
// board of its own: telnet negotiation, port settings, the modem lines both
// ways in order with the data, IAC escaping, garbage and reconnects, and the
// bounds under a client that floods or never reads.
#include "sim/rfc2217_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/board.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr std::uint8_t NOP = 241;
constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, COMPORT = 44;

constexpr std::uint16_t kThr = 0x3F8, kMcr = 0x3FC, kLsr = 0x3FD, kMsr = 0x3FE;
constexpr std::uint8_t kMsrCts = 0x10, kMsrRi = 0x40;

// What the client receives, in the order it arrives.
struct Item {
    enum Kind { Data, Option, Sub } kind;
    std::uint8_t a = 0;  // data byte, or the option command
    std::uint8_t b = 0;  // the option
    Bytes sub;           // subnegotiation payload after "IAC SB 44", unescaped

    bool operator==(const Item&) const = default;
};
Item data(std::uint8_t byte) { return {Item::Data, byte, 0, {}}; }
Item option(std::uint8_t command, std::uint8_t opt) { return {Item::Option, command, opt, {}}; }
Item sub(Bytes payload) { return {Item::Sub, 0, 0, std::move(payload)}; }

std::string describe(const std::vector<Item>& items) {
    std::string text;
    for (const Item& item : items) {
        if (item.kind == Item::Data) {
            text += "data(" + std::to_string(item.a) + ") ";
        } else if (item.kind == Item::Option) {
            text += "opt(" + std::to_string(item.a) + "," + std::to_string(item.b) + ") ";
        } else {
            text += "sub(";
            for (std::uint8_t byte : item.sub) text += std::to_string(byte) + " ";
            text += ") ";
        }
    }
    return text;
}

// Frames a COM-PORT-OPTION subnegotiation, doubling IAC in the value.
Bytes comport(std::uint8_t code, const Bytes& value = {}) {
    Bytes frame{IAC, SB, COMPORT, code};
    for (std::uint8_t byte : value) {
        frame.push_back(byte);
        if (byte == IAC) frame.push_back(IAC);
    }
    frame.push_back(IAC);
    frame.push_back(SE);
    return frame;
}

class Client {
public:
    // receive_buffer > 0 shrinks the socket's receive buffer (a client that
    // reads slowly fills it at once).
    explicit Client(int port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { close(); }

    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(const Bytes& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Reads what has arrived within timeout_ms; false once the server closed.
    bool poll_once(int timeout_ms) {
        if (eof_) return false;
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, timeout_ms) <= 0) return true;
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) parse(buffer[i]);
        raw.insert(raw.end(), buffer, buffer + n);
        return true;
    }
    bool eof() const { return eof_; }
    int fd() const { return fd_; }

    // Sends repeats of the pattern without waiting, for as long as the
    // server takes them within the time; returns the bytes sent, and stops
    // early once the connection is gone (reset).
    std::size_t flood(const Bytes& pattern, std::size_t total, std::chrono::milliseconds within) {
        Bytes chunk;
        while (chunk.size() < 65536) chunk.insert(chunk.end(), pattern.begin(), pattern.end());
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::size_t sent = 0;
        while (sent < total && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                reset_ = true;
                break;
            }
            pollfd pfd{fd_, POLLOUT, 0};
            ::poll(&pfd, 1, 10);
        }
        return sent;
    }
    bool reset() const { return reset_; }

    std::vector<Item> items;
    Bytes raw;

private:
    void parse(std::uint8_t byte) {
        switch (state_) {
        case 0:  // data
            if (byte == IAC)
                state_ = 1;
            else
                items.push_back(data(byte));
            break;
        case 1:  // after IAC
            if (byte == IAC) {
                items.push_back(data(IAC));
                state_ = 0;
            } else if (byte == SB) {
                sub_.clear();
                state_ = 3;
            } else if (byte >= WILL) {
                command_ = byte;
                state_ = 2;
            } else {
                state_ = 0;
            }
            break;
        case 2:
            items.push_back(option(command_, byte));
            state_ = 0;
            break;
        case 3:  // in a subnegotiation
            if (byte == IAC)
                state_ = 4;
            else
                sub_.push_back(byte);
            break;
        case 4:
            if (byte == SE) {
                ASSERT_FALSE(sub_.empty());
                EXPECT_EQ(sub_[0], COMPORT);
                items.push_back(sub(Bytes(sub_.begin() + 1, sub_.end())));
                state_ = 0;
            } else {
                sub_.push_back(byte);  // doubled IAC
                state_ = 3;
            }
            break;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    bool reset_ = false;
    int state_ = 0;
    std::uint8_t command_ = 0;
    Bytes sub_;
};

class Rfc2217ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<sim::Board>(sim::Board::Config{});
        server_ = std::make_unique<sim::Rfc2217Server>(board_->com(1).cable());
        std::string error;
        ASSERT_TRUE(server_->start(0, error)) << error;
        ASSERT_GT(server_->port(), 0);
    }
    void TearDown() override {
        server_.reset();
        board_.reset();
    }

    sim::Board& board() { return *board_; }
    int port() const { return server_->port(); }

    // Runs the board (reading the UART's modem and line status, collecting
    // received bytes) and the clients until done() holds or 5 s have passed.
    bool pump(const std::function<bool()>& done, std::vector<Client*> clients = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 200; ++i) {
                msr_ = board_->read(kMsr);
                if (board_->read(kLsr) & 0x01) received_.push_back(board_->read(kThr));
                if (done()) return true;
            }
            for (Client* client : clients) client->poll_once(0);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    bool cts() const { return msr_ & kMsrCts; }
    bool ri() const { return msr_ & kMsrRi; }

    // Waits for the client to hold at least n items (the board keeps running).
    bool await_items(Client& client, std::size_t n) {
        return pump([&] { return client.items.size() >= n; }, {&client});
    }

    // Lets the board run for a while so that nothing more can be on its way.
    void settle(Client& client) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        pump([&] { return std::chrono::steady_clock::now() >= end; }, {&client});
    }

    // Answers the server's requests the way python3-serial opens a port and
    // returns the modem state of the first notification.
    int negotiate(Client& client) {
        client.send({IAC, DO, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, DO, COMPORT, IAC, WILL, COMPORT,
                     IAC, DO, BINARY, IAC, WILL, BINARY});
        int state = -1;
        pump([&] {
            for (const Item& item : client.items)
                if (item.kind == Item::Sub && item.sub.size() == 2 && item.sub[0] == 107) state = item.sub[1];
            return state >= 0;
        }, {&client});
        client.items.clear();
        return state;
    }

    // Sends one COM-PORT request and returns the answer to it.
    Bytes request(Client& client, std::uint8_t code, const Bytes& value = {}) {
        client.items.clear();
        client.send(comport(code, value));
        const auto answer = [&] {
            return std::find_if(client.items.begin(), client.items.end(),
                                [](const Item& item) { return item.kind == Item::Sub; });
        };
        if (!pump([&] { return answer() != client.items.end(); }, {&client})) return {};
        return answer()->sub;
    }

    // Runs the board for a while of wall time.
    void run_for(int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        pump([&] { return std::chrono::steady_clock::now() >= end; });
    }

    // Instrument side: one byte out of the UART, waiting until it has left.
    void uart_send(std::uint8_t byte) {
        board_->write(kThr, byte);
        pump([&] { return (board_->read(kLsr) & 0x40) != 0; });
    }

    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::Rfc2217Server> server_;
    std::uint8_t msr_ = 0;
    Bytes received_;
};

// ---- negotiation and port settings ------------------------------------------

TEST_F(Rfc2217ServerTest, NegotiatesWithoutLoopsAndFirstNotifiesTheInstrumentsLines) {
    // The instrument raised RTS before anyone connected: the server still knows.
    board().write(kMcr, 0x02);
    run_for(100);  // no client yet: the change passes unseen

    Client client(port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(await_items(client, 6));
    const std::vector<Item> requests(client.items.begin(), client.items.begin() + 6);
    for (std::uint8_t opt : {BINARY, SGA, COMPORT}) {
        EXPECT_NE(std::find(requests.begin(), requests.end(), option(WILL, opt)), requests.end()) << int(opt);
        EXPECT_NE(std::find(requests.begin(), requests.end(), option(DO, opt)), requests.end()) << int(opt);
    }
    client.items.clear();

    // Answers to the server's requests plus requests of the client's own,
    // two of them for options the server does not know.
    client.send({IAC, DO, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, DO, COMPORT, IAC, WILL, COMPORT,
                 IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, 99, IAC, DO, 98});
    settle(client);
    const std::vector<Item> expected{option(WONT, ECHO), sub({107, 0x10}), option(DONT, 99), option(WONT, 98)};
    EXPECT_EQ(client.items, expected) << describe(client.items);
}

TEST_F(Rfc2217ServerTest, AComPortCommandCountsAsAgreementWhenTheClientNeverAnswered) {
    // A client that took the server's requests for answers to its own sends
    // no DO/WILL of its own, only its first port setting.
    Client client(port());
    ASSERT_TRUE(await_items(client, 6));
    client.items.clear();
    client.send(comport(1, {0x00, 0x01, 0xC2, 0x00}));
    ASSERT_TRUE(await_items(client, 2));
    EXPECT_EQ(client.items[0], sub({107, 0x00})) << describe(client.items);
    EXPECT_EQ(client.items[1], sub({101, 0x00, 0x01, 0xC2, 0x00})) << describe(client.items);

    // From then on line changes are notified.
    board().write(kMcr, 0x01);
    ASSERT_TRUE(await_items(client, 3));
    EXPECT_EQ(client.items[2], sub({107, 0x22})) << describe(client.items);
}

struct SettingCase {
    const char* what;
    std::uint8_t code;
    Bytes value;
    Bytes answer;
};

TEST_F(Rfc2217ServerTest, AnswersEveryPortSettingInTurn) {
    Client client(port());
    ASSERT_EQ(negotiate(client), 0);
    const SettingCase cases[] = {
        {"baud rate", 1, {0x00, 0x00, 0x25, 0x80}, {101, 0x00, 0x00, 0x25, 0x80}},
        {"baud rate query", 1, {0, 0, 0, 0}, {101, 0x00, 0x00, 0x25, 0x80}},
        {"baud rate with IAC", 1, {0x00, 0x01, 0xC2, 0xFF}, {101, 0x00, 0x01, 0xC2, 0xFF}},
        {"data size", 2, {7}, {102, 7}},
        {"data size query", 2, {0}, {102, 7}},
        {"parity", 3, {3}, {103, 3}},
        {"parity query", 3, {0}, {103, 3}},
        {"stop size", 4, {2}, {104, 2}},
        {"stop size query", 4, {0}, {104, 2}},
        {"flow control query", 5, {0}, {105, 1}},
        {"no flow control", 5, {1}, {105, 1}},
        {"hardware flow control is not there", 5, {3}, {105, 1}},
        {"inbound flow query", 5, {13}, {105, 14}},
        {"break on", 5, {5}, {105, 5}},
        {"break query", 5, {4}, {105, 5}},
        {"break off", 5, {6}, {105, 6}},
        {"DTR query", 5, {7}, {105, 9}},
        {"RTS query", 5, {10}, {105, 12}},
        {"line state mask", 10, {0x0F}, {110, 0x0F}},
        {"modem state mask", 11, {0xFF}, {111, 0xFF}},
        {"purge receive", 12, {1}, {112, 1}},
        {"purge both", 12, {3}, {112, 3}},
        {"modem state poll", 7, {}, {107, 0x00}},
        {"line state poll", 6, {}, {106, 0x00}},
    };
    for (const SettingCase& c : cases) EXPECT_EQ(request(client, c.code, c.value), c.answer) << c.what;

    // The rate with an IAC byte went out doubled on the wire as well.
    const Bytes doubled{IAC, SB, COMPORT, 101, 0x00, 0x01, 0xC2, IAC, IAC, IAC, SE};
    EXPECT_NE(std::search(client.raw.begin(), client.raw.end(), doubled.begin(), doubled.end()), client.raw.end());

    const Bytes signature = request(client, 0);
    ASSERT_GT(signature.size(), 1u);
    EXPECT_EQ(signature[0], 100);

    // Flow control suspend and resume are not answered.
    client.items.clear();
    client.send(comport(8));
    client.send(comport(9));
    settle(client);
    EXPECT_TRUE(client.items.empty()) << describe(client.items);
}

// ---- host lines to the instrument -----------------------------------------------

TEST_F(Rfc2217ServerTest, SetControlDrivesTheInstrumentsCtsAndRi) {
    Client client(port());
    ASSERT_EQ(negotiate(client), 0);
    struct Step {
        std::uint8_t control;
        std::uint8_t answer;
        bool cts;
        bool ri;
    };
    const Step steps[] = {
        {11, 11, true, false},   // RTS on: CTS
        {8, 8, true, true},      // DTR on: RI
        {10, 11, true, true},    // RTS query
        {7, 8, true, true},      // DTR query
        {12, 12, false, true},   // RTS off
        {11, 11, true, true},    // and on again
        {9, 9, true, false},     // DTR off
        {12, 12, false, false},  // RTS off
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(int(step.control));
        EXPECT_EQ(request(client, 5, {step.control}), (Bytes{105, step.answer}));
        EXPECT_TRUE(pump([&] { return cts() == step.cts && ri() == step.ri; }));
        settle(client);
        EXPECT_EQ(cts(), step.cts);
        EXPECT_EQ(ri(), step.ri);
    }
}

TEST_F(Rfc2217ServerTest, ClientBytesAndLineChangesReachTheUartInTheOrderSent) {
    Client client(port());
    ASSERT_EQ(negotiate(client), 0);
    // A, 0xFF (doubled on the wire), B, then RTS on, then C: the line may
    // rise only after A, 0xFF and B have been clocked in.
    Bytes burst{'A', IAC, IAC, 'B'};
    const Bytes rts_on = comport(5, {11});
    burst.insert(burst.end(), rts_on.begin(), rts_on.end());
    burst.push_back('C');
    client.send(burst);

    Bytes before_cts;
    ASSERT_TRUE(pump([&] {
        if (cts() && before_cts.empty()) before_cts = received_;
        return cts() && received_.size() >= 4;
    }));
    EXPECT_EQ(before_cts, (Bytes{'A', 0xFF, 'B'}));
    EXPECT_EQ(received_, (Bytes{'A', 0xFF, 'B', 'C'}));
}

// ---- instrument lines and data to the host ---------------------------------------

TEST_F(Rfc2217ServerTest, InstrumentLineChangesArriveAsNotificationsInOrderWithData) {
    Client client(port());
    ASSERT_EQ(negotiate(client), 0);

    uart_send('x');
    board().write(kMcr, 0x02);  // RTS: the host's CTS
    uart_send(0xFF);
    board().write(kMcr, 0x03);  // and DTR: the host's DSR
    board().write(kMcr, 0x03);  // written again, no change
    board().com(1).cable().to_far_end(sim::LineEvent::lines(true, true));  // a repeated report, no change
    uart_send('y');
    board().write(kMcr, 0x00);  // both fall at once: one change
    uart_send('z');

    const std::vector<Item> expected{
        data('x'), sub({107, 0x11}), data(0xFF), sub({107, 0x32}), data('y'), sub({107, 0x03}), data('z'),
    };
    ASSERT_TRUE(await_items(client, expected.size())) << describe(client.items);
    settle(client);
    EXPECT_EQ(client.items, expected) << describe(client.items);

    const Bytes doubled{'x', IAC, SB};
    EXPECT_NE(std::search(client.raw.begin(), client.raw.end(), doubled.begin(), doubled.end()), client.raw.end());
    const Bytes escaped{IAC, IAC, IAC, SB};  // the data 0xFF, then the next notification
    EXPECT_NE(std::search(client.raw.begin(), client.raw.end(), escaped.begin(), escaped.end()), client.raw.end());
}

// ---- robustness and reconnects ------------------------------------------------------

TEST_F(Rfc2217ServerTest, GarbageAndAMidFrameDisconnectLeaveLinesLowAndTheServerOpen) {
    {
        Client client(port());
        ASSERT_EQ(negotiate(client), 0);
        EXPECT_EQ(request(client, 5, {11}), (Bytes{105, 11}));
        EXPECT_EQ(request(client, 5, {8}), (Bytes{105, 8}));
        ASSERT_TRUE(pump([&] { return cts() && ri(); }));

        Bytes garbage{IAC, NOP, IAC, SE, IAC, 200, IAC, WILL, 200, IAC, DO, 201, IAC, WONT, 202, IAC, DONT, 203,
                      IAC, SB, 99, 1, 2, IAC, SE,             // another option's subnegotiation
                      IAC, SB, COMPORT, 99, 1, IAC, SE,       // unknown command
                      IAC, SB, IAC, SE,                       // empty
                      IAC, SB, COMPORT, IAC, SE,              // command missing
                      IAC, SB, COMPORT, 5, IAC, WILL, 204};   // cut short by a command
        garbage.insert(garbage.end(), {IAC, SB, COMPORT, 1});
        garbage.insert(garbage.end(), 300, 0x55);  // overlong
        garbage.insert(garbage.end(), {IAC, SE});
        client.send(garbage);
        // Still parsing: a query is answered, and the lines are unchanged.
        EXPECT_EQ(request(client, 5, {10}), (Bytes{105, 11}));
        EXPECT_EQ(request(client, 5, {7}), (Bytes{105, 8}));
        EXPECT_TRUE(cts() && ri());

        client.send({IAC, SB, COMPORT, 5});  // and gone in mid-frame
    }
    ASSERT_TRUE(pump([&] { return !cts() && !ri(); }));

    Client next(port());
    ASSERT_TRUE(next.connected());
    ASSERT_EQ(negotiate(next), 0);
    EXPECT_EQ(request(next, 5, {11}), (Bytes{105, 11}));
    EXPECT_TRUE(pump([&] { return cts() && !ri(); }));
}

TEST_F(Rfc2217ServerTest, ANewClientReplacesTheConnectedOne) {
    Client first(port());
    ASSERT_EQ(negotiate(first), 0);
    EXPECT_EQ(request(first, 5, {11}), (Bytes{105, 11}));
    EXPECT_EQ(request(first, 5, {8}), (Bytes{105, 8}));
    ASSERT_TRUE(pump([&] { return cts() && ri(); }));

    Client second(port());
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(pump([&] { return first.eof(); }, {&first}));
    EXPECT_TRUE(pump([&] { return !cts() && !ri(); }));
    ASSERT_EQ(negotiate(second), 0);
    EXPECT_EQ(request(second, 5, {8}), (Bytes{105, 8}));
    EXPECT_TRUE(pump([&] { return !cts() && ri(); }));
}

TEST_F(Rfc2217ServerTest, APortInUseFailsStartWithAMessage) {
    const int taken = port();
    auto other_board = std::make_unique<sim::Board>(sim::Board::Config{});
    sim::Rfc2217Server other(other_board->com(1).cable());
    std::string error;
    EXPECT_FALSE(other.start(taken, error));
    EXPECT_NE(error.find(std::to_string(taken)), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(other.running());

    // Once the first server has stopped, the port is free again at once, and
    // a stopped server's client is gone.
    Client client(port());
    ASSERT_EQ(negotiate(client), 0);
    server_->stop();
    EXPECT_FALSE(server_->running());
    EXPECT_TRUE(pump([&] { return client.eof(); }, {&client}));
    error.clear();
    EXPECT_TRUE(other.start(taken, error)) << error;
    EXPECT_EQ(other.port(), taken);
}

// ---- bounds ----------------------------------------------------------------

// A client writing far faster than the line takes is held back by TCP: the
// cable never holds more than a few thousand events. Once it is gone its
// lines are low at once and none of its bytes reaches the UART any more.
TEST_F(Rfc2217ServerTest, AFloodingClientIsHeldBackAndLeavesNothingBehind) {
    sim::SerialCable& cable = board().com(1).cable();
    {
        Client flooder(port());
        ASSERT_EQ(negotiate(flooder), 0);
        EXPECT_EQ(request(flooder, 5, {11}), (Bytes{105, 11}));
        EXPECT_EQ(request(flooder, 5, {8}), (Bytes{105, 8}));
        ASSERT_TRUE(pump([&] { return cts() && ri(); }));
        // The board stands still: nothing takes the bytes off the cable.
        const std::size_t sent = flooder.flood({'F'}, 64u << 20, std::chrono::milliseconds(1500));
        EXPECT_GT(sent, 100000u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(cable.to_uart_backlog(), 3 * 4096u) << sent << " bytes sent";
    }
    const auto left = std::chrono::steady_clock::now();
    while (cable.to_uart_backlog() > 1 && std::chrono::steady_clock::now() - left < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(cable.to_uart_backlog(), 1u) << "only the lines falling are left";
    received_.clear();
    ASSERT_TRUE(pump([&] { return !cts() && !ri(); }));
    run_for(50);
    EXPECT_LE(received_.size(), 1u) << "at most the byte that was clocking in";

    Client next(port());
    ASSERT_EQ(negotiate(next), 0);
    next.send({'N'});
    EXPECT_TRUE(pump([&] { return std::find(received_.begin(), received_.end(), 'N') != received_.end(); }));
}

// 200,000 SET-CONTROL toggles sent in one go: the byte behind them reaches
// the UART within a few milliseconds of the board's time, not after the
// 40 s the toggles would take at the line's shortest level.
TEST_F(Rfc2217ServerTest, AStormOfLineTogglesDoesNotHoldUpTheBytesBehindIt) {
    Client client(port());
    ASSERT_EQ(negotiate(client), 0);
    Bytes storm;
    for (int i = 0; i < 100000; ++i) {
        const Bytes on = comport(5, {11}), off = comport(5, {12});
        storm.insert(storm.end(), on.begin(), on.end());
        storm.insert(storm.end(), off.begin(), off.end());
    }
    storm.push_back('Z');
    std::size_t sent = 0;
    std::size_t answers = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Sent while the board stands still; the answers are read, as a client
    // does, until every toggle has been taken by the server.
    while ((sent < storm.size() || answers < 200000) && std::chrono::steady_clock::now() < deadline) {
        if (sent < storm.size()) {
            const ssize_t n = ::send(client.fd(), storm.data() + sent,
                                     std::min<std::size_t>(4096, storm.size() - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        // Everything that has come in: a client that reads less than it
        // makes the server answer is dropped in the end.
        for (std::size_t before = client.raw.size(); client.poll_once(sent < storm.size() ? 0 : 10);) {
            if (client.raw.size() == before) break;
            before = client.raw.size();
        }
        answers += static_cast<std::size_t>(std::count_if(
            client.items.begin(), client.items.end(),
            [](const Item& item) { return item.kind == Item::Sub && !item.sub.empty() && item.sub[0] == 105; }));
        client.items.clear();
    }
    ASSERT_EQ(sent, storm.size());
    ASSERT_EQ(answers, 200000u) << "backlog " << board().com(1).cable().to_uart_backlog() << " eof " << client.eof() << " sent " << sent;
    const sim::Nanos start = board().clock.now();
    EXPECT_TRUE(pump([&] { return std::find(received_.begin(), received_.end(), 'Z') != received_.end(); },
                     {&client}));
    EXPECT_LT(board().clock.now() - start, 100 * sim::kMillisecond);
    EXPECT_FALSE(cts()) << "the last toggle left RTS off";
}

// A client that sends requests and never reads the answers is dropped once
// its unread output passes the limit; the server goes on serving.
TEST_F(Rfc2217ServerTest, AClientThatNeverReadsIsDropped) {
    Client reader_on_strike(port(), 4096);
    ASSERT_EQ(negotiate(reader_on_strike), 0);
    // RTS queries: each is answered, none changes a line.
    reader_on_strike.flood(comport(5, {10}), 64u << 20, std::chrono::seconds(30));
    EXPECT_TRUE(reader_on_strike.reset() || pump([&] { return reader_on_strike.eof(); }, {&reader_on_strike}))
        << "still connected";

    Client next(port());
    ASSERT_EQ(negotiate(next), 0);
    EXPECT_EQ(request(next, 5, {10}), (Bytes{105, 12}));
}

// SET-BAUDRATE is the rate of the host's end of the cable; a client that
// leaves takes its rate with it.
TEST_F(Rfc2217ServerTest, TheClientsRateIsTheFarEndsRateOnTheCable) {
    sim::SerialCable& cable = board().com(1).cable();
    {
        Client client(port());
        ASSERT_EQ(negotiate(client), 0);
        EXPECT_EQ(cable.far_end_baud(), 0u) << "no rate set: the port follows the UART";
        EXPECT_EQ(request(client, 1, {0, 0, 0x04, 0xB0}), (Bytes{101, 0, 0, 0x04, 0xB0}));
        EXPECT_EQ(cable.far_end_baud(), 1200u);
        EXPECT_EQ(request(client, 1, {0, 0, 0, 0}), (Bytes{101, 0, 0, 0x04, 0xB0})) << "a query";
        EXPECT_EQ(cable.far_end_baud(), 1200u);
    }
    EXPECT_TRUE(pump([&] { return cable.far_end_baud() == 0; }));
}

}  // namespace
