// What the acquisition controller's inputs see of the instrument: the
// analogue voltages of the housekeeping sensors and of the receivers'
// detectors, the rain sensor and shutter inputs, and where its latched
// outputs (noise diodes, digital outputs) act.
//
// The acquisition controller model (register and line level) asks; the
// instrument model (weather, thermal and receiver physics) answers. Both
// run in the program thread, on the board's virtual time.
#pragma once

#include <cstdint>

#include "sim/bus.h"

namespace sim {

class InstrumentSignals {
public:
    virtual ~InstrumentSignals() = default;

    // Voltage at housekeeping channel `channel` at virtual time `now`, as the
    // controller's ADC samples it (noise included), in volts 0..5.
    virtual double housekeeping_volts(int channel, Nanos now) = 0;

    // Detector voltage at controller detector address `address`, with the
    // noise diodes / Dicke switches in `noise_diodes` (bit 0 diode 1, bit 1
    // diode 2), in volts 0..5.
    virtual double detector_volts(int address, unsigned noise_diodes, Nanos now) = 0;

    // The rain sensor reports rain.
    virtual bool rain(Nanos now) = 0;
    // The shutter input of the status nibble.
    virtual bool shutter(Nanos now) = 0;

    // The controller latched new digital outputs (bit 0 drives the heater).
    virtual void digital_outputs(unsigned value, Nanos now) = 0;

    // The elevation positioner turned the beam to this elevation (degrees,
    // 90 the zenith, -90 the nadir). An instrument without a scene ignores it.
    virtual void mirror_turned(double /*elevation_deg*/, Nanos /*now*/) {}
    // The azimuth positioner turned the beam to this azimuth (degrees, the
    // table's mechanical angle). An instrument without a scene ignores it.
    virtual void azimuth_turned(double /*azimuth_deg*/, Nanos /*now*/) {}
};

}  // namespace sim
