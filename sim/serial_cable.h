// The cable at a UART: data and modem lines between the board's UART and the
// device at the far end (the host PC, a GPS receiver, a positioner).
//
// The UART runs in the program thread; the far end may run in another thread
// (the RFC 2217 server). Both directions are ordered queues of events, so a
// line change and the data around it keep their order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace sim {

struct LineEvent {
    enum class Kind { Byte, Lines } kind = Kind::Byte;
    std::uint8_t byte = 0;
    // Lines towards the UART: a = CTS, b = RI (the far end's RTS and DTR).
    // Lines from the UART:    a = RTS, b = DTR (its modem control outputs).
    bool a = false;
    bool b = false;

    static LineEvent data(std::uint8_t value) { return {Kind::Byte, value, false, false}; }
    static LineEvent lines(bool a, bool b) { return {Kind::Lines, 0, a, b}; }
};

class SerialCable {
public:
    // ---- far end -> UART ----
    void to_uart(const LineEvent& event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inbound_.push_back(event);
        }
        if (inbound_listener_) inbound_listener_(inbound_context_);
    }
    // Told of every event the far end queues (the board's bus ends a pacing
    // sleep, so that the UART sees it at once); set before the far end runs.
    void set_inbound_listener(void (*listener)(void*), void* context) {
        inbound_listener_ = listener;
        inbound_context_ = context;
    }
    // Drops whatever the far end queued and not yet delivered (disconnect).
    void clear_to_uart() {
        std::lock_guard<std::mutex> lock(mutex_);
        inbound_.clear();
    }
    bool take_for_uart(LineEvent& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inbound_.empty()) return false;
        event = inbound_.front();
        inbound_.pop_front();
        return true;
    }
    bool peek_for_uart(LineEvent& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inbound_.empty()) return false;
        event = inbound_.front();
        return true;
    }

    // ---- UART -> far end ----
    void to_far_end(const LineEvent& event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outbound_.push_back(event);
        }
        ready_.notify_all();
    }
    // Waits up to timeout for an event from the UART.
    template <class Duration>
    bool take_for_far_end(LineEvent& event, Duration timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !outbound_.empty(); })) return false;
        event = outbound_.front();
        outbound_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<LineEvent> inbound_;
    std::deque<LineEvent> outbound_;
    void (*inbound_listener_)(void*) = nullptr;
    void* inbound_context_ = nullptr;
};

}  // namespace sim
