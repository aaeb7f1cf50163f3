#include "sim/bus.h"

#include <utility>

namespace sim {

void Bus::attach(std::uint16_t first, std::uint16_t last, Device* device) {
    for (std::uint32_t port = first; port <= last; ++port) map_[port] = device;
}

void Bus::add_service(std::function<void()> service) { services_.push_back(std::move(service)); }

void Bus::set_speed(double speed) {
    speed_ = speed > 0.0 ? speed : 0.0;
    // Pacing counts from here: time spent at another speed is not made up.
    virtual_origin_ = clock_.now();
    wall_origin_ = std::chrono::steady_clock::now();
}

void Bus::wake() {
    far_end_talked_.store(true, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void Bus::countdown_ended() {
    const std::uint64_t stop = next_stop_;
    if (stop % kServiceInterval == 0) {
        serve();
    } else if (speed_ > 0.0) {
        pace();
    }
    std::uint64_t next = (stop / kServiceInterval + 1) * kServiceInterval;
    if (close_pacing_ && speed_ > 0.0 && stop + kTalkPaceInterval < next) next = stop + kTalkPaceInterval;
    next_stop_ = next;
    countdown_ = next - stop;
}

void Bus::serve() {
    if (board_service_) board_service_(board_context_);
    for (auto& service : services_) service();
    if (speed_ > 0.0) pace();
}

// Keeps virtual time from running ahead of wall time divided by the speed.
// Wall time is looked at only every kServiceInterval accesses (while a far
// end talks, every kTalkPaceInterval); once virtual time is more than the
// slack ahead, the bus sleeps until wall time has caught up, or until the
// far end of a cable wakes it, so a busy-waiting program costs the machine
// little and a host is still served at once. While a far end talks the
// sleep ends once virtual time is only kTalkResumeAhead ahead, and the bus
// runs on up to kReceivePaceSlack while the far end's input is still on its
// way into a UART (a byte clocking in, a line level held back behind the one
// before): then the program waits for the board's own next moment rather
// than for the far end, which should cost about its own time in wall time,
// not a sleep.
void Bus::pace() {
    using std::chrono::nanoseconds;
    using std::chrono::steady_clock;
    const Nanos virtual_elapsed = clock_.now() - virtual_origin_;
    const auto due = nanoseconds(static_cast<Nanos>(static_cast<double>(virtual_elapsed) / speed_));
    const auto now = steady_clock::now();
    const Nanos ahead = (due - (now - wall_origin_)).count();
    if (far_end_talked_.exchange(false, std::memory_order_relaxed)) talk_until_ = now + nanoseconds(kTalkHold);
    close_pacing_ = now < talk_until_;
    Nanos slack = close_pacing_ ? kPaceSlack : kIdlePaceSlack;
    if (close_pacing_ && ahead > slack && board_receiving_ && board_receiving_(board_context_))
        slack = kReceivePaceSlack;
    if (ahead > slack) {
        ++sleeps_;
        std::unique_lock<std::mutex> lock(wake_mutex_);
        const auto resume = nanoseconds(close_pacing_ ? kTalkResumeAhead : 0);
        wake_.wait_until(lock, wall_origin_ + due - resume, [this] { return woken_; });
        woken_ = false;
        slept_ += (steady_clock::now() - now).count();
    } else if (ahead < -kMaxLag) {
        // Virtual time fell far behind (the process stalled or cannot keep
        // up with the speed): make up at most kMaxLag of it.
        wall_origin_ += nanoseconds(-ahead - kMaxLag);
    }
}

}  // namespace sim
