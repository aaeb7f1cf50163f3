// The host's half of the instrument's frame protocol over one line.
//
// A frame is length (bytes after it), type (1 text, 0 binary), payload and
// the 8-bit sum of all before it. Sending, the host requests with RTS, waits
// for the instrument's RTS, holds DTR over the bytes and sends each byte after
// the instrument's RTS toggle for the one before; the instrument then
// acknowledges with a raise of its RTS (good) or DTR (damaged, sent again).
// Receiving, the instrument requests with its RTS, the host answers with RTS,
// the instrument holds DTR over the bytes, and the host acknowledges with RTS
// or asks for the frame again with DTR.
//
// Every step reacts to the line event that ends it as soon as it arrives;
// waits are bounded by the timing below and end in a LinkError.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "hostpc/line.h"

namespace hostpc {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    int type = 0;  // 1 text, 0 binary
    Bytes payload;

    // Payload of a text frame up to its NUL.
    std::string text() const;
};

// The largest payload the instrument takes from the host, and the largest
// it sends.
constexpr std::size_t kMaxCommandPayload = 252;
constexpr std::size_t kMaxReplyPayload = 253;

// Bytes on the line for a frame.
Bytes encode_frame(int type, const Bytes& payload);

class FrameLink {
public:
    struct Timing {
        // One handshake step: the instrument answers a line change within
        // its own line waits (about five seconds of its time).
        std::chrono::milliseconds line{6000};
        // The first step of a command or reply: the instrument may be busy
        // before it serves the host or sends what it computed.
        std::chrono::milliseconds reply{10000};
        // Refusals of one frame (in either direction) before giving up.
        int nak_limit = 8;
        // Unordered lines only: how long bytes may trail the end of a frame.
        std::chrono::milliseconds trailing_bytes{100};
        // The baud-rate transfer's strobe is held low this long before its
        // first bit: the instrument does not acknowledge the low level, so
        // it must last long enough to be seen, and well below the
        // instrument's wait for the first bit that starts once it is seen.
        std::chrono::milliseconds strobe_hold{20};
    };

    explicit FrameLink(LineBackend& line) : FrameLink(line, Timing{}) {}
    FrameLink(LineBackend& line, Timing timing);
    ~FrameLink();
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    // Sends one frame and returns once the instrument acknowledged it.
    void send(int type, const Bytes& payload);
    // A text frame: the characters and their NUL.
    void send_text(std::string_view text);
    void send_int(std::int32_t value);

    // Receives one frame the instrument sends; a damaged one is asked for
    // again.
    Frame receive();
    // True once the instrument requests to send a frame within the time
    // (receive() then takes it); false when it stays silent.
    bool requested(std::chrono::milliseconds within);

    // The baud-rate transfer: 32 bits on the lines alone, least significant
    // first, DTR the data and RTS the strobe.
    void send_value_over_lines(std::uint32_t value);

    LineBackend& line() { return line_; }
    const Timing& timing() const { return timing_; }
    // Host outputs to low; used after a failure and on close.
    void release_lines() noexcept;

    // Counters of the link's life, for tests and benchmarks.
    struct Stats {
        long frames_sent = 0;
        long frames_received = 0;
        long naks_received = 0;  // the instrument refused a frame of ours
        long naks_sent = 0;      // we refused a frame of the instrument's
    };
    const Stats& stats() const { return stats_; }

private:
    template <class Pred>
    void wait(Pred pred, std::chrono::milliseconds limit, const char* what);
    bool take_event(Clock::time_point deadline);
    void settle(std::chrono::milliseconds how_long);
    void set_rts(bool on);
    void set_dtr(bool on);
    void wait_idle();
    bool send_once(const Bytes& wire);  // true on ACK, false on NAK

    LineBackend& line_;
    Timing timing_;
    bool cts_ = false;  // instrument RTS
    bool dsr_ = false;  // instrument DTR
    bool rts_ = false;  // host outputs
    bool dtr_ = false;
    bool synced_ = false;  // the line's first event (its levels) has been seen
    std::deque<std::uint8_t> rx_;
    Stats stats_;
};

}  // namespace hostpc
