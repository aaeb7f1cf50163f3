#include "sim/keyboard_controller.h"

namespace sim {

namespace {
// Status: input buffer empty (bit 1 clear), output buffer empty (bit 0
// clear), self-test passed (system flag, bit 2), keyboard not inhibited (bit 4).
constexpr std::uint8_t kStatus = 0x14;
}  // namespace

std::uint8_t KeyboardController::read(std::uint16_t port) {
    return port == kCommandPort ? kStatus : 0xFF;
}

void KeyboardController::write(std::uint16_t port, std::uint8_t value) {
    if (port != kCommandPort || value != kPulseReset) return;  // other commands do nothing here
    ++resets_;  // counted first: the reset handler may not return
    if (on_reset_) on_reset_();
}

}  // namespace sim
