// The control, calibration-value, clock and settings commands served by the
// dispatcher: their replies against the values the instrument holds, what
// they take over, and the values they refuse whole.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"
#include "tests/core/test_files.h"
#include "tests/host/link_fixture.h"
#include "tests/host/reply_bytes.h"

namespace {

using hostpc::Frame;
using rmx_test::padded;
using rmx_test::ReplyBytes;

// Parameters are built with the same byte builder as the expected replies, so one notation
// describes both directions of the link.
Frame binary(const ReplyBytes& r) { return Frame{0, r.b}; }

// The fixture holds a small instrument with two channels on receiver 1 and one on receiver 2.
// Tests change its globals, send a code with ask and compare either the reply or the globals
// afterwards.
class ControlCommands : public rmx_test::HostServingTest {
protected:
    void SetUp() override {
        HostServingTest::SetUp();
        Rec1FreqAnz = 2;
        Rec2FreqAnz = 1;
        MyFreqAnz = 3;
        // Each channel gets its own value so that a wrong index shows in the reply. Receiver 2's
        // first channel is at index 7 for "V6" and "VZ5", hence the expected 1.007, whereas "C3",
        // "C4" and "C5" take indices 0, 1 and 2 in a row.
        for (int c = 0; c < 20; ++c) {
            Gain[c] = 0.01f * c;
            SystemNoise[c] = 300.0f + c;
            NoiseTemp[c] = 100.0f + c;
            Alpha[c] = 1.0f + 0.001f * c;
        }
        DelT[0] = 0.5f, DelT[1] = 0.6f, DelT[2] = 0.7f;
        CalFrqRec1[0] = 22.24f, CalFrqRec1[1] = 23.04f, CalFrqRec2[0] = 51.26f;
    }

    // replies is the number of frames to wait for, 0 for commands that answer nothing. A failed
    // exchange is recorded as a test failure and leaves the list empty, so a caller's at(0) throws
    // instead of reading a missing frame.
    std::vector<Frame> ask(const char* code, int replies, const std::vector<Frame>& parameters = {}) {
        std::vector<Frame> frames;
        auto error = serve([&] { frames = instrument().raw(code, parameters, replies); });
        EXPECT_FALSE(error) << code << ": " << *error;
        return frames;
    }
    // A missing file makes this throw, so it cannot pass for an empty one.
    std::uintmax_t file_size(const char* dos_path) { return std::filesystem::file_size(path(dos_path)); }
};

// The cases run in order on the same globals, and what one setup changes stays for the next.
TEST_F(ControlCommands, ValueRepliesCarryTheHeldValuesInTheirLayout) {
    struct Case {
        const char* code;
        std::function<void()> setup;
        std::vector<std::uint8_t> reply;
    };
    // The two "VZ3" cases differ only in OwnC: model 3 reports Elevation, 45, and model 10 reports
    // Elevation2, 10, each followed by the azimuth.
    const Case cases[] = {
        {"V1", [] {}, ReplyBytes().f(7.61f).b},
        {"VC6", [] {}, ReplyBytes().i(0).b},
        {"V6", [] {}, ReplyBytes().fs({1.0f, 1.001f, 1.007f, 0.5f, 0.6f, 0.7f}).b},
        {"VZ3", [] { OwnC = 3, Elevation = 45.0f, Elevation2 = 10.0f, Azimuth = 120.0f; },
         ReplyBytes().fs({45.0f, 120.0f}).b},
        {"VZ3", [] { OwnC = 10, Elevation = 45.0f, Elevation2 = 10.0f, Azimuth = 120.0f; },
         ReplyBytes().fs({10.0f, 120.0f}).b},
        {"C3", [] {}, ReplyBytes().fs({0.0f, 0.01f, 0.02f}).b},
        {"C4", [] {}, ReplyBytes().fs({0.0f, 0.01f, 0.02f, 300.0f, 301.0f, 302.0f}).b},
    };
    for (const Case& c : cases) {
        c.setup();
        // Whole payloads are compared, so a surplus or missing field fails as well as a wrong
        // value.
        EXPECT_EQ(ask(c.code, 1).at(0).payload, c.reply) << c.code;
    }
}

TEST_F(ControlCommands, CalibrationRecordAndSkyTipResultsComeFrameByFrame) {
    // No two of these values are alike, so swapped fields cannot go unnoticed.
    OwnC = 3, caltype1 = 1, caltype2 = 2, CalTime1 = 100, CalTime2 = 200;
    AmbT1 = 280.0f, AmbT2 = 281.0f, CalP1 = 1000.0f, CalP2 = 1001.0f, CalHT1 = 290.0f, CalHT2 = 291.0f;
    CalCT1 = 77.0f, CalCT2 = 78.0f;
    std::vector<Frame> frames = ask("VZ5", 2);
    // Five ints come first, then the pairs of floats, then a frequency list for each receiver with
    // its count in front.
    EXPECT_EQ(frames.at(0).payload, ReplyBytes()
                                        .is({3, 1, 2, 100, 200})
                                        .fs({280.0f, 281.0f, 1000.0f, 1001.0f, 290.0f, 291.0f, 77.0f, 78.0f})
                                        .i(2).fs({22.24f, 23.04f}).i(1).f(51.26f)
                                        .b);
    // The order is Gain, NoiseTemp, SystemNoise, Alpha, with three values each, the third taken
    // from index 7.
    EXPECT_EQ(frames.at(1).payload, ReplyBytes()
                                        .fs({0.0f, 0.01f, 0.07f, 100.0f, 101.0f, 107.0f})
                                        .fs({300.0f, 301.0f, 307.0f, 1.0f, 1.001f, 1.007f})
                                        .b);

    SkyTipAngAnz = 2;
    Airmass[0] = 1.0f, Airmass[1] = 2.0f;
    for (int i = 0; i < 2; ++i)
        for (int p = 0; p < 3; ++p) SkyDipUs[i][p] = 1.0f + i + 0.1f * p;
    LinCorr[0] = 0.99f, LinCorr[1] = 0.98f, ChiSqr[0] = 0.1f, ChiSqr[1] = 0.2f;
    // The first channel has two successes and the second none, so only one opacity frame follows.
    // That makes seven frames: three, two sweeps, the successes and one with opacities.
    TauSuccess[0] = 2, TauSuccess[1] = 0;
    TauArr[0][0] = 0.05f, TauArr[0][1] = 0.1f, LinFitA[0] = 0.001f, LinFitB[0] = 0.05f;
    // Gains and system noise; fits; noise temperatures and air masses; one
    // sweep per receiver-1 channel; the successes; the opacities of the one
    // channel that has them.
    frames = ask("C5", 7);
    EXPECT_EQ(frames[0].payload, ReplyBytes().fs({0.0f, 0.01f, 0.02f, 300.0f, 301.0f, 302.0f}).b);
    // The three LinCorr values come before the three ChiSqr values; the third of each is a channel
    // this test does not set.
    EXPECT_EQ(frames[1].payload, ReplyBytes().fs({0.99f, 0.98f, 0.0f, 0.1f, 0.2f, 0.0f}).b);
    EXPECT_EQ(frames[2].payload, ReplyBytes().fs({100.0f, 101.0f, 102.0f}).i(2).fs({1.0f, 2.0f}).b);
    // This is the row SkyDipUs[1]: 1 + 1 + 0.1 p gives 2.0, 2.1 and 2.2.
    EXPECT_EQ(frames[4].payload, ReplyBytes().fs({2.0f, 2.1f, 2.2f}).b);
    EXPECT_EQ(frames[5].payload, ReplyBytes().is({2, 0}).b);
    // Two opacities are sent for the two successes, followed by that channel's LinFitA and
    // LinFitB.
    EXPECT_EQ(frames[6].payload, ReplyBytes().fs({0.05f, 0.1f, 0.001f, 0.05f}).b);
}

TEST_F(ControlCommands, ClockIsSetFromPossibleTimesOnlyAndTheOthersAreRefusedWhole) {
    // The bytes are year since 2000, month, day, hour, minute, second. The time is two seconds
    // before the end of a leap day, so the clock may pass into March before it is read back.
    ask("C6", 0, {Frame{0, {24, 2, 29, 23, 59, 58}}});
    std::uint8_t y, mo, d, h, mi, s;
    get_clock(&y, &mo, &d, &h, &mi, &s);
    // Comparing in seconds keeps the check valid across that change of day and month; up to five
    // seconds may pass in the exchange.
    const int set = generate_seconds(2000 + y, mo, d, h, mi, s) - generate_seconds(2024, 2, 29, 23, 59, 58);
    EXPECT_GE(set, 0);
    EXPECT_LE(set, 5);
    // The line shows the time as it was sent, so second 58 is expected exactly, whatever the clock
    // reads by now.
    EXPECT_EQ(platform::console_row(8).substr(44), padded("Date:29|02|2024  Time:23|59|58").substr(0, 36));

    // The days cover short months and the leap rule, and the other values lie just outside their
    // ranges. Years 0 and 100 are refused, so the accepted years lie between them.
    const std::vector<std::uint8_t> impossible[] = {
        {25, 2, 29, 12, 0, 0},  // 29 February of a common year
        {24, 2, 31, 12, 0, 0},  {24, 4, 31, 12, 0, 0}, {24, 13, 1, 0, 0, 0}, {24, 0, 1, 0, 0, 0},
        {24, 1, 0, 0, 0, 0},    {24, 6, 1, 25, 61, 61}, {24, 6, 1, 23, 60, 0}, {24, 6, 1, 23, 0, 60},
        {0, 6, 1, 12, 0, 0},    // 2000
        {100, 6, 1, 12, 0, 0},  // 2100
    };
    for (const auto& bytes : impossible) {
        // Overwriting the row keeps the refusal of the previous case from passing for this one.
        platform::console_line(1, 23, "-");
        get_clock(&y, &mo, &d, &h, &mi, &s);
        // A refused time must leave the clock running on from its old value, so the difference is
        // a few seconds at most. A date rolled over into the next month would be days away.
        const int before = generate_seconds(2000 + y, mo, d, h, mi, s);
        ask("C6", 0, {Frame{0, bytes}});
        get_clock(&y, &mo, &d, &h, &mi, &s);
        const int after = generate_seconds(2000 + y, mo, d, h, mi, s);
        EXPECT_GE(after - before, 0) << int(bytes[0]) << "-" << int(bytes[1]) << "-" << int(bytes[2]);
        EXPECT_LE(after - before, 5) << int(bytes[0]) << "-" << int(bytes[1]) << "-" << int(bytes[2]);
        EXPECT_EQ(platform::console_row(23).rfind("Clock: REFUSED", 0), 0u) << platform::console_row(23);
    }
    // A frame shorter than six bytes ends the command.
    platform::console_line(1, 23, "-");
    ask("C6", 0, {Frame{0, {24, 6, 1, 12, 0}}});
    // The marker is still there: a short frame ends the command without the REFUSED message that
    // impossible times get.
    EXPECT_EQ(platform::console_row(23)[0], '-');
}

TEST_F(ControlCommands, FrequencyListsAreWrittenReadBackAndRefusedWholeWhenImpossible) {
    const ReplyBytes seven = ReplyBytes().fs({22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.4f});
    // Each receiver sends its count and then its list. A count of 0 has no list frame after it, so
    // receiver 2 ends the command here.
    ask("V4", 0, {binary(ReplyBytes().i(7)), binary(seven), binary(ReplyBytes().i(0))});
    EXPECT_EQ(file_size("C:\\RMX\\FREQU.DAT"), 40u);
    // The factors are derived from the new list at once: 31.4 times 0.024 is 0.7536 for the
    // seventh channel.
    EXPECT_FLOAT_EQ(Ffactors1[6], 31.4f * 0.024f);
    // The reply begins with 1 when a list is there, then gives count and frequencies for receiver
    // 1 and the count 0 for receiver 2.
    ReplyBytes back = ReplyBytes().i(1).i(7);
    back.b.insert(back.b.end(), seven.b.begin(), seven.b.end());
    EXPECT_EQ(ask("VX4", 1).at(0).payload, back.i(0).b);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN is refused in either receiver's list, even behind a good first value. The counts 8 and
    // -1 are refused on their own, so no list frame follows them; 7 was accepted above.
    const std::vector<std::vector<Frame>> refused = {
        {binary(ReplyBytes().i(1)), binary(ReplyBytes().f(nan)), binary(ReplyBytes().i(0))},
        {binary(ReplyBytes().i(0)), binary(ReplyBytes().i(2)), binary(ReplyBytes().fs({51.0f, nan}))},
        {binary(ReplyBytes().i(8))},
        {binary(ReplyBytes().i(-1))},
    };
    for (const auto& frames : refused) {
        platform::console_line(1, 23, "-");
        // 1.0 is not a factor that the stored list gives (22.24 times 0.024 is about 0.53), so a
        // recalculation during a refused command would show.
        Ffactors1[0] = 1.0f;
        ask("V4", 0, frames);
        EXPECT_EQ(file_size("C:\\RMX\\FREQU.DAT"), 40u);
        EXPECT_FLOAT_EQ(Ffactors1[0], 1.0f);
        EXPECT_EQ(platform::console_row(23).rfind("Frequency List from host: REFUSED", 0), 0u) << platform::console_row(23);
    }

    // A file that ends inside its lists is no list: the same int 0.
    rmx_test::put_file("C:\\RMX\\FREQU.DAT", std::string(reinterpret_cast<const char*>(back.b.data()) + 4, 20));
    // The 20 bytes hold the count 7 and only four of its frequencies. The reply is a lone 0, the
    // same as for a missing file below, and only the console message tells the two apart.
    EXPECT_EQ(ask("VX4", 1).at(0).payload, ReplyBytes().i(0).b);
    EXPECT_EQ(platform::console_row(23).rfind("Frequency File FREQU.DAT: DAMAGED", 0), 0u);
    platform::remove_file("C:\\RMX\\FREQU.DAT");
    EXPECT_EQ(ask("VX4", 1).at(0).payload, ReplyBytes().i(0).b);
}

TEST_F(ControlCommands, SlaveChannelsAreTakenOverOrRefusedWhole) {
    // After the count come all the frequencies, then all the SL_Alpha values, then all the SL_DelT
    // values, two of each here.
    ask("V5", 0, {binary(ReplyBytes().i(2).fs({90.0f, 150.0f, 1.01f, 1.02f, 0.3f, 0.4f}))});
    EXPECT_EQ(SlaveFreqAnz, 2);
    EXPECT_FLOAT_EQ(SlaveFreqs[1], 150.0f);
    EXPECT_FLOAT_EQ(SL_Alpha[0], 1.01f);
    EXPECT_FLOAT_EQ(SL_DelT[1], 0.4f);

    // One channel more than the maximum must be refused with the two earlier channels kept.
    ReplyBytes too_many = ReplyBytes().i(kMaxSlaveChannels + 1);
    ask("V5", 0, {binary(too_many)});
    EXPECT_EQ(SlaveFreqAnz, 2);
    EXPECT_EQ(platform::console_row(23).rfind("Slave Channels from host: REFUSED", 0), 0u);
    // Shorter than its count says: nothing taken.
    ask("V5", 0, {binary(ReplyBytes().i(3).fs({1.0f, 2.0f}))});
    // Three channels need nine floats and only two came. SlaveFreqs[0] still being 90 rather than
    // 1 shows that nothing was copied before the length was checked.
    EXPECT_EQ(SlaveFreqAnz, 2);
    EXPECT_FLOAT_EQ(SlaveFreqs[0], 90.0f);
}

TEST_F(ControlCommands, SwitchesReachTheBoardAndTheMonitorFlags) {
    auto& controller = board().acquisition_controller();
    // The outputs are set up and both diodes switched off first, so the bits read below come from
    // the commands alone.
    initialize_GPIO();
    set_noise_diodes(0, 0);
    // The first int is the diode's number and the second its state. Diode 1 is bit 0 and diode 2
    // is bit 1, so both on reads 0x3, and switching diode 1 off leaves 0x2.
    ask("VB5", 0, {binary(ReplyBytes().is({1, 1}))});
    EXPECT_EQ(controller.noise_diodes(), 0x1u);
    ask("VB5", 0, {binary(ReplyBytes().is({2, 1}))});
    EXPECT_EQ(controller.noise_diodes(), 0x3u);
    ask("VB5", 0, {binary(ReplyBytes().is({1, 7}))});  // any state but 1 is off
    EXPECT_EQ(controller.noise_diodes(), 0x2u);
    ask("VC2", 0, {binary(ReplyBytes().i(0x6))});
    // Only the low four bits are compared, as "VC2" is tested for those alone.
    EXPECT_EQ(controller.digital_outputs() & 0xF, 0x6u);

    ask("VA1", 0);
    EXPECT_EQ(channel_monitoring, 1);
    ask("VA2", 0);
    EXPECT_EQ(channel_monitoring, 0);

    // With FullDickeFlag set, a single "C7" raises the start flags of both receivers.
    FullDickeFlag = 1;
    ask("C7", 0, {binary(ReplyBytes().i(1))});
    EXPECT_EQ(DickeU1, 1);
    EXPECT_EQ(StartDickeU1, 1);
    EXPECT_EQ(StartDickeU2, 1);
    // "C7" has just set this flag. It is cleared by hand so that the 0 after "C8" shows that
    // switching off requests no start.
    StartDickeU2 = 0;
    ask("C8", 0, {binary(ReplyBytes().i(0))});
    EXPECT_EQ(DickeU2, 0);
    EXPECT_EQ(StartDickeU2, 0);

    // 300 plus 90 is 390, which must wrap to an Azimuth of 30.
    RadiometerAzimuth = 300.0f;
    ask("VZ4", 0, {binary(ReplyBytes().f(90.0f))});
    EXPECT_FLOAT_EQ(PositionerAzimuth, 90.0f);
    EXPECT_FLOAT_EQ(Azimuth, 30.0f);
}

TEST_F(ControlCommands, SettingsSetWithA8AreReadBackWithA6) {
    for (int p = 0; p < kProductCodes; ++p) Products[p] = p + 1;
    HKDef = 0;
    SatTrackEnable = 0, LWMFlag = 1;
    // "A8" writes the MA thresholds while "A6" reports the SL ones. Their values differ, 20 and 21
    // against 30 and 31, so a mix-up of the two sets shows.
    for (int r = 0; r < 2; ++r) SLZenitThresh[r] = 20.0f + r, SLVariaThresh[r] = 1.0f, SLChiThresh[r] = 2.0f,
                                SLCorrThresh[r] = 0.9f;
    // The order is the humidity threshold, four pairs of thresholds, three ints, the angle count
    // with its angles, and seven ints. Among those seven, 60 is IntTimeHKD and 63 is HKDef.
    const ReplyBytes a8 = ReplyBytes()
                              .f(0.7f)
                              .fs({30.0f, 31.0f, 1.5f, 1.6f, 3.0f, 3.1f, 0.95f, 0.96f})
                              .is({1, 0, 1})
                              .i(3).fs({30.0f, 42.0f, 90.0f})
                              .is({3600, 1, 60, 63, 1, 1, 20});
    ask("A8", 0, {binary(a8)});
    EXPECT_FLOAT_EQ(MAZenitThresh[1], 31.0f);
    EXPECT_FLOAT_EQ(MACorrThresh[0], 0.95f);
    EXPECT_EQ(HKDef, 63);
    EXPECT_EQ(IntTimeHKD, 60);

    // "A6" puts the product codes in front and leaves HKDef out, which is why 63 is checked in the
    // global above. The last two ints are SatTrackEnable and LWMFlag.
    EXPECT_EQ(ask("A6", 1).at(0).payload, ReplyBytes()
                                              .is({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})
                                              .f(0.7f)
                                              .fs({20.0f, 21.0f, 1.0f, 1.0f, 2.0f, 2.0f, 0.9f, 0.9f})
                                              .is({1, 0, 1})
                                              .i(3).fs({30.0f, 42.0f, 90.0f})
                                              .is({3600, 1, 60, 1, 1, 20, 0, 1})
                                              .b);
    // Enabling satellite tracking appends 32 bytes, four ints and four floats, and the reply grows
    // from 152 to 184 bytes.
    SatTrackEnable = 1, TrackPeriod = 600, Track1st = 0, TrackSatNo = 2, TrackAll = 1;
    TrackElevMin = 10.0f, TrackAziMin = 0.0f, TrackAziMax = 360.0f, TrackRadAlt = 35786.0f;
    const std::vector<std::uint8_t> with_tracking = ask("A6", 1).at(0).payload;
    ASSERT_EQ(with_tracking.size(), 56u + 4 + 32 + 12 + 4 + 12 + 32 + 32);
    EXPECT_EQ(std::vector<std::uint8_t>(with_tracking.end() - 32, with_tracking.end()),
              ReplyBytes().is({600, 0, 2, 1}).fs({10.0f, 0.0f, 360.0f, 35786.0f}).b);

    // More angles than the list holds: refused whole.
    ReplyBytes many = ReplyBytes().f(0.1f).fs({0, 0, 0, 0, 0, 0, 0, 0}).is({0, 0, 0}).i(kMaxSkyTipAngles + 1);
    // The frame really holds as many angles as it announces, plus the seven ints after them, so
    // its length is right and only the count can be the reason for refusal.
    for (int i = 0; i <= kMaxSkyTipAngles; ++i) many.f(10.0f);
    many.is({0, 0, 0, 0, 0, 0, 0});
    ask("A8", 0, {binary(many)});
    // The humidity threshold stands before the angle count in the frame. Its old value 0.7 shows
    // that no field is stored until the whole frame has been accepted.
    EXPECT_FLOAT_EQ(HumidityThresh, 0.7f);
    EXPECT_EQ(SkyTipAngAnz, 3);
    EXPECT_EQ(platform::console_row(23).rfind("Settings from host: REFUSED", 0), 0u);
    // A frame that ends within its fields is not taken.
    ask("A8", 0, {binary(ReplyBytes().f(0.2f).fs({0, 0, 0, 0, 0, 0, 0, 0}).is({0, 0, 0}).i(1).f(20.0f))});
    // Here the seven closing ints are missing, and again the leading 0.2 must not have been taken
    // over.
    EXPECT_FLOAT_EQ(HumidityThresh, 0.7f);
}

// update_spooler moves to the next slot before it writes, so spoolerindex names the newest entry.
// Entry 99 fills slot 99 and entry 100 replaces entry 0 in slot 0, while slot 1 keeps its 1 until
// the next call overwrites it.
TEST(Spooler, RingWrapsAfterAHundredEntriesAndTheFirstIsLost) {
    for (int k = 0; k < 101; ++k) update_spooler(1001, k, 0.0f, nullptr);
    EXPECT_EQ(spoolerindex, 0);
    EXPECT_EQ(SpoolerInt[0], 100);
    EXPECT_EQ(SpoolerInt[1], 1);
    update_spooler(1, 0, 0.0f, "Messung ambient target");
    EXPECT_EQ(spoolerindex, 1);
    EXPECT_STREQ(SpoolerMessage[1], "Messung ambient target");
}

}  // namespace
