// The channel integrations on the simulated instrument: the start-up survey,
// spike rejection, total power, Dicke and full-Dicke evaluation against the
// simulated scene's true brightness temperatures (with the calibration
// files written from the simulated receivers), the noise-diode check, the
// signal and status bits, and failing readings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"
#include "sim/instrument_model.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::padded;
using rmx_test::put_file;
using sim::Nanos;

constexpr std::int64_t kClockStart = 1735689600;  // the fixture's real-time clock start
constexpr float kUntouched = -999.0f;
constexpr int kNoiseFlagA = 1 << 22;
constexpr int kNoiseFlagB = 1 << 23;
constexpr int kNoiseInjected = static_cast<int>(1u << 31);

// A steady cloudy day: the scene does not change while the tests integrate.
constexpr char kSteadyWeather[] =
    "00:00 temp=285 rh=70 pressure=1000 iwv=20 lwp=150 cloud_base=1000 cloud_top=1800 rain=0\n";

// The simulated instrument between the acquisition controller and the
// instrument model: records every detector reading with the noise-diode
// latch it was taken under, can give addresses scripted counts, and can make
// every conversion take longer.
class Recorder : public sim::InstrumentSignals {
public:
    Recorder(std::shared_ptr<sim::InstrumentModel> model, sim::VirtualClock& clock)
        : model_(std::move(model)), clock_(clock) {}

    double housekeeping_volts(int channel, Nanos now) override { return model_->housekeeping_volts(channel, now); }
    double detector_volts(int address, unsigned latch, Nanos now) override {
        latches.push_back(latch);
        if (conversion_time > 0) clock_.advance(conversion_time);
        auto script = scripts.find(address);
        if (script != scripts.end() && !script->second.empty()) {
            const std::vector<int>& counts = script->second;
            const int c = counts[next_[address]++ % counts.size()];
            return c / 13107.2;
        }
        return model_->detector_volts(address, latch, now);
    }
    bool rain(Nanos now) override { return model_->rain(now); }
    bool shutter(Nanos now) override { return model_->shutter(now); }
    void digital_outputs(unsigned value, Nanos now) override { model_->digital_outputs(value, now); }

    void restart_scripts() { next_.clear(); }
    sim::InstrumentModel& model() { return *model_; }

    std::vector<unsigned> latches;            // per reading
    std::map<int, std::vector<int>> scripts;  // counts per address, repeated
    Nanos conversion_time = 0;

private:
    std::shared_ptr<sim::InstrumentModel> model_;
    sim::VirtualClock& clock_;
    std::map<int, std::size_t> next_;
};

struct Build {
    int model = 3;
    int dicke1 = 0;
    int dicke2 = 0;
    int full_dicke = 0;
    bool calibration = true;  // the files of the simulated receivers on the drive
};

struct Temperatures {
    float tb1[7];
    float tb2[7];
};

class Integration : public rmx_test::SimulatedInstrument {
protected:
    // Brings the instrument of this setup up as its start does, after its
    // receivers have warmed up to their set points.
    void start(const Build& s) {
        // What an earlier start in this process left: the channel counts the
        // calibration load checks against, the windows, the counter.
        Rec1FreqAnz = Rec2FreqAnz = MyFreqAnz = 0;
        SystemNoiseCalCounter = 0;
        init_smoothing();
        put_file("RAD.ID", std::to_string(s.model));
        const char lines[13] = {'1', '0', '0', static_cast<char>('0' + s.dicke1), static_cast<char>('0' + s.dicke2),
                                '0', '0', '0', '0', '0', static_cast<char>('0' + s.full_dicke), '4', '0'};
        std::string cfg;
        for (char v : lines) cfg += std::string(1, v) + "\r\n";
        put_file("RMX.CFG", cfg);

        std::string error;
        auto weather = sim::Weather::from_text(kSteadyWeather, error);
        ASSERT_TRUE(weather) << error;
        sim::InstrumentModelConfig config;
        config.full_dicke = s.full_dicke != 0;
        auto model = std::make_shared<sim::InstrumentModel>(*weather, kClockStart, s.model, config);
        recorder_ = std::make_shared<Recorder>(model, board().clock);
        board().acquisition_controller().set_signals(recorder_);
        board().clock.advance(40 * 60 * sim::kSecond);
        if (s.calibration) {
            ASSERT_TRUE(sim::write_calibration_files(root(), model->receivers(), error)) << error;
        }
        rmx_startup();
        recorder_->latches.clear();
    }

    Recorder& recorder() { return *recorder_; }
    sim::InstrumentModel& instrument() { return recorder_->model(); }
    double truth(int receiver, int channel) { return instrument().scene_brightness_k(receiver, channel); }

    static Temperatures integrate(int short_integration = 0, bool with_noise = false) {
        Temperatures t;
        for (int c = 0; c < 7; ++c) t.tb1[c] = t.tb2[c] = kUntouched;
        if (with_noise) {
            get_1000ms_channel_integration_BTs_plusN(t.tb1, t.tb2, short_integration, 0);
        } else {
            get_1000ms_channel_integration_BTs(t.tb1, t.tb2, short_integration, 0);
        }
        return t;
    }

    // Every channel of the model within `tolerance` K of the scene.
    void expect_true_temperatures(const Temperatures& t, double tolerance) {
        for (int c = 0; c < Rec1FreqAnz; ++c)
            EXPECT_NEAR(t.tb1[c], truth(1, c), tolerance) << "receiver 1 channel " << c;
        for (int c = 0; c < Rec2FreqAnz; ++c)
            EXPECT_NEAR(t.tb2[c], truth(2, c), tolerance) << "receiver 2 channel " << c;
    }

    // Readings taken with both noise diodes on: those of the noise-diode check.
    int check_readings() const {
        int n = 0;
        for (unsigned l : recorder_->latches) n += l == 3 ? 1 : 0;
        return n;
    }

    void fail_every_reading() {
        sim::ControllerFaults faults;
        faults.failure_rate = 1.0;
        board().acquisition_controller().set_faults(faults);
    }

private:
    std::shared_ptr<Recorder> recorder_;
};

// ---- start-up survey ----------------------------------------------------------

TEST_F(Integration, CalibratedStartShowsTheReceiversAndTheirCounts) {
    start({});
    EXPECT_EQ(calflag, 1);
    EXPECT_EQ(platform::console_row(3), padded("Calibration File: FOUND"));
    EXPECT_EQ(channelflag[0], 1);
    EXPECT_EQ(channelflag[1], 1);
    EXPECT_EQ(platform::console_row(6), padded("Status Receiver 1:1    Status Receiver 2:1"));
    ASSERT_GT(chanintcount, 0);
    int total = 0, per_second = 0;
    ASSERT_EQ(std::sscanf(platform::console_row(7).c_str(), "      Total Counts/Sec: %d     Channel Integration/Sec: %d",
                          &total, &per_second),
              2)
        << platform::console_row(7);
    EXPECT_EQ(per_second, chanintcount * 10);
    EXPECT_EQ(total / 10 / 10, chanintcount);
    EXPECT_EQ(rmx_test::file_bytes("C:\\RMX\\RMXDATA\\CHAN.FLG"), "ChannelFlag[0]=1   ChannelFlag[1]=1 \r\n");
}

TEST_F(Integration, SurveyFindsOnlyTheModelsReceivers) {
    start({.model = 1, .calibration = false});
    EXPECT_EQ(channelflag[0], 0);
    EXPECT_EQ(channelflag[1], 1);
    EXPECT_EQ(platform::console_row(6), padded("Status Receiver 1:0    Status Receiver 2:1"));
    EXPECT_EQ(rmx_test::file_bytes("C:\\RMX\\RMXDATA\\CHAN.FLG"), "ChannelFlag[0]=0   ChannelFlag[1]=1 \r\n");
}

TEST_F(Integration, SilentBoardLeavesOneSweepPerPeriod) {
    put_file("RAD.ID", "3");
    board().acquisition_controller().set_faults(sim::ControllerFaults{.silent = true});
    rmx_startup();
    EXPECT_EQ(channelflag[0], 0);
    EXPECT_EQ(channelflag[1], 0);
    EXPECT_EQ(chanintcount, 1);
    EXPECT_EQ(platform::console_row(6), padded("Status Receiver 1:0    Status Receiver 2:0"));
    EXPECT_EQ(platform::console_row(7), padded(""));
}

TEST_F(Integration, StuckToggleLineEndsTheSurvey) {
    put_file("RAD.ID", "2");
    board().acquisition_controller().set_faults(sim::ControllerFaults{.stuck_toggle = true});
    const Nanos before = board().clock.now();
    rmx_startup();
    EXPECT_EQ(channelflag[0], 1);
    EXPECT_EQ(chanintcount, 1);
    EXPECT_EQ(platform::console_row(7), padded("      Toggle Line: NO SIGNAL     Channel Integration/Sec: 10"));
    EXPECT_LT(board().clock.now() - before, 120 * sim::kSecond);
}

// The survey counts sweeps of one channel per receiver in a toggle period;
// an integration sweep reads every channel. The divisor is the channel
// count on the two- and three-channel radiometers, so that a segment is one
// toggle period; it is 10 for the seven-channel receivers, whose segments
// are then 7/10 of a period.
struct SegmentCase {
    int model;
    double period_share;  // of a segment
};
class SurveyOf : public Integration, public testing::WithParamInterface<SegmentCase> {};

TEST_P(SurveyOf, SegmentTakesItsShareOfATogglePeriod) {
    start({.model = GetParam().model, .calibration = false});
    ASSERT_GT(chanintcount, 10);
    const Nanos before = board().clock.now();
    integrate(1);  // 6 segments, nothing else
    const double segment = static_cast<double>(board().clock.now() - before) / 6.0;
    const double share = segment / (100.0 * sim::kMillisecond);
    EXPECT_NEAR(share / GetParam().period_share, 1.0, 0.1) << chanintcount << " sweeps, segment " << segment / 1e6
                                                            << " ms";
}

INSTANTIATE_TEST_SUITE_P(Models, SurveyOf,
                         testing::Values(SegmentCase{4, 1.0}, SegmentCase{6, 1.0}, SegmentCase{7, 1.0},
                                         SegmentCase{10, 1.0}, SegmentCase{2, 0.7}, SegmentCase{3, 0.7},
                                         SegmentCase{12, 0.7}),
                         [](const testing::TestParamInfo<SegmentCase>& i) {
                             return "Model" + std::to_string(i.param.model);
                         });

// Conversions slow enough that fewer than 10 sweeps fit in a period: a
// seven-channel receiver then integrates nothing.
TEST_F(Integration, TooFewSurveySweepsGiveNoReadingsAndNoTemperatures) {
    put_file("RAD.ID", "2");
    auto model = std::make_shared<sim::InstrumentModel>(sim::Weather::default_day(), kClockStart, 2);
    auto slow = std::make_shared<Recorder>(model, board().clock);
    slow->conversion_time = 12 * sim::kMillisecond;
    board().acquisition_controller().set_signals(slow);
    std::string error;
    ASSERT_TRUE(sim::write_calibration_files(root(), model->receivers(), error)) << error;
    rmx_startup();
    ASSERT_EQ(channelflag[0], 1);
    ASSERT_EQ(chanintcount, 0);
    slow->latches.clear();
    DigFlags |= 0x7F;
    Temperatures t = integrate(1);
    EXPECT_TRUE(slow->latches.empty()) << slow->latches.size() << " readings";
    for (float v : t.tb1) EXPECT_EQ(v, kUntouched);
    EXPECT_EQ(DigFlags & 0x7F, 0) << "signal bits of the seven channels cleared";
    DigFlags |= 0x7F;
    t = integrate(0);  // the noise-diode check still reads, the integration does not
    for (float v : t.tb1) EXPECT_EQ(v, kUntouched);
    EXPECT_EQ(DigFlags & 0x7F, 0);
}

// ---- spike rejection ---------------------------------------------------------------------

TEST_F(Integration, SpikeRejectionRemovesTheReadingBeforeAJump) {
    struct Case {
        std::vector<int> counts;  // the readings of channel 0 in each segment
        double mean;
    };
    const Case cases[] = {
        {{1000, 1000, 1800, 1000, 1000}, 1000.0},  // the lone spike removes itself
        {{1000, 1400, 1000, 1400, 1000}, 1160.0},  // jumps of 400 are no spikes
        {{1000, 1000, 1000, 1000, 1800}, 1200.0},  // a last jump removes the 1000 before it
        {{1000, 1600, 2200, 2800, 3400}, 3400.0},  // a ramp of jumps keeps only the last
    };
    start({.model = 7});
    chanintcount = 5;
    DetVoltRec = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.counts));
        recorder().scripts[detector_address(1, 0)] = k.counts;
        recorder().restart_scripts();
        integrate(0);
        EXPECT_FLOAT_EQ(HPVolts[0], static_cast<float>(k.mean / 13107.2));
    }
}

// ---- brightness temperatures ------------------------------------------------------------

TEST_F(Integration, TotalPowerMeasuresTheSceneOfEveryChannel) {
    start({.model = 3});
    DigFlags &= ~(0x7F7F | kNoiseFlagA | kNoiseFlagB);
    DigFlags |= kNoiseInjected;
    const Temperatures t = integrate();
    expect_true_temperatures(t, 0.5);
    EXPECT_EQ(DigFlags & 0x7F7F, 0x7F7F) << "every channel has a signal";
    EXPECT_NE(DigFlags & kNoiseFlagA, 0) << "receiver 1's noise diode works";
    EXPECT_NE(DigFlags & kNoiseFlagB, 0) << "receiver 2's noise diode works";
    EXPECT_EQ(DigFlags & kNoiseInjected, 0);
    EXPECT_EQ(check_readings(), 14);
}

// Every model in every operation it can run, against the simulated scene:
// total power, Dicke operation of receiver 1 or of receiver 2 (the other
// receiver in total power), and full Dicke operation of both. Six
// integrations, so that full Dicke operation views its reference loads
// twice (the first and the sixth) and the smoothed gains have settled in.
enum class Operation { kTotalPower, kDicke1, kDicke2, kFullDicke };
struct OperationCase {
    int model;
    Operation operation;
};

std::string operation_name(Operation o) {
    switch (o) {
    case Operation::kTotalPower: return "TotalPower";
    case Operation::kDicke1: return "DickeReceiver1";
    case Operation::kDicke2: return "DickeReceiver2";
    case Operation::kFullDicke: return "FullDicke";
    }
    return "";
}

std::vector<OperationCase> operation_cases() {
    std::vector<OperationCase> cases;
    for (int model : {1, 2, 3, 4, 5, 6, 7, 10, 11, 12}) {
        const bool receiver1 = model != 1;
        const bool receiver2 = model == 1 || model == 3 || model == 5 || model == 11;
        cases.push_back({model, Operation::kTotalPower});
        if (receiver1) cases.push_back({model, Operation::kDicke1});
        if (receiver2) cases.push_back({model, Operation::kDicke2});
        cases.push_back({model, Operation::kFullDicke});
    }
    return cases;
}

class OperationOf : public Integration, public testing::WithParamInterface<OperationCase> {};

TEST_P(OperationOf, MeasuresTheSceneOnEveryChannel) {
    const OperationCase& k = GetParam();
    start({.model = k.model,
           .dicke1 = k.operation == Operation::kDicke1 ? 1 : 0,
           .dicke2 = k.operation == Operation::kDicke2 ? 1 : 0,
           .full_dicke = k.operation == Operation::kFullDicke ? 1 : 0});
    ASSERT_EQ(calflag, 1);
    const sim::Receivers& receivers = instrument().receivers();
    ASSERT_EQ(Rec1FreqAnz, receivers.channel_count(1));
    ASSERT_EQ(Rec2FreqAnz, receivers.channel_count(2));
    const int signal_bits = ((1 << Rec1FreqAnz) - 1) | (((1 << Rec2FreqAnz) - 1) << 8);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("integration " + std::to_string(i));
        DigFlags &= ~0x7F7F;
        const Temperatures t = integrate();
        expect_true_temperatures(t, 1.0);
        EXPECT_EQ(DigFlags & 0x7F7F, signal_bits) << "every channel has a usable signal";
    }
    // What the integrations estimated stays with the receivers' truth.
    for (const sim::DetectorChannel& ch : receivers.channels()) {
        const int i = ch.receiver == 1 ? ch.channel : 7 + ch.channel;
        const double gain = receivers.gain_at(ch, instrument().receiver_temperature_k(ch));
        EXPECT_NEAR(Gain[i], gain, 0.01 * gain) << "gain of receiver " << ch.receiver << " channel " << ch.channel;
        EXPECT_NEAR(SystemNoise[i], ch.system_noise_k, 1.0)
            << "system noise of receiver " << ch.receiver << " channel " << ch.channel;
    }
    if (k.operation == Operation::kFullDicke) {
        EXPECT_EQ(SystemNoiseCalCounter, 6);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, OperationOf, testing::ValuesIn(operation_cases()),
                         [](const testing::TestParamInfo<OperationCase>& i) {
                             return "Model" + std::to_string(i.param.model) + operation_name(i.param.operation);
                         });

// The noise step keeps a drifting gain up to date: with a channel's gain 3 %
// below its calibration, total power misreads, Dicke operation does not.
TEST_F(Integration, DickeOperationFollowsAGainDrift) {
    start({.model = 12, .dicke1 = 1});
    instrument().receivers().channel_at(0).gain *= 0.97;
    DickeSwitch1 = 0;
    Temperatures t = integrate();
    EXPECT_GT(std::fabs(t.tb1[0] - truth(1, 0)), 5.0) << "total power takes the stored gain";
    DickeSwitch1 = 1;
    for (int i = 0; i < 3; ++i) t = integrate();
    EXPECT_NEAR(t.tb1[0], truth(1, 0), 1.0);
    EXPECT_NEAR(t.tb1[1], truth(1, 1), 1.0);
}

TEST_F(Integration, FullDickeMeasuresTheSceneAndRecalibratesEveryFifthTime) {
    start({.model = 3, .full_dicke = 1});
    ASSERT_EQ(calflag, 1);
    ASSERT_EQ(SystemNoiseCalCounter, 0);
    const float system_noise = SystemNoise[0];
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        recorder().latches.clear();
        const Temperatures t = integrate();
        expect_true_temperatures(t, 1.0);
        int reference = 0;
        for (unsigned l : recorder().latches) reference += l == 2 ? 1 : 0;
        if (i == 0 || i == 5) {
            EXPECT_EQ(reference, 2 * chanintcount * 14) << "the reference loads viewed";
        } else {
            EXPECT_EQ(reference, 0);
        }
        EXPECT_EQ(check_readings(), 0) << "no noise-diode check in full Dicke operation";
    }
    EXPECT_EQ(SystemNoiseCalCounter, 6);
    EXPECT_NEAR(SystemNoise[0], system_noise, 0.5) << "the reference load confirms the system noise";
}

// A channel the integration gives no temperature (here: not calibrated)
// holds the caller's placeholder, which is no scene: the reference-load
// view leaves its system noise as it is.
TEST_F(Integration, FullDickeKeepsPlaceholdersOutOfTheSystemNoise) {
    start({.model = 3, .full_dicke = 1});
    calibrated[2] = 0;
    calibrated[7 + 3] = 0;
    const float kept1 = SystemNoise[2];
    const float kept2 = SystemNoise[7 + 3];
    const Temperatures t = integrate();  // the first one views the reference loads
    ASSERT_EQ(SystemNoiseCalCounter, 1);
    EXPECT_EQ(t.tb1[2], kUntouched);
    EXPECT_EQ(t.tb2[3], kUntouched);
    EXPECT_EQ(SystemNoise[2], kept1);
    EXPECT_EQ(SystemNoise[7 + 3], kept2);
    EXPECT_NE(SystemNoise[1], 0.0f);
    EXPECT_NEAR(SystemNoise[1], instrument().receivers().channels()[1].system_noise_k, 1.0);
}

TEST_F(Integration, IntegrationWithNoiseAddsTheNoiseDiodes) {
    start({.model = 3});
    const Temperatures plain = integrate();
    EXPECT_EQ(DigFlags & kNoiseInjected, 0);
    const Temperatures noisy = integrate(0, true);
    EXPECT_NE(DigFlags & kNoiseInjected, 0);
    for (int c = 0; c < 7; ++c) {
        EXPECT_NEAR(noisy.tb1[c] - plain.tb1[c], NoiseTemp[c], 1.0) << c;
        EXPECT_NEAR(noisy.tb2[c] - plain.tb2[c], NoiseTemp[7 + c], 1.0) << c;
    }
    EXPECT_EQ(_nd, 0) << "diodes off again";
}

TEST_F(Integration, UncalibratedChannelIsNeverConverted) {
    start({.model = 3});
    calibrated[3] = 0;
    calibrated[7 + 2] = 0;
    for (int preset : {1, 0}) {
        SCOPED_TRACE(preset);
        const int bits = (1 << 3) | (1 << 10);
        DigFlags = preset ? (DigFlags | bits) : (DigFlags & ~bits);
        const Temperatures t = integrate();
        EXPECT_EQ(t.tb1[3], kUntouched);
        EXPECT_EQ(t.tb2[2], kUntouched);
        EXPECT_EQ(DigFlags & bits, preset ? bits : 0) << "status bits untouched";
        EXPECT_NE(t.tb1[2], kUntouched);
        EXPECT_NE(t.tb2[3], kUntouched);
    }
}

TEST_F(Integration, FilterShiftsCorrectTheSecondReceiver) {
    put_file("DELTA_F.ADJ", rmx_test::le_int(0x03453DFB) + rmx_test::le_float(0.0f) + rmx_test::le_float(0.0f) +
                                rmx_test::le_float(0.0f) + rmx_test::le_float(0.1f) + rmx_test::le_float(0.0f) +
                                rmx_test::le_float(0.0f) + rmx_test::le_float(0.0f));
    start({.model = 3});
    ASSERT_FLOAT_EQ(DelF[3], 0.1f);
    const Temperatures t = integrate();
    const double slope_up = (t.tb2[4] - truth(2, 3)) / (CalFrqRec2[4] - CalFrqRec2[3]);
    const double slope_down = (truth(2, 3) - t.tb2[2]) / (CalFrqRec2[3] - CalFrqRec2[2]);
    EXPECT_NEAR(t.tb2[3], truth(2, 3) + 0.1 * (slope_up + slope_down) / 2.0, 0.5);
    EXPECT_GT(t.tb2[3] - truth(2, 3), 0.5);
    EXPECT_NEAR(t.tb2[2], truth(2, 2), 0.5);
}

// ---- segments and the noise-diode check ---------------------------------------------------

TEST_F(Integration, ShortIntegrationHasSixSegmentsAndNoCheck) {
    start({.model = 3, .dicke1 = 1});
    integrate(1);
    std::vector<unsigned> phases;
    for (unsigned l : recorder().latches)
        if (phases.empty() || phases.back() != l) phases.push_back(l);
    EXPECT_EQ(phases, (std::vector<unsigned>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(recorder().latches.size(), static_cast<std::size_t>(6 * chanintcount * 14));

    DickeSwitch1 = 0;  // total power as well
    recorder().latches.clear();
    integrate(1);
    EXPECT_EQ(recorder().latches.size(), static_cast<std::size_t>(6 * chanintcount * 14));
    EXPECT_EQ(check_readings(), 0);
}

struct DeadDiodeCase {
    const char* name;
    int model;
    int dead_position;  // channel (position among the receivers') whose noise diode gives nothing
    int flags;          // bits 22 and 23 afterwards
};
class NoiseDiodeCheckOf : public Integration, public testing::WithParamInterface<DeadDiodeCase> {};

TEST_P(NoiseDiodeCheckOf, FlagsWhatTheDiodesDo) {
    const DeadDiodeCase& k = GetParam();
    start({.model = k.model});
    if (k.dead_position >= 0) instrument().receivers().channel_at(k.dead_position).noise_diode_k = 0.0;
    DigFlags = (DigFlags & ~(kNoiseFlagA | kNoiseFlagB)) | (~k.flags & (kNoiseFlagA | kNoiseFlagB));
    integrate();
    EXPECT_EQ(DigFlags & (kNoiseFlagA | kNoiseFlagB), k.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseDiodeCheckOf,
    testing::Values(DeadDiodeCase{"BothWork", 3, -1, kNoiseFlagA | kNoiseFlagB},
                    DeadDiodeCase{"LastChannelOfReceiver2Decides", 3, 13, kNoiseFlagA},
                    DeadDiodeCase{"LaterChannelOverwrites", 3, 8, kNoiseFlagA | kNoiseFlagB},
                    DeadDiodeCase{"LastChannelOfReceiver1Decides", 2, 6, 0},
                    DeadDiodeCase{"PairSecondChannelIsFlagB", 7, 1, kNoiseFlagA},
                    DeadDiodeCase{"PairFirstChannelIsFlagA", 7, 0, kNoiseFlagB}),
    [](const testing::TestParamInfo<DeadDiodeCase>& i) { return std::string(i.param.name); });

TEST_F(Integration, ThreeChannelRadiometerNeverChecksItsNoiseDiodes) {
    start({.model = 10});
    for (int preset : {kNoiseFlagA | kNoiseFlagB, 0, kNoiseFlagB}) {
        DigFlags = (DigFlags & ~(kNoiseFlagA | kNoiseFlagB)) | preset;
        const Temperatures t = integrate();
        EXPECT_EQ(DigFlags & (kNoiseFlagA | kNoiseFlagB), preset);
        EXPECT_NE(t.tb1[0], kUntouched);
    }
    EXPECT_EQ(check_readings(), 0);
}

// ---- failing readings ----------------------------------------------------------------------

TEST_F(Integration, FlakyReadingsAreLeftOut) {
    start({.model = 3});
    sim::ControllerFaults faults;
    faults.failure_rate = 0.3;
    board().acquisition_controller().set_faults(faults);
    const Temperatures t = integrate();
    expect_true_temperatures(t, 0.5);
    EXPECT_EQ(DigFlags & 0x7F7F, 0x7F7F);
}

// A receiver whose readings all fail: nothing is counted, nothing converted,
// no gain changed, and the noise-diode check gives up on each channel after
// its bounded repetitions and says so.
class FailingReadings : public Integration, public testing::WithParamInterface<int> {};

TEST_P(FailingReadings, GiveNoTemperaturesAndABoundedCheck) {
    start({.model = 12, .dicke1 = GetParam()});
    chanintcount = 1;  // each failed reading waits out its poll count
    float gains[14];
    for (int i = 0; i < 14; ++i) gains[i] = Gain[i];
    fail_every_reading();
    DigFlags |= 0x7F | kNoiseFlagA;
    const Nanos before = board().clock.now();
    const Temperatures t = integrate();
    EXPECT_LT(board().clock.now() - before, 3 * sim::kSecond);
    for (float v : t.tb1) EXPECT_EQ(v, kUntouched);
    EXPECT_EQ(DigFlags & 0x7F, 0);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(Gain[i], gains[i]) << i;
    EXPECT_EQ(DigFlags & kNoiseFlagA, 0) << "no diode seen to work";
    EXPECT_EQ(platform::console_row(kNoiseCheckMessageRow),
              padded("Noise Diode Check: receiver 1 channel 0 not answering (7 channels untested)"));
}

INSTANTIATE_TEST_SUITE_P(Operation, FailingReadings, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) {
                             return std::string(i.param ? "Dicke" : "TotalPower");
                         });

// ---- slave handshake and voltage recording --------------------------------------------------

TEST_F(Integration, SlaveHandshakeMarksTheIntegration) {
    start({.model = 2});
    SlavePresent = 1;
    measurementflag = 0;  // not measuring: no wait for the slave's temperatures
    struct Case {
        int short_integration;
        bool with_noise;
        int sync;
        char expected;
    };
    for (const Case k : {Case{0, false, 1, 1}, Case{1, false, 1, 2}, Case{0, true, 1, 5}, Case{1, true, 1, 6}}) {
        TBSync = 0;
        float tb1[7], tb2[7];
        if (k.with_noise) {
            get_1000ms_channel_integration_BTs_plusN(tb1, tb2, k.short_integration, k.sync);
        } else {
            get_1000ms_channel_integration_BTs(tb1, tb2, k.short_integration, k.sync);
        }
        EXPECT_EQ(TBSync, k.expected);
    }
    TBSync = 9;
    integrate(1);  // sync 0: no handshake
    EXPECT_EQ(TBSync, 9);
}

TEST_F(Integration, RecordsTheDetectorVoltagesOnlyWhenAsked) {
    start({.model = 3});
    DetVoltRec = 0;
    HPVolts[0] = TPVolts[0] = -1.0f;
    integrate(1);
    EXPECT_EQ(HPVolts[0], -1.0f);
    DetVoltRec = 1;
    integrate(1);
    for (int c = 0; c < 7; ++c) {
        const sim::Receivers& r = instrument().receivers();
        for (int receiver : {1, 2}) {
            const sim::DetectorChannel& ch = r.channels()[static_cast<std::size_t>(r.position(receiver, c))];
            const double expected = r.ideal_volts(ch, truth(receiver, c), instrument().receiver_temperature_k(ch), 0);
            EXPECT_NEAR(receiver == 1 ? HPVolts[c] : TPVolts[c], expected, 0.001) << receiver << "/" << c;
        }
    }
}

}  // namespace
