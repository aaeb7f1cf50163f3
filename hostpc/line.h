// The host's end of the instrument's cable: its two modem outputs, its two
// modem inputs and the data, behind one interface for every way of reaching
// the instrument (an RFC 2217 server over TCP, a local serial device, an
// in-memory cable in tests).
//
// Wiring at the host: host RTS -> instrument CTS, host DTR -> instrument RI,
// instrument RTS -> host CTS, instrument DTR -> host DSR.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace hostpc {

using Clock = std::chrono::steady_clock;

// Why a link operation failed; each carries a message for the user.
class LinkError : public std::runtime_error {
public:
    enum class Kind {
        NoConnection,  // the line could not be opened, or it went away
        NoAnswer,      // the instrument did not answer within the line waits
        NakLimit,      // the instrument kept refusing (or sending) damaged frames
        Protocol,      // the instrument answered something the protocol does not allow
        Usage,         // the request itself cannot be sent (bad rate, oversized frame)
    };
    LinkError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// One thing the host sees on the cable, in the order it happened: a data
// byte, or the instrument's lines after a change.
struct LineEvent {
    enum class Kind { Data, Lines } kind = Kind::Data;
    std::uint8_t byte = 0;
    bool cts = false;  // instrument RTS
    bool dsr = false;  // instrument DTR
};

class LineBackend {
public:
    virtual ~LineBackend() = default;

    // The host's outputs. Each change reaches the instrument after the data
    // written before it.
    virtual void set_rts(bool on) = 0;
    virtual void set_dtr(bool on) = 0;
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;

    // The next event, waiting until the deadline; false when none came.
    // The first event after opening is a Lines event with the lines as they
    // are. Throws LinkError(NoConnection) when the line has gone away.
    virtual bool next_event(LineEvent& event, Clock::time_point deadline) = 0;

    // The host port's data rate.
    virtual void set_baudrate(int rate) = 0;

    // True when data and line changes arrive in the order the instrument
    // produced them (RFC 2217, the in-memory cable). A local serial device
    // reads data and lines by different paths, so a byte may show up after
    // the line change that followed it.
    virtual bool ordered() const = 0;

    // "rfc2217://127.0.0.1:7000", "/dev/ttyS0": for messages.
    virtual std::string name() const = 0;
};

}  // namespace hostpc
