// Satellite tracking on the simulated model-3 instrument: with the host's
// direction given, the path products integrate over the longest of their
// integration times, the results wait for the host in the tracking
// variables, the products that tracking leaves out form no samples, and
// while no new direction comes the run still ends at its stop time.
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "tests/engine/run_fixture.h"

namespace {

class SatelliteTracking : public rmx_test::MeasurementRun {};

std::string set_over(const char* product, double coefficient) {
    return std::string("[") + product + "]\nenabled = true\nintegration_time_s = " +
           (std::string(product) == "lwp" ? "2" : "3") + "\n[" + product +
           ".retrieval]\ntype = \"linear\"\nrb = 0\npredictors = { surface_temperature = false, "
           "surface_humidity = false, surface_pressure = false, infrared_temperature = false }\n"
           "frequencies_ghz = [31.4]\nelevations = [90]\noffset = [0.0]\nlinear = [[" +
           std::to_string(coefficient) + "]]\n";
}

TEST_F(SatelliteTracking, OneTrackingIntegrationPerDirectionThenTheRunWaitsUntilItsStop) {
    const std::string toml = rmx_test::fixed_definition("TRACK", rmx_test::for_seconds(12)) +
                             "[satellite_tracking]\nenabled = true\nperiod = 60\nfirst = 0\nsatellite = 1\n"
                             "all = 0\nelevation_min = 10.0\nazimuth_min = 0.0\nazimuth_max = 360.0\n"
                             "radiometer_altitude = 100.0\n"
                             "[brightness_temperatures]\nenabled = true\nintegration_time_s = 1\n" +
                             set_over("lwp", 0.001) + set_over("iwv", 0.1);
    put_definition(1, toml);
    // The host turns the azimuth here: the instrument's own positioner
    // would take twelve seconds to reach 120 degrees first.
    OwnAzimuthPos = 0;
    // The host has given a direction before the cycle starts.
    TrackingTrigger = 1;
    RemoteElevSoll = 45.0f;
    RemoteAziSoll = 120.0f;
    run(1);
    EXPECT_EQ(TrackingTrigger, 0);
    // Three seconds (the longer of 2 and 3): one LWP sample, one IWV sample.
    EXPECT_EQ(IWVActSeconds - StartTime, 3);
    EXPECT_EQ(LWPActSeconds - StartTime, 2);
    EXPECT_FLOAT_EQ(TrackLWP, LWPdata);
    EXPECT_FLOAT_EQ(TrackWDLY, 6.5f * IWVdata);
    EXPECT_GT(LWPdata, 2.7f);
    EXPECT_EQ(rmx_test::archive_members("BRT"), std::vector<std::string>{"TRACK.BRT"});
    EXPECT_EQ(BRTActSeconds, 0) << "no brightness temperature samples while tracking";
    EXPECT_GE(ActSeconds, MeasStopTime) << "the wait for the next direction ends at the stop";
}

}  // namespace
