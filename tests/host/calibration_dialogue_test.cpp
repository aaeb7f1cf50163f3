// The absolute calibration's dialogue codes served by the dispatcher, with
// the host library at the far end: the start "VX6" with its settings and
// reply, the spooler's entries through "VY1"/"VY3", Continue and Cancel; and
// the host's reading of the instrument's result lines.
#include <gtest/gtest.h>

#include <string>

#include "calibration/calibration.h"
#include "core/core.h"
#include "host/host.h"
#include "hostpc/calibration_commands.h"
#include "hostpc/instrument.h"
#include "tests/host/link_fixture.h"

namespace {

using hostpc::AbsoluteCalibrationSettings;

// The fixture's serve runs the far-end calls against the dispatcher and hands back an error that
// each test checks before it trusts a reply. The instrument's state is global, so the tests
// prepare and inspect it directly.
class CalibrationDialogue : public rmx_test::HostServingTest {
protected:
    void SetUp() override {
        HostServingTest::SetUp();
        // spoolerindex is the slot filled last, so -1 makes the first update_spooler fill slot 0.
        spoolerindex = -1;
        SpoolerQueryIndex = -2;
        continueflag = cancelflag = 0;
        measurementflag = 0;
        // The instrument's model has to agree with the model number passed to the host library,
        // since the frame's length depends on it.
        OwnC = 3;
    }
};

// On a model-3 instrument the frame is four ints; the nitrogen's boiling
// point follows the pressure the host gave ("MC3").
TEST_F(CalibrationDialogue, StartTakesTheSettingsAndRepliesTheTargetTemperatures) {
    // The flag and the pressure are put straight into the globals; no "MC3" is sent here.
    AbsCalBaroFlag = 1;
    struct Case {
        float pressure;
        float nitrogen;
    };
    // Going from 1013.25 to 900 lowers the boiling point by 0.93 K, far more than the 0.005 K
    // tolerance below, so a fixed temperature could not pass both cases.
    for (const Case k : {Case{1013.25f, 77.36f}, Case{900.0f, 76.43f}}) {
        AbsCalBaroPress = k.pressure;
        // The first pass leaves 4 here, and a start that arrives at 4 changes nothing, so without
        // this reset the second case would not be taken over.
        measurementflag = 0;
        AbsoluteCalibrationSettings s;
        s.cold_quadrant = true;
        s.integration_time = 7;
        s.receiver2 = false;
        EXPECT_EQ(hostpc::absolute_calibration_frame(3, s).size(), 16u);
        hostpc::CalibrationStart reply;
        auto error = serve([&] { reply = hostpc::start_absolute_calibration(instrument(), 3, s); });
        ASSERT_FALSE(error) << *error;
        EXPECT_NEAR(reply.nitrogen_k, k.nitrogen, 0.005) << k.pressure;
        EXPECT_FLOAT_EQ(LNTemp, reply.nitrogen_k);
        EXPECT_FLOAT_EQ(HLTemp, reply.hot_load_k);
        EXPECT_EQ(reply.noise_diode_status, 0);
        EXPECT_EQ(measurementflag, 4);
        // cold_quadrant arrives as 1 and receiver2 as 0, while receiver 1 stays enabled by the
        // default of the settings. AutoTemp1590 is 1 because this frame carries no ambient
        // temperature from the operator.
        EXPECT_EQ(LNTargetQuad, 1);
        EXPECT_EQ(AbsCalIntTime, 7);
        EXPECT_EQ(AbsCalRec1Enable, 1);
        EXPECT_EQ(AbsCalRec2Enable, 0);
        EXPECT_EQ(AutoTemp1590, 1);
    }
}

// The models that take the ambient target's temperature from the operator
// carry it in the frame, in degrees C.
TEST_F(CalibrationDialogue, OperatorGivenAmbientTemperatureIsTakenInKelvin) {
    // Model 12 sends 24 bytes instead of 16, as the frame has to hold the ambient temperature too.
    OwnC = 12;
    AbsoluteCalibrationSettings s;
    s.ambient_c = 21.5f;
    EXPECT_EQ(hostpc::absolute_calibration_frame(12, s).size(), 24u);
    hostpc::CalibrationStart reply;
    auto error = serve([&] { reply = hostpc::start_absolute_calibration(instrument(), 12, s); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(AutoTemp1590, 0);
    // 21.5 degrees C become 294.65 K, and the reply must return that same value as the hot load.
    EXPECT_FLOAT_EQ(AmbTargetTemp, 21.5f + 273.15f);
    EXPECT_FLOAT_EQ(reply.hot_load_k, AmbTargetTemp);
}

// A "VX6" while the calibration runs leaves its settings alone.
TEST_F(CalibrationDialogue, StartDuringACalibrationChangesNothing) {
    // 4 is the value a successful start leaves behind, so it stands for a running calibration.
    measurementflag = 4;
    AbsCalIntTime = 3;
    AbsoluteCalibrationSettings s;
    s.integration_time = 50;
    // The frame goes out through raw with no reply expected, because start_absolute_calibration
    // would want the target temperatures back.
    auto error = serve([&] {
        instrument().raw("VX6", {hostpc::Frame{0, hostpc::absolute_calibration_frame(3, s)}}, 0);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(AbsCalIntTime, 3);
    EXPECT_EQ(measurementflag, 4);
}

// The code decides which field of an entry counts: 1 comes with its text, 105 with its float and
// 1002 with its int.
TEST_F(CalibrationDialogue, SpoolerHandsOutEachEntryOnceByClass) {
    // Starting from true, only an answer from the instrument can make this false.
    bool news = true;
    auto error = serve([&] { news = hostpc::spooler_has_entries(instrument()); });
    ASSERT_FALSE(error) << *error;
    EXPECT_FALSE(news) << "before any entry";

    update_spooler(1, 0, 0.0f, "Now integrating on cold target...");
    update_spooler(105, 0, 3.0f, nullptr);
    update_spooler(1002, 1, 0.0f, nullptr);
    std::vector<hostpc::SpoolerEntry> got;
    std::vector<bool> between;
    // The query after each fetch must not use up an entry: it says true, true, false while the
    // three entries still arrive in the order they were written.
    error = serve([&] {
        for (int k = 0; k < 3; ++k) {
            got.push_back(hostpc::next_spooler_entry(instrument()));
            between.push_back(hostpc::spooler_has_entries(instrument()));
        }
    });
    ASSERT_FALSE(error) << *error;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].code, 1);
    EXPECT_EQ(got[0].text, "Now integrating on cold target...");
    EXPECT_EQ(got[1].code, 105);
    EXPECT_FLOAT_EQ(got[1].value, 3.0f);
    EXPECT_EQ(got[2].code, 1002);
    EXPECT_EQ(got[2].number, 1);
    EXPECT_EQ(between, (std::vector<bool>{true, true, false}));

    // Continue and Cancel.
    error = serve([&] {
        // SetUp zeroed both flags, so a 1 in each can only come from these two answers.
        hostpc::answer_continue(instrument());
        hostpc::answer_cancel(instrument());
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(continueflag, 1);
    EXPECT_EQ(cancelflag, 1);
}

// 101 entries without a query: the ring wraps and the first is lost.
TEST_F(CalibrationDialogue, SpoolerRingLosesTheOldestEntry) {
    // The loop runs up to and including kSpoolerEntries, one entry more than there are slots.
    // Values 0 to 99 fill slots 0 to 99, and value 100 goes back to slot 0.
    for (int k = 0; k <= kSpoolerEntries; ++k) update_spooler(101, 0, static_cast<float>(k), nullptr);
    EXPECT_EQ(spoolerindex, 0);
    hostpc::SpoolerEntry first;
    auto error = serve([&] { first = hostpc::next_spooler_entry(instrument()); });
    ASSERT_FALSE(error) << *error;
    EXPECT_FLOAT_EQ(first.value, 100.0f) << "entry 0 holds the 101st";
}

// ---- the host's reading of the results -------------------------------------------------

TEST(CalibrationResults, ResultLinesAreReadAndFarOnesMarked) {
    // Each quantity is given as new/previous, so alpha_before is the second number after "a". The
    // two gains differ by about 0.03 percent, which is not far.
    const auto same = hostpc::parse_channel_result("R1C1 22.240 G 0.00311545/0.00311624 Ts 302.24/302.54 Tn "
                                                   "230.06/230.20 a 1.0260/1.0259");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->receiver, 1);
    EXPECT_EQ(same->channel, 1);
    EXPECT_FLOAT_EQ(same->gain, 0.00311545f);
    EXPECT_FLOAT_EQ(same->alpha_before, 1.0259f);
    EXPECT_FALSE(hostpc::far_from_previous(*same));

    struct Case {
        const char* line;
        bool far;
    };
    // Each of the first four lines moves one quantity away from its previous value: gain by about
    // 10 percent, Ts to half, Tn by 99, alpha by 0.03. The fifth has a NaN gain, which needs care
    // because ordered comparisons with NaN are false. The last line has the small differences
    // common to the others and shows that they alone do not count as far.
    for (const Case k : {Case{"R2C3 53.860 G 0.0021/0.0019 Ts 803.00/804.00 Tn 266.0/267.0 a 1.02/1.02", true},
                         Case{"R2C3 53.860 G 0.0019/0.0019 Ts 403.00/804.00 Tn 266.0/267.0 a 1.02/1.02", true},
                         Case{"R2C3 53.860 G 0.0019/0.0019 Ts 803.00/804.00 Tn 366.0/267.0 a 1.02/1.02", true},
                         Case{"R2C3 53.860 G 0.0019/0.0019 Ts 803.00/804.00 Tn 266.0/267.0 a 1.05/1.02", true},
                         Case{"R2C3 53.860 G nan/0.0019 Ts 803.00/804.00 Tn 266.0/267.0 a 1.02/1.02", true},
                         Case{"R2C3 53.860 G 0.0019/0.0019 Ts 803.00/804.00 Tn 266.0/267.0 a 1.02/1.02", false}}) {
        const auto r = hostpc::parse_channel_result(k.line);
        ASSERT_TRUE(r) << k.line;
        EXPECT_EQ(hostpc::far_from_previous(*r), k.far) << k.line;
    }
    // A progress message yields an empty result rather than one filled with zeros.
    EXPECT_FALSE(hostpc::parse_channel_result("Now calculating calibration parameters..."));

    using hostpc::CalibrationEnd;
    // Only closing messages map to an end. A progress message gives nullopt, so a reader of the
    // spooler can tell that the calibration goes on.
    EXPECT_EQ(hostpc::calibration_end_of("Calibration saved!"), CalibrationEnd::kSaved);
    EXPECT_EQ(hostpc::calibration_end_of("Calibration aborted!"), CalibrationEnd::kRefused);
    EXPECT_EQ(hostpc::calibration_end_of("No response to cold load. Calibr. terminated!"), CalibrationEnd::kFailed);
    EXPECT_EQ(hostpc::calibration_end_of("Moving mirror to cold target..."), std::nullopt);
}

}  // namespace
