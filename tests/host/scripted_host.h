// A host PC at the far end of COM1's cable, driven step by step by a test in
// its own thread: it reacts to the instrument's RTS, DTR and bytes as they
// come off the cable and drives the instrument's CTS (host RTS) and RI (host
// DTR). Every wait is bounded in wall time, so a test whose instrument side
// stops answering ends instead of hanging.
//
// Its frame operations mirror the instrument's handshakes, with hooks to
// misbehave: answer NAK, not answer, drop RI early.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/serial_cable.h"

namespace rmx_test {

class ScriptedHost {
public:
    using Bytes = std::vector<std::uint8_t>;
    enum class Answer { Ack, Nak, None };

    explicit ScriptedHost(sim::SerialCable& cable,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20))
        : cable_(cable), timeout_(timeout) {}

    // A whole frame: length, type, payload, checksum.
    static Bytes frame(int type, const Bytes& payload) {
        Bytes out(payload.size() + 2);
        out[0] = static_cast<std::uint8_t>(payload.size() + 2);
        out[1] = static_cast<std::uint8_t>(type);
        for (std::size_t i = 0; i < payload.size(); ++i) out[i + 2] = payload[i];
        std::uint8_t sum = 0;
        for (std::uint8_t b : out) sum = static_cast<std::uint8_t>(sum + b);
        out.push_back(sum);
        return out;
    }
    static Bytes text(const char* s) {
        Bytes out;
        for (; *s; ++s) out.push_back(static_cast<std::uint8_t>(*s));
        out.push_back(0);
        return out;
    }
    static Bytes int_bytes(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
    }

    // ---- host outputs ----
    void set_rts(bool on) { set_lines(on, dtr_); }  // instrument CTS
    void set_dtr(bool on) { set_lines(rts_, on); }  // instrument RI
    void set_lines(bool rts, bool dtr) {
        rts_ = rts;
        dtr_ = dtr;
        cable_.to_uart(sim::LineEvent::lines(rts, dtr));
    }
    void send_byte(std::uint8_t b) { cable_.to_uart(sim::LineEvent::data(b)); }

    // ---- the instrument's outputs as last seen ----
    bool instrument_rts() const { return irts_; }
    bool instrument_dtr() const { return idtr_; }

    // Takes events off the cable until the instrument's lines satisfy pred;
    // bytes that come meanwhile are collected. False on time-out.
    template <class Pred>
    bool wait(Pred pred, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(timeout_);
        while (!pred(irts_, idtr_)) {
            if (!take_one(deadline)) return false;
        }
        return true;
    }
    bool wait_rts(bool level) {
        return wait([level](bool rts, bool) { return rts == level; });
    }
    bool wait_dtr(bool level) {
        return wait([level](bool, bool dtr) { return dtr == level; });
    }
    // Collects events for a while (wall time), returning the bytes seen.
    Bytes drain(std::chrono::milliseconds how_long) {
        const auto deadline = std::chrono::steady_clock::now() + how_long;
        while (take_one(deadline)) {
        }
        return take_data();
    }
    Bytes take_data() {
        Bytes out;
        out.swap(data_);
        return out;
    }
    // Line changes of the instrument seen so far, (RTS, DTR) per change.
    int line_changes() const { return line_changes_; }

    // ---- frames the instrument sends ----
    // Waits for the instrument's request, answers it, collects the bytes
    // until DTR drops and answers as told. Returns the bytes on the line,
    // nothing when the instrument did not request in time.
    std::optional<Bytes> receive_frame(Answer answer) {
        if (!wait_rts(true)) return std::nullopt;
        take_data();
        set_rts(true);
        if (!wait_dtr(true)) return std::nullopt;
        set_rts(false);
        if (!wait_dtr(false)) return std::nullopt;
        Bytes bytes = take_data();
        if (answer == Answer::Ack) {
            set_rts(true);
            wait_dtr(true);
            set_rts(false);
            wait_dtr(false);
        } else if (answer == Answer::Nak) {
            set_dtr(true);
            wait_dtr(true);
            set_dtr(false);
            wait_dtr(false);
        }
        return bytes;
    }

    // ---- frames the host sends ----
    // Sends the bytes as given (checksum included), each after the
    // instrument's RTS toggle for the one before; with drop_after >= 0 RI
    // drops after that many bytes. Returns the instrument's verdict, None
    // when it did not answer the request or the frame in time.
    Answer send_frame(const Bytes& bytes, int drop_after = -1) {
        set_rts(true);
        if (!wait_rts(true)) {
            set_rts(false);
            return Answer::None;
        }
        set_rts(false);
        set_dtr(true);
        if (!wait_rts(false)) return give_up();
        const std::size_t n = drop_after >= 0 ? static_cast<std::size_t>(drop_after) : bytes.size();
        for (std::size_t i = 0; i < n && i < bytes.size(); ++i) {
            send_byte(bytes[i]);
            if (!wait_rts(i % 2 == 0)) return give_up();  // high after the 1st, 3rd, ...
        }
        set_dtr(false);
        if (!wait_rts(false)) return Answer::None;
        if (!wait([](bool rts, bool dtr) { return rts || dtr; })) return Answer::None;
        if (irts_) {
            set_dtr(true);
            wait_rts(false);
            set_dtr(false);
            return Answer::Ack;
        }
        set_dtr(true);
        wait_dtr(false);
        set_dtr(false);
        return Answer::Nak;
    }

private:
    Answer give_up() {
        set_lines(false, false);
        return Answer::None;
    }

    bool take_one(std::chrono::steady_clock::time_point deadline) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        sim::LineEvent event;
        if (!cable_.take_for_far_end(event, deadline - now)) return false;
        if (event.kind == sim::LineEvent::Kind::Byte) {
            data_.push_back(event.byte);
        } else {
            irts_ = event.a;
            idtr_ = event.b;
            ++line_changes_;
        }
        return true;
    }

    sim::SerialCable& cable_;
    std::chrono::milliseconds timeout_;
    bool rts_ = false, dtr_ = false;    // host outputs
    bool irts_ = false, idtr_ = false;  // instrument outputs
    int line_changes_ = 0;
    Bytes data_;
};

}  // namespace rmx_test
