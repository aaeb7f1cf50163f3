// Pointing: which positioner a direction moves, the requests to the host's
// azimuth positioner and their waits, the far side of the zenith, and the
// sky the receivers then measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/atmosphere.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"
#include "sim/instrument_model.h"
#include "sim/weather.h"
#include "tests/host/link_fixture.h"
#include "tests/positioners/positioner_fixture.h"

namespace {

using rmx_test::PositionerSetup;

class Pointing : public rmx_test::PositionerInstrument {
protected:
    void SetUp() override {
        PositionerInstrument::SetUp();
        if (HasFatalFailure()) return;
        rmx_startup();
        ASSERT_EQ(StepperError, 1);
        measurementflag = 0;  // the host's azimuth waits end at once
        ActAzimuth = 0.0f;
        OwnAzimuthPos = 0;
        SlavePresent = 0;
    }
};

TEST_F(Pointing, AzimuthRequestsToTheHostBeyondTheirTolerance) {
    struct Step {
        const char* what;
        float act_azimuth;
        int slave;
        float azimuth, elevation;
        int query;           // PositionQuery afterwards
        float positioner;    // PositionerAzimuth afterwards
        int motion;          // AzimuthMotionStatus afterwards
    };
    const Step steps[] = {
        {"0.05 degrees away stays", 1.0f, 0, 0.05f, -90.0f, 0, 0.0f, 0},
        {"0.06 degrees away is asked for", 1.0f, 0, 0.06f, -90.0f, 1, 0.06f, 1},
        {"no host positioner and none of its own: nothing", 0.0f, 0, 100.0f, -90.0f, 0, 0.06f, 1},
        {"with a slave both angles are asked for", 1.0f, 1, 100.0f, 30.0f, 3, 100.0f, 1},
        {"an elevation alone, with a slave", 1.0f, 1, 100.0f, 60.0f, 2, 100.0f, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ActAzimuth = s.act_azimuth;
        SlavePresent = s.slave;
        goto_position(s.azimuth, s.elevation);
        EXPECT_EQ(PositionQuery, s.query);
        EXPECT_FLOAT_EQ(PositionerAzimuth, s.positioner);
        EXPECT_EQ(AzimuthMotionStatus, s.motion);
        EXPECT_FLOAT_EQ(Azimuth, s.positioner);
        EXPECT_NEAR(Elevation, s.elevation, 0.3f);
    }
    EXPECT_FLOAT_EQ(GotoAzi, 100.0f);
    EXPECT_FLOAT_EQ(GotoElev, 60.0f);
    EXPECT_EQ(steppos, 50);

    // The azimuth alone goes only to the host's positioner.
    ActAzimuth = 0.0f;
    OwnAzimuthPos = 1;
    PositionQuery = 0;
    goto_azimuth(200.0f);
    EXPECT_EQ(PositionQuery, 0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 100.0f);
    ActAzimuth = 1.0f;
    goto_azimuth(200.0f);
    EXPECT_EQ(PositionQuery, 1);
    EXPECT_FLOAT_EQ(GotoAzi, 200.0f);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 200.0f);
}

TEST_F(Pointing, PastTheZenithTheMirrorLooksFromTheFarSide) {
    struct Case {
        float elevation;
        int steps;
        float shown, side;
    };
    for (const Case& c : {Case{120.0f, 550, 60.0f, 180.0f}, Case{90.1f, 0, 90.0f, 0.0f},
                          Case{30.0f, 100, 30.0f, 0.0f}, Case{150.0f, 500, 30.0f, 180.0f}}) {
        SCOPED_TRACE(c.elevation);
        goto_position(0.0f, c.elevation);
        EXPECT_EQ(steppos, c.steps);
        EXPECT_EQ(mirror().step_position(), c.steps);
        EXPECT_FLOAT_EQ(Elevation, c.shown);
        EXPECT_FLOAT_EQ(RadiometerAzimuth, c.side);
        EXPECT_FLOAT_EQ(Azimuth, c.side);
    }
}

// Models 11 and 12 point only through goto_elevation and goto_azimuth.
class PointingModel : public rmx_test::PositionerInstrument, public ::testing::WithParamInterface<int> {
protected:
    PointingModel() : PositionerInstrument({GetParam(), 0}) {}
};

TEST_P(PointingModel, GotoPositionChangesNothing) {
    rmx_startup();
    measurementflag = 0;
    ActAzimuth = 1.0f;
    PositionQuery = 7;
    const float elevation = Elevation;
    goto_position(100.0f, elevation + 40.0f);
    EXPECT_EQ(PositionQuery, 7);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 0.0f);
    EXPECT_FLOAT_EQ(Elevation, elevation);

    goto_elevation(elevation + 40.0f);
    EXPECT_EQ(PositionQuery, 0);
    EXPECT_FLOAT_EQ(GotoElev, elevation + 40.0f);
    goto_azimuth(100.0f);
    EXPECT_EQ(PositionQuery, 1);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 100.0f);
}

INSTANTIATE_TEST_SUITE_P(Models, PointingModel, ::testing::Values(11, 12));

// The three-channel model comes up with its receiver at the zenith and the
// calibration mirror at its zero mark, on the ambient target: a pointing to
// the zenith takes the mirror out of the beam, which then sees the sky.
class ThreeChannelPointing : public rmx_test::PositionerInstrument {
protected:
    ThreeChannelPointing() : PositionerInstrument({10, 0}) {}
};

TEST_F(ThreeChannelPointing, APointingAtTheReceiversOwnElevationClearsTheCalibrationMirror) {
    for (int pointing = 0; pointing < 2; ++pointing) {
        SCOPED_TRACE(pointing == 0 ? "goto_position" : "goto_elevation");
        rmx_startup();
        ASSERT_EQ(Stepper2Error, 1);
        ASSERT_FLOAT_EQ(Elevation2, 90.0f);
        ASSERT_EQ(steppos, StepperCount / 2);
        if (pointing == 0)
            goto_position(0.0f, 90.0f);
        else
            goto_elevation(90.0f);
        EXPECT_EQ(steppos, 0);
        EXPECT_EQ(mirror().step_position(), 0);
        EXPECT_DOUBLE_EQ(mirror().beam_elevation(), 90.0);
    }
}

// The wait for the host's azimuth positioner ends when the host stops the
// measurement, while the host is served.
class HostAzimuth : public rmx_test::HostServingTest {};

TEST_F(HostAzimuth, TheWaitEndsWhenTheMeasurementIsStopped) {
    OwnC = 3;
    StepperCount = 600;
    StepperResolution = 0.6f;
    Elevation = 90.0f;
    ActAzimuth = 1.0f;
    measurementflag = 1;
    std::atomic<bool> pointed{false};
    std::thread far_end([&] {
        try {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(pointed) << "goto_position waits for the host";
            instrument().raw("VX3", {}, 0);
        } catch (const hostpc::LinkError& e) {
            ADD_FAILURE() << e.what();
        }
    });
    goto_position(45.0f, 90.0f);
    pointed = true;
    far_end.join();
    EXPECT_EQ(measurementflag, 0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 45.0f) << "the target is held from the request on";
    EXPECT_EQ(AzimuthMotionStatus, 1) << "not confirmed by the host";
}

// The host that moves the azimuth ("VC8" with a nonzero switch) polls the
// request with "GB4" and ends the instrument's wait with "GB5"; the wait
// serves the host throughout and no sooner ends.
TEST_F(HostAzimuth, TheHostPollsTheRequestAndItsConfirmationEndsTheWait) {
    OwnC = 3;
    OwnAzimuthPos = 0;
    SlavePresent = 0;
    StepperCount = 600;
    StepperResolution = 0.6f;
    Elevation = 90.0f;
    RadiometerAzimuth = 0.0f;
    auto error = serve([&] {
        hostpc::Bytes on(4);
        put_float(on.data(), 1.0f);
        instrument().raw("VC8", {{0, on}}, 0);
    });
    ASSERT_FALSE(error) << *error;
    ASSERT_NE(ActAzimuth, 0.0f);
    ASSERT_EQ(measurementflag, 10);
    measurementflag = 1;  // the run has started

    std::atomic<bool> pointed{false};
    int idle_polls = 0;
    std::thread far_end([&] {
        try {
            std::vector<hostpc::Frame> request;
            for (int i = 0; i < 200; ++i) {
                request = instrument().raw("GB4", {}, 1);
                if (request.size() == 1 && request[0].payload.size() == 12) break;
                ++idle_polls;
            }
            ASSERT_EQ(request.size(), 1u);
            ASSERT_EQ(request[0].payload.size(), 12u);
            EXPECT_EQ(array_int(request[0].payload.data()), 1);
            EXPECT_FLOAT_EQ(array_float(request[0].payload.data() + 4), 45.0f);
            // Sent once: the next poll finds no request, and the wait goes on.
            const auto again = instrument().raw("GB4", {}, 1);
            ASSERT_EQ(again.size(), 1u);
            ASSERT_EQ(again[0].payload.size(), 4u);
            EXPECT_EQ(array_int(again[0].payload.data()), 0);
            EXPECT_FALSE(pointed) << "goto_position waits for the confirmation";
            instrument().raw("GB5", {}, 0);
        } catch (const hostpc::LinkError& e) {
            ADD_FAILURE() << e.what();
        }
    });
    goto_position(45.0f, 90.0f);
    pointed = true;
    far_end.join();
    EXPECT_LT(idle_polls, 200);
    EXPECT_EQ(measurementflag, 1) << "the run goes on";
    EXPECT_EQ(AzimuthMotionStatus, 0);
    EXPECT_EQ(PositionQuery, 0);
    EXPECT_FLOAT_EQ(PositionerAzimuth, 45.0f);
    EXPECT_FLOAT_EQ(Azimuth, 45.0f);
}

// The receivers measure the sky at the mirror's elevation: the brightness
// temperatures of an integration at 30 degrees are the atmosphere's along
// that direction, and unlike the zenith's.
constexpr char kSteadyWeather[] =
    "00:00 temp=285 rh=70 pressure=1000 iwv=20 lwp=150 cloud_base=1000 cloud_top=1800 rain=0 lapse_rate=6.5 inversion=0 vapour_scale_height=0\n";

class SkyAtTheMirror : public rmx_test::PositionerInstrument {
protected:
    SkyAtTheMirror() : PositionerInstrument({3, 1, "", kSteadyWeather}) {}
};

TEST_F(SkyAtTheMirror, TheIntegrationMeasuresTheSkyAtThirtyDegrees) {
    std::string error;
    ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
    board().clock.advance(40 * 60 * sim::kSecond);  // the receivers at their set points
    rmx_startup();
    ASSERT_EQ(calflag, 1);
    ASSERT_EQ(StepperError, 1);
    auto weather = sim::Weather::from_text(kSteadyWeather, error);
    ASSERT_TRUE(weather) << error;
    const sim::Atmosphere atmosphere(weather->at(1735689600.0));
    auto& model = dynamic_cast<sim::InstrumentModel&>(board().acquisition_controller().signals());

    float zenith1[7], zenith2[7], tb1[7], tb2[7];
    goto_position(0.0f, 90.0f);
    get_1000ms_channel_integration_BTs(zenith1, zenith2, 0, 0);
    goto_position(0.0f, 30.0f);
    ASSERT_EQ(mirror().step_position(), 100);
    get_1000ms_channel_integration_BTs(tb1, tb2, 0, 0);
    double largest_change = 0.0;
    for (int receiver = 1; receiver <= 2; ++receiver) {
        for (int c = 0; c < 7; ++c) {
            SCOPED_TRACE("receiver " + std::to_string(receiver) + " channel " + std::to_string(c));
            const int p = model.receivers().position(receiver, c);
            ASSERT_GE(p, 0);
            const double sky = atmosphere.brightness_temperature(model.receivers().frequencies()[p], 30.0);
            const float measured = receiver == 1 ? tb1[c] : tb2[c];
            EXPECT_NEAR(model.scene_brightness_k(receiver, c), sky, 1e-6);
            EXPECT_NEAR(measured, sky, 0.5);
            largest_change = std::max(largest_change, static_cast<double>(std::fabs(measured - (receiver == 1 ? zenith1[c] : zenith2[c]))));
        }
    }
    EXPECT_GT(largest_change, 10.0) << "the slant path shows more atmosphere than the zenith";
}

}  // namespace
