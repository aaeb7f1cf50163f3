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
