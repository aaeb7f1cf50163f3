// The simulated instrument computer: its bus, virtual time and devices.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "sim/bus.h"
#include "sim/keyboard_controller.h"
#include "sim/mc146818.h"
#include "sim/uart16550.h"

namespace sim {

class Board {
public:
    struct Config {
        double speed = 0.0;               // 1 real time, N faster, 0 free running
        std::int64_t clock_start_unix = 0;  // RTC calendar time at start (UTC)
        std::function<void()> on_reset;   // processor reset through port 0x64
    };

    explicit Board(const Config& config);

    std::uint8_t read(std::uint16_t port) { return bus.read(port); }
    void write(std::uint16_t port, std::uint8_t value) { bus.write(port, value); }

    // COM1..COM4 by number 1..4.
    Uart16550& com(int n) { return *uarts[n - 1]; }

    VirtualClock clock;
    Bus bus{clock};
    Mc146818 rtc;
    std::array<std::unique_ptr<Uart16550>, 4> uarts;
    KeyboardController keyboard_controller;
};

// The board the simulated platform backend talks to; nullptr before start.
Board* active_board();
void set_active_board(Board* board);

}  // namespace sim
