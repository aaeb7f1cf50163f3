/*
 * Builds the devices around one virtual clock and connects them to the bus. The constructor sorts
 * the fault spec among the devices, attaches the serial peripherals to their cables and registers
 * static callbacks through which the bus runs the board. Port accesses that the inline read() and
 * write() do not settle themselves end in the switches here. serve() then carries serial traffic
 * between the UARTs and the far-end devices and passes the table's angle on to the instrument
 * signals.
 */
#include "sim/board.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "sim/peripheral_faults.h"

namespace sim {

namespace {
constexpr std::array<std::uint16_t, 4> kComBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::uint16_t kUartPorts = 8;

// Not an owner: it must be cleared or replaced before the board it points to is destroyed.
std::atomic<Board*> g_active_board{nullptr};
}  // namespace

Board::Board(const Config& config)
    : rtc(clock, config.clock_start_unix),
      keyboard_controller(config.on_reset),
      acquisition(clock, config.signals) {
    std::string error;
    PeripheralFaults peripheral;
    std::string controller_faults;
    // Splits off the GPS and azimuth faults and leaves the controller's share in
    // controller_faults. The elevation faults are parsed from the full spec below. Any failure
    // throws, so no board exists with half its faults applied.
    if (!take_peripheral_faults(config.faults, peripheral, controller_faults, error))
        throw std::invalid_argument(error);
    if (!acquisition.set_faults(controller_faults, error)) throw std::invalid_argument(error);
    const auto positioner_faults = parse_positioner_faults(config.faults, error);
    if (!positioner_faults) throw std::invalid_argument(error);
    elevation = std::make_unique<ElevationPositioner>(clock, acquisition, config.model_code, *positioner_faults);
    peripherals_ = config.peripherals;
    for (std::size_t i = 0; i < uarts.size(); ++i) {
        uarts[i] = std::make_unique<Uart16550>(kComBases[i], clock);
        // The listener, like the bus service below, keeps this raw pointer, so the board must stay
        // at its address for as long as it is in use.
        uarts[i]->cable().set_inbound_listener(wake_bus, this);
    }
    if (config.peripherals && !peripheral.gps.absent) {
        GpsReceiver::Config gps_config;
        gps_config.latitude = config.gps_latitude;
        gps_config.longitude = config.gps_longitude;
        gps_config.start_unix = config.clock_start_unix;
        gps_config.faults = peripheral.gps;
        gps = std::make_unique<GpsReceiver>(gps_config, clock, uarts[1]->cable());
    }
    if (config.peripherals && !peripheral.azimuth.absent) {
        AzimuthPositioner::Config azimuth_config;
        azimuth_config.baud = config.azimuth_baud;
        azimuth_config.faults = peripheral.azimuth;
        azimuth = std::make_unique<AzimuthPositioner>(azimuth_config, clock, uarts[2]->cable());
    }
    // Registered after the UARTs and peripherals are in place, since serve() dereferences every
    // UART without checking it.
    bus.set_board_service(serve, this);
    bus.set_board_receiving(receiving);
    bus.set_speed(config.speed);
}

Uart16550* Board::uart_at(std::uint16_t port) {
    // Clearing the low three bits gives the base of the eight-port block: 0x3FD becomes 0x3F8 and
    // finds COM1. This works because the bases are multiples of eight.
    switch (port & ~(kUartPorts - 1)) {
    case kComBases[0]: return uarts[0].get();
    case kComBases[1]: return uarts[1].get();
    case kComBases[2]: return uarts[2].get();
    case kComBases[3]: return uarts[3].get();
    default: return nullptr;
    }
}

// The chips are called by their own classes, not through Device, so that
// each access is a direct call.
std::uint8_t Board::read_other(std::uint16_t port) {
    // ElanChipSetup::kDataPort has no case here because read() handles it before calling; the same
    // holds for write_other().
    switch (port) {
    case ElanChipSetup::kIndexPort: return chip_setup.ElanChipSetup::read(port);
    case Mc146818::kIndexPort: return rtc.Mc146818::read(port);
    case Mc146818::kDataPort: return rtc.read_data(clock.now());
    case KeyboardController::kCommandPort: return keyboard_controller.KeyboardController::read(port);
    default:
        if (Uart16550* uart = uart_at(port)) return uart->Uart16550::read(port);
        return 0xFF;  // an empty slot
    }
}

void Board::write_other(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case ElanChipSetup::kIndexPort: chip_setup.ElanChipSetup::write(port, value); break;
    case Mc146818::kIndexPort: rtc.write_index(value); break;
    case Mc146818::kDataPort: rtc.Mc146818::write(port, value); break;
    case KeyboardController::kCommandPort: keyboard_controller.KeyboardController::write(port, value); break;
    default:
        if (Uart16550* uart = uart_at(port)) uart->Uart16550::write(port, value);
        break;  // an empty slot swallows it
    }
}

void Board::serve(void* context) {
    Board* board = static_cast<Board*>(context);
    // UARTs go before the far-end devices, so those see the cables as this pass has left them.
    for (auto& uart : board->uarts) uart->service();
    // COM2 and COM3: the device at the far end, or a cable that ends nowhere.
    if (!board->peripherals_) return;
    LineEvent dropped;
    if (board->gps) {
        board->gps->service();
    } else {
        // An absent receiver still has its cable emptied, so unread bytes do not pile up; the zero
        // timeout keeps the loop from waiting for more.
        while (board->uarts[1]->cable().take_for_far_end(dropped, std::chrono::milliseconds(0))) {
        }
    }
    if (board->azimuth) {
        board->azimuth->service();
        // The table carries the receivers: the scene turns with it, in steps
        // of a tenth of a degree (finer does not change the sky).
        const double azimuth = std::round(board->azimuth->mechanical_angle() * 10.0) / 10.0;
        // Exact comparison works because both sides were rounded the same way. The initial -1
        // differs from the table's starting 3 degrees, so the first pass reports the angle; at 10
        // degrees per second a change then follows about every 10 ms of virtual time.
        if (azimuth != board->beam_azimuth_) {
            board->beam_azimuth_ = azimuth;
            board->acquisition.signals().azimuth_turned(azimuth, board->clock.now());
        }
    } else {
        while (board->uarts[2]->cable().take_for_far_end(dropped, std::chrono::milliseconds(0))) {
        }
    }
}

bool Board::receiving(void* context) {
    // One UART with input on its way is enough.
    for (const auto& uart : static_cast<Board*>(context)->uarts)
        if (uart->receiving()) return true;
    return false;
}

void Board::wake_bus(void* board) { static_cast<Board*>(board)->bus.wake(); }

bool Board::check_faults(const std::string& spec, std::string& error) {
    PeripheralFaults peripheral;
    std::string controller_faults;
    if (!take_peripheral_faults(spec, peripheral, controller_faults, error)) return false;
    // Covers the same three parts of the spec as the constructor, so a parser added there is
    // needed here too. Evaluation stops at the first failure, which leaves that parser's message
    // in error.
    return parse_fault_spec(controller_faults, error).has_value() && parse_positioner_faults(spec, error).has_value();
}

Board* active_board() { return g_active_board.load(); }

void set_active_board(Board* board) { g_active_board.store(board); }

}  // namespace sim
