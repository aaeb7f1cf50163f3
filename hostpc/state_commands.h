// The host's side of the instrument's state: its GPS receiver ("G5", "C9"),
// its azimuth positioner ("MTA" to "MTE"), its elevation mirror ("MT2",
// "MSA"), its sensors ("M2", "MC4"); and the rmxctl commands gps, azimuth,
// elevation and sensors built on them. A failed step throws LinkError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostpc/frame_link.h"
#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"

namespace hostpc {

// Reply of "G5": the receiver's state and, with a fix, its position in the
// NMEA form ddmm.mmmm, signed by the hemisphere letters here.
struct GpsState {
    int flag = 0;  // 0 no receiver, 1 found with a position, 2 found without
    bool has_position = false;
    double latitude = 0.0;   // ddmm.mmmm, negative south
    double longitude = 0.0;  // dddmm.mmmm, negative west
    char north_south = 'N', east_west = 'E';
};
GpsState decode_gps_state(const Bytes& payload);
// Degrees of a ddmm.mmmm value (sign kept).
double nmea_to_degrees(double ddmm);

// Reply of "C9": the receiver's time as last read.
struct GpsTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // year in full
};
GpsTime decode_gps_time(const Bytes& payload);

// "MTC", "MTA", "MTD".
struct AzimuthState {
    float positioner_azimuth = 0.0f;  // degrees
    int moving = 0;                   // a reference run or move is under way
    std::uint8_t status = 0;          // 1 at target, 2 and 4 ready, 8 referenced, 16, 32
};
AzimuthState read_azimuth(Instrument& instrument);
// "MTB" and "MTE", then "MTA" until the positioner stands (bounded).
void goto_azimuth(Instrument& instrument, float degrees, double wait_seconds);
void reference_azimuth(Instrument& instrument, double wait_seconds);

// The step position of an elevation on a stepper of steps_per_turn steps
// (the zenith at 0, the far side past 90.1 degrees), nearest step.
int elevation_step(float elevation, int steps_per_turn);
// Steps per turn of a model's elevation stepper (600, 200 for 10, 100 for 12).
int steps_per_turn(int model_code);
// Moves the elevation mirror: "MT2" with the step position, or "MSA" with
// the angle on the three-channel model (code 10).
void goto_elevation(Instrument& instrument, float degrees);

// Reply of "M2" and "MC4".
struct SensorState {
    int time = 0;  // seconds since 2001-01-01
    float receiver1 = 0, receiver2 = 0, ambient1 = 0;
    int second_ambient = 0;
    float ambient2 = 0;
    float air_temperature = 0, pressure = 0, humidity = 0, inclination_x = 0, inclination_y = 0;
    int rain = 0;
    float elevation = 0, azimuth = 0, radiometer_azimuth = 0;
    int free_kb = 0;
    std::string label;
    int board_ok = 0, stepper_ok = 0, infrared = 0, own_azimuth = 0;
};
SensorState decode_status_snapshot(const Bytes& payload);
SensorState read_sensors(Instrument& instrument);

extern const char kGpsHelp[];
extern const char kAzimuthHelp[];
extern const char kElevationHelp[];
extern const char kSensorsHelp[];

int rmxctl_gps(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_azimuth(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_elevation(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_sensors(const LinkOptions& link, const std::vector<std::string>& args);

}  // namespace hostpc
