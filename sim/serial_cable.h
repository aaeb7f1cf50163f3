// The cable at a UART: data and modem lines between the board's UART and the
// device at the far end (the host PC, a GPS receiver, a positioner).
//
// The UART runs in the program thread; the far end may run in another thread
// (the RFC 2217 server). Both directions are ordered queues of events, so a
// line change and the data around it keep their order.
//
// Bounds towards the UART: the far end watches to_uart_backlog() and stops
// feeding while it is high (the RFC 2217 server stops reading its socket).
// Line changes need no bytes to pile up, so a run of them with no data in
// between is bounded here: once kLineRun changes wait in a row, a further
// change replaces the last one, so the UART still sees the first changes of
// the run in order and ends at the far end's newest levels. Such a run only
// forms when the far end switches its lines faster than the UART takes them
// (every level it sets is held on the wire for a while); a host that waits
// for the instrument's answer to each change never comes near it.
//
// A far end in another thread may ask to be told of every line change the
// UART makes (set_line_listener): it is called in the UART's thread right
// after the change is queued, so that the far end can pass it on at once
// instead of waiting to be scheduled (the RFC 2217 server sends it to its
// client from there). Bytes are not told: they follow with the next line
// change or are taken by the far end's own wait.
//
// The far end's data rate: 0 while the far end follows whatever the UART is
// programmed for (the simulated devices, a client that never set a rate),
// else the rate its port was set to; where it differs from the UART's rate
// the UART damages the bytes in both directions (see uart16550.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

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

// A queue of line events in a ring that grows as needed and never shrinks:
// once it has reached its working size, queueing allocates nothing.
class LineEventQueue {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    LineEvent& front() { return ring_[head_]; }
    LineEvent& back() { return ring_[(head_ + count_ - 1) & (ring_.size() - 1)]; }
    void push_back(const LineEvent& event) {
        if (count_ == ring_.size()) grow();
        ring_[(head_ + count_) & (ring_.size() - 1)] = event;
        ++count_;
    }
    void pop_front() {
        head_ = (head_ + 1) & (ring_.size() - 1);
        --count_;
    }
    void clear() { head_ = count_ = 0; }

private:
    void grow() {
        std::vector<LineEvent> bigger(ring_.empty() ? 64 : 2 * ring_.size());
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
        ring_.swap(bigger);
        head_ = 0;
    }

    std::vector<LineEvent> ring_;  // a power of two in size
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

class SerialCable {
public:
    // Line changes waiting in a row towards the UART before they merge.
    static constexpr std::size_t kLineRun = 16;

    // ---- far end -> UART ----
    void to_uart(const LineEvent& event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (event.kind == LineEvent::Kind::Lines && line_run_ >= kLineRun) {
                inbound_.back() = event;
            } else {
                line_run_ = event.kind == LineEvent::Kind::Lines ? line_run_ + 1 : 0;
                inbound_.push_back(event);
                inbound_size_.store(inbound_.size(), std::memory_order_release);
            }
        }
        if (inbound_listener_) inbound_listener_(inbound_context_);
    }
    // The same from a far end that runs in the program's own thread (a
    // simulated device served by the bus): the bus is awake, so nobody is
    // told, and the bus's pacing does not take it for a host talking.
    void to_uart_from_board(const LineEvent& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        line_run_ = event.kind == LineEvent::Kind::Lines ? line_run_ + 1 : 0;
        inbound_.push_back(event);
        inbound_size_.store(inbound_.size(), std::memory_order_release);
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
        line_run_ = 0;
        inbound_size_.store(0, std::memory_order_release);
    }
    bool take_for_uart(LineEvent& event) {
        if (inbound_size_.load(std::memory_order_acquire) == 0) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (inbound_.empty()) return false;
        event = inbound_.front();
        inbound_.pop_front();
        if (inbound_.size() < line_run_) line_run_ = inbound_.size();
        inbound_size_.store(inbound_.size(), std::memory_order_release);
        return true;
    }
    // Cheap when nothing waits: the UART looks on every register access.
    bool peek_for_uart(LineEvent& event) {
        if (inbound_size_.load(std::memory_order_acquire) == 0) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (inbound_.empty()) return false;
        event = inbound_.front();
        return true;
    }
    // Events queued towards the UART and not yet taken.
    std::size_t to_uart_backlog() const { return inbound_size_.load(std::memory_order_acquire); }

    // ---- the far end's data rate ----
    void set_far_end_baud(std::uint32_t rate) { far_end_baud_.store(rate, std::memory_order_relaxed); }
    std::uint32_t far_end_baud() const { return far_end_baud_.load(std::memory_order_relaxed); }

    // ---- UART -> far end ----
    void to_far_end(const LineEvent& event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outbound_.push_back(event);
            outbound_size_.store(outbound_.size(), std::memory_order_release);
        }
        ready_.notify_all();
        if (event.kind == LineEvent::Kind::Lines && has_line_listener_.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(listener_mutex_);
            if (line_listener_) line_listener_->uart_lines_changed();
        }
    }
    // Told of the UART's line changes (see above); nullptr stops it. Once
    // this returns, the listener that was set before is no longer called and
    // no call of it is under way. The listener must not set or clear a
    // listener itself.
    class LineListener {
    public:
        virtual void uart_lines_changed() = 0;

    protected:
        ~LineListener() = default;
    };
    void set_line_listener(LineListener* listener) {
        std::lock_guard<std::mutex> lock(listener_mutex_);
        line_listener_ = listener;
        has_line_listener_.store(listener != nullptr, std::memory_order_release);
    }
    // Waits up to timeout until an event from the UART waits, without taking
    // it; true when one does.
    template <class Duration>
    bool wait_for_far_end(Duration timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return ready_.wait_for(lock, timeout, [this] { return !outbound_.empty(); });
    }
    // Waits up to timeout for an event from the UART.
    template <class Duration>
    bool take_for_far_end(LineEvent& event, Duration timeout) {
        // A look without waiting: neither a lock nor a timed wait (a system
        // call) when nothing is there; the simulated devices look at every
        // service of the bus.
        if (timeout <= Duration::zero() && outbound_size_.load(std::memory_order_acquire) == 0) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        if (timeout <= Duration::zero()) {
            if (outbound_.empty()) return false;
        } else if (!ready_.wait_for(lock, timeout, [this] { return !outbound_.empty(); })) {
            return false;
        }
        event = outbound_.front();
        outbound_.pop_front();
        outbound_size_.store(outbound_.size(), std::memory_order_release);
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    LineEventQueue inbound_;
    std::size_t line_run_ = 0;  // line changes at the end of inbound_
    std::atomic<std::size_t> inbound_size_{0};
    std::atomic<std::uint32_t> far_end_baud_{0};
    LineEventQueue outbound_;
    std::atomic<std::size_t> outbound_size_{0};
    std::mutex listener_mutex_;  // held while the line listener is called or changed
    LineListener* line_listener_ = nullptr;
    std::atomic<bool> has_line_listener_{false};
    void (*inbound_listener_)(void*) = nullptr;
    void* inbound_context_ = nullptr;
};

}  // namespace sim
