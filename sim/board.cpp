#include "sim/board.h"

#include <atomic>
#include <stdexcept>

namespace sim {

namespace {
constexpr std::array<std::uint16_t, 4> kComBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::uint16_t kUartPorts = 8;

std::atomic<Board*> g_active_board{nullptr};
}  // namespace

Board::Board(const Config& config)
    : rtc(clock, config.clock_start_unix),
      keyboard_controller(config.on_reset),
      acquisition(clock, config.signals) {
    std::string error;
    if (!acquisition.set_faults(config.faults, error)) throw std::invalid_argument(error);
    for (std::size_t i = 0; i < uarts.size(); ++i) {
        uarts[i] = std::make_unique<Uart16550>(kComBases[i], clock);
        Uart16550* uart = uarts[i].get();
        bus.attach(kComBases[i], kComBases[i] + kUartPorts - 1, uart);
        bus.add_service([uart] { uart->service(); });
    }
    bus.attach(Mc146818::kIndexPort, Mc146818::kDataPort, &rtc);
    bus.attach(KeyboardController::kCommandPort, KeyboardController::kCommandPort, &keyboard_controller);
    bus.attach(ElanChipSetup::kIndexPort, ElanChipSetup::kDataPort, &chip_setup);
    bus.set_speed(config.speed);
}

bool Board::check_faults(const std::string& spec, std::string& error) {
    return parse_fault_spec(spec, error).has_value();
}

Board* active_board() { return g_active_board.load(); }

void set_active_board(Board* board) { g_active_board.store(board); }

}  // namespace sim
