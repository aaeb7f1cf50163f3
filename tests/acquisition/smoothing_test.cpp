// Running means of gain, system noise and the temperature profile; the
// full-Dicke system-noise calibration against the internal reference load;
// the reference-load offsets in DELT.DAT and their block DelT.BLK.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "platform/platform.h"
#include "sensors/sensors.h"
#include "sim/acquisition_controller.h"
#include "sim/instrument_signals.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::file_bytes;
using rmx_test::padded;
using rmx_test::put_file;

// The code under test uses these DOS paths as they stand. Where a test touches the host's file
// system directly, it goes through the fixture's path() first.
constexpr const char kDeltDat[] = "C:\\RMX\\DELT.DAT";
constexpr const char kDeltBlk[] = "C:\\RMX\\DelT.BLK";

// Gives every channel the same estimate, so that differences between channels afterwards come from
// their factors alone.
void fill(float* v, float value) {
    for (int i = 0; i < kSmoothChannels; ++i) v[i] = value;
}

// ---- Gain and system-noise windows ------------------------------------------------

TEST(RunningMeans, GainWindowFillsThenSlidesOverTheLast20) {
    // Factors, windows and parameters are globals that outlive a test, so each test sets the
    // factors it relies on and then empties the windows.
    GSmoothFactor[0] = 20;
    init_smoothing();
    float v[kSmoothChannels] = {};
    // A window that is still filling divides by the estimates it holds, not by its factor: 1, then
    // (1 + 2) / 2 = 1.5, then (1 + 2 + 3) / 3 = 2.
    const float expected_filling[] = {1.0f, 1.5f, 2.0f};
    for (int k = 1; k <= 3; ++k) {
        v[0] = static_cast<float>(k);
        Smooth_Gain(v);
        EXPECT_EQ(Gain[0], expected_filling[k - 1]);
    }
    for (int k = 4; k <= 20; ++k) {
        v[0] = static_cast<float>(k);
        Smooth_Gain(v);
    }
    EXPECT_EQ(Gain[0], 10.5f) << "mean of 1..20";
    v[0] = 21.0f;
    Smooth_Gain(v);
    EXPECT_EQ(Gain[0], 11.5f) << "the 21st pushes out the first: mean of 2..21";
    // Going past 40 estimates takes the 20 slots round more than twice, so the oldest value lies
    // in the middle of the window: (26 + 45) / 2 = 35.5.
    for (int k = 22; k <= 45; ++k) {
        v[0] = static_cast<float>(k);
        Smooth_Gain(v);
    }
    EXPECT_EQ(Gain[0], 35.5f) << "mean of 26..45";
}

// A factor of 0 switches smoothing off for that channel: its estimates are dropped and the
// parameter stays as it was set. Gain and system noise have separate factors, so each is tested
// with one channel off and one on.
TEST(RunningMeans, ChannelWithoutFactorKeepsItsParameter) {
    GSmoothFactor[0] = 20;
    GSmoothFactor[7] = 0;
    SNSmoothFactor[3] = 0;
    SNSmoothFactor[4] = 10;
    init_smoothing();
    // Set by hand after the windows are emptied. The estimates run from 1 to 30, so a single write
    // to either parameter would show.
    Gain[7] = 0.0032f;
    SystemNoise[3] = 800.0f;
    float v[kSmoothChannels];
    for (int k = 0; k < 30; ++k) {
        fill(v, 1.0f + k);
        Smooth_Gain(v);
        Smooth_SystemNoise(v);
    }
    EXPECT_EQ(Gain[7], 0.0032f);
    EXPECT_EQ(SystemNoise[3], 800.0f);
    EXPECT_EQ(Gain[0], 20.5f) << "mean of 11..30";
    EXPECT_EQ(SystemNoise[4], 25.5f) << "mean of 21..30";
}

TEST(RunningMeans, AfterInitTheFirstEstimateBecomesTheParameterUnchanged) {
    for (int i = 0; i < kSmoothChannels; ++i) GSmoothFactor[i] = SNSmoothFactor[i] = 10;
    init_smoothing();
    float v[kSmoothChannels];
    // 25 estimates take the 10-slot windows round more than once, which leaves old values in every
    // slot for the restart to discard.
    for (int k = 0; k < 25; ++k) {
        fill(v, 0.004f + 0.0001f * k);
        Smooth_Gain(v);
        Smooth_SystemNoise(v);
    }
    init_smoothing();
    // The mean of a single estimate is the estimate itself, so the comparison below can be exact.
    // Even a rounding residue left over in a sum would fail it.
    for (int i = 0; i < kSmoothChannels; ++i) v[i] = 0.00123f * (i + 1);
    Smooth_Gain(v);
    Smooth_SystemNoise(v);
    for (int i = 0; i < kSmoothChannels; ++i) {
        EXPECT_EQ(Gain[i], v[i]);
        EXPECT_EQ(SystemNoise[i], v[i]);
    }
}

// A factor larger than the storage must be cut to 50, otherwise the slot would run past the end of
// the window. After 120 estimates the window holds 71 to 120, and (71 + 120) / 2 = 95.5.
TEST(RunningMeans, FactorAboveTheWindowIsHeldToItsFiftySlots) {
    GSmoothFactor[2] = 80;
    init_smoothing();
    float v[kSmoothChannels] = {};
    for (int k = 1; k <= 120; ++k) {
        v[2] = static_cast<float>(k);
        Smooth_Gain(v);
        // Checked after every estimate, because a slot that ran too far and then wrapped would not
        // show at the end.
        EXPECT_LT(GSmoothLauf[2], kMaxSmoothWindow + 1);
    }
    EXPECT_EQ(Gain[2], 95.5f) << "mean of the last 50";
}

TEST(RunningMeans, ChangedFactorStartsTheWindowAgain) {
    GSmoothFactor[1] = 20;
    init_smoothing();
    float v[kSmoothChannels] = {};
    for (int k = 1; k <= 15; ++k) {
        v[1] = 100.0f;
        Smooth_Gain(v);
    }
    GSmoothFactor[1] = 4;  // lowered while the slot is past it
    // Six estimates fill the new window of 4 and slide it by two, leaving 3, 4, 5 and 6. One
    // remaining 100 would lift the mean far above 4.5.
    for (int k = 1; k <= 6; ++k) {
        v[1] = static_cast<float>(k);
        Smooth_Gain(v);
    }
    EXPECT_EQ(Gain[1], 4.5f) << "mean of 3..6, nothing of the old window";
}

// ---- Per-channel factors of the models -------------------------------------------

struct ModelFactors {
    int model;
    // Expected window per channel, 0 for no smoothing. Indexes 0 to 6 belong to receiver 1 and 7
    // to 13 to receiver 2, whatever number of channels the model has.
    std::array<int, kSmoothChannels> gain_window;
};

class SmoothingByModel : public rmx_test::SimulatedInstrument,
                         public ::testing::WithParamInterface<ModelFactors> {};

// After the instrument started as the model, estimates 1, 2, ... 40 of
// every channel: a channel smoothed over N ends at the mean of the last N,
// 40.5 - N / 2; an unsmoothed channel keeps its gain.
TEST_P(SmoothingByModel, StartupSetsTheWindowsOfTheModel) {
    const ModelFactors& m = GetParam();
    // The start reads the model number from this file and sets the factors by it, so the file must
    // be there before rmx_startup.
    put_file("C:\\RMX\\RAD.ID", std::to_string(m.model));
    rmx_startup();
    ASSERT_EQ(OwnC, m.model);
    init_smoothing();
    // A mean of positive estimates cannot be -1, so this value surviving proves that the channel
    // was not smoothed.
    for (int i = 0; i < kSmoothChannels; ++i) Gain[i] = -1.0f;
    float v[kSmoothChannels];
    // 40 estimates are more than the longest window in the table, 30, so every window is full and
    // has slid by the end.
    for (int k = 1; k <= 40; ++k) {
        fill(v, static_cast<float>(k));
        Smooth_Gain(v);
        Smooth_SystemNoise(v);
    }
    for (int i = 0; i < kSmoothChannels; ++i) {
        SCOPED_TRACE(i);
        const int n = m.gain_window[i];
        // A window of 30 holds 11 to 40 and gives 40.5 - 15 = 25.5; a window of 8 holds 33 to 40
        // and gives 36.5.
        EXPECT_EQ(Gain[i], n ? 40.5f - n / 2.0f : -1.0f);
        EXPECT_EQ(SystemNoise[i], 35.5f) << "system noise over 10 on every model";
    }
}

// Model 11 is the one in this list that smooths the gains of receiver 2, and over a shorter window
// than those of receiver 1.
INSTANTIATE_TEST_SUITE_P(
    Models, SmoothingByModel,
    ::testing::Values(ModelFactors{1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      ModelFactors{3, {20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 0, 0, 0}},
                      ModelFactors{4, {20, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      ModelFactors{5, {30, 30, 30, 30, 30, 30, 0, 0, 0, 0, 0, 0, 0, 0}},
                      ModelFactors{6, {10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      ModelFactors{10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      ModelFactors{11, {20, 20, 20, 20, 20, 20, 20, 8, 8, 8, 8, 8, 8, 8}}),
    [](const auto& info) { return "Model" + std::to_string(info.param.model); });

// ---- Temperature profile -------------------------------------------------------------

// Value k of profile m is m + k / 2, so every sum is exact.
TEST(ProfileMeans, MeanOfAllProfilesUpTo120ThenOfTheLast120) {
    TPSmoothFactor = 120;
    init_smoothing();
    float p[40];
    for (int m = 1; m <= 130; ++m) {
        // Smooth_TP replaces the profile by its mean in place, so the raw profile has to be built
        // anew in each round.
        for (int k = 0; k < 40; ++k) p[k] = m + 0.5f * k;
        Smooth_TP(p, 40);
        if (m == 1 || m == 60 || m == 120) {
            SCOPED_TRACE(m);
            for (int k = 0; k < 40; ++k) EXPECT_EQ(p[k], (m + 1) / 2.0f + 0.5f * k);
        }
        if (m == 121 || m == 130) {
            SCOPED_TRACE(m);
            // From the 121st profile on the oldest one drops out. At m = 121 the window holds 2 to
            // 121, mean 61.5 = 121 - 59.5; at m = 130 it holds 11 to 130, mean 70.5.
            for (int k = 0; k < 40; ++k) EXPECT_EQ(p[k], m - 59.5f + 0.5f * k);
        }
    }
}

TEST(ProfileMeans, LoweredFactorStartsTheWindowAgainInsideIt) {
    TPSmoothFactor = 120;
    init_smoothing();
    float p[3];
    for (int m = 1; m <= 50; ++m) {
        p[0] = p[1] = p[2] = 1000.0f;
        Smooth_TP(p, 3);
    }
    // The 50 profiles so far lie beyond a window of 10, so the window has to start again. Of the
    // next 15 profiles the last ten, 6 to 15, remain: (6 + 15) / 2 = 10.5.
    TPSmoothFactor = 10;
    for (int m = 1; m <= 15; ++m) {
        p[0] = p[1] = p[2] = static_cast<float>(m);
        Smooth_TP(p, 3);
        EXPECT_LE(TPSmoothLauf, 10);
    }
    EXPECT_EQ(p[0], 10.5f) << "mean of the last 10";
    EXPECT_EQ(p[2], 10.5f);
}

TEST(ProfileMeans, FactorsOutsideTheWindowAreHeldToIt) {
    // A profile integration time above two hours gives a factor of 0: each
    // profile is its own mean, nothing is divided by zero.
    TPSmoothFactor = 0;
    init_smoothing();
    float p[1];
    for (int m = 1; m <= 5; ++m) {
        p[0] = static_cast<float>(m);
        Smooth_TP(p, 1);
        EXPECT_EQ(p[0], static_cast<float>(m));
    }
    // Held to 120 profiles: after 300 of them the window has 181 to 300, and (181 + 300) / 2 =
    // 240.5.
    TPSmoothFactor = 7200;
    for (int m = 1; m <= 300; ++m) {
        p[0] = static_cast<float>(m);
        Smooth_TP(p, 1);
        EXPECT_LT(TPSmoothLauf, kMaxProfileWindow + 1);
    }
    EXPECT_EQ(p[0], 240.5f) << "mean of the last 120";
    // Only the first 50 values of a longer profile are smoothed; value 49
    // meets a window of earlier profiles without it (sums 0).
    float many[80];
    // The window is not emptied first and still holds 120 one-value profiles. The new profile
    // replaces one of them, so the sum at value 49 is 1, yet it is divided by the full 120.
    for (float& v : many) v = 1.0f;
    Smooth_TP(many, 80);
    EXPECT_EQ(many[49], 1.0f / 120.0f);
    EXPECT_EQ(many[50], 1.0f);
    EXPECT_EQ(many[79], 1.0f);
}

// ---- Spike rejection --------------------------------------------------------------

TEST(SpikeRejection, LoneSpikeRemovesItselfAndAStepKeepsWhatFollows) {
    // A jump of more than 500 counts takes out the reading before it. Here 1000 to 1800 removes
    // the second 1000 and 1800 to 1000 removes the 1800, so three readings of 1000 remain.
    SpikeRejectingSum s;
    for (int v : {1000, 1000, 1800, 1000, 1000}) s.add(v);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.sum, 3000);
    EXPECT_FLOAT_EQ(mean_volts(s), static_cast<float>(1000 / 13107.2));

    // The step from 2000 to 2600 is a single jump, so it costs one good reading, the second 2000,
    // and everything after it counts.
    SpikeRejectingSum step;
    for (int v : {2000, 2000, 2600, 2600, 2600}) step.add(v);
    EXPECT_EQ(step.count, 4) << "the reading before the jump goes";
    EXPECT_EQ(step.sum, 2000 + 3 * 2600);

    // 5000 to 5500 is exactly 500 and passes; 5500 to 4999 is 501 and removes the 5500, leaving
    // 5000 and 4999.
    SpikeRejectingSum edge;
    for (int v : {5000, 5500, 4999}) edge.add(v);
    EXPECT_EQ(edge.count, 2) << "500 counts are no spike, 501 are";

    // With no readings the mean is 0 V instead of a division by zero. A caller has to look at the
    // count to tell this from a real 0 V.
    EXPECT_EQ(mean_volts(SpikeRejectingSum{}), 0.0f);
}

// ---- System-noise calibration ------------------------------------------------------

// A receiver front end with fixed voltages: receiver 1 at 303 K and receiver
// 2 at 311 K (housekeeping channels 3 and 2, 100 K per volt); each detector
// address at its own level while the second latch line turns it to the
// reference load, with one spike on its third reading there.
class ReferenceLoadFrontEnd : public sim::InstrumentSignals {
public:
    // About 1310 counts at 13107.2 counts per volt, well above the 500 at which a jump counts as a
    // spike.
    static constexpr double kSpikeVolts = 0.1;

    // Neighbouring addresses lie 0.05 V apart, so a voltage credited to the wrong channel gives a
    // visibly wrong system noise.
    static double reference_volts(int address) { return 1.0 + 0.05 * address; }

    double housekeeping_volts(int channel, sim::Nanos) override {
        if (channel == 3) return 3.03;
        if (channel == 2) return 3.11;
        return 2.5;
    }
    double detector_volts(int address, unsigned noise_diodes, sim::Nanos) override {
        // Only the second latch line alone shows the reference load. Readings under any other
        // latch state are counted separately, so that the test can demand there were none.
        if (noise_diodes != 0b10) {
            ++other_readings;
            return 3.0;
        }
        ++reference_readings;
        // Of an address's six readings, the spike removes the second and itself, and the remaining
        // four all have the reference level. Without the rejection the mean would be 0.1 / 6 =
        // 0.017 V too high, about 4 K at a gain of 0.004.
        if (++seen[address] == 3) return reference_volts(address) + kSpikeVolts;
        return reference_volts(address);
    }
    bool rain(sim::Nanos) override { return false; }
    bool shutter(sim::Nanos) override { return true; }
    void digital_outputs(unsigned, sim::Nanos) override {}

    int reference_readings = 0;
    int other_readings = 0;
    std::array<int, 16> seen{};
};

// rec1 and rec2 are the channel counts of the receivers; flag1 and flag2 tell whether the survey
// found each receiver answering.
struct SntCase {
    const char* name;
    int model;
    int rec1, rec2;
    int flag1, flag2;
};

class SystemNoiseCalibration : public rmx_test::SimulatedInstrument,
                               public ::testing::WithParamInterface<SntCase> {
protected:
    // The tests on this fixture do not run rmx_startup, so the lines to the acquisition controller
    // are set up here, after the front end has replaced the default signals.
    void SetUp() override {
        SimulatedInstrument::SetUp();
        front_end_ = std::make_shared<ReferenceLoadFrontEnd>();
        board().acquisition_controller().set_signals(front_end_);
        initialize_GPIO();
    }

    // The voltage chan_fb gives for a channel on the reference load.
    static float reference_reading(int receiver, int c) {
        // Sets the second latch line alone, which is the state the front end answers with its
        // reference level.
        set_noise_diodes(0, 1);
        int ok = 0;
        const int counts = chan_fb(receiver, c, &ok);
        set_noise_diodes(0, 0);
        EXPECT_EQ(ok, 1);
        // Converting the counts back, instead of using reference_volts directly, puts the
        // converter's rounding into the expected value too.
        return static_cast<float>(counts / 13107.2);
    }

    std::shared_ptr<ReferenceLoadFrontEnd> front_end_;
};

// New system noise U / Gain - Tref + Alpha (Tref - TB), Tref the receiver's
// temperature plus the channel's offset (compact index), smoothed into
// SystemNoise; channels without readings or without a positive gain keep
// theirs.
TEST_P(SystemNoiseCalibration, ReferenceLoadGivesTheSystemNoiseOfEveryChannelRead) {
    const SntCase& m = GetParam();
    OwnC = m.model;
    // Channel counts, survey flags and sweep count are normally results of the start. Setting them
    // directly lets one test cover several models.
    Rec1FreqAnz = m.rec1;
    Rec2FreqAnz = m.rec2;
    MyFreqAnz = m.rec1 + m.rec2;
    channelflag[0] = m.flag1;
    channelflag[1] = m.flag2;
    chanintcount = 3;
    for (int i = 0; i < kSmoothChannels; ++i) {
        SNSmoothFactor[i] = 10;
        // Gain, Alpha and offset differ from channel to channel, so a mixed-up index changes the
        // result.
        Gain[i] = 0.004f + 0.0002f * i;
        Alpha[i] = 0.02f + 0.005f * i;
        SystemNoise[i] = -1.0f;
        DelT[i] = 0.5f * i - 2.0f;
    }
    Gain[3] = 0.0f;  // no conversion without a positive gain
    float TB1[7], TB2[7];
    for (int c = 0; c < 7; ++c) {
        TB1[c] = 20.0f + c;
        TB2[c] = 100.0f + 10.0f * c;
    }
    // The expected voltages are taken before the calibration, one reading per channel and so ahead
    // of the spike on the third. Channels of a silent receiver are not read.
    float U[kSmoothChannels] = {};
    for (int c = 0; c < m.rec1; ++c) U[c] = m.flag1 ? reference_reading(1, c) : 0.0f;
    for (int c = 0; c < m.rec2; ++c) U[7 + c] = m.flag2 ? reference_reading(2, c) : 0.0f;
    // The readings just taken must not count: they would bring the spike forward by one reading
    // and add to the totals checked below.
    front_end_->seen.fill(0);
    front_end_->reference_readings = front_end_->other_readings = 0;

    // With empty windows the first estimate passes through unchanged, so SystemNoise can be
    // compared with the formula directly.
    init_smoothing();
    calibrate_SNT(TB1, TB2);

    // Every reading was taken on the reference load, 2 x chanintcount sweeps
    // of each channel read, and the diodes are off again.
    const int channels_read = (m.flag1 ? m.rec1 : 0) + (m.flag2 ? m.rec2 : 0);
    // Two times three sweeps give 6 readings per channel: 84 for the 14 channels of model 3, and
    // 42 when its receiver 2 is silent.
    EXPECT_EQ(front_end_->reference_readings, 6 * channels_read);
    EXPECT_EQ(front_end_->other_readings, 0);
    EXPECT_EQ(board().acquisition_controller().noise_diodes(), 0u);

    // On these models the second channel counts as receiver 1's but takes receiver 2's
    // temperature. That temperature must therefore be measured even though receiver 2 has no
    // channels and its flag is 0.
    const bool second_on_rec2 = m.model == 4 || m.model == 6 || m.model == 7;
    if (m.flag1) {
        EXPECT_NEAR(TReceiver1, 303.0f, 0.01f);
    }
    if (m.flag2 || second_on_rec2) {
        EXPECT_NEAR(TReceiver2, 311.0f, 0.01f);
    }
    for (int i = 0; i < kSmoothChannels; ++i) {
        SCOPED_TRACE(i);
        const bool rec1 = i < 7;
        const int c = rec1 ? i : i - 7;
        const bool read = rec1 ? (m.flag1 && c < m.rec1) : (m.flag2 && c < m.rec2);
        // Channel 3 was read, but its gain of 0 allows no division, so it keeps its value like the
        // channels without readings.
        if (!read || i == 3) {
            EXPECT_EQ(SystemNoise[i], -1.0f);
            continue;
        }
        // Offsets are stored without gaps, while the other arrays start receiver 2 at 7. On model
        // 5, with 6 channels on receiver 1, receiver 2's channel 0 uses DelT[6] = 1.0, so its Tref
        // is 311 + 1 = 312 K.
        float Tref;
        if (rec1)
            Tref = (second_on_rec2 && c == 1 ? TReceiver2 : TReceiver1) + DelT[c];
        else
            Tref = TReceiver2 + DelT[m.rec1 + c];
        const float TB = rec1 ? TB1[c] : TB2[c];
        const float expected = U[i] / Gain[i] - Tref + Alpha[i] * (Tref - TB);
        // The absolute part of the tolerance keeps the check meaningful where the terms of the
        // formula nearly cancel.
        EXPECT_NEAR(SystemNoise[i], expected, 1e-3f * std::abs(expected) + 1e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, SystemNoiseCalibration,
                         ::testing::Values(SntCase{"Model3", 3, 7, 7, 1, 1},
                                           SntCase{"Model5CompactOffsets", 5, 6, 7, 1, 1},
                                           SntCase{"Model6SecondChannelOnReceiver2", 6, 2, 0, 1, 0},
                                           SntCase{"Model3Receiver2Silent", 3, 7, 7, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemNoiseEvaluation, ChannelsWithoutReadingsHandInTheirPresentValue) {
    OwnC = 3;
    Rec1FreqAnz = Rec2FreqAnz = 7;
    for (int i = 0; i < kSmoothChannels; ++i) {
        SNSmoothFactor[i] = 10;
        Gain[i] = 0.005f;
        // Tref cancels, so offsets that an earlier test left in DelT have no influence on the
        // result.
        Alpha[i] = 1.0f;  // with TB 0: U / Gain - Tref + Tref
        SystemNoise[i] = 500.0f;
    }
    init_smoothing();
    float U[kSmoothChannels], TB1[7] = {}, TB2[7] = {};
    // The count decides whether a channel is used, not its voltage: every channel gets 1.5 V
    // below, and without this rule they would all move from 500 towards 300 K.
    int counts[kSmoothChannels] = {};
    fill(U, 1.5f);
    counts[0] = 10;  // only channel 0 was read: 1.5 / 0.005 - 290 + 290 = 300 K
    reference_load_system_noise(U, counts, 290.0f, 300.0f, TB1, TB2);
    EXPECT_NEAR(SystemNoise[0], 300.0f, 1e-3f);
    for (int i = 1; i < kSmoothChannels; ++i) EXPECT_EQ(SystemNoise[i], 500.0f);
    // The next round: channel 0 moves towards a new 400 K, the others'
    // windows hold their own value twice.
    fill(U, 2.0f);
    // The windows carry over from the first round, so channel 0 ends at the mean of 300 and 2.0 /
    // 0.005 = 400 K.
    reference_load_system_noise(U, counts, 290.0f, 300.0f, TB1, TB2);
    EXPECT_NEAR(SystemNoise[0], 350.0f, 1e-3f);
    EXPECT_EQ(SystemNoise[1], 500.0f);
}

// ---- DELT.DAT -------------------------------------------------------------------------

class ReferenceOffsets : public rmx_test::SimulatedInstrument {
protected:
    void SetUp() override {
        SimulatedInstrument::SetUp();
        // The number of channels in use sets how many offsets are read and written; entries of
        // DelT beyond it are left alone.
        MyFreqAnz = 2;
    }
};

TEST_F(ReferenceOffsets, FileOfTwoLinesGivesTwoOffsets) {
    put_file(kDeltDat, "  1.2\r\n -0.5\r\n");
    DelT[2] = 7.0f;
    get_DelT();
    EXPECT_FLOAT_EQ(DelT[0], 1.2f);
    EXPECT_FLOAT_EQ(DelT[1], -0.5f);
    EXPECT_EQ(DelT[2], 7.0f) << "only the channels in use";
}

TEST_F(ReferenceOffsets, WrittenWithOneDecimalRightAlignedAndReadBackRounded) {
    MyFreqAnz = 4;
    DelT[0] = 1.26f;
    DelT[1] = -0.5f;
    DelT[2] = 123.44f;
    DelT[3] = -12.3f;
    DelT[4] = 99.0f;  // not a channel in use
    store_DelT();
    // Each value fills five columns and ends in CR LF. One decimal is all the file keeps, so 1.26
    // comes back as 1.3.
    EXPECT_EQ(file_bytes(kDeltDat), "  1.3\r\n -0.5\r\n123.4\r\n-12.3\r\n");
    // Cleared so that the values checked next can only have come from the file.
    for (float& d : DelT) d = 0.0f;
    get_DelT();
    EXPECT_FLOAT_EQ(DelT[0], 1.3f);
    EXPECT_FLOAT_EQ(DelT[1], -0.5f);
    EXPECT_FLOAT_EQ(DelT[2], 123.4f);
    EXPECT_FLOAT_EQ(DelT[3], -12.3f);
}

TEST_F(ReferenceOffsets, AnyRunOfLineEndsSeparatesAndTheLastNeedsNone) {
    MyFreqAnz = 3;
    // Empty lines use up no channel: the leading line ends are skipped and 0.7 still goes to
    // channel 0. Exponent notation is accepted too.
    put_file(kDeltDat, "\n\r\n0.7\r\r\n\n2\n-1.5e0");
    get_DelT();
    EXPECT_FLOAT_EQ(DelT[0], 0.7f);
    EXPECT_FLOAT_EQ(DelT[1], 2.0f);
    EXPECT_FLOAT_EQ(DelT[2], -1.5f);
}

TEST_F(ReferenceOffsets, MissingFileGivesZeroOffsets) {
    // A missing file sets the offsets to zero, unlike an empty one, which leaves them as they
    // were.
    DelT[0] = DelT[1] = 3.0f;
    get_DelT();
    EXPECT_EQ(DelT[0], 0.0f);
    EXPECT_EQ(DelT[1], 0.0f);
}

// Each line that holds a number is taken; a line that does not, and the
// channels after the end of the file, keep their offsets (4.0 and 5.0).
TEST_F(ReferenceOffsets, ShortOrDamagedFileTakesEachValueThatReads) {
    struct Case {
        const char* what;
        std::string bytes;
        float first, second;
    };
    // A damaged line still uses up its channel, so the 1.0 after it goes to the second one. Forms
    // that strtof would accept, such as nan and 0x10, are refused as well, and so is 1e99, which
    // overflows a float. The binary case gives its length of 8 because a zero byte would otherwise
    // end the string early.
    const Case cases[] = {
        {"empty", "", 4.0f, 5.0f},
        {"line ends only", "\r\n\r\n", 4.0f, 5.0f},
        {"one value of two", "  1.2\r\n", 1.2f, 5.0f},
        {"letters", "abc\r\n1.0\r\n", 4.0f, 1.0f},
        {"number and letters", "1.2x\r\n1.0\r\n", 4.0f, 1.0f},
        {"not a number", "nan\r\n1.0\r\n", 4.0f, 1.0f},
        {"infinite", "1.0\r\n1e99\r\n", 1.0f, 5.0f},
        {"hexadecimal", "0x10\r\n1.0\r\n", 4.0f, 1.0f},
        {"a line too long", std::string(5000, '1') + "\r\n1.0\r\n", 4.0f, 1.0f},
        {"binary", std::string("\x01\x02\xff\r\n\x00\r\n", 8), 4.0f, 5.0f},
        {"second line damaged", "-0.7\r\n2..0\r\n", -0.7f, 5.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        put_file(kDeltDat, k.bytes);
        DelT[0] = 4.0f;
        DelT[1] = 5.0f;
        DelT[2] = 6.0f;
        get_DelT();
        EXPECT_FLOAT_EQ(DelT[0], k.first);
        EXPECT_FLOAT_EQ(DelT[1], k.second);
        EXPECT_EQ(DelT[2], 6.0f) << "not a channel in use";
    }
}

TEST_F(ReferenceOffsets, BlockKeepsTheFileUnchangedAndTheOffsetsInMemory) {
    put_file(kDeltDat, "  0.1\r\n  0.2\r\n");
    put_file(kDeltBlk, "ACTIVE\r\n");
    DelT[0] = 8.8f;
    DelT[1] = 9.9f;
    store_DelT();
    EXPECT_EQ(file_bytes(kDeltDat), "  0.1\r\n  0.2\r\n");
    EXPECT_EQ(DelT[0], 8.8f);
    // The block is looked up at each store, so the next one writes again without a restart, and
    // with the offsets held in memory meanwhile.
    std::filesystem::remove(path(kDeltBlk));
    store_DelT();
    EXPECT_EQ(file_bytes(kDeltDat), "  8.8\r\n  9.9\r\n");
}

TEST_F(ReferenceOffsets, FileThatCannotBeCreatedIsReported) {
    // A directory in the file's place makes opening it for writing fail, and the entry inside
    // keeps a plain remove from clearing it away.
    std::filesystem::create_directories(path(kDeltDat) + "/keep");
    store_DelT();
    EXPECT_EQ(platform::console_row(23), padded("Offsets File DELT.DAT: NOT SAVED"));
}

}  // namespace
