// The noise and relative calibrations on the simulated instrument: after the
// receivers have drifted away from the stored calibration, the parameters
// each calibration finds against the simulated receivers' truth in total
// power, Dicke and full-Dicke operation and for receiver 2 alone; the
// marks they show while they run; and what they do with views that give
// nothing to compute from, an integration time of 0, a stop from the host
// and a pair's hold.
//
// The mirror is the simulated one, turned by the real stepper: it is
// pointed at the zenith as a measurement leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"
#include "sim/instrument_model.h"
#include "tests/support/drive_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::file_bytes;
using rmx_test::put_file;

constexpr std::int64_t kClockStart = 1735689600;
constexpr char kSteadyWeather[] =
    "00:00 temp=285 rh=70 pressure=1000 iwv=20 lwp=0 cloud_base=1000 cloud_top=1800 rain=0\n";
constexpr int kRelativeBit = 1 << 20;
constexpr int kNoiseBit = 1 << 21;

std::string trimmed(std::string row) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

struct Mode {
    int model = 3;
    int dicke1 = 0;
    int dicke2 = 0;
    int full_dicke = 0;
};

// What the calibrations showed while they ran, seen from the bus.
struct Watch {
    sim::InstrumentModel* instrument = nullptr;
    bool on_target = false;        // the mirror viewed the ambient target
    int flags_seen = 0;            // DigFlags bits 20 and 21
    int calibration_flag = 0;      // the largest CalibrationFlag
    bool calibrating_state = false;  // measurementflag 2
    // At the row's "finished" line: stop the run, or release the hold.
    bool stop_at_first_view = false;
    bool held_while_synced = false;
    long finished_polls = 0;

    void look() {
        if (instrument->scene_view() == sim::SceneView::kAmbientTarget) {
            on_target = true;
            if (stop_at_first_view) {
                measurementflag = 0;
                stop_at_first_view = false;
            }
        }
        flags_seen |= DigFlags & (kRelativeBit | kNoiseBit);
        if (CalibrationFlag > calibration_flag) calibration_flag = CalibrationFlag;
        if (measurementflag == 2) calibrating_state = true;
        if (CalSync && platform::console_row(19).find("finished") != std::string::npos) {
            if (measurementflag == 2) held_while_synced = true;
            if (++finished_polls > 200) CalSync = 0;
        }
    }
};

class NoiseRelativeCalibration : public rmx_test::SimulatedInstrument {
protected:
    virtual int model_code() const { return 3; }
    void configure(platform::Options& options) override {
        std::filesystem::create_directories(options.root + "/RMX");
        rmx_test::write_file(options.root + "/RMX/RAD.ID", std::to_string(model_code()));
    }

    // The instrument calibrated for its receivers as they were at power on,
    // measuring at the zenith (model 12 at its quarter turn).
    void start(const Mode& s) {
        ASSERT_EQ(s.model, model_code());
        // What an earlier case in the same process left behind.
        Rec1FreqAnz = Rec2FreqAnz = MyFreqAnz = 0;
        SystemNoiseCalCounter = 0;
        init_smoothing();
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
        model_ = std::make_shared<sim::InstrumentModel>(*weather, kClockStart, s.model, config);
        board().acquisition_controller().set_signals(model_);
        board().clock.advance(40 * 60 * sim::kSecond);  // receivers at their set points
        ASSERT_TRUE(sim::write_calibration_files(root(), model_->receivers(), error)) << error;
        rmx_startup();
        ASSERT_EQ(calflag, 1);
        ASSERT_NE(StepperError, 0);
        if (s.model == 12) {
            elevation_goto(StepperCount / 4);
        } else {
            goto_elevation(90.0f);
        }
        scene_elevation_ = model_->mirror_elevation();
        watch_.instrument = model_.get();
        board().bus.add_service([this] { watch_.look(); });
        measurementflag = 1;
        RelCalIntTime = 4;
        NoiseCalHumProf = Rec1FreqAnz > 0;
        NoiseCalTempProf = Rec2FreqAnz > 0;
        CalSync = 0;
    }

    sim::InstrumentModel& instrument() { return *model_; }
    sim::Receivers& receivers() { return model_->receivers(); }
    double scene_elevation() const { return scene_elevation_; }
    Watch& watch() { return watch_; }

    static int index(const sim::DetectorChannel& c) { return (c.receiver == 1 ? 0 : kReceiver2Index) + c.channel; }
    static int compact(const sim::DetectorChannel& c) { return c.receiver == 1 ? c.channel : Rec1FreqAnz + c.channel; }

    double true_gain(const sim::DetectorChannel& c) {
        return receivers().gain_at(c, instrument().receiver_temperature_k(c));
    }
    double true_system_noise(const sim::DetectorChannel& c) {
        return receivers().system_noise_at(c, instrument().receiver_temperature_k(c));
    }

    std::string stored() {
        std::string all;
        for (const char* f : {"C:\\RMX\\GAIN.DAT", "C:\\RMX\\TSYS.DAT", "C:\\RMX\\DELT.DAT"})
            all += std::string(f) + ":" + (platform::file_exists(f) ? file_bytes(f) : "-") + "\n";
        return all;
    }

private:
    std::shared_ptr<sim::InstrumentModel> model_;
    double scene_elevation_ = 90.0;
    Watch watch_;
};

// ---- results against the truth ------------------------------------------------------

enum class Kind { kNoise, kRelative };
enum class Finds { kGainAndSystemNoise, kGain, kSystemNoise, kOffsets };

struct ResultCase {
    const char* name;
    Mode mode;
    Kind kind;
    Finds finds;
    int receivers;  // bit 0 receiver 1, bit 1 receiver 2: those the calibration covers
};

class CalibrationResults : public NoiseRelativeCalibration, public testing::WithParamInterface<ResultCase> {
    int model_code() const override { return GetParam().mode.model; }
};

// The receivers drift away from the stored calibration by more than the
// tolerance: gains 3 % down, system noise 25 K up, the reference loads 0.7 K
// warmer. The calibration brings what it determines back within 1 % (the
// offsets within 0.2 K), stores it, and leaves everything else alone.
TEST_P(CalibrationResults, FindTheDriftedReceiversAgain) {
    const ResultCase& k = GetParam();
    start(k.mode);
    if (k.kind == Kind::kNoise) {
        NoiseCalHumProf = (k.receivers & 1) != 0;
        NoiseCalTempProf = (k.receivers & 2) != 0;
    }
    const bool drifts_gain = k.finds == Finds::kGain || k.finds == Finds::kGainAndSystemNoise;
    const bool drifts_noise = k.finds == Finds::kSystemNoise || k.finds == Finds::kGainAndSystemNoise;
    for (int p = 0; p < static_cast<int>(receivers().channels().size()); ++p) {
        sim::DetectorChannel& c = receivers().channel_at(p);
        if (drifts_gain) c.gain *= 0.97;
        if (drifts_noise) c.system_noise_k += 25.0;
        if (k.finds == Finds::kOffsets) c.reference_offset_k += 0.7;
    }
    float gain_before[20], noise_before[20], delt_before[kSmoothChannels];
    for (int i = 0; i < 20; ++i) gain_before[i] = Gain[i], noise_before[i] = SystemNoise[i];
    for (int i = 0; i < kSmoothChannels; ++i) delt_before[i] = DelT[i];

    if (k.kind == Kind::kNoise) {
        noise_calibration();
    } else {
        relative_calibration();
    }

    // What a measurement sees of it.
    EXPECT_TRUE(watch().on_target);
    EXPECT_EQ(instrument().mirror_elevation(), scene_elevation()) << "the mirror looks at the scene again";
    EXPECT_EQ(watch().flags_seen, k.kind == Kind::kNoise ? kNoiseBit : kRelativeBit);
    EXPECT_EQ(watch().calibration_flag, k.kind == Kind::kNoise ? 2 : 1);
    EXPECT_TRUE(watch().calibrating_state);
    EXPECT_EQ(DigFlags & (kNoiseBit | kRelativeBit), 0);
    EXPECT_EQ(CalibrationFlag, 0);
    EXPECT_EQ(measurementflag, 1);
    EXPECT_EQ(NoiseCalActive + RelCalActive, 0);
    EXPECT_EQ(platform::console_row(19).substr(0, 30),
              std::string(k.kind == Kind::kNoise ? "Noise Calibration finished!   " : "Relative Calibration finished."));

    // What the files hold is what a restart would measure with.
    load_Gain();
    load_Tsys();
    for (const sim::DetectorChannel& c : receivers().channels()) {
        const int i = index(c);
        const bool covered = (k.receivers & (1 << (c.receiver - 1))) != 0;
        SCOPED_TRACE(testing::Message() << k.name << " receiver " << c.receiver << " channel " << c.channel);
        if (drifts_gain && covered) {
            ASSERT_GT(std::fabs(gain_before[i] / true_gain(c) - 1.0), 0.02) << "the drift shows before";
            EXPECT_NEAR(Gain[i] / true_gain(c), 1.0, 0.01);
        } else if (k.mode.dicke1 == 0 && k.mode.dicke2 == 0 && k.mode.full_dicke == 0) {
            // Total power: only the integrations' own estimates move it (none).
            EXPECT_EQ(Gain[i], gain_before[i]);
        }
        if (drifts_noise && covered) {
            ASSERT_GT(std::fabs(noise_before[i] / true_system_noise(c) - 1.0), 0.02);
            EXPECT_NEAR(SystemNoise[i] / true_system_noise(c), 1.0, 0.01);
        } else if (k.mode.full_dicke == 0) {
            EXPECT_EQ(SystemNoise[i], noise_before[i]);
        }
        if (k.finds == Finds::kOffsets) {
            ASSERT_GT(std::fabs(delt_before[compact(c)] - c.reference_offset_k), 0.5);
            EXPECT_NEAR(DelT[compact(c)], c.reference_offset_k, 0.2);
        }
        std::printf("%s R%d C%d: G %.6g (%.6g) Tsys %.2f (%.2f) DelT %.2f (%.2f)\n", k.name, c.receiver, c.channel,
                    Gain[i], true_gain(c), SystemNoise[i], true_system_noise(c), DelT[compact(c)],
                    c.reference_offset_k);
    }
    if (k.finds == Finds::kOffsets) {
        const float delt = DelT[0];
        DelT[0] = -99.0f;
        get_DelT();
        EXPECT_NEAR(DelT[0], delt, 0.051f) << "DELT.DAT keeps a tenth of a kelvin";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operation, CalibrationResults,
    testing::Values(
        ResultCase{"noise_total_power", {.model = 3}, Kind::kNoise, Finds::kGainAndSystemNoise, 3},
        ResultCase{"noise_receiver2", {.model = 3}, Kind::kNoise, Finds::kGainAndSystemNoise, 2},
        ResultCase{"noise_receiver2_beside_Dicke", {.model = 3, .dicke1 = 1}, Kind::kNoise,
                   Finds::kGainAndSystemNoise, 2},
        ResultCase{"noise_BIRCH", {.model = 2}, Kind::kNoise, Finds::kGainAndSystemNoise, 1},
        ResultCase{"relative_total_power", {.model = 3}, Kind::kRelative, Finds::kGain, 3},
        ResultCase{"relative_Dicke", {.model = 3, .dicke1 = 1, .dicke2 = 1}, Kind::kRelative, Finds::kSystemNoise,
                   3},
        ResultCase{"relative_receiver2_Dicke", {.model = 3, .dicke2 = 1}, Kind::kRelative, Finds::kSystemNoise, 2},
        ResultCase{"relative_full_Dicke", {.model = 3, .full_dicke = 1}, Kind::kRelative, Finds::kOffsets, 3},
        ResultCase{"relative_GUM_full_Dicke", {.model = 6, .full_dicke = 1}, Kind::kRelative, Finds::kOffsets, 1},
        ResultCase{"relative_JUNIPER183", {.model = 12}, Kind::kRelative, Finds::kGainAndSystemNoise, 1}),
    [](const testing::TestParamInfo<ResultCase>& i) { return std::string(i.param.name); });

// The DOGWOOD (model 5) views the target in two halves, without and with the
// noise diode of receiver 1: an odd integration time is rounded up, and the
// diode's step gives receiver 1 its gain and system noise temperature.
class DogwoodRelativeCalibration : public NoiseRelativeCalibration {
    int model_code() const override { return 5; }
};

TEST_F(DogwoodRelativeCalibration, RoundsUpToTwoEqualHalvesAndFindsReceiver1) {
    start({.model = 5});
    for (int p = 0; p < static_cast<int>(receivers().channels().size()); ++p) {
        sim::DetectorChannel& c = receivers().channel_at(p);
        if (c.receiver != 1) continue;
        c.gain *= 0.97;
        c.system_noise_k += 25.0;
    }
    RelCalIntTime = 5;
    IntTimeHKD = 1000;
    HKDCount = 0;
    relative_calibration();
    EXPECT_EQ(HKDCount, 6) << "three views without and three with the diode";
    EXPECT_EQ(RelCalIntTime, 5);
    for (const sim::DetectorChannel& c : receivers().channels()) {
        if (c.receiver != 1) continue;
        EXPECT_NEAR(Gain[index(c)] / true_gain(c), 1.0, 0.01) << c.channel;
        EXPECT_NEAR(SystemNoise[index(c)] / true_system_noise(c), 1.0, 0.01) << c.channel;
    }
    EXPECT_EQ(measurementflag, 1);
}

// ---- what gives nothing to compute from ------------------------------------------------------

// A noise diode that injects nothing gives no noise step: its channel keeps
// its parameters (no division, no NaN), the others are calibrated, both
// files are saved, the fault row says so and the measurement goes on.
TEST_F(NoiseRelativeCalibration, ANoiseDiodeWithoutStepLeavesItsChannelAlone) {
    start({});
    sim::DetectorChannel& dead = receivers().channel_at(receivers().position(1, 2));
    dead.noise_diode_k = 0.0;
    const float gain = Gain[2], noise = SystemNoise[2];
    std::filesystem::remove(path("C:\\RMX\\GAIN.DAT"));
    noise_calibration();
    EXPECT_EQ(Gain[2], gain);
    EXPECT_EQ(SystemNoise[2], noise);
    for (int i = 0; i < 14; ++i) {
        EXPECT_TRUE(std::isfinite(Gain[i]) && std::isfinite(SystemNoise[i])) << i;
    }
    EXPECT_TRUE(platform::file_exists("C:\\RMX\\GAIN.DAT"));
    EXPECT_EQ(trimmed(platform::console_row(23)),
              "Noise Calibration: 1 channel(s) kept, first receiver 1 channel 3");
    EXPECT_EQ(measurementflag, 1);
}

// In Dicke operation the same diode leaves the on and off views equal.
TEST_F(NoiseRelativeCalibration, EqualDickeViewsLeaveTheSystemNoiseAlone) {
    start({.dicke1 = 1, .dicke2 = 1});
    receivers().channel_at(receivers().position(2, 4)).noise_diode_k = 0.0;
    const float noise = SystemNoise[kReceiver2Index + 4];
    relative_calibration();
    EXPECT_EQ(SystemNoise[kReceiver2Index + 4], noise);
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(std::isfinite(SystemNoise[i])) << i;
    EXPECT_NE(platform::console_row(23).find("Relative Calibration: 1 channel(s) kept"), std::string::npos)
        << platform::console_row(23);
    EXPECT_EQ(measurementflag, 1);
}

// In full Dicke operation a channel whose detector reads nothing keeps its
// offset: a reading of 0 V is no view of the target.
TEST_F(NoiseRelativeCalibration, AFullDickeChannelThatReadsNothingKeepsItsOffset) {
    start({.full_dicke = 1});
    receivers().channel_at(receivers().position(1, 3)).gain = 0.0;
    for (int p = 0; p < static_cast<int>(receivers().channels().size()); ++p)
        receivers().channel_at(p).reference_offset_k += 0.7;
    DelT[3] = 1.5f;
    const float other = DelT[4];
    relative_calibration();
    EXPECT_EQ(DelT[3], 1.5f);
    EXPECT_NEAR(DelT[4], other + 0.7f, 0.2f);
    for (float d : DelT) EXPECT_TRUE(std::isfinite(d));
    EXPECT_NE(platform::console_row(23).find("Relative Calibration: 1 channel(s) kept"), std::string::npos)
        << platform::console_row(23);
    EXPECT_EQ(measurementflag, 1);
}

// No integrations to average: refused with a line, nothing moves or changes.
TEST_F(NoiseRelativeCalibration, IntegrationTimeZeroIsRefused) {
    start({});
    const std::string before = stored();
    for (int t : {0, -3}) {
        RelCalIntTime = t;
        relative_calibration();
        EXPECT_EQ(trimmed(platform::console_row(23)), "Relative Calibration Int Time " + std::to_string(t) + ": NOT RUN");
        relative_calibration_BL();
    }
    EXPECT_FALSE(watch().on_target);
    EXPECT_EQ(watch().flags_seen, 0);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(measurementflag, 1);
}

TEST_F(NoiseRelativeCalibration, BothReceiversInDickeOperationGetNoNoiseCalibration) {
    start({.dicke1 = 1, .dicke2 = 1});
    const std::string before = stored();
    noise_calibration();
    EXPECT_FALSE(watch().on_target);
    EXPECT_EQ(watch().flags_seen, 0);
    EXPECT_EQ(watch().calibration_flag, 0);
    EXPECT_EQ(stored(), before);
}

// ---- the host's part -----------------------------------------------------------------

// A stop while the views run: nothing is computed or stored, and the run
// stays stopped instead of being given back its running state.
TEST_F(NoiseRelativeCalibration, AStopDuringTheViewsStoresNothingAndStays) {
    for (Kind kind : {Kind::kNoise, Kind::kRelative}) {
        SCOPED_TRACE(kind == Kind::kNoise ? "noise" : "relative");
        if (kind == Kind::kNoise) {
            start({});
        } else {
            measurementflag = 1;
        }
        for (int p = 0; p < static_cast<int>(receivers().channels().size()); ++p) receivers().channel_at(p).gain *= 0.97;
        const std::string before = stored();
        const float gain = Gain[0];
        watch().stop_at_first_view = true;
        kind == Kind::kNoise ? noise_calibration() : relative_calibration();
        EXPECT_EQ(measurementflag, 0);
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(Gain[0], gain);
        EXPECT_EQ(CalibrationFlag, 0);
        EXPECT_EQ(DigFlags & (kNoiseBit | kRelativeBit), 0);
    }
}

// A pair's hold: the finished calibration waits in its calibrating state
// until the host releases it, then the measurement goes on.
TEST_F(NoiseRelativeCalibration, AFinishedCalibrationWaitsWhileTheHostHoldsIt) {
    start({});
    CalSync = 1;
    relative_calibration();
    EXPECT_TRUE(watch().held_while_synced);
    EXPECT_GT(watch().finished_polls, 200);
    EXPECT_EQ(CalSync, 0);
    EXPECT_EQ(measurementflag, 1);
}

// The boundary-layer scan's form: views and parameters, marks cleared,
// and the mirror left on the target for the scan to take on.
TEST_F(NoiseRelativeCalibration, TheBoundaryLayerFormLeavesTheMirrorToTheScan) {
    start({});
    for (int p = 0; p < static_cast<int>(receivers().channels().size()); ++p) receivers().channel_at(p).gain *= 0.97;
    relative_calibration_BL();
    EXPECT_EQ(instrument().scene_view(), sim::SceneView::kAmbientTarget);
    EXPECT_EQ(watch().flags_seen, kRelativeBit);
    for (const sim::DetectorChannel& c : receivers().channels())
        EXPECT_NEAR(Gain[index(c)] / true_gain(c), 1.0, 0.01) << c.receiver << " " << c.channel;
    EXPECT_EQ(measurementflag, 1);
    EXPECT_EQ(DigFlags & kRelativeBit, 0);
    EXPECT_EQ(CalibrationFlag, 0);
}

}  // namespace
