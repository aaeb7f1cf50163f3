// The voltage integrations on the simulated instrument: each member's
// sweeps, receivers and phases against the simulated detectors, the
// noise-step scaling of the Dicke monitoring, the noise difference, the
// status bits, and the monitoring loop ended by the host.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "host/host.h"
#include "sim/board.h"
#include "sim/instrument_model.h"
#include "tests/support/drive_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::put_file;
using sim::Nanos;

constexpr std::int64_t kClockStart = 1735689600;
constexpr float kUntouched = -999.0f;
constexpr double kTolerance = 0.003;  // V: the mean of a few hundred noisy readings

// The instrument model, counting the readings of each detector address.
class Counting : public sim::InstrumentSignals {
public:
    explicit Counting(std::shared_ptr<sim::InstrumentModel> m) : model(std::move(m)) {}
    double housekeeping_volts(int channel, Nanos now) override { return model->housekeeping_volts(channel, now); }
    double detector_volts(int address, unsigned latch, Nanos now) override {
        ++reads[address];
        return model->detector_volts(address, latch, now);
    }
    bool rain(Nanos now) override { return model->rain(now); }
    bool shutter(Nanos now) override { return model->shutter(now); }
    void digital_outputs(unsigned value, Nanos now) override { model->digital_outputs(value, now); }

    std::shared_ptr<sim::InstrumentModel> model;
    std::map<int, int> reads;
};

struct Build {
    int model = 3;
    int dicke1 = 0;
    int dicke2 = 0;
    int full_dicke = 0;
};

class VoltageIntegrations : public rmx_test::SimulatedInstrument {
protected:
    void start(const Build& s) {
        Rec1FreqAnz = Rec2FreqAnz = MyFreqAnz = 0;
        StartDickeU1 = StartDickeU2 = DickeU1 = DickeU2 = 0;
        channel_monitoring = 0;
        for (int c = 0; c < 7; ++c) DeltaNoiseU1[c] = DeltaNoiseU2[c] = 0.0f;
        put_file("RAD.ID", std::to_string(s.model));
        const char lines[13] = {'1', '0', '0', static_cast<char>('0' + s.dicke1), static_cast<char>('0' + s.dicke2),
                                '0', '0', '0', '0', '0', static_cast<char>('0' + s.full_dicke), '4', '0'};
        std::string cfg;
        for (char v : lines) cfg += std::string(1, v) + "\r\n";
        put_file("RMX.CFG", cfg);
        std::string error;
        auto weather = sim::Weather::from_text("00:00 temp=285 rh=70 pressure=1000 iwv=20 lwp=0 rain=0\n", error);
        ASSERT_TRUE(weather) << error;
        sim::InstrumentModelConfig config;
        config.full_dicke = s.full_dicke != 0;
        auto model = std::make_shared<sim::InstrumentModel>(*weather, kClockStart, s.model, config);
        model->set_mirror_elevation(-90.0);  // the ambient target: a scene that holds still
        counting_ = std::make_shared<Counting>(model);
        board().acquisition_controller().set_signals(counting_);
        board().clock.advance(40 * 60 * sim::kSecond);
        rmx_startup();
        counting_->reads.clear();
    }

    // The noise-free voltage of a channel with the noise-diode latch given.
    double ideal(int receiver, int channel, unsigned latch) {
        sim::InstrumentModel& m = *counting_->model;
        const sim::Receivers& r = m.receivers();
        const sim::DetectorChannel& c = r.channels()[static_cast<std::size_t>(r.position(receiver, channel))];
        return r.ideal_volts(c, m.scene_brightness_k(receiver, channel), m.receiver_temperature_k(c), latch);
    }
    int reads_of(int receiver, int channel) {
        const sim::Receivers& r = counting_->model->receivers();
        return counting_->reads[r.channels()[static_cast<std::size_t>(r.position(receiver, channel))].address];
    }
    sim::Receivers& receivers() { return counting_->model->receivers(); }

private:
    std::shared_ptr<Counting> counting_;
};

struct Outputs {
    float a[7], b[7], c[7], d[7];
    Outputs() {
        for (int i = 0; i < 7; ++i) a[i] = b[i] = c[i] = d[i] = kUntouched;
    }
};

// ---- the members' sweeps and receivers -------------------------------------------------

TEST_F(VoltageIntegrations, PlainMembersGiveMeanVoltagesOverTheirSweeps) {
    start({});
    ASSERT_GT(chanintcount, 0);
    Outputs o;
    get_1000ms_channel_integration_DetU(o.a, o.b);
    EXPECT_EQ(reads_of(1, 0), 10 * chanintcount);
    EXPECT_EQ(reads_of(2, 6), 10 * chanintcount);
    for (int c = 0; c < 7; ++c) {
        EXPECT_NEAR(o.a[c], ideal(1, c, 0), kTolerance) << c;
        EXPECT_NEAR(o.b[c], ideal(2, c, 0), kTolerance) << c;
    }

    // Receiver 1 alone, twice the sweeps, its signal bits.
    DigFlags = 0;
    const int before = reads_of(1, 0);
    const int before2 = reads_of(2, 0);
    float u[7] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
    get_1000ms_channel_integration(u);
    EXPECT_EQ(reads_of(1, 0) - before, 20 * chanintcount);
    EXPECT_EQ(reads_of(2, 0), before2) << "receiver 2 is not read";
    for (int c = 0; c < 7; ++c) EXPECT_NEAR(u[c], ideal(1, c, 0), kTolerance) << c;
    EXPECT_EQ(DigFlags & 0x7F, 0x7F);
}

TEST_F(VoltageIntegrations, PhaseSplitGivesOffAndOnVoltagesAndTheNoiseFlags) {
    start({.dicke1 = 1, .dicke2 = 1});
    Outputs o;
    DigFlags = 0;
    get_1000ms_channel_integration_RC(o.a, o.b, o.c, o.d);
    for (int c = 0; c < 7; ++c) {
        EXPECT_NEAR(o.a[c], ideal(1, c, 0), kTolerance) << c;
        EXPECT_NEAR(o.b[c], ideal(1, c, sim::Receivers::kLine1), kTolerance) << c;
        EXPECT_NEAR(o.c[c], ideal(2, c, 0), kTolerance) << c;
        EXPECT_NEAR(o.d[c], ideal(2, c, sim::Receivers::kLine2), kTolerance) << c;
    }
    EXPECT_EQ(DigFlags & 0x7F7F, 0x7F7F) << "every channel has a signal";
    EXPECT_NE(DigFlags & (1 << 22), 0);
    EXPECT_NE(DigFlags & (1 << 23), 0);
    EXPECT_EQ(_nd, 0) << "the diodes end off";

    // Without Dicke operation the mean is in the off array, the on array untouched.
    start({});
    Outputs p;
    get_1000ms_channel_integration_RC(p.a, p.b, p.c, p.d);
    EXPECT_NEAR(p.a[0], ideal(1, 0, 0), kTolerance);
    EXPECT_EQ(p.b[0], kUntouched);
    EXPECT_EQ(p.d[6], kUntouched);
}

// The two-channel radiometers have no receiver 2, yet the phase split
// writes their flag B from channel 1.
TEST_F(VoltageIntegrations, TwoChannelRadiometerWritesFlagBFromChannel1) {
    start({.model = 6});
    DigFlags = 1 << 23;
    Outputs o;
    get_1000ms_channel_integration_RC(o.a, o.b, o.c, o.d);
    EXPECT_EQ(DigFlags & (1 << 23), 0) << "no switching, no noise step";
    EXPECT_EQ(o.c[0], kUntouched);
    start({.model = 6, .dicke1 = 1});
    DigFlags = 0;
    get_1000ms_channel_integration_RC(o.a, o.b, o.c, o.d);
    EXPECT_NE(DigFlags & (1 << 23), 0);
    EXPECT_NE(DigFlags & (1 << 22), 0);
}

TEST_F(VoltageIntegrations, NoiseDifferenceIsTheStepOfNoiseDiode1) {
    start({.full_dicke = 1});
    Outputs o;
    get_noise_difference(o.a, o.b);
    for (int c = 0; c < 7; ++c) {
        EXPECT_NEAR(o.a[c], ideal(1, c, sim::Receivers::kLine1) - ideal(1, c, 0), kTolerance) << c;
        EXPECT_NEAR(o.b[c], ideal(2, c, sim::Receivers::kLine1) - ideal(2, c, 0), kTolerance) << c;
    }
    EXPECT_EQ(reads_of(1, 0), 16 * chanintcount);
    EXPECT_EQ(_nd, 0);
}

// The first Dicke monitoring integration after a start request stores the
// noise steps and delivers the off voltages as they are; the next ones scale
// them by stored step over present step, so a noise diode that weakens by
// half halves the voltages shown.
TEST_F(VoltageIntegrations, DickeMonitoringScalesByTheReferenceNoiseStep) {
    start({.dicke1 = 1});
    StartDickeU1 = 1;
    Outputs o;
    get_1000ms_channel_integration_Dicke_DetU(o.a, o.b);
    EXPECT_EQ(StartDickeU1, 0);
    for (int c = 0; c < 7; ++c) {
        EXPECT_NEAR(o.a[c], ideal(1, c, 0), kTolerance) << c;
        EXPECT_NEAR(DeltaNoiseU1[c], ideal(1, c, sim::Receivers::kLine1) - ideal(1, c, 0), kTolerance) << c;
        EXPECT_NEAR(o.b[c], ideal(2, c, 0), kTolerance) << "receiver 2 plain, " << c;
    }
    for (int c = 0; c < 7; ++c) receivers().channel_at(receivers().position(1, c)).noise_diode_k *= 0.5;
    Outputs p;
    get_1000ms_channel_integration_Dicke_DetU(p.a, p.b);
    for (int c = 0; c < 7; ++c) {
        const double step = ideal(1, c, sim::Receivers::kLine1) - ideal(1, c, 0);
        EXPECT_NEAR(p.a[c], ideal(1, c, 0) * DeltaNoiseU1[c] / step, 2.0 * kTolerance) << c;
        EXPECT_NEAR(p.a[c] / o.a[c], 2.0, 0.02) << c;
    }
}

// "VA1" runs the loop until "VA2", served inside an integration, clears the
// monitoring; the host's Dicke choice holds only while it runs.
TEST_F(VoltageIntegrations, MonitoringRunsUntilTheHostEndsIt) {
    start({});
    DickeU1 = 1;
    StartDickeU1 = 1;
    const Nanos stop_at = board().clock.now() + 3 * sim::kSecond;
    board().bus.add_service([&] {
        if (board().clock.now() >= stop_at) channel_monitoring = 0;
    });
    channel_monitoring = 1;
    channel_voltages_loop();
    EXPECT_GE(board().clock.now(), stop_at);
    EXPECT_LT(board().clock.now(), stop_at + 2 * sim::kSecond);
    EXPECT_EQ(DickeSwitch1, 0) << "restored";
    EXPECT_EQ(StartDickeU1, 0);
    for (int c = 0; c < 7; ++c) {
        EXPECT_GT(Channel1Volts[c], 0.5f) << c;
        EXPECT_NEAR(Channel2Volts[c], ideal(2, c, 0), kTolerance) << c;
    }
}

}  // namespace
