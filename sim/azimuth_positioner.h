// Azimuth positioner at the far end of COM3's cable: a turntable under the
// instrument with a motion controller that speaks a line protocol of
// register reads and writes, 8N1 at its own working rate (configurable; the
// program has to find it). Bytes sent at another rate reach the controller
// damaged and its answers reach the UART damaged (framing errors), as on a
// cable whose ends disagree.
//
// Lines end with CR (LF is ignored). Answers, each a line ended by CR:
//   "BOOT?"          -> "APPLICATION"
//   "OR:RRRR"        -> "RRRR:VVVVVVVV" (register RRRR, value in 8 upper-case
//                       hex digits); an unknown register reads 0
//   "OW:RRRR:VVVVVVVV" -> "OK" (the write is carried out)
//   "BAUDn"          -> "OK" at the old rate, then the controller works at n
//                       (one of the rates a 16550 takes; others are refused
//                       with "ERROR")
//   anything else    -> "ERROR"
// Registers:
//   0032 status: 0x1 reference run busy, 0x20 in position (at the target,
//        standing), 0x4000 and 0x8000 power stage ready (enabled, no fault),
//        0x100000 referenced
//   0050 working baud rate; 0055 scale value (360: 65536 counts a turn)
//   0061 control word (write): 0x40 fault reset (clears the error, power
//        stage off), 0x01 enable, 0x22 start the reference run, 0x21 start the
//        move to register 0124 (both only while enabled)
//   0070 error code, 0 without fault; 0110 actual position, signed counts;
//   0112 mode (write, any value; the program's "hello"); 011B reference mode;
//   0124 target position, signed counts.
// Mechanics: the table turns at a constant speed (no ramps); the reference
// switch sits at mechanical angle 0 (mod 360). At power-on the position
// counter reads 0 wherever the table stands and the positioner is not
// referenced; the reference run turns towards lower angles until it meets
// the switch and makes that position count 0.
//
// Faults (sim/peripheral_faults.h): stall, the motor never turns: one second
// after a move or reference run starts the controller reports a following
// error (register 0070 nonzero) and switches its power stage off; absent, no
// controller (the board drains the cable).
//
// Not modelled: acceleration, limit switches, the meaning of register 011B's
// value, every register the program does not use.
#pragma once

#include <cstdint>
#include <string>

#include "sim/bus.h"
#include "sim/peripheral_faults.h"
#include "sim/serial_cable.h"

namespace sim {

class AzimuthPositioner {
public:
    struct Config {
        std::uint32_t baud = 9600;           // working rate at power-on
        double degrees_per_second = 10.0;    // turning speed
        double start_angle = 3.0;            // mechanical angle at power-on, degrees
        AzimuthFaults faults;
    };
    static constexpr std::uint32_t kScaleValue = 360;
    static constexpr double kCountsPerDegree = 65536.0 / 360.0;
    static constexpr std::uint32_t kErrorFollowing = 0x8611;

    AzimuthPositioner(const Config& config, const VirtualClock& clock, SerialCable& cable);

    // Takes what the UART sent, answers complete lines, moves the table on.
    void service();

    // ---- inspection (tests) ----
    std::uint32_t baud() const { return baud_; }
    double mechanical_angle() { update(); return angle_; }
    bool referenced() const { return referenced_; }
    std::int32_t position_counts() { update(); return counts_of(angle_); }
    std::uint32_t status_word();
    std::uint64_t lines_answered() const { return lines_answered_; }
    std::uint64_t reference_runs() const { return reference_runs_; }

private:
    void update();  // moves the table on to the present
    void take_line(const std::string& line);
    void answer(const std::string& text);
    void write_register(unsigned reg, std::uint32_t value);
    std::uint32_t read_register(unsigned reg);
    std::int32_t counts_of(double angle) const;
    void start_motion(double target_angle, bool reference);

    Config config_;
    const VirtualClock& clock_;
    SerialCable& cable_;
    std::uint32_t baud_;
    std::string line_;
    bool line_overflow_ = false;

    double angle_;          // mechanical angle, degrees
    double zero_angle_;     // mechanical angle of count 0
    bool referenced_ = false;
    bool enabled_ = false;
    bool moving_ = false;
    bool referencing_ = false;
    double target_angle_ = 0.0;
    std::int32_t target_counts_ = 0;
    std::uint32_t error_ = 0;
    std::uint32_t reference_mode_ = 0;
    Nanos motion_start_ = 0;
    Nanos last_update_ = 0;
    std::uint64_t lines_answered_ = 0;
    std::uint64_t reference_runs_ = 0;
};

}  // namespace sim
