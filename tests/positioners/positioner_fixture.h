// Fixture of the positioner tests: the simulated instrument of one model
// code, with or without the mirror's encoder in use, built as its identity
// and configuration files describe it (they are on the drive before the
// board starts), optionally with faults of its steppers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/core.h"
#include "positioners/positioners.h"
#include "sim/board.h"
#include "tests/core/core_state.h"
#include "tests/support/simulated_instrument.h"

namespace rmx_test {

struct PositionerSetup {
    int model = 3;
    int encoder = 0;            // EncoderFlag
    const char* faults = "";    // --sim-fault
    const char* weather = "";   // a scenario, empty for the built-in day
};

class PositionerInstrument : public SimulatedInstrument {
protected:
    explicit PositionerInstrument(PositionerSetup setup = {}) : setup_(setup) {}

    void configure(platform::Options& options) override {
        const std::filesystem::path dir = std::filesystem::path(root()) / "RMX";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "RAD.ID") << setup_.model;
        std::ofstream(dir / "RMX.CFG") << "1\r\n0\r\n0\r\n0\r\n0\r\n" << setup_.encoder << "\r\n";
        options.sim_faults = setup_.faults;
        if (*setup_.weather) {
            const std::filesystem::path scenario = std::filesystem::path(root()) / "weather.txt";
            std::ofstream(scenario) << setup_.weather;
            options.scenario_file = scenario.string();
        }
    }

    void SetUp() override {
        reset_core_state();
        StepperError = Stepper2Error = 0;
        SimulatedInstrument::SetUp();
    }

    sim::ElevationPositioner& mirror() { return *board().elevation; }

    PositionerSetup setup_;
};

}  // namespace rmx_test
