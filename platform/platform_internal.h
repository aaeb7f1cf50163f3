// State shared by the platform layer's own sources.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

struct State {
    std::string root;
    long disk_kb = -1;
    bool hardware = false;
    bool started = false;
};

State& state();

// Console and keyboard: brought up after the drive, taken down first.
void console_start(const Options& options);
void console_stop();

// Real-time scheduling of the program's thread under the hardware backend:
// SCHED_FIFO at kMainLoopPriority. False with what failed when the process
// may not. The console's screen writer, started after it, runs one priority
// above the thread that started it.
constexpr int kMainLoopPriority = 50;
bool realtime_scheduling_start(std::string& error);

// Port backends.
bool simulated_ports_start(const Options& options, std::string& error);
void simulated_ports_stop();
bool hardware_ports_start(std::string& error);
void hardware_ports_stop();
std::uint8_t simulated_port_in(std::uint16_t port);
void simulated_port_out(std::uint16_t port, std::uint8_t value);
std::uint8_t hardware_port_in(std::uint16_t port);
void hardware_port_out(std::uint16_t port, std::uint8_t value);

}  // namespace platform
