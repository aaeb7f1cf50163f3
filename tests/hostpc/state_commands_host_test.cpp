// The host's side of the instrument state: decoding the GPS replies, the
// elevation's step positions, and the positioner and sensors read and driven
// through the host library against the simulated instrument.
#include <gtest/gtest.h>

#include <cstring>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "host/host.h"
#include "hostpc/state_commands.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"
#include "tests/host/link_fixture.h"

namespace {

// Tests the host library's view of the instrument at two levels. The decoding and step tests are
// plain function calls on bytes built here: a flag at offset 0, longitude at 4, latitude at 8, the
// hemisphere letters at 12 and 13. The fixture tests run host calls inside serve, then compare the
// result with the instrument's own globals or the simulated positioner. serve hands back an error
// if those calls failed, so it is asserted before any reading is looked at.
hostpc::Bytes gps_reply(int flag, float lon, float lat, char ns, char ew) {
    hostpc::Bytes b(14);
    put_int(b.data(), flag);
    put_float(b.data() + 4, lon);
    put_float(b.data() + 8, lat);
    b[12] = static_cast<std::uint8_t>(ns);
    b[13] = static_cast<std::uint8_t>(ew);
    return b;
}

TEST(HostGps, RepliesAreDecodedWithTheirHemispheres) {
    const hostpc::GpsState s = hostpc::decode_gps_state(gps_reply(1, 7015.0f, 3330.0f, 'S', 'W'));
    EXPECT_TRUE(s.has_position);
    EXPECT_DOUBLE_EQ(s.latitude, -3330.0);
    EXPECT_DOUBLE_EQ(s.longitude, -7015.0);
    // NMEA packs degrees and minutes: 3330.0 is 33 degrees 30 minutes, so 33 + 30/60 = 33.5, with
    // the sign kept.
    EXPECT_NEAR(hostpc::nmea_to_degrees(s.latitude), -33.5, 1e-9);
    EXPECT_NEAR(hostpc::nmea_to_degrees(s.longitude), -70.25, 1e-9);

    hostpc::Bytes no_fix(4);
    put_int(no_fix.data(), 0);
    EXPECT_FALSE(hostpc::decode_gps_state(no_fix).has_position);
    // Nine zero bytes carry flag 0 too, yet they are refused, so the length is checked and not
    // only the flag.
    EXPECT_THROW(hostpc::decode_gps_state(hostpc::Bytes(9)), hostpc::LinkError);

    const hostpc::GpsTime t = hostpc::decode_gps_time({25, 3, 5, 12, 35, 19});
    EXPECT_EQ(t.year, 2025);
    EXPECT_EQ(t.second, 19);
}

TEST(HostElevation, AnglesBecomeTheNearestStepOnTheirSide) {
    struct Case {
        float elevation;
        int steps, expected;
    };
    // Steps count from 90 degrees, (90 - elevation) / 360 * steps, and wrap below zero: 120 gives
    // -50, hence 550. 90.1 gives -0.17, which must round to 0 and not to 600; -10 gives 166.7,
    // hence 167.
    for (const Case& c : {Case{90.0f, 600, 0}, Case{30.0f, 600, 100}, Case{120.0f, 600, 550}, Case{90.1f, 600, 0},
                          Case{0.0f, 200, 50}, Case{-10.0f, 600, 167}}) {
        EXPECT_EQ(hostpc::elevation_step(c.elevation, c.steps), c.expected) << c.elevation;
    }
    EXPECT_EQ(hostpc::steps_per_turn(10), 200);
    EXPECT_EQ(hostpc::steps_per_turn(12), 100);
    EXPECT_EQ(hostpc::steps_per_turn(3), 600);
}

class HostStateCommands : public rmx_test::HostServingTest {
protected:
    void SetUp() override {
        HostServingTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the setup below
        // has to be skipped here.
        if (HasFatalFailure()) return;
        initialize_GPIO();
        init_com(3, 9600);
        AziFirst = 0;
    }
};

TEST_F(HostStateCommands, ThePositionerIsReferencedMovedAndReadBack) {
    hostpc::AzimuthState s;
    auto error = serve([&] {
        hostpc::reference_azimuth(instrument(), 60.0);
        hostpc::goto_azimuth(instrument(), 20.0f, 60.0);
        s = hostpc::read_azimuth(instrument());
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_FLOAT_EQ(s.positioner_azimuth, 20.0f);
    EXPECT_EQ(s.moving, 0);
    EXPECT_EQ(s.status & 8, 8) << "referenced";
    // The simulated mechanics are asked as well, so a read-back that merely repeats the commanded
    // angle would not pass.
    EXPECT_NEAR(board().azimuth_positioner()->mechanical_angle(), 20.0, 0.01);
}

TEST_F(HostStateCommands, SensorsAreReadAsTheInstrumentHasThem) {
    std::strcpy(ActMeasFn, "SITE");
    OwnAzimuthPos = 1;
    MainError = 1;
    hostpc::SensorState s;
    auto error = serve([&] { s = hostpc::read_sensors(instrument()); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(s.label, "SITE");
    EXPECT_FLOAT_EQ(s.receiver1, TReceiver1);
    EXPECT_NEAR(s.pressure, 1013.0, 30.0);
    EXPECT_EQ(s.own_azimuth, 1);
    EXPECT_EQ(s.board_ok, 1);
}

}  // namespace
