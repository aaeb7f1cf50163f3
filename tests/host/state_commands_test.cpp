// The instrument state commands ("M", "MC", "MS", "MT") served by the
// dispatcher: the layout of every reply against the instrument's values, and
// the state the commands change.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"
#include "sim/board.h"
#include "tests/host/link_fixture.h"

namespace {

using hostpc::Bytes;
using hostpc::Frame;

// Each test here sets the instrument's global variables, sends a command through call(), and
// compares the reply frames, or the globals and the simulated board, with what the command should
// carry or change. Parameters travel as frames of type 0 holding one four-byte int or float, and
// reply fields are read back by byte offset. Replies are requested by number, so a command that
// only sets something is called with 0. SecondMirrorCommands repeats the setup with one more
// identification file, so that a second elevation mirror is present.
Frame int_frame(int v) {
    Bytes b(4);
    put_int(b.data(), v);
    return {0, b};
}
Frame float_frame(float v) {
    Bytes b(4);
    put_float(b.data(), v);
    return {0, b};
}
// The offset counts bytes, not fields, and is not checked against the payload's size, so a test
// has to know the size before it reads.
float float_at(const Bytes& b, std::size_t offset) { return array_float(b.data() + offset); }
int int_at(const Bytes& b, std::size_t offset) { return array_int(b.data() + offset); }

class StateCommands : public rmx_test::HostServingTest {
protected:
    void SetUp() override {
        HostServingTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is asked for
        // here before the hardware is touched.
        if (HasFatalFailure()) return;
        initialize_GPIO();  // the acquisition controller answers
        init_com(3, 9600);  // the azimuth controller's rate
        AziFirst = 0;
    }
    // The command is sent from inside serve(), which answers it meanwhile. An error from serving
    // is a non-fatal failure, so the test goes on and the result may hold fewer frames than asked
    // for; callers assert the count before they index.
    std::vector<Frame> call(const char* code, const std::vector<Frame>& parameters, int replies) {
        std::vector<Frame> got;
        auto error = serve([&] { got = instrument().raw(code, parameters, replies); });
        EXPECT_FALSE(error) << code << ": " << *error;
        return got;
    }
};

TEST_F(StateCommands, EveryReplyHasItsLayoutAndTheInstrumentsValues) {
    // Values the replies must carry, set where they are plain state.
    ActSeconds = 765432100;
    TReceiver1 = 303.25f;
    TReceiver2 = 302.5f;
    // With no second sensor, "M2" leaves out one float and "MT8" sends two frames instead of
    // three. The "M2" offsets after 16 in the table hold only for this setting.
    SecondAmbSensor = 0;
    Elevation = 42.5f;
    Azimuth = 270.0f;
    RadiometerAzimuth = 180.0f;
    std::strcpy(ActMeasFn, "SITE");
    // MainError and the next three variables are set to 1, 0, 1, 1, the four ints the "MC4" case
    // expects.
    MainError = 1;
    StepperError = 0;
    IRRFlag = 1;
    OwnAzimuthPos = 1;
    SwitchDelay = 40;
    DelF[0] = 0.125f;
    Tsengain[0] = 100.0f;
    Psengain = 227.0f;
    InclYsengain = 17.14f;
    steppos = 150;
    stepwait = 2;
    step2wait = 1;
    Elevation2 = 12.5f;
    AzimuthMotionStatus = 0;
    PositionerAzimuth = 33.0f;
    // Every channel gets its own value, so a shifted or swapped channel shows. Channel 3, for
    // example, holds 1.375 V and -2.75 V. The steps are exact in binary, and all ten entries are
    // filled though "MC2" carries seven of each.
    for (int c = 0; c < 10; ++c) {
        Channel1Volts[c] = 1.0f + 0.125f * c;
        Channel2Volts[c] = -2.0f - 0.25f * c;
    }

    struct Case {
        const char* code;
        std::vector<Frame> parameters;
        // One entry for each reply frame; the number of entries is also the number of replies that
        // call() waits for.
        std::vector<std::size_t> sizes;  // of the reply frames
        std::function<void(const std::vector<Frame>&)> check;
    };
    const Case cases[] = {
        {"M1", {}, {4}, [](auto& r) { EXPECT_NEAR(float_at(r[0].payload, 0), 1013.0, 30.0); }},
        {"M2", {}, {4 + 12 + 4 + 20 + 4 + 12 + 4 + 5}, [](auto& r) {
             const Bytes& p = r[0].payload;
             EXPECT_EQ(int_at(p, 0), 765432100);
             EXPECT_FLOAT_EQ(float_at(p, 4), 303.25f);
             EXPECT_FLOAT_EQ(float_at(p, 8), 302.5f);
             EXPECT_FLOAT_EQ(float_at(p, 12), TAmbient1);
             // This flag says whether a second ambient value follows. Here none does, so the next
             // block starts at 20 and the pressure, its second float, is at 24; with the sensor,
             // everything from 20 on moves by four bytes.
             EXPECT_EQ(int_at(p, 16), 0) << "no second ambient sensor, no TAmbient2";
             EXPECT_NEAR(float_at(p, 24), 1013.0, 30.0) << "pressure";
             EXPECT_EQ(int_at(p, 40), rainflag);
             // The rain state is kept twice, as a variable and as bit 16 of DigFlags, and the two
             // must agree.
             EXPECT_EQ((DigFlags & 0x10000) != 0, rainflag != 0);
             EXPECT_FLOAT_EQ(float_at(p, 44), 42.5f);
             EXPECT_FLOAT_EQ(float_at(p, 48), 270.0f);
             EXPECT_FLOAT_EQ(float_at(p, 52), 180.0f);
             // The free space is asked for again after the reply was made, so a small difference
             // between the two readings is allowed.
             EXPECT_NEAR(int_at(p, 56), drive_free_space(), 64);
             // The explicit length of 5 keeps the terminating zero in the comparison, since the
             // reply carries it as its last byte.
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 60), 5), std::string("SITE\0", 5));
         }},
        {"M3", {[] { Bytes b(8); put_int(b.data(), 8); put_int(b.data() + 4, 5); return Frame{0, b}; }()}, {4},
         [](auto& r) { EXPECT_NEAR(float_at(r[0].payload, 0), 2.9, 0.2) << "ambient target channel, V"; }},
        {"M4", {}, {4}, [](auto& r) { EXPECT_GT(float_at(r[0].payload, 0), 0.0f); }},
        {"M7", {}, {4}, [](auto& r) { EXPECT_LT(std::fabs(float_at(r[0].payload, 0)), 2.0f); }},
        {"M8", {}, {4}, [](auto& r) { EXPECT_LT(std::fabs(float_at(r[0].payload, 0)), 2.0f); }},
        {"MC2", {}, {56}, [](auto& r) {
             // Seven floats of the first receiver fill bytes 0 to 27, and seven of the second
             // start at 28, which makes the 56 bytes.
             for (int c = 0; c < 7; ++c) {
                 EXPECT_FLOAT_EQ(float_at(r[0].payload, 4 * c), 1.0f + 0.125f * c) << c;
                 EXPECT_FLOAT_EQ(float_at(r[0].payload, 28 + 4 * c), -2.0f - 0.25f * c) << c;
             }
         }},
        {"MC4", {}, {16}, [](auto& r) {
             for (int i : {0, 1, 2, 3}) EXPECT_EQ(int_at(r[0].payload, 4 * i), (std::array{1, 0, 1, 1})[i]);
         }},
        {"MC7", {}, {76}, [](auto& r) {
             EXPECT_EQ(int_at(r[0].payload, 0), InclinationFlag);
             EXPECT_EQ(int_at(r[0].payload, 36), GPSClock);
             // The 40 is SwitchDelay and the 0.125 below is DelF[0], both set at the top of the
             // test.
             EXPECT_EQ(int_at(r[0].payload, 44), 40);
             EXPECT_FLOAT_EQ(float_at(r[0].payload, 48), 0.125f);
         }},
        {"MC8", {}, {104}, [](auto& r) {
             EXPECT_FLOAT_EQ(float_at(r[0].payload, 52), 100.0f) << "Tsengain[0]";
             EXPECT_FLOAT_EQ(float_at(r[0].payload, 76), 227.0f) << "Psengain";
             EXPECT_EQ(int_at(r[0].payload, 92), FsenEvalFlag);
             EXPECT_FLOAT_EQ(float_at(r[0].payload, 100), 17.14f) << "InclYsengain";
         }},
        {"MSB", {}, {4}, [](auto& r) { EXPECT_FLOAT_EQ(float_at(r[0].payload, 0), 12.5f); }},
        {"MSC", {}, {4}, [](auto& r) { EXPECT_EQ(int_at(r[0].payload, 0), 1); }},
        {"MT1", {}, {4}, [](auto& r) { EXPECT_NEAR(float_at(r[0].payload, 0), 285.0, 30.0); }},
        {"MT3", {}, {4}, [](auto& r) { EXPECT_EQ(int_at(r[0].payload, 0), 150); }},
        {"MT4", {}, {4}, [](auto& r) { EXPECT_FLOAT_EQ(float_at(r[0].payload, 0), TReceiver1); }},
        {"MT5", {}, {4}, [](auto& r) { EXPECT_FLOAT_EQ(float_at(r[0].payload, 0), TReceiver2); }},
        {"MT8", {}, {4, 4}, [](auto& r) {
             EXPECT_FLOAT_EQ(float_at(r[0].payload, 0), TAmbient1);
             EXPECT_EQ(int_at(r[1].payload, 0), 0);
         }},
        {"MT9", {}, {4}, [](auto& r) { EXPECT_EQ(int_at(r[0].payload, 0), 2); }},
        {"MTA", {}, {4}, [](auto& r) { EXPECT_EQ(int_at(r[0].payload, 0), 0); }},
        {"MTC", {}, {4}, [](auto& r) { EXPECT_FLOAT_EQ(float_at(r[0].payload, 0), 33.0f); }},
        {"MTD", {}, {1}, [](auto& r) { EXPECT_EQ(r[0].payload[0], AzimuthStatus); }},
    };
    // The cases share one instrument and run in table order. "M2" expects the preset receiver
    // temperatures 303.25 and 302.5, so it must stay ahead of "MT4" and "MT5", whose checks
    // compare with whatever the variables hold by then.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<Frame> r = call(c.code, c.parameters, static_cast<int>(c.sizes.size()));
        // The loop and the checks index both lists, so a wrong number of frames ends the whole
        // test here.
        ASSERT_EQ(r.size(), c.sizes.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].type, 0);
            EXPECT_EQ(r[i].payload.size(), c.sizes[i]) << "frame " << i;
        }
        // The checks read at fixed offsets, so they are skipped when the first frame has the wrong
        // size; the loop above has already reported that.
        if (r[0].payload.size() == c.sizes[0]) c.check(r);
    }
    // Ambient target "MT4" and "MT8" read anew: the values are measured ones.
    EXPECT_GT(TAmbient1, 250.0f);
}

TEST_F(StateCommands, TheSecondAmbientSensorAddsItsValue) {
    SecondAmbSensor = 1;
    const auto m2 = call("M2", {}, 1);
    ASSERT_EQ(m2.size(), 1u);
    // The sum has one more 4 than in the table test, for TAmbient2. The name's length is measured
    // because this test does not set the name.
    EXPECT_EQ(m2[0].payload.size(), 4u + 12 + 4 + 4 + 20 + 4 + 12 + 4 + strlen(ActMeasFn) + 1);
    const auto mt8 = call("MT8", {}, 3);
    ASSERT_EQ(mt8.size(), 3u);
    EXPECT_EQ(int_at(mt8[1].payload, 0), 1);
    EXPECT_FLOAT_EQ(float_at(mt8[2].payload, 0), TAmbient2);
}

TEST_F(StateCommands, NoiseDiodesFollowTheTwoBits) {
    // Each value must replace both bits: going from 1 to 2 has to switch one diode off as well as
    // the other on.
    for (int v : {0, 1, 2, 3}) {
        call("M5", {int_frame(v)}, 0);
        EXPECT_EQ(board().acquisition_controller().noise_diodes(), static_cast<unsigned>(v)) << v;
    }
}

TEST_F(StateCommands, SettingsTakenOnlyWithinTheirRanges) {
    AbsCalBaroPress = 980.0f;
    // A flag of 0 comes without a pressure frame, and the pressure set before must survive it.
    call("MC3", {int_frame(0)}, 0);
    EXPECT_EQ(AbsCalBaroFlag, 0);
    EXPECT_FLOAT_EQ(AbsCalBaroPress, 980.0f);
    call("MC3", {int_frame(1), float_frame(1013.5f)}, 0);
    EXPECT_EQ(AbsCalBaroFlag, 1);
    EXPECT_FLOAT_EQ(AbsCalBaroPress, 1013.5f);

    Elevation2Soll = 0.0f;
    // The first two angles lie just outside the range. NaN is tried too because every ordered
    // comparison with it is false, so a test for "too large or too small" alone would let it
    // through.
    for (float angle : {180.2f, -90.2f, std::nanf("")}) {
        call("MSA", {float_frame(angle)}, 0);
        EXPECT_FLOAT_EQ(Elevation2Soll, 0.0f) << angle;
    }
    call("MSA", {float_frame(180.1f)}, 0);
    EXPECT_FLOAT_EQ(Elevation2Soll, 180.1f);
}

// The mirror goes to step positions within its revolution only, and back to
// its zero mark (the nadir, half a turn from the zenith) when the stepper is
// calibrated again; the simulated mirror shows where it stands.
TEST_F(StateCommands, TheMirrorMovesToStepPositionsWithinTheRevolutionAndBackToItsZeroMark) {
    rmx_startup();
    // The positions and angles below rest on this state: 600 steps to a turn and the mirror
    // standing at 300.
    ASSERT_EQ(StepperError, 1);
    ASSERT_EQ(StepperCount, 600);
    sim::ElevationPositioner& mirror = *board().elevation;
    ASSERT_EQ(mirror.step_position(), 300);
    // The count of commands the drive has received shows a refusal better than the position does:
    // it must not change at all.
    const std::uint64_t commands = mirror.commands();
    for (int p : {600, -1}) {
        call("MT2", {int_frame(p)}, 0);
        EXPECT_EQ(mirror.commands(), commands) << p;
        EXPECT_EQ(steppos, 300) << p;
    }
    call("MT2", {int_frame(599)}, 0);
    EXPECT_EQ(mirror.step_position(), 599);
    // A step is 360 / 600 = 0.6 degrees and step 300 is -90, so step 599 is -90 + 299 * 0.6 = 89.4
    // degrees.
    EXPECT_NEAR(Elevation, 89.4f, 1e-4f);
    const auto mt3 = call("MT3", {}, 1);
    ASSERT_EQ(mt3.size(), 1u);
    EXPECT_EQ(int_at(mt3[0].payload, 0), 599);

    for (const char* code : {"MT6", "MT7"}) {
        // The mirror is moved away first, or the second code would find it at 300 already and
        // prove nothing.
        call("MT2", {int_frame(150)}, 0);
        ASSERT_EQ(mirror.step_position(), 150) << code;
        call(code, {}, 0);
        EXPECT_EQ(mirror.step_position(), 300) << code;
        EXPECT_EQ(steppos, 300) << code;
        EXPECT_FLOAT_EQ(Elevation, -90.0f) << code;
    }
}

// The three-channel model's second elevation mirror, driven by "MSA" within
// its range only and read back by "MSB"; "MC4" adds its state.
class SecondMirrorCommands : public StateCommands {
protected:
    // The file has to exist before the test calls rmx_startup(). The directory is made first
    // because a file stream does not create one, and the temporary stream closes, and so writes
    // out, at the end of its statement.
    void configure(platform::Options& options) override {
        StateCommands::configure(options);
        std::filesystem::create_directories(std::filesystem::path(root()) / "RMX");
        std::ofstream(std::filesystem::path(root()) / "RMX" / "RAD.ID") << 10;
    }
};

TEST_F(SecondMirrorCommands, TurnsToAnglesWithinItsRangeOnly) {
    rmx_startup();
    ASSERT_EQ(Stepper2Error, 1);
    sim::ElevationPositioner& mirror = *board().elevation;
    ASSERT_TRUE(mirror.has_second_stepper());
    call("MSA", {float_frame(60.0f)}, 0);
    EXPECT_NEAR(mirror.second_elevation(), 60.0, 0.35);
    // Taken after the accepted move, so that only the refused angles could raise it.
    const std::uint64_t commands = mirror.commands();
    for (float refused : {180.2f, -90.2f, std::nanf("")}) {
        call("MSA", {float_frame(refused)}, 0);
        EXPECT_EQ(mirror.commands(), commands) << refused;
    }
    call("MSA", {float_frame(180.1f)}, 0);
    EXPECT_NEAR(mirror.second_elevation(), 180.1, 0.35);
    const auto msb = call("MSB", {}, 1);
    ASSERT_EQ(msb.size(), 1u);
    EXPECT_NEAR(float_at(msb[0].payload, 0), 180.1f, 0.35f);
    const auto msc = call("MSC", {}, 1);
    ASSERT_EQ(msc.size(), 1u);
    EXPECT_EQ(int_at(msc[0].payload, 0), 0) << "reached";
    const auto mc4 = call("MC4", {}, 1);
    ASSERT_EQ(mc4.size(), 1u);
    // A fifth int follows the four of the model without this mirror, hence 20 bytes instead of 16;
    // the size is asserted before offset 16 is read.
    ASSERT_EQ(mc4[0].payload.size(), 20u);
    EXPECT_EQ(int_at(mc4[0].payload, 16), 1) << "Stepper2Error";
}

TEST_F(StateCommands, TheAzimuthPositionerIsReferencedMovedAndAskedWhileTheHostIsServed) {
    call("MTE", {}, 0);
    ASSERT_TRUE(board().azimuth_positioner()->referenced());
    call("MTB", {float_frame(5.0f)}, 0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 5.0f);
    // The simulated mechanics are checked beside the program's own variable, so a position that
    // was only noted down would fail.
    EXPECT_NEAR(board().azimuth_positioner()->mechanical_angle(), 5.0, 0.01);
    const auto status = call("MTD", {}, 1);
    ASSERT_EQ(status.size(), 1u);
    // The four low bits add up to 15, and any further bit in the byte would fail the comparison.
    EXPECT_EQ(status[0].payload[0], 1 + 2 + 4 + 8) << "at its target, ready, referenced";

    // A target that is no angle moves nothing.
    call("MTB", {float_frame(std::nanf(""))}, 0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 5.0f);
}

}  // namespace
