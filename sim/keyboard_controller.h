// The keyboard controller's command port 0x64, used by the program only to
// reset the processor (command 0xFE pulses the reset line).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/bus.h"

namespace sim {

class KeyboardController : public Device {
public:
    static constexpr std::uint16_t kCommandPort = 0x64;
    static constexpr std::uint8_t kPulseReset = 0xFE;

    explicit KeyboardController(std::function<void()> on_reset) : on_reset_(std::move(on_reset)) {}

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    int resets() const { return resets_; }

private:
    std::function<void()> on_reset_;
    int resets_ = 0;
};

}  // namespace sim
