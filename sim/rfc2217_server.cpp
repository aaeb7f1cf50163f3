#include "sim/rfc2217_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim {
namespace {

// Telnet commands.
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kNop = 241;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kIac = 255;

// Telnet options.
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;

// COM-PORT-OPTION commands, client to server; the server answers with +100.
constexpr std::uint8_t kSignature = 0;
constexpr std::uint8_t kSetBaudrate = 1;
constexpr std::uint8_t kSetDatasize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopsize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyLinestate = 6;
constexpr std::uint8_t kNotifyModemstate = 7;
constexpr std::uint8_t kFlowcontrolSuspend = 8;
constexpr std::uint8_t kFlowcontrolResume = 9;
constexpr std::uint8_t kSetLinestateMask = 10;
constexpr std::uint8_t kSetModemstateMask = 11;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServer = 100;

// SET-CONTROL values.
constexpr std::uint8_t kFlowQuery = 0;
constexpr std::uint8_t kFlowNone = 1;
constexpr std::uint8_t kFlowXonXoff = 2;
constexpr std::uint8_t kFlowHardware = 3;
constexpr std::uint8_t kBreakQuery = 4;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kDtrQuery = 7;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsQuery = 10;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;
constexpr std::uint8_t kInboundFlowQuery = 13;
constexpr std::uint8_t kInboundFlowNone = 14;
constexpr std::uint8_t kInboundFlowXonXoff = 15;
constexpr std::uint8_t kInboundFlowHardware = 16;
constexpr std::uint8_t kFlowDcd = 17;
constexpr std::uint8_t kInboundFlowDtr = 18;
constexpr std::uint8_t kFlowDsr = 19;

// Modem state bits as the client sees its port's inputs.
constexpr std::uint8_t kDeltaCts = 0x01;
constexpr std::uint8_t kDeltaDsr = 0x02;
constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kDsr = 0x20;

// A subnegotiation longer than this is garbage: the rest is dropped.
constexpr std::size_t kMaxSubnegotiation = 64;
// Bytes waiting for a client that does not read; past this it is dropped.
constexpr std::size_t kMaxBacklog = 256u << 10;
// The client's socket is not read while this many events wait on the cable
// towards the UART (a few seconds of bytes at 9600 baud); one read adds at
// most kReadChunk more.
constexpr std::size_t kCableHighWater = 4096;
constexpr std::size_t kReadChunk = 4096;
// While the cable is full the network thread looks again this often.
constexpr int kBackPressurePollMs = 5;
// While the client is held back, a telnet NOP goes to it this often. A
// client that closed its end shows its close only behind all the bytes it
// had sent (TCP delivers the close in order), but it answers data that
// arrives after its close with a reset, which ends the connection at once.
constexpr auto kHeldBackProbe = std::chrono::milliseconds(250);
// Nor is it read while this much output waits for it (the answers to its
// requests are held back with it); a client whose output has not moved for
// kStalledClient while that much waits does not read, and is dropped.
constexpr std::size_t kOutputHighWater = 64u << 10;
constexpr auto kStalledClient = std::chrono::seconds(2);

constexpr char kSignatureText[] = "rmx simulated COM1";

bool supported(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

}  // namespace

Rfc2217Server::Rfc2217Server(SerialCable& cable) : cable_(cable) {}

Rfc2217Server::~Rfc2217Server() { stop(); }

bool Rfc2217Server::start(int port, std::string& error) {
    if (running_) {
        error = "RFC 2217 server already running on port " + std::to_string(port_.load());
        return false;
    }
    if (port < 0 || port > 65535) {
        error = "RFC 2217 server: port " + std::to_string(port) + " out of range";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("RFC 2217 server: socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        error = std::string("RFC 2217 server: eventfd: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    wake_fd_ = wake;
    port_ = ntohs(address.sin_port);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.clear();
        client_present_ = false;
        com_port_active_ = false;
        overflow_ = false;
    }
    stopping_ = false;
    running_ = true;
    network_thread_ = std::thread([this] { network_loop(); });
    cable_thread_ = std::thread([this] { cable_loop(); });
    cable_.set_line_listener(this);
    return true;
}

void Rfc2217Server::stop() {
    if (!running_) return;
    // From here on the UART's thread no longer comes in.
    cable_.set_line_listener(nullptr);
    stopping_ = true;
    wake();
    network_thread_.join();
    cable_thread_.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
    listen_fd_ = -1;
    wake_fd_ = -1;
    port_ = 0;
    running_ = false;
}

void Rfc2217Server::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing to do on failure.
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

// ---- cable thread -----------------------------------------------------------

void Rfc2217Server::cable_loop() {
    using namespace std::chrono_literals;
    while (!stopping_) {
        if (!cable_.wait_for_far_end(50ms)) continue;
        bool signal = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signal = pass_on_locked();
        }
        if (signal) wake();
    }
}

// Called in the UART's thread at each change of its lines: the change, and
// the bytes before it, go to the client from here, without waiting for the
// server's threads to be scheduled (each hand-over between threads costs
// tens of microseconds, and a host answers every change).
void Rfc2217Server::uart_lines_changed() {
    bool signal = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signal = pass_on_locked();
    }
    if (signal) wake();
}

// Takes everything the UART queued (one lock, in order) into the client's
// output and sends what the socket takes now. True when the network thread
// must look: output is left for it to send, or the client overflowed.
bool Rfc2217Server::pass_on_locked() {
    using namespace std::chrono_literals;
    LineEvent event;
    while (cable_.take_for_far_end(event, 0ms)) {
        if (event.kind == LineEvent::Kind::Byte) {
            // With nobody at the far end the byte is lost, as on a cable
            // with no host attached.
            if (!client_present_ || overflow_) continue;
            out_.push_back(event.byte);
            if (event.byte == kIac) out_.push_back(kIac);
        } else {
            std::uint8_t deltas = 0;
            if (event.a != uart_rts_) deltas |= kDeltaCts;
            if (event.b != uart_dtr_) deltas |= kDeltaDsr;
            uart_rts_ = event.a;
            uart_dtr_ = event.b;
            if (!deltas || !client_present_ || !com_port_active_ || overflow_) continue;
            const std::uint8_t changed = deltas | static_cast<std::uint8_t>(deltas << 4);
            if (changed & modemstate_mask_) queue_modem_state_locked(deltas);
        }
    }
    if (out_.size() > kMaxBacklog) {
        overflow_ = true;
        out_.clear();
    }
    if (!client_present_) return false;
    if (overflow_) return true;
    flush_locked();
    return !out_.empty();
}

void Rfc2217Server::queue_modem_state_locked(std::uint8_t deltas) {
    std::uint8_t state = deltas;
    if (uart_rts_) state |= kCts;
    if (uart_dtr_) state |= kDsr;
    append_sub_locked(kServer + kNotifyModemstate, {static_cast<std::uint8_t>(state & modemstate_mask_)});
}

void Rfc2217Server::append_sub_locked(std::uint8_t code, const std::vector<std::uint8_t>& value) {
    out_.insert(out_.end(), {kIac, kSb, kComPort, code});
    for (std::uint8_t byte : value) {
        out_.push_back(byte);
        if (byte == kIac) out_.push_back(kIac);
    }
    out_.insert(out_.end(), {kIac, kSe});
}

// ---- network thread ---------------------------------------------------------

void Rfc2217Server::network_loop() {
    auto last_probe = std::chrono::steady_clock::now();
    while (!stopping_) {
        pollfd fds[3];
        fds[0] = {wake_fd_, POLLIN, 0};
        fds[1] = {listen_fd_, POLLIN, 0};
        nfds_t count = 2;
        int timeout = -1;
        if (client_fd_ >= 0) {
            // Back-pressure: the client's bytes stay in its socket (and TCP
            // holds the client) while the cable towards the UART is full.
            short events = POLLRDHUP;
            std::chrono::steady_clock::time_point progress;
            const std::size_t output = output_backlog(&progress);
            const auto now = std::chrono::steady_clock::now();
            if (output >= kOutputHighWater && now - progress >= kStalledClient) {
                drop_client();
                continue;
            }
            if (cable_.to_uart_backlog() < kCableHighWater && output < kOutputHighWater) {
                events |= POLLIN;
                last_probe = now;
            } else {
                timeout = kBackPressurePollMs;
                if (now - last_probe >= kHeldBackProbe) {
                    last_probe = now;
                    send_raw({kIac, kNop});
                    flush_client();
                }
            }
            if (output > 0) events |= POLLOUT;
            fds[2] = {client_fd_, events, 0};
            count = 3;
        }
        if (::poll(fds, count, timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(wake_fd_, &value, sizeof value);
        }
        if (stopping_) break;
        if (count == 3) {
            // A client that closed or broke its connection is gone at once,
            // even while its bytes wait unread: what it sent and nobody has
            // taken yet goes with it.
            if (fds[2].revents & (POLLRDHUP | POLLHUP | POLLERR))
                drop_client();
            else if (fds[2].revents & POLLIN)
                read_client();
        }
        if (fds[1].revents & POLLIN) accept_client();
        if (client_fd_ >= 0) {
            bool dropped;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                dropped = overflow_;
            }
            if (dropped) drop_client();
        }
        if (client_fd_ >= 0) flush_client();
    }
    if (client_fd_ >= 0) drop_client();
}

void Rfc2217Server::accept_client() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // the connection went away again, or no descriptors left
    // The newest client wins: the old connection may belong to a host that
    // crashed and came back.
    if (client_fd_ >= 0) drop_client();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_fd_ = fd;
    begin_connection();
    std::lock_guard<std::mutex> lock(mutex_);
    send_fd_ = fd;
}

void Rfc2217Server::begin_connection() {
    parse_ = ParseState::Data;
    sub_.clear();
    sub_overflow_ = false;
    for (auto& state : us_) state = OptionState::Off;
    for (auto& state : him_) state = OptionState::Off;
    notified_ = false;
    baudrate_ = 115200;
    datasize_ = 8;
    parity_ = 1;
    stopsize_ = 1;
    break_ = false;
    linestate_mask_ = 0;
    host_rts_ = false;
    host_dtr_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_output_progress_ = std::chrono::steady_clock::now();
        out_.clear();
        client_present_ = true;
        com_port_active_ = false;
        overflow_ = false;
        modemstate_mask_ = 0xFF;
    }
    for (std::uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
        us_[option] = OptionState::Requested;
        him_[option] = OptionState::Requested;
        send_raw({kIac, kWill, option});
        send_raw({kIac, kDo, option});
    }
}

void Rfc2217Server::drop_client() {
    {
        // No thread sends on the descriptor once it is closed (its number
        // may come back with the next connection).
        std::lock_guard<std::mutex> lock(mutex_);
        send_fd_ = -1;
    }
    ::close(client_fd_);
    client_fd_ = -1;
    end_connection();
}

void Rfc2217Server::end_connection() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.clear();
        client_present_ = false;
        com_port_active_ = false;
        overflow_ = false;
    }
    // The host's outputs fall when its cable end goes dead, and nothing it
    // sent is still on its way: the next host starts on a quiet line.
    host_rts_ = false;
    host_dtr_ = false;
    cable_.clear_to_uart();
    cable_.set_far_end_baud(0);
    cable_.to_uart(LineEvent::lines(false, false));
}

void Rfc2217Server::open_session() { begin_connection(); }

void Rfc2217Server::close_session() { end_connection(); }

void Rfc2217Server::client_sent(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) feed(data[i]);
    check_backlog();
}

std::vector<std::uint8_t> Rfc2217Server::take_output() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> out;
    out.swap(out_);
    return out;
}

bool Rfc2217Server::client_overflowed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overflow_;
}

void Rfc2217Server::check_backlog() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_.size() > kMaxBacklog) {
        // A client that sends requests and never reads the answers: what it
        // has not read is dropped with it.
        overflow_ = true;
        out_.clear();
    }
}

std::size_t Rfc2217Server::output_backlog(std::chrono::steady_clock::time_point* progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress) *progress = last_output_progress_;
    return out_.size();
}

void Rfc2217Server::read_client() {
    std::uint8_t buffer[kReadChunk];
    while (cable_.to_uart_backlog() < kCableHighWater && output_backlog() < kOutputHighWater) {
        const ssize_t n = ::recv(client_fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) feed(buffer[i]);
            check_backlog();
            flush_client();
            if (static_cast<std::size_t>(n) < sizeof buffer) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        drop_client();  // closed by the client, or reset
        return;
    }
}

void Rfc2217Server::flush_client() {
    std::lock_guard<std::mutex> lock(mutex_);
    flush_locked();
}

// Sends what the socket takes without waiting; the rest stays in order.
void Rfc2217Server::flush_locked() {
    if (send_fd_ < 0) return;
    if (out_.empty()) last_output_progress_ = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < out_.size()) {
        const ssize_t n = ::send(send_fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The connection broke; the next read reports the end and drops it.
        out_.clear();
        return;
    }
    if (sent > 0) last_output_progress_ = std::chrono::steady_clock::now();
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
}

void Rfc2217Server::send_raw(std::initializer_list<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_.insert(out_.end(), bytes);
}

void Rfc2217Server::send_sub(std::uint8_t code, const std::vector<std::uint8_t>& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    append_sub_locked(code, value);
}

// The telnet layer: data, commands, option negotiation, subnegotiations.
// Anything malformed is dropped and parsing goes on.
void Rfc2217Server::feed(std::uint8_t byte) {
    switch (parse_) {
    case ParseState::Data:
        if (byte == kIac)
            parse_ = ParseState::Iac;
        else
            cable_.to_uart(LineEvent::data(byte));
        return;
    case ParseState::Iac:
        parse_ = ParseState::Data;
        if (byte == kIac) {
            cable_.to_uart(LineEvent::data(kIac));
        } else if (byte == kSb) {
            sub_.clear();
            sub_overflow_ = false;
            parse_ = ParseState::Sub;
        } else if (byte >= kWill && byte <= kDont) {
            command_ = byte;
            parse_ = ParseState::Negotiate;
        }
        // Other commands (NOP, AYT, a stray SE, ...) mean nothing here.
        return;
    case ParseState::Negotiate:
        parse_ = ParseState::Data;
        negotiate(command_, byte);
        return;
    case ParseState::Sub:
        if (byte == kIac) {
            parse_ = ParseState::SubIac;
        } else if (sub_.size() < kMaxSubnegotiation) {
            sub_.push_back(byte);
        } else {
            sub_overflow_ = true;
        }
        return;
    case ParseState::SubIac:
        if (byte == kIac) {
            if (sub_.size() < kMaxSubnegotiation)
                sub_.push_back(kIac);
            else
                sub_overflow_ = true;
            parse_ = ParseState::Sub;
        } else if (byte == kSe) {
            parse_ = ParseState::Data;
            if (!sub_overflow_) subnegotiation();
        } else {
            // A subnegotiation cut short by another command: forget it and
            // take the command as it stands.
            parse_ = ParseState::Iac;
            feed(byte);
        }
        return;
    }
}

// Option negotiation without loops: a request is answered only when it
// changes the option's state; an answer to our own request is not answered.
void Rfc2217Server::negotiate(std::uint8_t command, std::uint8_t option) {
    const bool ours = command == kDo || command == kDont;  // about what we perform
    OptionState& state = ours ? us_[option] : him_[option];
    const std::uint8_t yes = ours ? kWill : kDo;
    const std::uint8_t no = ours ? kWont : kDont;
    if (command == kDo || command == kWill) {
        if (!supported(option)) {
            send_raw({kIac, no, option});
            return;
        }
        const OptionState before = state;
        state = OptionState::On;
        if (before == OptionState::Off) send_raw({kIac, yes, option});
        if (option == kComPort) com_port_agreed();
    } else {
        const OptionState before = state;
        state = OptionState::Off;
        if (before == OptionState::On) send_raw({kIac, no, option});
        if (option == kComPort && us_[kComPort] != OptionState::On &&
            him_[kComPort] != OptionState::On) {
            std::lock_guard<std::mutex> lock(mutex_);
            com_port_active_ = false;
        }
    }
}

// The client accepted the COM-PORT option in one direction or the other:
// from now on line changes are notified, and the first notification tells
// the lines as they are.
void Rfc2217Server::com_port_agreed() {
    std::lock_guard<std::mutex> lock(mutex_);
    com_port_active_ = true;
    if (!notified_) {
        notified_ = true;
        queue_modem_state_locked(0);
    }
}

void Rfc2217Server::subnegotiation() {
    if (sub_.size() < 2 || sub_[0] != kComPort) return;
    // A client that sends COM-PORT commands has the option on, even when it
    // took our requests for the answers to its own and so never answered
    // them (python3-serial does that when its reader thread is quick).
    com_port_agreed();
    const std::uint8_t code = sub_[1];
    const std::vector<std::uint8_t> value(sub_.begin() + 2, sub_.end());
    const std::uint8_t first = value.empty() ? 0 : value[0];
    switch (code) {
    case kSignature:
        if (value.empty())
            send_sub(kServer + kSignature,
                     std::vector<std::uint8_t>(kSignatureText, kSignatureText + sizeof kSignatureText - 1));
        return;
    case kSetBaudrate: {
        if (value.size() >= 4) {
            const std::uint32_t rate = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                       (std::uint32_t{value[2]} << 8) | value[3];
            if (rate != 0) {
                baudrate_ = rate;
                cable_.set_far_end_baud(rate);
            }
        }
        send_sub(kServer + kSetBaudrate,
                 {static_cast<std::uint8_t>(baudrate_ >> 24), static_cast<std::uint8_t>(baudrate_ >> 16),
                  static_cast<std::uint8_t>(baudrate_ >> 8), static_cast<std::uint8_t>(baudrate_)});
        return;
    }
    case kSetDatasize:
        if (first) datasize_ = first;
        send_sub(kServer + kSetDatasize, {datasize_});
        return;
    case kSetParity:
        if (first) parity_ = first;
        send_sub(kServer + kSetParity, {parity_});
        return;
    case kSetStopsize:
        if (first) stopsize_ = first;
        send_sub(kServer + kSetStopsize, {stopsize_});
        return;
    case kSetControl:
        if (!value.empty()) set_control(first);
        return;
    case kNotifyLinestate:
        // A poll: the host port has no line errors to report.
        send_sub(kServer + kNotifyLinestate, {0});
        return;
    case kNotifyModemstate: {
        // A poll of the modem state.
        std::lock_guard<std::mutex> lock(mutex_);
        queue_modem_state_locked(0);
        return;
    }
    case kFlowcontrolSuspend:
    case kFlowcontrolResume:
        return;  // the server never holds data back
    case kSetLinestateMask:
        linestate_mask_ = first;
        send_sub(kServer + kSetLinestateMask, {linestate_mask_});
        return;
    case kSetModemstateMask: {
        std::lock_guard<std::mutex> lock(mutex_);
        modemstate_mask_ = first;
        append_sub_locked(kServer + kSetModemstateMask, {first});
        return;
    }
    case kPurgeData:
        // Nothing is buffered at this end beyond what is already on the
        // cable, which carries line changes in order with the bytes.
        if (!value.empty()) send_sub(kServer + kPurgeData, {first});
        return;
    default:
        return;
    }
}

void Rfc2217Server::set_control(std::uint8_t value) {
    std::uint8_t answer = value;
    const bool rts = host_rts_;
    const bool dtr = host_dtr_;
    switch (value) {
    // The cable has no flow control: every flow setting reads back "none".
    case kFlowQuery:
    case kFlowNone:
    case kFlowXonXoff:
    case kFlowHardware:
    case kFlowDcd:
    case kFlowDsr:
        answer = kFlowNone;
        break;
    case kInboundFlowQuery:
    case kInboundFlowNone:
    case kInboundFlowXonXoff:
    case kInboundFlowHardware:
    case kInboundFlowDtr:
        answer = kInboundFlowNone;
        break;
    case kBreakQuery:
        answer = break_ ? kBreakOn : kBreakOff;
        break;
    case kBreakOn:
    case kBreakOff:
        break_ = value == kBreakOn;
        break;
    case kDtrQuery:
        answer = host_dtr_ ? kDtrOn : kDtrOff;
        break;
    case kDtrOn:
    case kDtrOff:
        host_dtr_ = value == kDtrOn;
        break;
    case kRtsQuery:
        answer = host_rts_ ? kRtsOn : kRtsOff;
        break;
    case kRtsOn:
    case kRtsOff:
        host_rts_ = value == kRtsOn;
        break;
    default:
        break;  // reserved values are echoed
    }
    // The host's RTS is the UART's CTS, its DTR the UART's RI.
    if (host_rts_ != rts || host_dtr_ != dtr) cable_.to_uart(LineEvent::lines(host_rts_, host_dtr_));
    send_sub(kServer + kSetControl, {answer});
}

}  // namespace sim
