// The simulated receivers' drift: gain and system noise with the receiver's
// temperature at the configured coefficients, gain and system noise with
// time, the noise diodes' ageing, and the rates as the simulator option
// gives them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/bus.h"
#include "sim/instrument_model.h"
#include "sim/receivers.h"
#include "tests/support/drive_files.h"

namespace {

using sim::DetectorChannel;
using sim::ReceiverDrift;
using sim::Receivers;

constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;

// What a channel's detector puts out for a scene, relative to its nominal
// law, G (T + T_sys)^α.
double nominal_volts(const DetectorChannel& c, double input_k, double gain_factor, double tsys_k) {
    return c.gain * gain_factor * std::pow(input_k + tsys_k, c.alpha);
}

TEST(ReceiverDrift, GainAndSystemNoiseFollowTheReceiverTemperatureWithTheConfiguredCoefficients) {
    struct Case {
        double gain_pct_per_k;
        double tsys_k_per_k;
        double above_set_point_k;
    } const cases[] = {{-0.3, 0.5, 2.0}, {-0.3, 0.5, -1.5}, {0.1, 1.0, 3.0}, {0.0, 0.0, 5.0}};
    for (const Case& k : cases) {
        Receivers r(3);
        ReceiverDrift d = ReceiverDrift::none();
        d.gain_pct_per_k = k.gain_pct_per_k;
        d.system_noise_k_per_k = k.tsys_k_per_k;
        r.set_drift(d);
        for (int position : {0, 10}) {  // a channel of each receiver
            const DetectorChannel& c = r.channels()[static_cast<std::size_t>(position)];
            const double t = r.set_point_k(c.housing) + k.above_set_point_k;
            const double gain = 1.0 + k.gain_pct_per_k / 100.0 * k.above_set_point_k;
            const double tsys = c.system_noise_k + k.tsys_k_per_k * k.above_set_point_k;
            EXPECT_NEAR(r.gain_at(c, t) / c.gain, gain, 1e-12) << k.gain_pct_per_k;
            EXPECT_NEAR(r.system_noise_at(c, t), tsys, 1e-9);
            EXPECT_NEAR(r.ideal_volts(c, 150.0, t, 0), nominal_volts(c, 150.0, gain, tsys), 1e-12)
                << k.gain_pct_per_k << " %/K, " << k.above_set_point_k << " K";
        }
    }
}

TEST(ReceiverDrift, GainSystemNoiseAndNoiseDiodesDriftWithTheReceiversAge) {
    ReceiverDrift d = ReceiverDrift::none();
    d.gain_pct_per_hour = -0.1;
    d.system_noise_k_per_hour = 0.2;
    d.noise_diode_pct_per_day = -0.5;
    struct Case {
        double age_s;
        double gain;      // relative to the nominal
        double tsys_add;  // K
        double diode;     // relative to the nominal
    } const cases[] = {{0.0, 1.0, 0.0, 1.0},
                       {6 * kHour, 0.994, 1.2, 1.0 - 0.005 * 0.25},
                       {10 * kDay, 1.0 - 0.24, 48.0, 0.95}};
    Receivers r(3);
    r.set_drift(d);
    const DetectorChannel& c = r.channels()[2];
    const double t = r.set_point_k(c.housing);
    for (const Case& k : cases) {
        r.set_age_s(k.age_s);
        EXPECT_NEAR(r.gain_at(c, t) / c.gain, k.gain, 1e-12) << k.age_s;
        EXPECT_NEAR(r.system_noise_at(c, t) - c.system_noise_k, k.tsys_add, 1e-9) << k.age_s;
        EXPECT_NEAR(r.noise_diode_at(c) / c.noise_diode_k, k.diode, 1e-12) << k.age_s;
        // The diode's share of the input, with the scene and the receiver
        // unchanged.
        EXPECT_NEAR(r.input_temperature_k(c, 100.0, t, Receivers::kLine1) - 100.0, k.diode * c.noise_diode_k, 1e-9);
    }
    // However long the run, no parameter turns negative.
    r.set_age_s(2000 * kDay);
    EXPECT_EQ(r.gain_at(c, t), 0.0);
    EXPECT_EQ(r.noise_diode_at(c), 0.0);
}

TEST(ReceiverDrift, TheModelAgesItsReceiversWithVirtualTimeAndTheDefaultsStaySmall) {
    sim::InstrumentModel model(sim::Weather::default_day(), 1735689600, 3);
    model.advance(static_cast<sim::Nanos>(6 * kHour) * sim::kSecond);
    const Receivers& r = model.receivers();
    EXPECT_DOUBLE_EQ(r.age_s(), 6 * kHour);
    // Six hours of the default drift: a fraction of a percent of gain, a
    // fraction of a kelvin of system noise and next to nothing of the diodes.
    for (const DetectorChannel& c : r.channels()) {
        const double t = r.set_point_k(c.housing);
        const double gain = r.gain_at(c, t) / c.gain - 1.0;
        EXPECT_LT(gain, 0.0);
        EXPECT_GT(gain, -0.005);
        EXPECT_GT(r.system_noise_at(c, t) - c.system_noise_k, 0.0);
        EXPECT_LT(r.system_noise_at(c, t) - c.system_noise_k, 0.5);
        EXPECT_NEAR(r.noise_diode_at(c) / c.noise_diode_k, 1.0, 1e-3);
    }
}

TEST(ReceiverDrift, RatesOfTheSimulatorOption) {
    std::string error;
    const auto d = ReceiverDrift::parse("gain=-0.1,tsys=0.05,diode=-0.02,gain_tc=-0.25,tsys_tc=1", error);
    ASSERT_TRUE(d) << error;
    EXPECT_DOUBLE_EQ(d->gain_pct_per_hour, -0.1);
    EXPECT_DOUBLE_EQ(d->system_noise_k_per_hour, 0.05);
    EXPECT_DOUBLE_EQ(d->noise_diode_pct_per_day, -0.02);
    EXPECT_DOUBLE_EQ(d->gain_pct_per_k.value_or(0.0), -0.25);
    EXPECT_DOUBLE_EQ(d->system_noise_k_per_k, 1.0);
    const auto defaults = ReceiverDrift::parse("", error);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->gain_pct_per_k);  // each channel keeps its own coefficient
    EXPECT_DOUBLE_EQ(defaults->gain_pct_per_hour, ReceiverDrift{}.gain_pct_per_hour);
    const auto none = ReceiverDrift::parse("none", error);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->gain_pct_per_hour, 0.0);
    EXPECT_EQ(none->gain_pct_per_k.value_or(1.0), 0.0);
    for (const char* bad : {"gain", "gain=", "gain=fast", "gain=1e9", "gain=nan", "speed=1", "gain=0.1,,tsys=1"}) {
        error.clear();
        EXPECT_FALSE(ReceiverDrift::parse(bad, error)) << bad;
        EXPECT_NE(error.find("--sim-drift"), std::string::npos) << bad << ": " << error;
    }
}

// A spec that does not parse stops the start with one line.
TEST(ReceiverDrift, RmxRefusesABadDriftSpec) {
    char pattern[] = "/tmp/rmx-drift-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string err = dir + "/err";
    const std::string cmd = "timeout -s KILL 30 " + std::string(RMX_BINARY) + " --root " + dir +
                            "/d --speed max --sim-drift gain=fast </dev/null >/dev/null 2>" + err;
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 255);
    const std::string text = rmx_test::read_file(err);
    EXPECT_NE(text.find("--sim-drift 'gain=fast'"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

}  // namespace
