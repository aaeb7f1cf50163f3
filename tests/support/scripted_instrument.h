// An instrument behind the simulated acquisition controller whose voltages
// and inputs the test sets, and which records what the controller asked of
// it.
#pragma once

#include <vector>

#include "sim/acquisition_controller.h"

namespace rmx_test {

struct ScriptedInstrument : sim::InstrumentSignals {
    double housekeeping[17] = {};
    double detector = 2.0;
    bool rain_wet = false;
    bool shutter_open = true;
    int last_address = -1;
    unsigned last_diodes = 0;
    int last_channel = -1;
    std::vector<unsigned> outputs;

    double housekeeping_volts(int channel, sim::Nanos) override {
        last_channel = channel;
        return channel >= 1 && channel <= 16 ? housekeeping[channel] : 0.0;
    }
    double detector_volts(int address, unsigned diodes, sim::Nanos) override {
        last_address = address;
        last_diodes = diodes;
        return detector;
    }
    bool rain(sim::Nanos) override { return rain_wet; }
    bool shutter(sim::Nanos) override { return shutter_open; }
    void digital_outputs(unsigned value, sim::Nanos) override { outputs.push_back(value); }
};

}  // namespace rmx_test
