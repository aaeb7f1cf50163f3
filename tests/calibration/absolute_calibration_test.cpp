// The absolute calibration on the simulated instrument, with an operator
// who follows the spooler: the parameters it finds against the simulated
// receivers' truth in total power, Dicke and full-Dicke operation, what a
// missing nitrogen target does, Cancel in every phase, and the residual,
// the cold-target temperature and a refused integration time.
//
// The mirror is the simulated instrument's, turned by the real stepper: it
// comes up at its zero mark, is pointed at the sky as a measurement leaves
// it, and the calibration's own moves take it to the targets and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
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
    "00:00 temp=285 rh=70 pressure=1000 iwv=20 lwp=150 cloud_base=1000 cloud_top=1800 rain=0\n";
constexpr char kQuestionSave[] = "Calibration successfull! Save? (Continue / Cancel)";

// The operator at the instrument with the host's spooler in view.
struct Operator {
    sim::InstrumentModel* instrument = nullptr;
    std::string cancel_at;  // a message (or question) at which Cancel is pressed
    std::string key_at;     // a question at which a key is pressed at the instrument
    bool accept = true;     // the answer to the final question
    std::vector<std::string> messages;
    // What the simulated mirror looked at when each integration began.
    std::vector<std::pair<std::string, sim::SceneView>> views;
    int questions = 0;
    int seen = -1;

    void watch() {
        while (seen != spoolerindex) {
            seen = (seen + 1) % kSpoolerEntries;
            if (SpoolerCode[seen] == 1) {
                const std::string t = SpoolerMessage[seen];
                messages.push_back(t);
                if (!cancel_at.empty() && t == cancel_at) cancelflag = 1;
                if (t.rfind("Now integrating on", 0) == 0) views.emplace_back(t, instrument->scene_view());
            } else if (SpoolerCode[seen] == 1002) {
                ++questions;
                const std::string& q = messages.empty() ? std::string() : messages.back();
                if (!key_at.empty() && q == key_at) {
                    platform::inject_key('q');
                } else if ((!cancel_at.empty() && q == cancel_at) || (q == kQuestionSave && !accept)) {
                    cancelflag = 1;
                } else {
                    continueflag = 1;
                }
            }
        }
    }
    std::string log() const {
        std::string all;
        for (const std::string& m : messages) all += m + "\n";
        return all;
    }
    bool said(const std::string& text) const {
        for (const std::string& m : messages)
            if (m == text) return true;
        return false;
    }
};

struct Mode {
    int model = 3;
    int dicke1 = 0;
    int dicke2 = 0;
    int full_dicke = 0;
    const char* name = "";
};

class AbsoluteCalibration : public rmx_test::SimulatedInstrument {
protected:
    // The model whose board (its steppers among it) is built.
    virtual int model_code() const { return 3; }
    void configure(platform::Options& options) override {
        std::filesystem::create_directories(options.root + "/RMX");
        rmx_test::write_file(options.root + "/RMX/RAD.ID", std::to_string(model_code()));
    }

    void start(const Mode& s, bool stored_calibration, bool nitrogen = true) {
        ASSERT_EQ(s.model, model_code()) << "the board is built for another model";
        Rec1FreqAnz = Rec2FreqAnz = MyFreqAnz = 0;
        SystemNoiseCalCounter = 0;
        spoolerindex = -1;
        SpoolerQueryIndex = -2;
        continueflag = cancelflag = 0;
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
        model_ = std::make_shared<sim::InstrumentModel>(*weather, kClockStart, s.model, config);
        model_->set_cold_target_mounted(nitrogen);
        board().acquisition_controller().set_signals(model_);
        board().clock.advance(40 * 60 * sim::kSecond);  // receivers at their set points
        if (stored_calibration) {
            ASSERT_TRUE(sim::write_calibration_files(root(), model_->receivers(), error)) << error;
        }
        rmx_startup();
        ASSERT_NE(StepperError, 0) << "the elevation stepper came up";
        // Where a measurement leaves the mirror: the zenith; model 12 parks
        // it at the quarter turn.
        if (s.model == 12) {
            elevation_goto(StepperCount / 4);
            scene_elevation_ = 0.0;
        } else {
            goto_elevation(90.0f);
            scene_elevation_ = 90.0;
        }
        ASSERT_EQ(model_->mirror_elevation(), scene_elevation_);
        operator_.instrument = model_.get();
        board().bus.add_service([this] { operator_.watch(); });
        AbsCalIntTime = 3;
        AbsCalRec1Enable = Rec1FreqAnz > 0;
        AbsCalRec2Enable = Rec2FreqAnz > 0;
        LNTargetQuad = 0;
        AutoTemp1590 = 1;
        LNTemp = nitrogen_temperature(1000.0f);
    }

    void calibrate() {
        measurementflag = 4;
        absolute_calibration();
        operator_.watch();  // the last messages
        EXPECT_EQ(measurementflag, 0);
    }

    sim::InstrumentModel& instrument() { return *model_; }
    double scene_elevation() const { return scene_elevation_; }
    Operator& op() { return operator_; }

    // The drive's calibration files, byte for byte.
    std::string stored() {
        std::string all;
        for (const char* f : {"C:\\RMX\\ABSCAL.CLB", "C:\\RMX\\ABSCAL.HIS", "C:\\RMX\\GAIN.DAT", "C:\\RMX\\TSYS.DAT"})
            all += std::string(f) + ":" + (platform::file_exists(f) ? file_bytes(f) : "-") + "\n";
        return all;
    }

private:
    std::shared_ptr<sim::InstrumentModel> model_;
    double scene_elevation_ = 90.0;
    Operator operator_;
};

// ---- parameters against the truth ------------------------------------------------------

class AbsCalModes : public AbsoluteCalibration, public testing::WithParamInterface<Mode> {
    int model_code() const override { return GetParam().model; }
};

TEST_P(AbsCalModes, RecoversTheReceiversAndMeasuresTheScene) {
    const Mode s = GetParam();
    start(s, false);
    calibrate();
    ASSERT_TRUE(op().said("Calibration saved!")) << op().log();
    // The stepper took the mirror to each target and back to the sky.
    ASSERT_FALSE(op().views.empty());
    for (const auto& [text, view] : op().views)
        EXPECT_EQ(view, text == "Now integrating on cold target..." ? sim::SceneView::kColdTarget
                                                                   : sim::SceneView::kAmbientTarget)
            << text;
    EXPECT_EQ(instrument().mirror_elevation(), scene_elevation());
    const sim::Receivers& r = instrument().receivers();
    for (const sim::DetectorChannel& c : r.channels()) {
        const int i = (c.receiver == 1 ? 0 : kReceiver2Index) + c.channel;
        SCOPED_TRACE(testing::Message() << "receiver " << c.receiver << " channel " << c.channel << " "
                                        << c.frequency_ghz << " GHz");
        const double gain = r.gain_at(c, instrument().receiver_temperature_k(c));
        EXPECT_NEAR(Gain[i] / gain, 1.0, 0.01);
        EXPECT_NEAR(SystemNoise[i] / c.system_noise_k, 1.0, 0.01);
        if (c.noise_diode_k > 0.0) {
            EXPECT_NEAR(NoiseTemp[i] / c.noise_diode_k, 1.0, 0.01);
        }
        EXPECT_NEAR(Alpha[i], s.full_dicke ? c.switch_leakage : c.alpha, 0.01);
        if (s.full_dicke) {
            // The reference load's offset, with the switch's leakage of the hot
            // target taken out.
            const int compact = c.receiver == 1 ? c.channel : Rec1FreqAnz + c.channel;
            EXPECT_NEAR(DelT[compact], c.reference_offset_k, 0.2);
        }
        std::printf("%s R%d C%d %.3f GHz: G %.6g (%.6g) Tsys %.2f (%.2f) Tn %.2f (%.2f) a %.4f (%.4f)\n", s.name,
                    c.receiver, c.channel, c.frequency_ghz, Gain[i], gain, SystemNoise[i], c.system_noise_k,
                    NoiseTemp[i], c.noise_diode_k, Alpha[i], s.full_dicke ? c.switch_leakage : c.alpha);
    }

    // The stored calibration measures the sky.
    ASSERT_EQ(load_calibration_data(), 1);
    float tb1[7], tb2[7];
    for (int k = 0; k < 3; ++k) get_1000ms_channel_integration_BTs(tb1, tb2, 0, 0);
    double worst = 0.0;
    for (int c = 0; c < Rec1FreqAnz; ++c) {
        EXPECT_NEAR(tb1[c], instrument().scene_brightness_k(1, c), 0.5) << "receiver 1 channel " << c;
        worst = std::max(worst, std::fabs(tb1[c] - instrument().scene_brightness_k(1, c)));
    }
    for (int c = 0; c < Rec2FreqAnz; ++c) {
        EXPECT_NEAR(tb2[c], instrument().scene_brightness_k(2, c), 0.5) << "receiver 2 channel " << c;
        worst = std::max(worst, std::fabs(tb2[c] - instrument().scene_brightness_k(2, c)));
    }
    std::printf("%s: brightness temperatures within %.3f K of the scene\n", s.name, worst);
}

INSTANTIATE_TEST_SUITE_P(Operation, AbsCalModes,
                         testing::Values(Mode{.model = 3, .name = "total power"},
                                         Mode{.model = 3, .dicke1 = 1, .dicke2 = 1, .name = "Dicke"},
                                         Mode{.model = 3, .full_dicke = 1, .name = "full Dicke"},
                                         Mode{.model = 2, .name = "BIRCH total power"},
                                         Mode{.model = 1, .dicke2 = 1, .name = "ALDER Dicke"},
                                         Mode{.model = 6, .dicke1 = 1, .name = "GUM Dicke"},
                                         Mode{.model = 7, .name = "FIR total power"},
                                         Mode{.model = 6, .full_dicke = 1, .name = "GUM full Dicke"},
                                         Mode{.model = 10, .name = "HAZEL total power"},
                                         Mode{.model = 12, .name = "JUNIPER183 total power"}),
                         [](const testing::TestParamInfo<Mode>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

// The phases each model goes through, up to the computation.
struct PhaseCase {
    Mode mode;
    int auto_temp;
    std::vector<std::string> messages;
};
class AbsCalPhasesOf : public AbsoluteCalibration, public testing::WithParamInterface<PhaseCase> {
    int model_code() const override { return GetParam().mode.model; }
};

TEST_P(AbsCalPhasesOf, MessagesFollowTheModelsPhases) {
    const PhaseCase& k = GetParam();
    start(k.mode, true);
    AutoTemp1590 = k.auto_temp;
    AmbTargetTemp = 295.0f;
    op().accept = false;
    calibrate();
    std::vector<std::string> seen;
    for (const std::string& m : op().messages) {
        if (m == "Now calculating calibration parameters...") break;
        if (!m.empty()) seen.push_back(m);
    }
    EXPECT_EQ(seen, k.messages) << op().log();
}

const std::string kToAmbient = "Moving elevation mirror to ambient target...";
const std::string kOnAmbient = "Now integrating on ambient temp. target...";
const std::string kToCold = "Moving mirror to cold target...";
const std::string kOnCold = "Now integrating on cold target...";
const std::string kBack = "Moving elevation mirror back to scene...";
INSTANTIATE_TEST_SUITE_P(
    Models, AbsCalPhasesOf,
    testing::Values(
        PhaseCase{{.model = 3}, 1,
                  {kToAmbient, kOnAmbient, kToCold, kOnCold, "Adding noise to receiver inputs...",
                   "Moving elevation mirror back to ambient target...", kOnAmbient, kBack}},
        PhaseCase{{.model = 10}, 1, {kToAmbient, kOnAmbient, kToCold, kOnCold, kBack}},
        PhaseCase{{.model = 12}, 0,
                  {kToAmbient, "Change to Ambient Target and press 'Continue'!", kOnAmbient,
                   "Change to Cold Target and press 'Continue'!", kOnCold,
                   "Moving calibration mirror to internal target...",
                   "Now integrating on internal ambient temp. target...", "Adding noise to internal target...", kBack}},
        PhaseCase{{.model = 3, .full_dicke = 1}, 1,
                  {kToAmbient, kOnAmbient, "Calibrating Dicke Switches on Ambient Target...",
                   "Calibrating Noise Diodes on Ambient Target...", kToCold, kOnCold,
                   "Calibrating Dicke Switches on Cold Target...", kBack}}));

// ---- what the operator can refuse ----------------------------------------------------------

// Without the nitrogen target the mirror's cold position looks along the
// horizon, whose sky is nearly as warm as the ambient target: the first
// channel shows no response and no result is offered.
TEST_F(AbsoluteCalibration, WithoutNitrogenNoResultIsOfferedAndTheStoredOnesStay) {
    start({}, true, false);
    const std::string before = stored();
    const float gain0 = Gain[0];
    calibrate();
    EXPECT_TRUE(op().said("No response to cold load. Calibr. terminated!")) << op().log();
    EXPECT_EQ(op().questions, 0);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(Gain[0], gain0);
}

// A channel whose cold view reads nothing (a detector gone dead below the
// hot scene) gives no system noise temperature: it is named, and no
// calibration is offered for storing.
TEST_F(AbsoluteCalibration, AChannelWithoutAResultIsNamedAndNothingIsOffered) {
    start({}, true);
    const std::string before = stored();
    sim::Receivers& r = instrument().receivers();
    r.channel_at(r.position(2, 3)).system_noise_k = -200.0;
    calibrate();
    EXPECT_TRUE(op().said("No result for receiver 2 channel 4 (54.940 GHz)!")) << op().log();
    EXPECT_TRUE(op().said("Calibration failed. Calibr. terminated!"));
    EXPECT_EQ(op().questions, 0);
    EXPECT_EQ(stored(), before);
}

// Cancel at each point of the procedure: the stored calibration stays as it
// was, byte for byte, and so do the parameters in memory.
struct CancelCase {
    int full_dicke;
    const char* at;
};
class AbsCalCancelIn : public AbsoluteCalibration, public testing::WithParamInterface<CancelCase> {};

TEST_P(AbsCalCancelIn, LeavesTheStoredCalibrationAsItWas) {
    start({.full_dicke = GetParam().full_dicke}, true);
    const std::string before = stored();
    float gains[20];
    for (int i = 0; i < 20; ++i) gains[i] = Gain[i];
    const std::string at = GetParam().at;
    if (at == kQuestionSave) {
        op().accept = false;
    } else {
        op().cancel_at = at;
    }
    calibrate();
    ASSERT_TRUE(op().said(at));
    EXPECT_FALSE(op().said("Calibration saved!"));
    EXPECT_EQ(stored(), before);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Gain[i], gains[i]) << i;
    EXPECT_EQ(cancelflag, 0);
    EXPECT_EQ(instrument().mirror_elevation(), scene_elevation()) << "the mirror looks at the scene again";
}

INSTANTIATE_TEST_SUITE_P(
    Phases, AbsCalCancelIn,
    testing::Values(CancelCase{0, "Now integrating on ambient temp. target..."},
                    CancelCase{0, "Now integrating on cold target..."},
                    CancelCase{0, "Adding noise to receiver inputs..."},
                    CancelCase{0, "Moving elevation mirror back to ambient target..."},
                    CancelCase{0, "Now calculating calibration parameters..."}, CancelCase{0, kQuestionSave},
                    CancelCase{1, "Calibrating Dicke Switches on Ambient Target..."},
                    CancelCase{1, "Calibrating Noise Diodes on Ambient Target..."},
                    CancelCase{1, "Calibrating Dicke Switches on Cold Target..."}, CancelCase{1, kQuestionSave}));

// A host that never answers: a key at the instrument ends the wait as a
// Cancel and stays for the main loop, which ends the program with it.
TEST_F(AbsoluteCalibration, KeyAtTheInstrumentEndsAnUnansweredQuestion) {
    start({}, true);
    const std::string before = stored();
    op().key_at = kQuestionSave;
    calibrate();
    EXPECT_TRUE(op().said("Calibration aborted!")) << op().log();
    EXPECT_EQ(stored(), before);
    ASSERT_TRUE(platform::key_waiting());
    EXPECT_EQ(platform::read_key(), 'q');
}

TEST_F(AbsoluteCalibration, ZeroIntegrationTimeIsRefused) {
    start({}, true);
    const std::string before = stored();
    AbsCalIntTime = 0;
    calibrate();
    ASSERT_FALSE(op().messages.empty());
    EXPECT_EQ(op().messages.back(), "Integration time 0: nothing to average. Calibr. terminated!");
    EXPECT_EQ(stored(), before);
}

// ---- the formulas -----------------------------------------------------------------------

TEST(AbsoluteCalibrationFormulas, NitrogenTemperatureAndItsCorrection) {
    EXPECT_NEAR(nitrogen_temperature(1013.25f), 77.36f, 1e-4);
    EXPECT_NEAR(nitrogen_temperature(900.0f), 77.36f - 113.25f * 0.0082507f, 1e-4);
    EXPECT_NEAR(nitrogen_temperature(900.0f), 76.43f, 0.005);
    OwnC = 3;
    LNTemp = 77.0f;
    EXPECT_NEAR(correct_LNTemp(23.05f, 1), 77.0f + 0.00858f * 228.0f + 2.0f, 1e-4);
    EXPECT_NEAR(correct_LNTemp(23.05f, 2), 77.0f + 0.00858f * 228.0f, 1e-4);
    EXPECT_NEAR(correct_LNTemp(31.4f, 1), 77.0f + 0.00858f * 228.0f, 1e-4);
    OwnC = 2;
    EXPECT_NEAR(correct_LNTemp(22.24f, 1), 77.0f + 0.00858f * 228.0f, 1e-4);
}

TEST(AbsoluteCalibrationFormulas, ResidualVanishesAtTheTrueExponent) {
    // A detector U = G (T + Tsys)^a with a noise diode of Tn.
    const double G = 0.004, Tsys = 320.0, Tn = 260.0, Th = 293.0, Tc = 79.0;
    for (double a : {0.97, 1.0, 1.03}) {
        auto U = [&](double T) { return static_cast<float>(G * std::pow(T + Tsys, a)); };
        const float r = null_function(static_cast<float>(a), Th, Tc, U(Th), U(Th + Tn), U(Tc), U(Tc + Tn));
        EXPECT_NEAR(r, 0.0f, 2e-5) << a;
        EXPECT_GT(std::fabs(null_function(static_cast<float>(a + 0.03), Th, Tc, U(Th), U(Th + Tn), U(Tc),
                                          U(Tc + Tn))),
                  1e-4)
            << a;
    }
    // Guards: no cold voltage, no division.
    EXPECT_TRUE(std::isfinite(null_function(1.0f, 293.0f, 79.0f, 1.0f, 1.5f, 0.0f, 0.0f)));
}

}  // namespace
