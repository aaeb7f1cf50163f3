#include "hostpc/frame_link.h"

#include <cstdio>

namespace hostpc {

namespace {

std::string seconds_text(std::chrono::milliseconds ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
    return buf;
}

}  // namespace

std::string Frame::text() const {
    std::string out;
    for (std::uint8_t b : payload) {
        if (b == 0) break;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

Bytes encode_frame(int type, const Bytes& payload) {
    Bytes wire(payload.size() + 3);
    wire[0] = static_cast<std::uint8_t>(payload.size() + 2);
    wire[1] = static_cast<std::uint8_t>(type);
    std::uint8_t sum = static_cast<std::uint8_t>(wire[0] + wire[1]);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        wire[i + 2] = payload[i];
        sum = static_cast<std::uint8_t>(sum + payload[i]);
    }
    wire.back() = sum;
    return wire;
}

FrameLink::FrameLink(LineBackend& line, Timing timing) : line_(line), timing_(timing) {}

FrameLink::~FrameLink() { release_lines(); }

void FrameLink::release_lines() noexcept {
    try {
        if (rts_) set_rts(false);
        if (dtr_) set_dtr(false);
    } catch (...) {
        // The line is gone; nothing is left to release.
    }
}

void FrameLink::set_rts(bool on) {
    line_.set_rts(on);
    rts_ = on;
}

void FrameLink::set_dtr(bool on) {
    line_.set_dtr(on);
    dtr_ = on;
}

bool FrameLink::take_event(Clock::time_point deadline) {
    LineEvent event;
    if (!line_.next_event(event, deadline)) return false;
    if (event.kind == LineEvent::Kind::Data) {
        rx_.push_back(event.byte);
    } else {
        cts_ = event.cts;
        dsr_ = event.dsr;
        synced_ = true;
    }
    return true;
}

// Takes the line's events for a while, reacting to nothing.
void FrameLink::settle(std::chrono::milliseconds how_long) {
    const auto deadline = Clock::now() + how_long;
    while (take_event(deadline)) {
    }
}

// Takes the line's events as they come until pred() holds; a time-out
// releases the host's lines and ends in NoAnswer, naming the step.
template <class Pred>
void FrameLink::wait(Pred pred, std::chrono::milliseconds limit, const char* what) {
    const auto deadline = Clock::now() + limit;
    while (!synced_ || !pred()) {
        if (!take_event(deadline)) {
            release_lines();
            throw LinkError(LinkError::Kind::NoAnswer,
                            "no answer from the instrument on " + line_.name() + " within " +
                                seconds_text(limit) + " (" + what + ")");
        }
    }
}

// Before a transfer of its own the host waits for the instrument's lines to
// be down, so that a line still up from an earlier exchange is not taken for
// an answer.
void FrameLink::wait_idle() {
    wait([this] { return !cts_ && !dsr_; }, timing_.line, "waiting for the instrument's lines to drop");
}

void FrameLink::send_text(std::string_view text) {
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    send(1, payload);
}

void FrameLink::send_int(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    send(0, {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
             static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)});
}

void FrameLink::send(int type, const Bytes& payload) {
    if (payload.size() > kMaxCommandPayload)
        throw LinkError(LinkError::Kind::Usage, "a frame to the instrument carries at most " +
                                                    std::to_string(kMaxCommandPayload) + " bytes, not " +
                                                    std::to_string(payload.size()));
    const Bytes wire = encode_frame(type, payload);
    for (int attempt = 0;; ++attempt) {
        if (send_once(wire)) {
            ++stats_.frames_sent;
            return;
        }
        ++stats_.naks_received;
        if (attempt + 1 >= timing_.nak_limit) {
            release_lines();
            throw LinkError(LinkError::Kind::NakLimit,
                            "the instrument refused the frame " + std::to_string(timing_.nak_limit) +
                                " times (NAK limit reached); the line is damaging data");
        }
    }
}

bool FrameLink::send_once(const Bytes& wire) {
    wait_idle();
    // Request; the instrument answers with its RTS.
    set_rts(true);
    wait([this] { return cts_; }, timing_.reply, "waiting for it to accept the request");
    // The instrument must not see RTS and DTR up together (that starts the
    // baud-rate transfer), and RTS held during the bytes would hold its
    // toggles down: RTS drops before DTR rises.
    set_rts(false);
    set_dtr(true);
    wait([this] { return !cts_; }, timing_.line, "waiting for it to get ready for the bytes");
    // Each byte after the instrument's toggle for the one before: its RTS
    // rises after the 1st, 3rd, ... byte and drops after the 2nd, 4th, ...
    for (std::size_t i = 0; i < wire.size(); ++i) {
        line_.write(&wire[i], 1);
        const bool level = i % 2 == 0;
        wait([this, level] { return cts_ == level; }, timing_.line, "waiting for it to take a byte");
    }
    set_dtr(false);
    // The instrument drops RTS, then raises RTS (ACK) or DTR (NAK).
    wait([this] { return !cts_; }, timing_.line, "waiting for it to check the frame");
    wait([this] { return cts_ || dsr_; }, timing_.line, "waiting for it to check the frame");
    const bool ack = cts_;
    set_dtr(true);
    if (ack) {
        wait([this] { return !cts_; }, timing_.line, "waiting for the end of its acknowledgement");
    } else {
        wait([this] { return !dsr_; }, timing_.line, "waiting for the end of its refusal");
    }
    set_dtr(false);
    return ack;
}

Frame FrameLink::receive() {
    for (int attempt = 0;; ++attempt) {
        // The instrument requests with RTS; the host answers with RTS and
        // drops it when the instrument raises DTR for the bytes.
        wait([this] { return cts_; }, attempt == 0 ? timing_.reply : timing_.line,
             "waiting for its reply");
        rx_.clear();
        set_rts(true);
        wait([this] { return dsr_; }, timing_.line, "waiting for it to start its frame");
        set_rts(false);
        wait([this] { return !dsr_; }, timing_.line, "waiting for the end of its frame");
        if (!line_.ordered()) {
            // Bytes read by another path than the lines may trail the drop
            // of DTR: wait for the count the length byte announces.
            const auto deadline = Clock::now() + timing_.trailing_bytes;
            while ((rx_.empty() || rx_.size() < static_cast<std::size_t>(rx_.front()) + 1) &&
                   take_event(deadline)) {
            }
        }
        const Bytes wire(rx_.begin(), rx_.end());
        rx_.clear();
        bool good = wire.size() >= 3 && wire.size() == static_cast<std::size_t>(wire[0]) + 1;
        if (good) {
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i + 1 < wire.size(); ++i) sum = static_cast<std::uint8_t>(sum + wire[i]);
            good = sum == wire.back();
        }
        if (good) {
            // ACK: RTS until the instrument answers with DTR.
            set_rts(true);
            wait([this] { return dsr_; }, timing_.line, "waiting for it to take the acknowledgement");
            set_rts(false);
            wait([this] { return !dsr_; }, timing_.line, "waiting for it to end the exchange");
            ++stats_.frames_received;
            Frame frame;
            frame.type = wire[1];
            frame.payload.assign(wire.begin() + 2, wire.end() - 1);
            return frame;
        }
        // NAK: DTR until the instrument answers with DTR; it then sends the
        // frame again.
        ++stats_.naks_sent;
        set_dtr(true);
        wait([this] { return dsr_; }, timing_.line, "waiting for it to take the refusal");
        set_dtr(false);
        wait([this] { return !dsr_; }, timing_.line, "waiting for it to end the refusal");
        if (attempt + 1 >= timing_.nak_limit) {
            release_lines();
            throw LinkError(LinkError::Kind::NakLimit,
                            "the instrument's frame arrived damaged " + std::to_string(timing_.nak_limit) +
                                " times (NAK limit reached); the line is damaging data");
        }
    }
}

bool FrameLink::requested(std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (!synced_ || !cts_) {
        if (!take_event(deadline)) return false;
    }
    return true;
}

void FrameLink::send_value_over_lines(std::uint32_t value) {
    wait_idle();
    // DTR first: RI alone does nothing at the instrument, CTS alone would
    // start a frame. With both up it raises DTR when ready.
    set_dtr(true);
    set_rts(true);
    wait([this] { return dsr_; }, timing_.reply, "waiting for it to start the baud-rate transfer");
    set_rts(false);
    settle(timing_.strobe_hold);
    for (int bit = 0; bit < 32; ++bit) {
        // Data on DTR, then the strobe on RTS; the instrument acknowledges
        // each bit with its RTS and drops it once the strobe is down.
        set_dtr(((value >> bit) & 1u) != 0);
        set_rts(true);
        wait([this] { return cts_; }, timing_.line, "waiting for it to take a bit of the rate");
        set_rts(false);
        wait([this] { return !cts_; }, timing_.line, "waiting for it to take a bit of the rate");
    }
    set_dtr(false);
}

}  // namespace hostpc
