// Port backend of the simulated board: every access goes to the board's bus.
#include <ctime>
#include <memory>

#include "platform/platform_internal.h"
#include "sim/board.h"

namespace platform {

namespace {
std::unique_ptr<sim::Board> g_board;
}

bool simulated_ports_start(const Options& options, std::string& /*error*/) {
    sim::Board::Config config;
    config.speed = options.speed;
    config.clock_start_unix =
        options.clock_start_unix >= 0 ? options.clock_start_unix : static_cast<std::int64_t>(std::time(nullptr));
    config.on_reset = [] { processor_reset(); };
    g_board = std::make_unique<sim::Board>(config);
    sim::set_active_board(g_board.get());
    return true;
}

void simulated_ports_stop() {
    sim::set_active_board(nullptr);
    g_board.reset();
}

std::uint8_t simulated_port_in(std::uint16_t port) { return g_board->read(port); }
void simulated_port_out(std::uint16_t port, std::uint8_t value) { g_board->write(port, value); }

}  // namespace platform
