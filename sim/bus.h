// The simulated board's I/O bus and its virtual time.
//
// Every port access costs a fixed bus time, as on the instrument's ISA bus,
// and all device timing follows the virtual time this produces. Pacing keeps
// virtual time from running ahead of wall time (speed 1), lets it run N times
// faster, or lets it run free (speed max).
//
// The access path is the simulator's hot path: a bus cycle is an addition to
// virtual time and a countdown; every kServiceInterval accesses the board's
// service (its UARTs moving on to the present) and the pacing run. While the
// far end of a cable is talking at a paced speed, the pacing also runs every
// kTalkPaceInterval accesses in between, so that the bus goes to sleep as
// soon as the program waits for the far end again: each answer the far end
// waits for then costs the program little more virtual time than the far
// end's own reaction (the service's 256 accesses would add up to 256 us of
// virtual time to every handshake, which wall time pays for later). The
// board decodes its own ports directly (see Board); the port map here
// serves devices attached one by one (tests, extra hardware).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

using Nanos = std::int64_t;
constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;

// Virtual time of the board, advanced only by the program's bus accesses
// (and by tests). Read and advanced from the program thread only.
class VirtualClock {
public:
    Nanos now() const { return now_; }
    void advance(Nanos dt) { now_ += dt; }

private:
    Nanos now_ = 0;
};

// A chip on the bus: register reads and writes by port number.
class Device {
public:
    virtual ~Device() = default;
    virtual std::uint8_t read(std::uint16_t port) = 0;
    virtual void write(std::uint16_t port, std::uint8_t value) = 0;
};

class Bus {
public:
    static constexpr Nanos kAccessCost = kMicrosecond;
    // Accesses between two looks at wall time (pacing) and two device
    // services; a power of two.
    static constexpr std::uint64_t kServiceInterval = 256;
    static constexpr std::uint64_t kTalkPaceInterval = 16;
    // Pacing: the bus sleeps once virtual time is this far ahead of wall
    // time, and forgives a lag beyond kMaxLag (a stalled process does not
    // make virtual time race afterwards). A sleep ends early when the far
    // end of a cable has something for the board (wake()). While a far end
    // is talking (for kTalkHold after its last event) the bus keeps close
    // to wall time, so that each answer the program computes leaves at
    // once; otherwise it sleeps seldom and long, so that an idle program
    // costs the machine little.
    static constexpr Nanos kPaceSlack = kMillisecond;
    static constexpr Nanos kTalkResumeAhead = kPaceSlack / 2;
    // While a far end's byte or line change is on its way into a UART the
    // program waits for the board, not for the far end: the bus runs on up
    // to this far ahead before it sleeps.
    static constexpr Nanos kReceivePaceSlack = 2 * kMillisecond;
    static constexpr Nanos kIdlePaceSlack = 20 * kMillisecond;
    static constexpr Nanos kTalkHold = 200 * kMillisecond;
    static constexpr Nanos kMaxLag = 100 * kMillisecond;

    explicit Bus(VirtualClock& clock) : clock_(clock) {}

    // Maps the ports first..last to a device. Unmapped ports read 0xFF and
    // ignore writes, like an empty ISA slot.
    void attach(std::uint16_t first, std::uint16_t last, Device* device);

    // Runs service every kServiceInterval accesses, so that a device moves on
    // to the present between register accesses (a byte that has left a
    // shift register reaches its cable even when the program no longer looks
    // at that UART). The board's own service is a plain function
    // (set_board_service); add_service adds more.
    void add_service(std::function<void()> service);
    void set_board_service(void (*service)(void*), void* context) {
        board_service_ = service;
        board_context_ = context;
    }
    // Tells the pacing whether something from a far end is on its way into
    // the board (called with the board service's context).
    void set_board_receiving(bool (*receiving)(void*)) { board_receiving_ = receiving; }

    // speed: 1 real time, N > 1 N times faster, 0 free running.
    void set_speed(double speed);
    double speed() const { return speed_; }

    // Ends a pacing sleep early; any thread may call it.
    void wake();

    // An access through the port map.
    std::uint8_t read(std::uint16_t port) {
        clock_.advance(kAccessCost);
        Device* device = map_[port];
        const std::uint8_t value = device ? device->read(port) : 0xFF;
        end_access();
        return value;
    }
    void write(std::uint16_t port, std::uint8_t value) {
        clock_.advance(kAccessCost);
        if (Device* device = map_[port]) device->write(port, value);
        end_access();
    }

    // The end of a bus cycle, for a board that decodes its ports itself: it
    // advances the clock by kAccessCost, lets the device see the time at the
    // end of the cycle, then calls this, which counts the access and runs
    // the services when they are due.
    void end_access() {
        if (--countdown_ == 0) [[unlikely]] countdown_ended();
    }

    VirtualClock& clock() { return clock_; }
    std::uint64_t accesses() const { return next_stop_ - countdown_; }
    std::uint64_t sleeps() const { return sleeps_; }  // pacing sleeps so far
    Nanos slept() const { return slept_; }             // their wall time

private:
    void countdown_ended();
    void serve();
    void pace();

    VirtualClock& clock_;
    // Accesses until the next stop (a service, or a look at the pacing in
    // between), and the access count at that stop.
    std::uint64_t countdown_ = kServiceInterval;
    std::uint64_t next_stop_ = kServiceInterval;
    bool close_pacing_ = false;  // the far end is talking: pace between services too
    void (*board_service_)(void*) = nullptr;
    void* board_context_ = nullptr;
    bool (*board_receiving_)(void*) = nullptr;
    std::vector<std::function<void()>> services_;
    double speed_ = 0.0;
    std::uint64_t sleeps_ = 0;
    Nanos slept_ = 0;
    // Pacing reference: virtual and wall time at the last speed change.
    Nanos virtual_origin_ = 0;
    std::chrono::steady_clock::time_point wall_origin_{};
    // A pacing sleep and what ends it early.
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::atomic<bool> far_end_talked_{false};
    std::chrono::steady_clock::time_point talk_until_{};  // close pacing until then
    std::array<Device*, 0x10000> map_{};
};

}  // namespace sim
