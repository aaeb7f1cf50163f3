// The sky tipping calibration on the simulated instrument: in clear sky it
// recovers receiver 1's gains and system noise temperatures from a wrong
// calibration in total power, Dicke and full-Dicke operation and on the
// models whose procedure differs; in broken cloud it fails its thresholds
// and leaves every calibration file as it was; angles that cannot carry a
// fit are refused before the mirror moves. Then the opacity fit and the
// two-point calibration on their own.
//
// The mirror is the simulated one, turned by the real stepper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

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
#include "tests/support/sanitized_build.h"

namespace {

using rmx_test::file_bytes;
using rmx_test::put_file;

using rmx_test::kSanitizedBuild;

constexpr std::int64_t kClockStart = 1735689600;
// A dry, clear winter sky.
constexpr char kClearSky[] = "00:00 temp=280 rh=60 pressure=1005 iwv=10 lwp=0 rain=0\n";
// Cumulus cells over half the sky, drifting with the wind.
constexpr char kBrokenCloud[] =
    "00:00 temp=283 rh=80 pressure=1005 iwv=14 lwp=250 cloud_base=1200 cloud_top=2000 cloud_cover=0.5 "
    "cloud_scale=1500 rain=0\n";
// Elevations, the zenith last: air masses about 3, 2.5, 2, 1.5, 1.2 and 1.
constexpr float kAngles[] = {19.5f, 23.6f, 30.0f, 41.8f, 56.4f, 90.0f};

struct Mode {
    int model = 3;
    int dicke1 = 0;
    int full_dicke = 0;
    const char* name = "";
};

class SkyTip : public rmx_test::SimulatedInstrument {
protected:
    virtual int model_code() const { return 3; }
    void configure(platform::Options& options) override {
        std::filesystem::create_directories(options.root + "/RMX");
        rmx_test::write_file(options.root + "/RMX/RAD.ID", std::to_string(model_code()));
    }

    void start(const Mode& s, const char* scenario) {
        ASSERT_EQ(s.model, model_code());
        Rec1FreqAnz = Rec2FreqAnz = MyFreqAnz = 0;
        SystemNoiseCalCounter = 0;
        init_smoothing();
        const char lines[13] = {'1', '0', '0', static_cast<char>('0' + s.dicke1), '0', '0', '0', '0', '0', '0',
                                static_cast<char>('0' + s.full_dicke), '4', '0'};
        std::string cfg;
        for (char v : lines) cfg += std::string(1, v) + "\r\n";
        put_file("RMX.CFG", cfg);
        std::string error;
        auto weather = sim::Weather::from_text(scenario, error);
        ASSERT_TRUE(weather) << error;
        sim::InstrumentModelConfig config;
        config.full_dicke = s.full_dicke != 0;
        model_ = std::make_shared<sim::InstrumentModel>(*weather, kClockStart, s.model, config);
        model_->receivers().set_drift(sim::ReceiverDrift::none());
        board().acquisition_controller().set_signals(model_);
        board().clock.advance(40 * 60 * sim::kSecond);  // receivers at their set points
        ASSERT_TRUE(sim::write_calibration_files(root(), model_->receivers(), error)) << error;
        rmx_startup();
        ASSERT_NE(StepperError, 0) << "the elevation stepper came up";
        ASSERT_EQ(calflag, 1);
        goto_elevation(90.0f);
        ASSERT_EQ(model_->mirror_elevation(), 90.0);

        SkyTipAngAnz = static_cast<int>(std::size(kAngles));
        for (int k = 0; k < SkyTipAngAnz; ++k) SkyTipAngles[k] = kAngles[k];
        SkyTipBilateral = 0;
        MASkyTipChiThresh = MASkyTipCorrThresh = 1;
        MASkyTipZenitThresh = 0;
        // Clear sky fits its opacities within a chi-square of 0.5 (2.5 at
        // 150 GHz, whose opacities are larger: the second channel of the
        // two-channel models has its own limit) and a correlation of 0.9999;
        // broken cloud departs from the line by more.
        MAChiThresh[0] = 2.0f;
        MAChiThresh[1] = 5.0f;
        MACorrThresh[0] = MACorrThresh[1] = 0.9995f;
        MAZenitThresh[0] = MAZenitThresh[1] = 60.0f;
        MasterSlave = 0;
        SatTrackEnable = 0;
        measurementflag = 1;
        SkyTipCalActive = 0;
        LWPAdjust = 0;
    }

    // The drive's calibration files, byte for byte.
    std::string stored() {
        std::string all;
        for (const char* f : {"C:\\RMX\\ABSCAL.CLB", "C:\\RMX\\ABSCAL.HIS", "C:\\RMX\\GAIN.DAT", "C:\\RMX\\TSYS.DAT",
                              "C:\\RMX\\ABSCAL.TMP", "C:\\RMX\\DELT.DAT"})
            all += std::string(f) + ":" + (platform::file_exists(f) ? file_bytes(f) : "-") + "\n";
        return all;
    }

    // Receiver 1's coefficients put 8 % off, as an instrument that has
    // drifted far from its last calibration.
    void spoil_receiver1() {
        for (int c = 0; c < Rec1FreqAnz; ++c) {
            Gain[c] *= 1.08f;
            SystemNoise[c] *= 0.92f;
        }
    }

    void print_fits(const char* name) {
        for (int c = 0; c < Rec1FreqAnz; ++c) {
            std::printf("%s ch%d %.2f GHz: tau", name, c, static_cast<double>(CalFrqRec1[c]));
            for (int j = 0; j < SkyTipAngAnz; ++j) std::printf(" %.4f", static_cast<double>(TauArr[c][j]));
            std::printf("  a0 %.4f a1 %.4f corr %.6f chi %.3f ok %d\n", static_cast<double>(LinFitA[c]),
                        static_cast<double>(LinFitB[c]), static_cast<double>(LinCorr[c]),
                        static_cast<double>(ChiSqr[c]), TauSuccess[c]);
        }
    }

    sim::InstrumentModel& instrument() { return *model_; }

private:
    std::shared_ptr<sim::InstrumentModel> model_;
};

// Stored receiver-2 bytes of ABSCAL.CLB: its header fields, frequency list
// and the receiver-2 halves of the flag and coefficient blocks.
struct ClbFields {
    std::vector<std::int32_t> words;
    int rec1 = 0, rec2 = 0;
    explicit ClbFields(const std::string& b) {
        for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
            std::uint32_t u = 0;
            for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(b[i + static_cast<std::size_t>(k)]);
            words.push_back(static_cast<std::int32_t>(u));
        }
        // magic, model, 12 header words, 5 reserved, then receiver 1's count.
        if (words.size() > 19) rec1 = words[19];
        if (words.size() > static_cast<std::size_t>(20 + rec1)) rec2 = words[static_cast<std::size_t>(20 + rec1)];
    }
    std::int32_t caltype(int r) const { return words.at(2 + static_cast<std::size_t>(r)); }
    // Words of receiver 2 only: its caltype, time, ambient, pressure, hot and
    // cold fields, its count and frequencies, and its halves of the blocks.
    std::vector<std::int32_t> receiver2() const {
        std::vector<std::int32_t> out;
        for (int k : {3, 5, 7, 9, 11, 13}) out.push_back(words.at(static_cast<std::size_t>(k)));
        const std::size_t f2 = 20 + static_cast<std::size_t>(rec1);
        for (std::size_t k = f2; k <= f2 + static_cast<std::size_t>(rec2); ++k) out.push_back(words.at(k));
        const std::size_t blocks = f2 + 1 + static_cast<std::size_t>(rec2);
        for (int b = 0; b < 5; ++b)
            for (int c = 7; c < 14; ++c) out.push_back(words.at(blocks + static_cast<std::size_t>(14 * b + c)));
        return out;
    }
};

// ---- clear sky: the truth recovered --------------------------------------------------------------

class SkyTipModes : public SkyTip, public testing::WithParamInterface<Mode> {
    int model_code() const override { return GetParam().model; }
};

TEST_P(SkyTipModes, ClearSkyRecoversReceiver1AndStoresIt) {
    const Mode s = GetParam();
    start(s, kClearSky);
    const std::string before = file_bytes("C:\\RMX\\ABSCAL.CLB");
    const float rec2_gain0 = Gain[kReceiver2Index];
    spoil_receiver1();
    skytip_calibration();
    print_fits(s.name);

    EXPECT_EQ(SkyTipCalActive, 2);
    EXPECT_EQ(LWPAdjust, 1);
    EXPECT_EQ(measurementflag, 1);
    EXPECT_EQ(CalibrationFlag, 0);
    EXPECT_EQ(DigFlags & (1 << 19), 0);
    EXPECT_EQ(instrument().mirror_elevation(), 90.0) << "the mirror is back at the zenith";
    EXPECT_EQ(platform::console_row(19).substr(0, 33), "Sky Tipping Calibration finished.");

    const sim::Receivers& r = instrument().receivers();
    int calibrated_channels = 0;
    for (const sim::DetectorChannel& c : r.channels()) {
        if (c.receiver != 1) continue;
        const int i = c.channel;
        SCOPED_TRACE(testing::Message() << s.name << " channel " << i << " " << c.frequency_ghz << " GHz");
        const double rk = instrument().receiver_temperature_k(c);
        const double gain = r.gain_at(c, rk), tsys = r.system_noise_at(c, rk);
        std::printf("%s ch%d: G %.6g (%.6g) Tsys %.2f (%.2f) Tn %.2f (%.2f) a %.4f DelT %.2f (%.2f)\n", s.name, i,
                    Gain[i], gain, SystemNoise[i], tsys, NoiseTemp[i], c.noise_diode_k, Alpha[i],
                    i < kSmoothChannels ? DelT[i] : 0.0f, c.reference_offset_k);
        EXPECT_GE(LinCorr[i], 0.999f);
        EXPECT_GT(LinFitB[i], 0.0f);
        if (TauSuccess[i] != 2) continue;
        ++calibrated_channels;
        EXPECT_NEAR(Gain[i] / gain, 1.0, 0.02);
        EXPECT_NEAR(SystemNoise[i] / tsys, 1.0, 0.02);
        if (s.full_dicke) {
            EXPECT_NEAR(Alpha[i], c.switch_leakage, 0.01);
            if (s.model != 4) {
                // The load's own offset, the switch's leakage of the ambient
                // target taken out.
                EXPECT_NEAR(DelT[i], c.reference_offset_k, 0.3);
            }
        } else if (c.noise_diode_k > 0.0) {
            EXPECT_NEAR(NoiseTemp[i] / r.noise_diode_at(c), 1.0, 0.03);
        }
    }
    EXPECT_GE(calibrated_channels, Rec1FreqAnz == 7 ? 5 : Rec1FreqAnz == 3 ? 3 : 1);
    // The full-Dicke procedure writes the zenith temperatures of its last
    // round, one line per channel whose fit succeeded.
    if (s.full_dicke && s.model != 4) {
        char line[16];
        std::snprintf(line, sizeof line, "%5.1f\r\n", static_cast<double>(DelT[0]));
        EXPECT_EQ(file_bytes("C:\\RMX\\DELT.DAT").rfind(line, 0), 0u) << "the offsets kept in DELT.DAT";
    }
    if (s.full_dicke) {
        const std::string tbs = file_bytes("C:\\RMX\\SD_TBS.DAT");
        char first[64];
        std::snprintf(first, sizeof first, "%6.2f GHz: TB(Zenit)=", static_cast<double>(CalFrqRec1[0]));
        EXPECT_EQ(tbs.rfind(first, 0), 0u) << tbs;
        int lines = 0;
        for (std::size_t at = tbs.find("K\r\n"); at != std::string::npos; at = tbs.find("K\r\n", at + 1)) ++lines;
        EXPECT_EQ(lines, Rec1FreqAnz) << tbs;
    } else {
        EXPECT_FALSE(platform::file_exists("C:\\RMX\\SD_TBS.DAT"));
    }
    EXPECT_EQ(Gain[kReceiver2Index], rec2_gain0) << "receiver 2 is not sky-tipped";

    // ABSCAL.CLB: receiver 1 sky-tipped, receiver 2 as it was stored; it
    // reads back as a valid calibration holding the new gains.
    const ClbFields old_file(before), new_file(file_bytes("C:\\RMX\\ABSCAL.CLB"));
    EXPECT_EQ(new_file.caltype(0), 2);
    EXPECT_EQ(new_file.receiver2(), old_file.receiver2());
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\ABSCAL.TMP"));
    const float new_gain0 = Gain[0];
    ASSERT_EQ(load_calibration_data(), 1);
    EXPECT_EQ(Gain[0], new_gain0);
}

INSTANTIATE_TEST_SUITE_P(Operation, SkyTipModes,
                         testing::Values(Mode{.model = 3, .name = "total power"},
                                         Mode{.model = 3, .dicke1 = 1, .name = "Dicke"},
                                         Mode{.model = 3, .full_dicke = 1, .name = "full Dicke"},
                                         Mode{.model = 6, .full_dicke = 1, .name = "GUM full Dicke"},
                                         Mode{.model = 4, .full_dicke = 1, .name = "ELM full Dicke"},
                                         Mode{.model = 2, .name = "BIRCH total power"},
                                         Mode{.model = 7, .name = "FIR total power"},
                                         Mode{.model = 10, .name = "HAZEL total power"}),
                         [](const testing::TestParamInfo<Mode>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

// ---- broken cloud: rejected, nothing changes --------------------------------------------------------

class SkyTipInCloud : public SkyTip, public testing::WithParamInterface<Mode> {
    int model_code() const override { return GetParam().model; }
};

TEST_P(SkyTipInCloud, FailsItsThresholdsAndKeepsEveryFile) {
    const Mode s = GetParam();
    start(s, kBrokenCloud);
    spoil_receiver1();
    float gain[20], tsys[20], tn[20], alpha[20], delt[kSmoothChannels];
    std::memcpy(gain, Gain, sizeof gain);
    std::memcpy(tsys, SystemNoise, sizeof tsys);
    std::memcpy(tn, NoiseTemp, sizeof tn);
    std::memcpy(alpha, Alpha, sizeof alpha);
    std::memcpy(delt, DelT, sizeof delt);
    const std::string before = stored();
    skytip_calibration();
    print_fits(s.name);

    EXPECT_EQ(SkyTipCalActive, 3);
    EXPECT_EQ(LWPAdjust, 0);
    EXPECT_EQ(stored(), before) << "every calibration file byte for byte as it was";
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Gain[i], gain[i]) << i;
        EXPECT_EQ(SystemNoise[i], tsys[i]) << i;
        EXPECT_EQ(NoiseTemp[i], tn[i]) << i;
        EXPECT_EQ(Alpha[i], alpha[i]) << i;
    }
    for (int i = 0; i < kSmoothChannels; ++i) EXPECT_EQ(DelT[i], delt[i]) << i;
    int failing = 0;
    for (int c = 0; c < Rec1FreqAnz; ++c)
        if (ChiSqr[c] > MAChiThresh[0] || LinCorr[c] < MACorrThresh[0]) ++failing;
    EXPECT_GT(failing, 2) << "the cells break the opacity's line";
    EXPECT_EQ(instrument().mirror_elevation(), 90.0);
    EXPECT_EQ(measurementflag, 1);
}

INSTANTIATE_TEST_SUITE_P(Operation, SkyTipInCloud,
                         testing::Values(Mode{.model = 3, .name = "total power"},
                                         Mode{.model = 3, .full_dicke = 1, .name = "full Dicke"}),
                         [](const testing::TestParamInfo<Mode>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

// ---- angles that cannot carry a fit ----------------------------------------------------------------

struct AngleCase {
    const char* name;
    std::vector<float> angles;
    int count;  // SkyTipAngAnz; -1: the number of angles
};
class BadSkyTipAngles : public SkyTip, public testing::WithParamInterface<AngleCase> {};

TEST_P(BadSkyTipAngles, AreRefusedBeforeTheMirrorMoves) {
    start({}, kClearSky);
    const AngleCase& k = GetParam();
    for (std::size_t j = 0; j < k.angles.size(); ++j) SkyTipAngles[j] = k.angles[j];
    SkyTipAngAnz = k.count >= 0 ? k.count : static_cast<int>(k.angles.size());
    const std::string before = stored();
    const float gain0 = Gain[0];
    const int steps = steppos;
    skytip_calibration();
    EXPECT_EQ(SkyTipCalActive, 3);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(Gain[0], gain0);
    EXPECT_EQ(steppos, steps) << "the mirror did not move";
    EXPECT_EQ(measurementflag, 1);
    EXPECT_EQ(CalibrationFlag, 0);
    EXPECT_NE(platform::console_row(23).find("Sky Tipping:"), std::string::npos) << platform::console_row(23);
}

INSTANTIATE_TEST_SUITE_P(
    Bad, BadSkyTipAngles,
    testing::Values(AngleCase{"all_the_same", {30.0f, 30.0f, 30.0f, 30.0f, 30.0f}, -1},
                    AngleCase{"below_the_horizon", {-5.0f, 19.5f, 30.0f, 41.8f, 90.0f}, -1},
                    AngleCase{"at_the_horizon", {0.0f, 19.5f, 30.0f, 41.8f, 90.0f}, -1},
                    AngleCase{"beyond_the_zenith", {30.0f, 41.8f, 90.0f, 120.0f}, -1},
                    AngleCase{"two_angles", {30.0f, 90.0f}, -1}, AngleCase{"none", {}, 0},
                    AngleCase{"more_than_the_sweep_holds", {30.0f, 41.8f, 90.0f}, 20},
                    AngleCase{"not_a_number", {30.0f, NAN, 41.8f, 90.0f}, -1}),
    [](const testing::TestParamInfo<AngleCase>& i) { return std::string(i.param.name); });

// Model 1 has no receiver to tip: the call only releases the handshake.
class SkyTipAlder : public SkyTip {
    int model_code() const override { return 1; }
};
TEST_F(SkyTipAlder, OnlyReleasesTheHandshake) {
    start({.model = 1}, kClearSky);
    const std::string before = stored();
    CalibrationFlag = 3;
    const int steps = steppos;
    skytip_calibration();
    EXPECT_EQ(CalibrationFlag, 0);
    EXPECT_EQ(SkyTipCalActive, 0);
    EXPECT_EQ(steppos, steps);
    EXPECT_EQ(stored(), before);
}

// A host that stops the measurement during the sweep: the sweep ends at
// once, the mirror returns, nothing is stored and the stop stands.
TEST_F(SkyTip, StopByTheHostEndsTheSweep) {
    start({}, kClearSky);
    const std::string before = stored();
    const float gain0 = Gain[0];
    bool stopped = false;
    board().bus.add_service([&] {
        if (SkyTipCalActive == 1 && instrument().mirror_elevation() < 50.0 && instrument().mirror_elevation() > 0.0) {
            measurementflag = 0;
            stopped = true;
        }
    });
    skytip_calibration();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(SkyTipCalActive, 3);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(Gain[0], gain0);
    EXPECT_EQ(instrument().mirror_elevation(), 90.0);
}

// A channel whose detector gives nothing is no measurement: it keeps its
// coefficients while the others are calibrated.
TEST_F(SkyTip, ADeadChannelKeepsItsCoefficients) {
    start({}, kClearSky);
    sim::Receivers& r = instrument().receivers();
    r.channel_at(r.position(1, 2)).gain = 0.0;
    const float gain2 = Gain[2], tsys2 = SystemNoise[2];
    skytip_calibration();
    EXPECT_EQ(SkyTipCalActive, 2);
    EXPECT_NE(TauSuccess[2], 2);
    EXPECT_EQ(Gain[2], gain2);
    EXPECT_EQ(SystemNoise[2], tsys2);
    EXPECT_EQ(TauSuccess[0], 2);
}

// The elevations the mirror visits, in order, recorded as it turns.
struct Visits {
    std::vector<double> elevations;
    void watch(sim::InstrumentModel& m) {
        const double e = m.mirror_elevation();
        if (elevations.empty() || std::fabs(elevations.back() - e) > 0.01) elevations.push_back(e);
    }
    std::string text() const {
        std::string t;
        for (double e : elevations) t += std::to_string(static_cast<int>(std::lround(e * 10.0))) + " ";
        return t;
    }
};

// The step positions where the mirror dwelt (a few seconds or more), in
// order.
struct Dwells {
    std::vector<std::pair<int, long>> runs;  // position, service calls it stood there
    void watch(int position) {
        if (runs.empty() || runs.back().first != position) runs.emplace_back(position, 0);
        ++runs.back().second;
    }
    std::vector<int> positions(long at_least) const {
        std::vector<int> out;
        for (const auto& [p, n] : runs)
            if (n >= at_least && (out.empty() || out.back() != p)) out.push_back(p);
        return out;
    }
};

// Bilateral: every angle but the zenith is viewed on both sides of the
// mirror, the zenith and the ambient target once; the mirror ends where it
// began.
TEST_F(SkyTip, BilateralViewsBothSidesOfEveryAngleButTheZenith) {
    start({}, kClearSky);
    SkyTipBilateral = 1;
    Dwells d;
    board().bus.add_service([&] { d.watch(board().elevation->step_position()); });
    skytip_calibration();
    EXPECT_EQ(SkyTipCalActive, 2);
    // 600 steps a turn: 0.6 degrees a step, the zenith at 0, the ambient
    // target at 300.
    std::vector<int> expected = {0};
    for (int k = 4; k >= 0; --k) {
        int p = 0;
        get_steppos(&p, kAngles[k], 0.0f);
        expected.push_back(p);
        expected.push_back(600 - p);
    }
    expected.push_back(300);
    long longest = 0;
    for (const auto& r : d.runs) longest = std::max(longest, r.second);
    EXPECT_EQ(d.positions(longest / 4), expected);
    EXPECT_EQ(board().elevation->step_position(), 0);
}

// A zenith warmer than the definition allows ends the sky tip at the zenith,
// before any coefficient changes.
TEST_F(SkyTip, WarmZenithEndsTheSweepAtTheZenith) {
    start({}, kClearSky);
    MASkyTipZenitThresh = 1;
    MAZenitThresh[0] = 10.0f;
    const std::string before = stored();
    const float gain0 = Gain[0];
    Visits v;
    board().bus.add_service([&] { v.watch(instrument()); });
    skytip_calibration();
    EXPECT_EQ(SkyTipCalActive, 3);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(Gain[0], gain0);
    EXPECT_EQ(v.text(), "900 ") << "only the zenith was viewed";
    EXPECT_NE(platform::console_row(23).find("zenith"), std::string::npos) << platform::console_row(23);
}

// A sky tip asked for while another calibration holds the instrument waits
// for the next one-second integration, which runs it first.
TEST_F(SkyTip, DeferredInsideAnotherCalibrationRunsAtTheNextIntegration) {
    start({}, kClearSky);
    measurementflag = 2;
    skytip_calibration();
    EXPECT_EQ(SkyTipShift, 1);
    EXPECT_EQ(SkyTipCalActive, 0);
    EXPECT_EQ(instrument().mirror_elevation(), 90.0);
    measurementflag = 1;
    float tb1[7] = {}, tb2[7] = {};
    get_1000ms_channel_integration_BTs(tb1, tb2, 0, 0);
    EXPECT_EQ(SkyTipShift, 0);
    EXPECT_EQ(SkyTipCalActive, 2);
    EXPECT_EQ(measurementflag, 1);
}

// A thick cloud over the zenith that leaves as the sweep goes down: the
// zenith's opacity is the largest, so opacity falls with air mass. Such a
// fit calibrates nothing, even with the definition's tests switched off.
// The sweep starts an hour after power on; the zenith's views take its
// first 20 seconds.
constexpr char kCloudLeaving[] =
    "00:00 temp=280 rh=60 pressure=1005 iwv=10 lwp=1500 cloud_base=1000 cloud_top=2500 rain=0\n"
    "+3619 lwp=1500\n+3620 lwp=0\n";

TEST_F(SkyTip, OpacityFallingWithAirMassCalibratesNothing) {
    start({}, kCloudLeaving);
    MASkyTipChiThresh = MASkyTipCorrThresh = 0;
    const std::string before = stored();
    const float gain0 = Gain[0];
    ASSERT_LT(board().clock.now(), 3600 * sim::kSecond);
    board().clock.advance(3600 * sim::kSecond - board().clock.now());
    skytip_calibration();
    print_fits("cloud leaving");
    int falling = 0;
    for (int c = 0; c < Rec1FreqAnz; ++c) {
        if (LinFitB[c] < 0.0f) {
            ++falling;
            EXPECT_NE(TauSuccess[c], 2) << c;
        }
    }
    EXPECT_GE(falling, 3);
    EXPECT_EQ(SkyTipCalActive, 3);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(Gain[0], gain0);
}

// An ABSCAL.CLB that cannot be written: the sky tip is not reported as
// accepted, the coefficients in memory stay, the stored file too.
TEST_F(SkyTip, UnwritableCalibrationFileRejectsTheSkyTip) {
    start({}, kClearSky);
    spoil_receiver1();
    const float gain0 = Gain[0];
    const std::string clb = file_bytes("C:\\RMX\\ABSCAL.CLB");
    std::filesystem::create_directories(path("C:\\RMX\\ABSCAL.TMP"));  // no file can be made there
    skytip_calibration();
    EXPECT_EQ(SkyTipCalActive, 3);
    EXPECT_EQ(LWPAdjust, 0);
    EXPECT_EQ(Gain[0], gain0);
    EXPECT_EQ(file_bytes("C:\\RMX\\ABSCAL.CLB"), clb);
    EXPECT_EQ(platform::console_row(23).rfind("Calibration File: NOT SAVED", 0), 0u) << platform::console_row(23);
}

// A host that set the master-slave synchronisation and never releases it
// holds a finished calibration ten minutes at most.
TEST_F(SkyTipAlder, UnreleasedSynchronisationIsWaitedForBoundedly) {
    if (kSanitizedBuild) GTEST_SKIP() << "ten virtual minutes of waiting are too slow in the sanitizer build";
    start({.model = 1}, kClearSky);
    CalSync = 1;
    const sim::Nanos before = board().clock.now();
    skytip_calibration();
    const double waited = static_cast<double>(board().clock.now() - before) / sim::kSecond;
    EXPECT_NEAR(waited, 600.0, 30.0);
    EXPECT_EQ(CalibrationFlag, 0);
    EXPECT_NE(platform::console_row(23).find("Calibration Sync"), std::string::npos) << platform::console_row(23);
    CalSync = 0;
}

// ---- the fit and the two-point calibration ------------------------------------------------------------

TEST(SkyTipFormulas, OpacityFitOverTheUsablePositions) {
    SkyTipAngAnz = 6;
    for (int k = 0; k < 6; ++k) SkyTipAngles[k] = kAngles[k];
    float tau[kSkyTipPositions] = {};
    for (int i = 0; i < 6; ++i) {
        const double m = 1.0 / std::sin(SkyTipAngles[5 - i] * 3.14159265358979 / 180.0);
        tau[i] = static_cast<float>(0.01 + 0.05 * m);
    }
    float a0 = 0.0f, a1 = 0.0f;
    EXPECT_NEAR(sky_dip_lin_fit(&a0, &a1, tau, 23.8f), 1.0f, 1e-5);
    EXPECT_NEAR(a0, 0.01f, 1e-5);
    EXPECT_NEAR(a1, 0.05f, 1e-5);
    EXPECT_NEAR(ChiSq, 0.0f, 1e-3);

    // Below 16 GHz the zenith and the next position are left out.
    tau[0] = 0.5f;
    tau[1] = -0.3f;
    EXPECT_NEAR(sky_dip_lin_fit(&a0, &a1, tau, 10.7f), 1.0f, 1e-5);
    EXPECT_NEAR(a1, 0.05f, 1e-5);
    const float corr = sky_dip_lin_fit(&a0, &a1, tau, 23.8f);
    EXPECT_LT(corr, 0.9f);
    EXPECT_GT(ChiSq, 1000.0f);

    // Opacity falling with air mass: a negative slope of full correlation.
    for (int i = 0; i < 6; ++i) tau[i] = 1.0f - 0.1f * static_cast<float>(i);
    EXPECT_GT(sky_dip_lin_fit(&a0, &a1, tau, 23.8f), 0.9f);
    EXPECT_LT(a1, 0.0f);

    // Nothing to correlate: all opacities equal.
    for (int i = 0; i < 6; ++i) tau[i] = 0.1f;
    EXPECT_EQ(sky_dip_lin_fit(&a0, &a1, tau, 23.8f), 0.0f);
}

TEST(SkyTipFormulas, TwoPointCalibrationAndItsRefusals) {
    Alpha[0] = 0.98f;
    const double G = 0.004, Tsys = 420.0, Tn = 240.0, Th = 281.0, Tc = 14.0, a = 0.98;
    auto U = [&](double T) { return static_cast<float>(G * std::pow(T + Tsys, a)); };
    float out[4] = {};
    ASSERT_EQ(four_point_fit(0, Th, Tc, U(Th), U(Th + Tn), U(Tc), U(Tc + Tn), out), 1);
    EXPECT_FLOAT_EQ(out[0], 0.98f);
    EXPECT_NEAR(out[1], Tsys, 0.05);
    EXPECT_NEAR(out[2] / G, 1.0, 1e-4);
    EXPECT_NEAR(out[3], Tn, 0.05);

    struct Refused {
        const char* name;
        float Uh, UhND, Uc, UcND;
    };
    const Refused cases[] = {
        {"hot equal to cold", U(Th), U(Th + Tn), U(Th), U(Th + Tn)},
        {"no noise step at the zenith", U(Th), U(Th + Tn), U(Tc), U(Tc)},
        {"no noise step on the target", U(Th), U(Th), U(Tc), U(Tc + Tn)},
        {"sky warmer than the target", U(Tc), U(Tc + Tn), U(Th), U(Th + Tn)},
        {"no zenith reading", U(Th), U(Th + Tn), 0.0f, U(Tc + Tn)},
    };
    for (const Refused& k : cases) {
        float o[4] = {7.0f, 7.0f, 7.0f, 7.0f};
        EXPECT_EQ(four_point_fit(0, Th, Tc, k.Uh, k.UhND, k.Uc, k.UcND, o), 0) << k.name;
        for (float v : o) EXPECT_EQ(v, 7.0f) << k.name;
    }
}

}  // namespace
