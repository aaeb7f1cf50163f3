// The simulated nitrogen target's mounting: --sim-ln2 mounts it from the
// start, each SIGUSR1 mounts or removes it while the program runs; and the
// receivers' true parameters the simulator prints for checking a
// calibration.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "sim/board.h"
#include "sim/instrument_model.h"
#include "tests/support/simulated_instrument.h"

namespace {

class NitrogenTarget : public rmx_test::SimulatedInstrument {
protected:
    void configure(platform::Options& options) override { options.sim_ln2 = true; }

    sim::InstrumentModel& instrument() {
        return dynamic_cast<sim::InstrumentModel&>(board().acquisition_controller().signals());
    }
    // Bus cycles enough for the board's services to run.
    void run_a_little() {
        for (int i = 0; i < 1024; ++i) platform::port_in(0x3FD);
    }
};

TEST_F(NitrogenTarget, MountedFromTheStartAndToggledBySignal) {
    EXPECT_TRUE(instrument().cold_target_mounted());
    std::raise(SIGUSR1);
    run_a_little();
    EXPECT_FALSE(instrument().cold_target_mounted());
    std::raise(SIGUSR1);
    std::raise(SIGUSR1);
    run_a_little();
    EXPECT_FALSE(instrument().cold_target_mounted()) << "two more signals leave it as it was";
    std::raise(SIGUSR1);
    run_a_little();
    EXPECT_TRUE(instrument().cold_target_mounted());
}

TEST_F(NitrogenTarget, ReceiversArePrintedWithTheirTrueParameters) {
    platform::Options options;
    options.root = root();
    std::string text, error;
    ASSERT_TRUE(platform::describe_receivers(options, text, error)) << error;
    std::istringstream in(text);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("# model 3:", 0), 0u) << header;
    const sim::Receivers truth(3);
    int lines = 0, receiver = 0, channel = 0;
    double f = 0, gain = 0, drift = 0, tsys = 0, alpha = 0, noise = 0;
    while (in >> receiver >> channel >> f >> gain >> drift >> tsys >> alpha >> noise) {
        const sim::DetectorChannel& c = truth.channels().at(static_cast<std::size_t>(lines++));
        EXPECT_EQ(receiver, c.receiver);
        EXPECT_EQ(channel, c.channel);
        EXPECT_NEAR(gain / c.gain, 1.0, 1e-6);
        EXPECT_NEAR(tsys, c.system_noise_k, 1e-3);
        EXPECT_NEAR(alpha, c.alpha, 1e-5);
        EXPECT_NEAR(noise, c.noise_diode_k, 1e-3);
    }
    EXPECT_EQ(lines, 14);
}

}  // namespace
