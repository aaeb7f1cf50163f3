// The product data commands served by the dispatcher: every reply layout
// against the values the instrument holds, the host's receipts of samples,
// and the frames the host delivers with the level-0 sample.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"
#include "tests/host/link_fixture.h"
#include "tests/host/reply_bytes.h"

namespace {

using hostpc::Frame;
using rmx_test::ReplyBytes;

// Two receiver-1 channels and one receiver-2 channel with distinct values
// in every per-channel array, and a few samples of each product.
class ProductCommands : public rmx_test::HostServingTest {
protected:
    // The base class opens the link first; the values set here are the ones the expected replies
    // below are built from.
    void SetUp() override {
        HostServingTest::SetUp();
        Rec1FreqAnz = 2;
        Rec2FreqAnz = 1;
        MyFreqAnz = 3;
        // Each value encodes its index, so a reply shows which slot it was read from. Receiver 2
        // starts at index 7 in these arrays: with two channels and one, the replies carry entries
        // 0, 1 and 7, for example Alpha 1.0, 1.001 and 1.007.
        for (int c = 0; c < 20; ++c) {
            Gain[c] = 0.01f * c;
            SystemNoise[c] = 300.0f + c;
            NoiseTemp[c] = 100.0f + c;
            Alpha[c] = 1.0f + 0.001f * c;
        }
        // Unlike the arrays above, DelT is packed: the receiver-2 channel follows directly at
        // index 2.
        DelT[0] = 0.5f, DelT[1] = 0.6f, DelT[2] = 0.7f;
        HPVolts[0] = 1.5f, HPVolts[1] = 1.6f;
        TPVolts[0] = 2.5f;
        // This is the single byte 1 expected after the time in replies such as those to "G2" and
        // "GI1". "GB1", "GT4" and "GW4" carry flags of their own there.
        rainflag = 1;
        // -5 equals no sample counter used in these tests, not even the -1 of a restarted one, so
        // no receipt is counted by accident.
        for (int k = 0; k < kDownloadSamples; ++k) DownloadSamples[k] = -5;
        DownLoaded = 0;
    }

    // The code, its parameter frames, its replies, then the frames the host
    // delivers after the replies.
    std::vector<Frame> ask(const char* code, int replies, const std::vector<Frame>& parameters = {},
                           const std::vector<Frame>& after = {}) {
        std::vector<Frame> frames;
        // The exchange runs in the host thread while the instrument's commands run on the test's
        // own thread inside serve. A command has therefore returned before the test reads the
        // globals it changed. The frames in after go out in the same session, once the replies are
        // in, because the command is still waiting for them.
        auto error = serve([&] {
            frames = instrument().raw(code, parameters, replies);
            for (const Frame& f : after) instrument().link().send(f.type, f.payload);
        });
        // The message is evaluated only when the check fails, so error is dereferenced only when
        // it holds a text. After an error frames stays empty, which is why callers use at(0).
        EXPECT_FALSE(error) << code << ": " << *error;
        return frames;
    }
    // True when the instrument sends nothing more within a short while.
    bool silent() {
        // Starts as true so that a link error, which leaves it unchanged, counts as not silent
        // instead of passing the test.
        bool requested = true;
        serve([&] { requested = instrument().link().requested(std::chrono::milliseconds(300)); });
        return !requested;
    }
};

// setup writes the instrument's globals just before the code is sent; reply is the exact payload
// expected, left empty where no reply may come.
struct Case {
    const char* code;
    std::function<void()> setup;
    std::vector<std::uint8_t> reply;
};

TEST_F(ProductCommands, SingleFrameRepliesCarryTheHeldValuesInTheirLayout) {
    // Some values are not sent as held. Two angles share one float as azimuth * 1000 + elevation,
    // with the elevation's sign on the whole: -30 at 90 gives -90030. With BLBMode 1 the azimuth
    // is turned by 180, so 10 at 90 gives 270010. "GB1" turns W and S into negative coordinates,
    // where "G5" sends the letters, and it sends 0 for the second ambient sensor when
    // SecondAmbSensor is 0. Line channel replies such as "G3" hold one value more than the channel
    // count, the angle.
    const Case cases[] = {
        {"G2", [] { LWPActSeconds = 1000, LWPdata = 123.5f, LWPWinkel = 90.0f; },
         ReplyBytes().i(1000).c(1).fs({123.5f, 90.0f}).b},
        {"G3", [] { O2LActSeconds = 7, O2LFreqAnz = 2, O2LBrt[0] = 250.0f, O2LBrt[1] = 260.0f, O2LBrt[2] = 90.0f; },
         ReplyBytes().i(7).c(1).fs({250.0f, 260.0f, 90.0f}).b},
        {"G4", [] { O2LFreqAnz = 2, O2LFreq[0] = 51.26f, O2LFreq[1] = 52.28f; },
         ReplyBytes().i(2).fs({51.26f, 52.28f}).b},
        {"G5", [] { GPSflag = 0; }, ReplyBytes().i(0).b},
        {"G5", [] { GPSflag = 1, GPSlongitude = 1130.5f, GPSlatitude = 4812.25f, GPSNorthSouth = 'N', GPSEastWest = 'W'; },
         ReplyBytes().i(1).fs({1130.5f, 4812.25f}).c('N').c('W').b},
        {"G6", [] { SENSActSeconds = 9, SENS[0] = 1013.0f, SENS[1] = 285.0f, SENS[2] = 55.0f; },
         ReplyBytes().i(9).c(1).fs({1013.0f, 285.0f, 55.0f}).b},
        {"G9", [] { TrackingIntegration = 1; }, ReplyBytes().i(1).b},
        {"G9", [] { TrackingIntegration = 0, IWVActSeconds = 11, TrackWDLY = 0.2f, TrackLWP = 40.0f, ATNFreqAnz = 2,
                    TrackATN[0] = 0.3f, TrackATN[1] = 0.4f; },
         ReplyBytes().i(0).i(11).c(1).fs({0.2f, 40.0f, 0.3f, 0.4f}).b},
        {"GB1", [] { HKDef = 0, ActSeconds = 5000, AlarmFlag = 1; }, ReplyBytes().i(5000).c(1).i(0).b},
        {"GB1", [] { HKDef = 0x3F, ActSeconds = 5000, AlarmFlag = 0, GPSlongitude = 1130.5f, GPSEastWest = 'W',
                     GPSlatitude = 4812.25f, GPSNorthSouth = 'S', TAmbient1 = 290.0f, TAmbient2 = 291.0f,
                     SecondAmbSensor = 0, TReceiver1 = 303.0f, TReceiver2 = 304.0f, Rec1Stability = 0.01f,
                     Rec2Stability = 0.02f, FlashDiskCap = 123456, QualityFlags = 0, DigFlags = 0x30001; },
         ReplyBytes().i(5000).c(0).i(0x3F).fs({-1130.5f, -4812.25f, 290.0f, 0.0f, 303.0f, 304.0f, 0.01f, 0.02f})
             .is({123456, 0, 0x30001}).b},
        {"GB3", [] { ATNActSeconds = 3, ATNFreqAnz = 1, ATN[0] = 1.25f, Elevation = -30.0f, Azimuth = 90.0f; },
         ReplyBytes().i(3).c(1).f(1.25f).f(-90030.0f).b},
        {"GE1", [] { LWPTimeRef = 1, LWPRetrieval = 2, IntTimeLWP = 10; }, ReplyBytes().is({1, 2, 10}).b},
        {"GE3", [] { IRTTimeRef = 1, IntTimeIRR = 5; }, ReplyBytes().is({1, 5}).b},
        {"GE8", [] { HKDTimeRef = 1; }, ReplyBytes().i(1).b},
        {"GEB", [] { ATNTimeRef = 0, ATNRetrieval = 1, IntTimeATN = 30, ATNFreqAnz = 1, ATNFreqs[0] = 31.4f; },
         ReplyBytes().is({0, 1, 30, 1}).f(31.4f).b},
        {"GEF", [] { BRTTimeRef = 1, IntTimeBRT = 2; }, ReplyBytes().is({1, 2}).b},
        {"GEG", [] {}, ReplyBytes().fs({1.0f, 1.001f, 1.007f, 0.5f, 0.6f, 0.7f}).b},
        {"GH1", [] { HPAltAnz = 2, HPAltitudes[0] = 0, HPAltitudes[1] = 500; }, ReplyBytes().is({2, 0, 500}).b},
        {"GI1", [] { IRTActSeconds = 4, IRTdata = -40.5f; }, ReplyBytes().i(4).c(1).f(-40.5f).b},
        {"GI2", [] { IWVActSeconds = 6, IWVdata = 15.5f, IWVWinkel = 90.0f; },
         ReplyBytes().i(6).c(1).fs({15.5f, 90.0f}).b},
        {"GT1", [] { TPAltAnz = 1, TPAltitudes[0] = 250; }, ReplyBytes().is({1, 250}).b},
        {"GT2", [] { TPCActSeconds = 8, TPAltAnz = 1, TProfile[0] = 280.0f; }, ReplyBytes().i(8).c(1).f(280.0f).b},
        {"GT4", [] { TPBActSeconds = 8, BLBrainflag = 3, TPBAltAnz = 1, TProfileB[0] = 281.0f; },
         ReplyBytes().i(8).c(3).f(281.0f).b},
        {"GW2", [] { WVLFreqAnz = 1, WVLFreq[0] = 22.24f; }, ReplyBytes().i(1).f(22.24f).b},
        {"GW3", [] { BLBFreqanz = 1, BLBFreq[0] = 58.0f, BLScanAngAnz = 2, BLScanAngles[0] = 90.0f,
                     BLScanAngles[1] = -30.0f, ConstAziAngle = 90.0f, BLBMode = 0; },
         ReplyBytes().i(1).f(58.0f).i(2).fs({90090.0f, -90030.0f}).b},
        {"GW3", [] { BLBFreqanz = 0, BLScanAngAnz = 1, BLScanAngles[0] = 10.0f, ConstAziAngle = 90.0f, BLBMode = 1; },
         ReplyBytes().i(0).i(1).f(270010.0f).b},
        {"GW5", [] { BRTFreqAnz = 1, BRTFreq[0] = 31.4f; }, ReplyBytes().i(1).f(31.4f).b},
        {"GW6", [] { BRTActSeconds = 12, BRTFreqAnz = 1, BRTBrt[0] = 20.5f, BRTBrt[1] = 90.0f; },
         ReplyBytes().i(12).c(1).fs({20.5f, 90.0f}).b},
    };
    for (const Case& c : cases) {
        // The globals keep their values from row to row, so a setup must set every selector and
        // count its own reply depends on. Codes listed twice set their selector again in each row.
        c.setup();
        const std::vector<Frame> frames = ask(c.code, 1);
        ASSERT_EQ(frames.size(), 1u) << c.code;
        // Type 0 marks a binary payload, whose length is not extended by a NUL.
        EXPECT_EQ(frames[0].type, 0) << c.code;
        EXPECT_EQ(frames[0].payload, c.reply) << c.code;
    }
}

TEST_F(ProductCommands, CountersAnswerEachItsProductAndQIRestartsTheHousekeepingOne) {
    struct Counter {
        const char* code;
        int* counter;
    };
    const Counter counters[] = {
        {"Q1", &HKDActSample}, {"Q3", &IRTActSample}, {"Q4", &IWVActSample}, {"Q5", &LWPActSample},
        {"Q6", &O2LActSample}, {"Q7", &SENSActSample}, {"Q9", &WVLActSample}, {"QA", &TPCActSample},
        {"QB", &HPCActSample}, {"QC", &ATNActSample}, {"QD", &TPBActSample}, {"QE", &BLBActSample},
        {"QG", &LV0ActSample}, {"QH", &BRTActSample}, {"QJ", &TrackActSample}, {"QK", &LPRActSample}};
    int value = 100;
    // The counters get 100 to 115, all different and all set before the first question, so a code
    // that answers with another product's counter fails.
    for (const Counter& q : counters) *q.counter = value++;
    value = 100;
    for (const Counter& q : counters) {
        const std::vector<Frame> frames = ask(q.code, 1);
        EXPECT_EQ(frames.at(0).payload, ReplyBytes().i(value++).b) << q.code;
    }
    // "QI" has no reply of its own; its effect shows in the next "Q1", which changes from 100 to
    // -1.
    ask("QI", 0);
    EXPECT_EQ(ask("Q1", 1).at(0).payload, ReplyBytes().i(-1).b);
    // "Q5" answered 103 above. After "VX3", sent while measurementflag is 1, it must answer -1.
    measurementflag = 1;
    ask("VX3", 0);
    EXPECT_EQ(ask("Q5", 1).at(0).payload, ReplyBytes().i(-1).b);
}

TEST_F(ProductCommands, ReceiptsCountWhenTheSampleIsTheOneTheCycleWaitsFor) {
    // k is the product's place in DownloadSamples, where the cycle keeps the sample number it
    // waits for; a receipt counts when the product's counter equals that entry.
    struct Receipt {
        const char* code;
        int k;
        int* counter;
    };
    const Receipt receipts[] = {{"GB1", 0, &HKDActSample}, {"G2", 1, &LWPActSample},  {"GI2", 2, &IWVActSample},
                                {"GB3", 3, &ATNActSample}, {"G3", 4, &O2LActSample},  {"GW1", 5, &WVLActSample},
                                {"G6", 6, &SENSActSample}, {"GI1", 7, &IRTActSample}, {"GW6", 8, &BRTActSample}};
    // Without channels or housekeeping blocks the replies shrink to their fixed part, and the
    // counts are valid for every code asked here.
    HKDef = 0, O2LFreqAnz = 0, WVLFreqAnz = 0, BRTFreqAnz = 0, ATNFreqAnz = 0;
    for (const Receipt& r : receipts) {
        *r.counter = 4;
        // The counter stands at 4 while sample 3 is awaited, so this reply must not count. With 4
        // awaited both replies count, since a repeat is not filtered out. Rows already done leave
        // matching pairs behind, so a total of exactly 2 also shows that only the product asked
        // for is counted.
        DownloadSamples[r.k] = 3;
        DownLoaded = 0;
        ask(r.code, 1);
        EXPECT_EQ(DownLoaded, 0) << r.code << " of another sample";
        DownloadSamples[r.k] = 4;
        ask(r.code, 1);
        ask(r.code, 1);
        EXPECT_EQ(DownLoaded, 2) << r.code << " twice for the awaited sample";
    }
}

TEST_F(ProductCommands, PositionRequestIsSentOnceAndActionCodesSetTheirFlags) {
    // Sending the position clears the request: the first answer is 1 with azimuth and elevation,
    // the second a lone 0.
    PositionQuery = 1, GotoAzi = 180.0f, GotoElev = 45.0f;
    EXPECT_EQ(ask("GB4", 1).at(0).payload, ReplyBytes().i(1).fs({180.0f, 45.0f}).b);
    EXPECT_EQ(ask("GB4", 1).at(0).payload, ReplyBytes().i(0).b);

    // Each flag starts at the opposite of its expected value, so a command that does nothing is
    // noticed.
    AzimuthMotionStatus = 1, StopFlag = 0, TrackingIntegration = 0, TrackingTrigger = 0;
    ask("GB5", 0);
    ask("GT5", 0);
    // The parameter frame holds elevation first and then azimuth, the reverse of the order in the
    // "GB4" reply.
    ask("GW7", 0, {Frame{0, ReplyBytes().fs({30.0f, 200.0f}).b}});
    EXPECT_EQ(AzimuthMotionStatus, 0);
    EXPECT_EQ(StopFlag, 1);
    EXPECT_EQ(TrackingIntegration, 1);
    EXPECT_EQ(TrackingTrigger, 1);
    EXPECT_FLOAT_EQ(RemoteElevSoll, 30.0f);
    EXPECT_FLOAT_EQ(RemoteAziSoll, 200.0f);

    // "GB6" and "GB7" switch the same flag on and off, and check_for_File_Dumping must follow it
    // both times.
    ask("GB6", 0);
    EXPECT_EQ(FileDump, 1);
    EXPECT_EQ(check_for_File_Dumping(), 1);
    ask("GB7", 0);
    EXPECT_EQ(FileDump, 0);
    EXPECT_EQ(check_for_File_Dumping(), 0);
}

TEST_F(ProductCommands, LevelZeroSampleCarriesTheBlocksItsSelectionNames) {
    LV0ActSeconds = 77, Elevation = 90.0f, Azimuth = 0.0f, TAmbient1 = 290.0f, DigFlags = 3;
    EnvTemp = 280.0f, Airpress = 1000.0f, Feuchte = 0.5f;
    // The first frame has a fixed layout and ends with the selection byte, which tells the host
    // whether a second frame follows and what is in it.
    const auto first = [](std::uint8_t cfg) {
        return ReplyBytes().i(77).fs({1.5f, 1.6f, 2.5f, 90.0f, 0.0f, 290.0f}).i(3).c(cfg).b;
    };
    QRBCfg = 0;
    std::vector<Frame> frames = ask("G7", 1);
    EXPECT_EQ(frames.at(0).payload, first(0));
    EXPECT_TRUE(silent()) << "no second frame without blocks";

    QRBCfg = 0x10;
    frames = ask("G7", 2);
    EXPECT_EQ(frames.at(0).payload, first(0x10));
    EXPECT_EQ(frames.at(1).payload.size(), 4u) << "the infrared temperature alone";

    QRBCfg = 0x0B;  // gain, system noise, meteorological values
    // The blocks follow one another in bit order, 0x01, 0x02, 0x08, and a channel block takes
    // entries 0, 1 and 7: three gains, three noise values, then three meteorological values make
    // nine floats.
    frames = ask("G7", 2);
    EXPECT_EQ(frames.at(1).payload, ReplyBytes().fs({0.0f, 0.01f, 0.07f, 300.0f, 301.0f, 307.0f, 280.0f, 1000.0f, 0.5f}).b);

    // "G8" sets the selection and answers with the voltages and the chosen
    // calibration blocks.
    frames = ask("G8", 2, {Frame{0, {0x04}}});
    // The parameter byte replaces QRBCfg itself, so the selection outlasts this command. The first
    // frame of this reply leaves out the time, the angles and the selection byte that "G7" sends.
    EXPECT_EQ(QRBCfg, 0x04);
    EXPECT_EQ(frames.at(0).payload, ReplyBytes().fs({1.5f, 1.6f, 2.5f, 290.0f}).i(3).b);
    EXPECT_EQ(frames.at(1).payload, ReplyBytes().fs({100.0f, 101.0f, 107.0f}).b);
}

TEST_F(ProductCommands, SlaveSampleAndHeaderValuesAreTakenFromTheHost) {
    // These settings make the instrument wait for slave data after its own replies. SlaveFreqAnz
    // fixes the size of the host's frames, and bit 0x01 of QRBCfg adds a gain frame to the sample.
    FileBackup = 1, SlavePresent = 1, SlaveFreqAnz = 2, QRBCfg = 0x01;
    LV0TimeRef = 1, GPSlongitude = 1130.5f, GPSEastWest = 'E', GPSlatitude = 4812.25f, GPSNorthSouth = 'S';
    // The host's frame holds both slave Alpha values and then both DelT values. It is sent only
    // after the instrument's header reply has arrived.
    std::vector<Frame> frames = ask("GEE", 1, {}, {Frame{0, ReplyBytes().fs({1.1f, 1.2f, 0.1f, 0.2f}).b}});
    EXPECT_EQ(frames.at(0).payload,
              ReplyBytes().i(1).fs({1130.5f, -4812.25f, 1.0f, 1.001f, 1.007f, 0.5f, 0.6f, 0.7f}).b);
    // The signed latitude is also kept in the instrument, with S as negative, as it was sent.
    EXPECT_FLOAT_EQ(QRBGPSLat, -4812.25f);
    EXPECT_FLOAT_EQ(SL_Alpha[1], 1.2f);
    EXPECT_FLOAT_EQ(SL_DelT[0], 0.1f);

    // With two slave channels the first frame is two voltages, the ambient temperature and the
    // digital flags, 16 bytes; the second holds two gains.
    ask("G7", 2, {}, {Frame{0, ReplyBytes().fs({3.1f, 3.2f, 295.0f}).i(9).b}, Frame{0, ReplyBytes().fs({0.02f, 0.03f}).b}});
    EXPECT_FLOAT_EQ(SL_Volts[1], 3.2f);
    EXPECT_FLOAT_EQ(SL_TAmbient1, 295.0f);
    EXPECT_EQ(SL_DigFlags, 9);
    EXPECT_FLOAT_EQ(SL_Gain[1], 0.03f);

    // A slave sample shorter than its layout ends the command: nothing of it
    // is taken over.
    ask("G7", 2, {}, {Frame{0, ReplyBytes().fs({4.1f, 4.2f}).b}});
    // Eight bytes came instead of 16, so the voltage is still the 3.1 of the sample before and not
    // 4.1.
    EXPECT_FLOAT_EQ(SL_Volts[0], 3.1f);
    EXPECT_EQ(SL_DigFlags, 9);
}

TEST_F(ProductCommands, ProfilesBeyondFiftyLevelsComeInASecondFrame) {
    IRTActSeconds = 2;
    LWProfAltAnz = 60;
    for (int i = 0; i < 60; ++i) LWProfile[i] = 0.1f * i, LWProfAlts[i] = 100 * i;
    std::vector<Frame> frames = ask("GT6", 2);
    // Four bytes of time, one flag byte and 50 floats make 205; the ten levels left over make 40.
    EXPECT_EQ(frames.at(0).payload.size(), 205u);
    EXPECT_EQ(frames.at(1).payload.size(), 40u);
    frames = ask("GT7", 2);
    EXPECT_EQ(frames.at(0).payload.size(), 204u);
    // The second frame starts at level 50, hence at 100 * 50 = 5000, and carries no count of its
    // own.
    EXPECT_EQ(frames.at(1).payload, ReplyBytes().is({5000, 5100, 5200, 5300, 5400, 5500, 5600, 5700, 5800, 5900}).b);

    // Exactly 50 levels is the boundary: they fill the first frame and leave nothing for a second.
    LWProfAltAnz = 50;
    ask("GT7", 1);
    EXPECT_TRUE(silent()) << "no empty second frame";

    // The humidity profile comes in a frame of its own even for a single level, behind a first
    // frame that ends with a 1.
    HPAltAnz = 1, HPCActSeconds = 5, HProfile[0] = 8.0f, RHProfile[0] = 60.0f, RelativeHumidity = 1, RHPFlag = 0;
    frames = ask("GH2", 2);
    EXPECT_EQ(frames.at(0).payload, ReplyBytes().i(5).c(1).f(8.0f).i(1).b);
    EXPECT_EQ(frames.at(1).payload, ReplyBytes().f(60.0f).b);

    // Two frequencies and one angle plus an extra value give 2 * (1 + 1) = 4 floats. They come as
    // two frames of two behind the header, so the third frame starts at BLBTs[2].
    BLBActSeconds = 6, BLBrainflag = 1, BLBFreqanz = 2, BLBAngAnz = 1;
    for (int i = 0; i < 4; ++i) BLBTs[i] = 270.0f + i;
    frames = ask("GW4", 3);
    EXPECT_EQ(frames.at(0).payload, ReplyBytes().i(6).c(1).b);
    EXPECT_EQ(frames.at(2).payload, ReplyBytes().fs({272.0f, 273.0f}).b);
}

TEST_F(ProductCommands, CountsBeyondTheirArraysGiveNoReplyRatherThanAWrongOne) {
    // Each count lies just outside its range, below or above. For "GW6" the channel count of the
    // array is already too much, because the reply adds one value behind the channels.
    const Case cases[] = {
        {"G4", [] { O2LFreqAnz = kLineChannels + 1; }, {}},
        {"GEB", [] { ATNFreqAnz = -1; }, {}},
        {"GT1", [] { TPAltAnz = kMaxAltitudes + 1; }, {}},
        {"GW6", [] { BRTFreqAnz = kBRTChannels; }, {}},
        {"GW3", [] { BLBFreqanz = 0, BLScanAngAnz = kMaxBLScanAngAnz + 1; }, {}},
    };
    for (const Case& c : cases) {
        c.setup();
        // Asks for no replies and ignores any link error, since only the silence afterwards is
        // tested. The bad count is still set while silent() listens.
        serve([&] { instrument().raw(c.code, {}, 0); });
        EXPECT_TRUE(silent()) << c.code;
    }
}

}  // namespace
