/*
 * Carries a serial port's data and modem lines over one TCP connection in which Telnet commands
 * are mixed with the data. The constructor connects, negotiates the options and sets the port, and
 * yields an object only when all of that succeeded. Received bytes go from pump() through feed(),
 * which sorts them into data, negotiation and COM-PORT messages; data and line changes queue in
 * events_ in order of arrival for next_event(). A wait for an answer reads the same socket, so
 * events that come in meanwhile stay queued. There is no lock: calls must not overlap.
 */
#include "hostpc/rfc2217_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostpc {

namespace {

// Telnet.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;

// COM-PORT-OPTION requests of the client; the server answers with code + 100.
constexpr std::uint8_t kSetBaudrate = 1;
constexpr std::uint8_t kSetDatasize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopsize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyModemstate = 7;
// Added to a request's code to get the code of its answer: SET-BAUDRATE, 1, is answered with 101,
// and a modem state notice arrives as 107.
constexpr std::uint8_t kServer = 100;

constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kStopOne = 1;
// Up and down are separate values, so one SET-CONTROL changes a single line and leaves the other
// as it is.
constexpr std::uint8_t kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;

// Bits of the modem state byte: 0x30 means that CTS and DSR are both up.
constexpr std::uint8_t kModemCts = 0x10;
constexpr std::uint8_t kModemDsr = 0x20;

bool supported(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

}  // namespace

Rfc2217Line::Rfc2217Line(const std::string& host, int port, int baudrate,
                         std::chrono::milliseconds network_timeout)
    : name_("rfc2217://" + host + ":" + std::to_string(port)), network_timeout_(network_timeout) {
    connect_to(host, port);
    // The destructor does not run for an object whose constructor throws, so from here on a
    // failure has to close the socket itself.
    try {
        // Offer binary data and no go-ahead both ways, and the COM-PORT
        // option on our side.
        for (std::uint8_t option : {kBinary, kSuppressGoAhead}) {
            const std::uint8_t will[] = {kIac, kWill, option, kIac, kDo, option};
            send_raw(will, sizeof will);
            // Requested makes negotiate() take the server's DO or WILL as the answer to this offer
            // and not reply to it again.
            us_[option] = him_[option] = Option::Requested;
        }
        const std::uint8_t com_port[] = {kIac, kWill, kComPort};
        send_raw(com_port, sizeof com_port);
        us_[kComPort] = Option::Requested;

        // One deadline covers the whole negotiation. Both conditions are needed: the option must
        // be on before port settings are sent, and the first modem state gives cts_ and dsr_ real
        // values.
        const auto deadline = Clock::now() + network_timeout_;
        while (us_[kComPort] != Option::On || !have_modemstate_) {
            // The state was Requested, so Off can only mean that the server sent DONT.
            if (us_[kComPort] == Option::Off)
                lost("the server refused the COM-PORT option: it is not an RFC 2217 serial port");
            if (!pump(deadline)) {
                lost(us_[kComPort] != Option::On
                         ? "no RFC 2217 negotiation from the server: is this the instrument's host port?"
                         : "the server sent no modem state after the negotiation");
            }
        }
        set_baudrate(baudrate);
        request(kSetDatasize, {8}, "SET-DATASIZE");
        request(kSetParity, {kParityNone}, "SET-PARITY");
        request(kSetStopsize, {kStopOne}, "SET-STOPSIZE");
        // A port that opens with RTS or DTR up would start a frame or a
        // baud-rate transfer at the instrument.
        set_dtr(false);
        set_rts(false);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

Rfc2217Line::~Rfc2217Line() {
    if (fd_ >= 0) ::close(fd_);
}

// Tries the resolved addresses in turn, IPv4 or IPv6, and keeps the first that connects. When none
// does, the error gives the reason of the last failure, or "no address" for an empty list.
void Rfc2217Line::connect_to(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        throw LinkError(LinkError::Kind::NoConnection,
                        "cannot resolve " + host + ": " + ::gai_strerror(rc));
    std::string reason = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            // Line changes are messages of a few bytes; without TCP_NODELAY the kernel could hold
            // one back until earlier data is acknowledged.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            break;
        }
        reason = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (fd_ < 0)
        throw LinkError(LinkError::Kind::NoConnection,
                        "cannot connect to " + name_ + ": " + reason + " (is rmx running with --host-port " +
                            std::to_string(port) + "?)");
}

void Rfc2217Line::lost(const std::string& why) {
    throw LinkError(LinkError::Kind::NoConnection, name_ + ": " + why);
}

void Rfc2217Line::send_raw(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a broken
        // connection into an error code instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            lost(std::string("connection lost: ") + std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Builds IAC SB COM-PORT code value IAC SE. A value byte of 255 is doubled, or the server would
// read it as the start of a command. SET-DATASIZE 8 goes out as 255 250 44 2 8 255 240.
void Rfc2217Line::send_sub(std::uint8_t code, const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> out = {kIac, kSb, kComPort, code};
    for (std::uint8_t b : value) {
        out.push_back(b);
        if (b == kIac) out.push_back(kIac);
    }
    out.push_back(kIac);
    out.push_back(kSe);
    send_raw(out.data(), out.size());
}

std::vector<std::uint8_t> Rfc2217Line::request(std::uint8_t code, const std::vector<std::uint8_t>& value,
                                               const char* what) {
    answered_ = false;
    send_sub(code, value);
    const auto deadline = Clock::now() + network_timeout_;
    // There is a single slot for answers. One that carries another code is dropped by the reset
    // below, and the wait goes on until the same deadline.
    while (!(answered_ && answer_code_ == code + kServer)) {
        answered_ = false;
        if (!pump(deadline)) lost(std::string("the server did not answer ") + what);
    }
    answered_ = false;
    return answer_;
}

void Rfc2217Line::set_rts(bool on) { set_control(on ? kRtsOn : kRtsOff); }

void Rfc2217Line::set_dtr(bool on) { set_control(on ? kDtrOn : kDtrOff); }

void Rfc2217Line::set_control(std::uint8_t value) {
    // With eight changes unanswered, the ninth is held here until at least one answer has been
    // read; below that limit the change goes out without any wait.
    if (unanswered_controls_ >= kMaxUnansweredControls) {
        const auto deadline = Clock::now() + network_timeout_;
        while (unanswered_controls_ >= kMaxUnansweredControls) {
            if (!pump(deadline)) lost("the server did not answer SET-CONTROL");
        }
    }
    send_sub(kSetControl, {value});
    ++unanswered_controls_;
}

void Rfc2217Line::set_baudrate(int rate) {
    // The rate travels as four bytes, highest first: 9600 is 0x2580 and is sent as 00 00 25 80.
    const auto u = static_cast<std::uint32_t>(rate);
    request(kSetBaudrate,
            {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
             static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)},
            "SET-BAUDRATE");
}

void Rfc2217Line::write(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    // The four spare bytes take up to four doubled 255s without a new allocation; with more of
    // them the vector grows.
    out.reserve(size + 4);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) out.push_back(kIac);
    }
    send_raw(out.data(), out.size());
}

bool Rfc2217Line::next_event(LineEvent& event, Clock::time_point deadline) {
    // Queued events are handed out even when the deadline has passed. pump() can succeed without
    // adding an event, for example when only an answer came in, hence the loop.
    while (events_.empty()) {
        if (!pump(deadline)) return false;
    }
    event = events_.front();
    events_.pop_front();
    return true;
}

bool Rfc2217Line::pump(Clock::time_point deadline) {
    // The instrument answers a line change within a few tens of
    // microseconds: the socket is looked at without sleeping for a short
    // while first, since a sleeping thread takes about as long again to be
    // woken (far longer on a busy machine) as the answer takes to come.
    const auto spin_until = Clock::now() + kAnswerSpin;
    for (;;) {
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{fd_, POLLIN, 0};
        const bool spin = now < spin_until && now < deadline;
        // The time left was cut to whole milliseconds, so one is added to keep poll() from waking
        // early: 3.7 ms left becomes a wait of 4. Under one millisecond left, poll() returns at
        // once and the loop repeats.
        const int ready = ::poll(&p, 1, spin ? 0 : left > 0 ? static_cast<int>(left) + 1 : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            lost(std::string("poll failed: ") + std::strerror(errno));
        }
        if (ready == 0) {
            if (spin) continue;
            // The socket has been looked at by now, so a deadline already past on entry still
            // picks up bytes that are waiting.
            if (Clock::now() >= deadline) return false;
            continue;
        }
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            lost(std::string("connection lost: ") + std::strerror(errno));
        }
        if (n == 0) lost("the instrument closed the connection");
        for (ssize_t i = 0; i < n; ++i) feed(buf[i]);
        return true;
    }
}

// Takes one byte at a time and keeps its place in parse_, so a command split between two reads is
// still recognised. A data event carries the CTS and DSR states known when its byte was parsed.
void Rfc2217Line::feed(std::uint8_t byte) {
    switch (parse_) {
    case Parse::Data:
        if (byte == kIac) {
            parse_ = Parse::Iac;
        } else {
            events_.push_back({LineEvent::Kind::Data, byte, cts_, dsr_});
        }
        return;
    case Parse::Iac:
        if (byte == kIac) {
            events_.push_back({LineEvent::Kind::Data, byte, cts_, dsr_});
            parse_ = Parse::Data;
        } else if (byte == kSb) {
            sub_.clear();
            parse_ = Parse::Sub;
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
            command_ = byte;
            parse_ = Parse::Negotiate;
        } else {
            parse_ = Parse::Data;  // NOP, GA and the like
        }
        return;
    case Parse::Negotiate:
        negotiate(command_, byte);
        parse_ = Parse::Data;
        return;
    case Parse::Sub:
        if (byte == kIac) {
            parse_ = Parse::SubIac;
        } else if (sub_.size() < 64) {
            sub_.push_back(byte);
        }
        return;
    case Parse::SubIac:
        if (byte == kSe) {
            subnegotiation();
            parse_ = Parse::Data;
        } else {
            if (sub_.size() < 64) sub_.push_back(byte);  // IAC IAC inside: one 255
            parse_ = Parse::Sub;
        }
        return;
    }
}

// DO and DONT speak of this end's options, WILL and WONT of the server's. For supported options a
// reply goes out only when a message changes a settled state; answering confirmations too could
// make both ends reply to each other forever.
void Rfc2217Line::negotiate(std::uint8_t command, std::uint8_t option) {
    const bool ours = command == kDo || command == kDont;
    Option& state = ours ? us_[option] : him_[option];
    const std::uint8_t yes = ours ? kWill : kDo;
    const std::uint8_t no = ours ? kWont : kDont;
    if (command == kDo || command == kWill) {
        if (!supported(option)) {
            const std::uint8_t reply[] = {kIac, no, option};
            send_raw(reply, sizeof reply);
            return;
        }
        if (state == Option::Off) {
            const std::uint8_t reply[] = {kIac, yes, option};
            send_raw(reply, sizeof reply);
        }
        state = Option::On;
    } else {
        // From Requested, this is the refusal of an offer made here and needs no reply.
        if (state == Option::On) {
            const std::uint8_t reply[] = {kIac, no, option};
            send_raw(reply, sizeof reply);
        }
        state = Option::Off;
    }
}

void Rfc2217Line::subnegotiation() {
    // sub_ holds the message without its framing: the option, the code, then the value. Messages
    // of other options, or without a code, are ignored.
    if (sub_.size() < 2 || sub_[0] != kComPort) return;
    const std::uint8_t code = sub_[1];
    if (code == kNotifyModemstate + kServer) {
        if (sub_.size() < 3) return;
        const bool cts = sub_[2] & kModemCts;
        const bool dsr = sub_[2] & kModemDsr;
        // The server may repeat a state, so only a change becomes an event. The first notice is
        // passed on in any case, to give the reader a starting state.
        if (!have_modemstate_ || cts != cts_ || dsr != dsr_) {
            cts_ = cts;
            dsr_ = dsr;
            events_.push_back({LineEvent::Kind::Lines, 0, cts, dsr});
        }
        have_modemstate_ = true;
        return;
    }
    if (code == kSetControl + kServer) {
        // An answer that no request is waiting for must not take the count below zero.
        if (unanswered_controls_ > 0) --unanswered_controls_;
        return;
    }
    if (code > kServer) {
        answered_ = true;
        answer_code_ = code;
        answer_.assign(sub_.begin() + 2, sub_.end());
    }
}

}  // namespace hostpc
