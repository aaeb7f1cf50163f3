// The simulated board's I/O bus and its virtual time.
//
// Every port access costs a fixed bus time, as on the instrument's ISA bus,
// and all device timing follows the virtual time this produces. Pacing keeps
// virtual time from running ahead of wall time (speed 1), lets it run N times
// faster, or lets it run free (speed max).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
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
    // Pacing: the bus sleeps once virtual time is this far ahead of wall
    // time, and forgives a lag beyond kMaxLag (a stalled process does not
    // make virtual time race afterwards).
    static constexpr Nanos kPaceSlack = kMillisecond;
    static constexpr Nanos kMaxLag = 100 * kMillisecond;

    explicit Bus(VirtualClock& clock) : clock_(clock) {}

    // Maps the ports first..last to a device. Unmapped ports read 0xFF and
    // ignore writes, like an empty ISA slot.
    void attach(std::uint16_t first, std::uint16_t last, Device* device);

    // Runs service every kServiceInterval accesses, so that a device moves on
    // to the present between register accesses (a byte that has left a
    // shift register reaches its cable even when the program no longer looks
    // at that UART).
    void add_service(std::function<void()> service);

    // speed: 1 real time, N > 1 N times faster, 0 free running.
    void set_speed(double speed);
    double speed() const { return speed_; }

    std::uint8_t read(std::uint16_t port);
    void write(std::uint16_t port, std::uint8_t value);

    VirtualClock& clock() { return clock_; }
    std::uint64_t accesses() const { return accesses_; }
    std::uint64_t sleeps() const { return sleeps_; }  // pacing sleeps so far

private:
    void serve();
    void pace();

    VirtualClock& clock_;
    std::array<Device*, 0x10000> map_{};
    double speed_ = 0.0;
    std::uint64_t accesses_ = 0;
    std::uint64_t sleeps_ = 0;
    // Pacing reference: virtual and wall time at the last speed change.
    Nanos virtual_origin_ = 0;
    std::chrono::steady_clock::time_point wall_origin_{};
    std::vector<std::function<void()>> services_;
};

}  // namespace sim
