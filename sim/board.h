// The simulated instrument computer: its bus, virtual time and devices.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/acquisition_controller.h"
#include "sim/azimuth_positioner.h"
#include "sim/bus.h"
#include "sim/elevation_positioner.h"
#include "sim/gps_receiver.h"
#include "sim/instrument_signals.h"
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
        // The instrument behind the acquisition controller's analogue inputs
        // and outputs; nullptr: an instrument at rest (QuietInstrument).
        std::shared_ptr<InstrumentSignals> signals;
        // Faults of the simulated devices, e.g. "controller=silent" (see
        // parse_fault_spec). A spec that does not parse makes the
        // constructor throw std::invalid_argument with the message.
        std::string faults;
        // The instrument's model code (RAD.ID): its elevation steppers.
        int model_code = 3;
        // The GPS receiver on COM2 and the azimuth positioner on COM3 are
        // fitted (unless the fault spec takes them away); without them the
        // cables of COM2 and COM3 are free for a test's own far end.
        bool peripherals = false;
        // The GPS receiver's site (decimal degrees, negative south and west)
        // and the azimuth controller's working rate at power-on.
        double gps_latitude = 50.9086;
        double gps_longitude = 6.4131;
        std::uint32_t azimuth_baud = 9600;
    };

    explicit Board(const Config& config);

    // Checks a fault spec without building a board: false with a message.
    static bool check_faults(const std::string& spec, std::string& error);

    // A bus cycle: the board decodes the port itself, the acquisition
    // controller's GPIO data port first (the bit-serial exchanges are most
    // accesses the program makes), then the clock's two ports (the program
    // waits on the clock's second), the other chips by a switch.
    std::uint8_t read(std::uint16_t port) {
        clock.advance(Bus::kAccessCost);
        std::uint8_t value;
        if (port == ElanChipSetup::kDataPort) {
            value = chip_setup.read_data(clock.now());
        } else if (port == Mc146818::kDataPort) {
            value = rtc.read_data(clock.now());
        } else {
            value = read_other(port);
        }
        bus.end_access();
        return value;
    }
    void write(std::uint16_t port, std::uint8_t value) {
        clock.advance(Bus::kAccessCost);
        if (port == ElanChipSetup::kDataPort) {
            chip_setup.write_data(value, clock.now());
        } else if (port == Mc146818::kIndexPort) {
            rtc.write_index(value);
        } else {
            write_other(port, value);
        }
        bus.end_access();
    }

    // COM1..COM4 by number 1..4.
    Uart16550& com(int n) { return *uarts[n - 1]; }

    // The acquisition controller behind the GPIO lines of ports 0x22/0x23.
    AcquisitionController& acquisition_controller() { return acquisition; }

    // The devices on COM2 and COM3; nullptr when the fault spec took them
    // away (their cables are then drained, as a line that ends nowhere).
    GpsReceiver* gps_receiver() { return gps.get(); }
    AzimuthPositioner* azimuth_positioner() { return azimuth.get(); }

    VirtualClock clock;
    Bus bus{clock};
    Mc146818 rtc;
    std::array<std::unique_ptr<Uart16550>, 4> uarts;
    KeyboardController keyboard_controller;
    AcquisitionController acquisition;
    ElanChipSetup chip_setup{acquisition};
    // The elevation steppers, their encoders and the zero mark.
    std::unique_ptr<ElevationPositioner> elevation;
    std::unique_ptr<GpsReceiver> gps;
    std::unique_ptr<AzimuthPositioner> azimuth;

private:
    bool peripherals_ = false;
    double beam_azimuth_ = -1.0;  // the azimuth last handed to the instrument
    std::uint8_t read_other(std::uint16_t port);
    void write_other(std::uint16_t port, std::uint8_t value);
    Uart16550* uart_at(std::uint16_t port);  // the UART whose eight ports hold port, or nullptr
    static void serve(void* board);          // the bus's service: the UARTs move on
    static bool receiving(void* board);      // a far end's input is on its way into a UART
    static void wake_bus(void* board);       // a cable's far end queued something
};

// The board the simulated platform backend talks to; nullptr before start.
Board* active_board();
void set_active_board(Board* board);

}  // namespace sim
