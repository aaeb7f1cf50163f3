/*
 * Decodes the instrument's binary replies on GPS, azimuth and sensors, moves its azimuth
 * positioner and elevation mirror, and prints the outcome for four commands. Replies come in
 * through one_reply, which checks the frame, and the decoders then pick values out by position.
 * Moves go the other way: float_bytes or int_bytes builds the payload. An azimuth move then polls
 * until the positioner stands, while an elevation move returns once it is sent. The commands check
 * their arguments before they connect, so a bad command line fails without opening the port.
 */
#include "hostpc/state_commands.h"
#include "hostpc/rmxctl_link.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hostpc/json_text.h"

namespace hostpc {

namespace {

// Puts four bytes together with the least significant first, whatever the host's own byte order:
// 00 00 80 3F becomes 0x3F800000, which is 1.0. at() throws if the offset runs past the end. The
// memcpy moves the bits without breaking the aliasing rules, as a pointer cast would.
float float_at(const Bytes& b, std::size_t offset) {
    std::uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = u << 8 | b.at(offset + static_cast<std::size_t>(i));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The reverse of float_at: 90.0 is 0x42B40000 and goes out as 00 00 B4 42.
Bytes float_bytes(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}
// Same byte order as float_bytes: 500 is 0x1F4 and goes out as F4 01 00 00. The cast to unsigned
// makes the shifts well defined for negative values.
Bytes int_bytes(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

// Sends a code without payload and returns the payload of its single reply. A size of 0 accepts
// any length, for replies whose length varies; the caller must then check it before decoding.
Bytes one_reply(Instrument& instrument, const char* code, std::size_t size) {
    const Frame reply = instrument.raw(code, {}, 1).at(0);
    if (reply.type != 0 || (size && reply.payload.size() != size))
        protocol(std::string(code) + ": expected " + std::to_string(size) + " bytes, got " +
                 std::to_string(reply.payload.size()));
    return reply.payload;
}

// Polls "MTA" until the positioner stands or the time is up.
void wait_standing(Instrument& instrument, double wait_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(wait_seconds * 1000));
    // Asks before it looks at the clock, so a positioner that already stands returns after one
    // query without a pause, and at least one query is made however short the wait. Any nonzero
    // answer counts as moving.
    while (payload_int(one_reply(instrument, "MTA", 4), 0) != 0) {
        // The steady clock is used so that a change of the host's time cannot stretch or cut the
        // wait.
        if (std::chrono::steady_clock::now() > deadline)
            throw LinkError(LinkError::Kind::NoAnswer, "the azimuth positioner still moves after " +
                                                           std::to_string(static_cast<int>(wait_seconds)) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Accepts text that is a finite number from start to end. "12.5x" fails because strtof stops at
// the x, and "nan", "inf" and "1e40", which overflows a float, fail the isfinite test. The test
// for empty text is needed because strtof would stop at its end and look successful.
bool parse_float(const std::string& text, float& out) {
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(out);
}

// Removes the first match so that whatever remains can be reported as unexpected. A flag given
// twice leaves its second copy behind, which the callers then refuse.
bool take_flag(std::vector<std::string>& args, const char* flag) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == flag) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace

// The whole hundreds are degrees and the rest is minutes: 4830.0 gives 48 + 30 / 60 = 48.5. The
// split works on the absolute value, because floor on a negative number would round away from
// zero; copysign then puts the sign back, so -1130.0 gives -11.5.
double nmea_to_degrees(double ddmm) {
    const double a = std::fabs(ddmm);
    const double degrees = std::floor(a / 100.0);
    return std::copysign(degrees + (a - 100.0 * degrees) / 60.0, ddmm);
}

// The length tells whether there is a position: 4 bytes hold the flag alone, 14 add two floats and
// two hemisphere letters. Longitude comes before latitude, but the north or south letter comes
// before the east or west one.
GpsState decode_gps_state(const Bytes& payload) {
    if (payload.size() != 4 && payload.size() != 14)
        protocol("G5: expected 4 or 14 bytes, got " + std::to_string(payload.size()));
    GpsState s;
    s.flag = payload_int(payload, 0);
    if (payload.size() == 14) {
        s.has_position = true;
        s.longitude = float_at(payload, 4);
        s.latitude = float_at(payload, 8);
        s.north_south = static_cast<char>(payload[12]);
        s.east_west = static_cast<char>(payload[13]);
        // The sign is added here while the value stays in ddmm form, so callers must pass it
        // through nmea_to_degrees, which keeps the sign, to get degrees.
        if (s.north_south == 'S') s.latitude = -s.latitude;
        if (s.east_west == 'W') s.longitude = -s.longitude;
    }
    return s;
}

// One byte each for year, month, day, hour, minute and second; the year counts from 2000, so 24
// means 2024. The values are not checked for range.
GpsTime decode_gps_time(const Bytes& payload) {
    if (payload.size() != 6) protocol("C9: expected 6 bytes, got " + std::to_string(payload.size()));
    return {2000 + payload[0], payload[1], payload[2], payload[3], payload[4], payload[5]};
}

// Three separate requests, so while the positioner moves the three values belong to slightly
// different moments.
AzimuthState read_azimuth(Instrument& instrument) {
    AzimuthState s;
    s.positioner_azimuth = float_at(one_reply(instrument, "MTC", 4), 0);
    s.moving = payload_int(one_reply(instrument, "MTA", 4), 0);
    s.status = one_reply(instrument, "MTD", 1)[0];
    return s;
}

// Asks for no reply to the move itself; the end is seen by polling. Throws LinkError if the
// positioner still moves when the time is up.
void goto_azimuth(Instrument& instrument, float degrees, double wait_seconds) {
    instrument.raw("MTB", {{0, float_bytes(degrees)}}, 0);
    wait_standing(instrument, wait_seconds);
}

// Returns when the positioner stands, which does not show that a reference was found;
// rmxctl_azimuth reads the status bit afterwards for that.
void reference_azimuth(Instrument& instrument, double wait_seconds) {
    instrument.raw("MTE", {}, 0);
    wait_standing(instrument, wait_seconds);
}

// Any model code other than 10 and 12 gets 600 steps, or 0.6 degrees a step; 12 gets 100 steps of
// 3.6 degrees.
int steps_per_turn(int model_code) { return model_code == 10 ? 200 : model_code == 12 ? 100 : 600; }

// Counts steps from the zenith, rounded to the nearest. With 600 steps, 30 degrees gives (90 - 30)
// / 0.6 = 100. An angle past the zenith is mirrored to the near side and counted back from a full
// turn: 150 becomes 30, then 600 - 100 = 500.
int elevation_step(float elevation, int steps) {
    const double resolution = 360.0 / steps;
    // The limit lies slightly above 90, so an angle such as 90.05 still counts as the zenith and
    // gives step 0 instead of a full turn.
    const bool far_side = elevation > 90.1f;
    const double e = far_side ? 180.0 - elevation : elevation;
    const int n = static_cast<int>(std::lround((90.0 - e) / resolution));
    return far_side ? steps - n : n;
}

// Needs the model code first, since it decides both the command and its unit: model 10 takes the
// angle as a float, the others take a step position as an int.
void goto_elevation(Instrument& instrument, float degrees) {
    const int model = instrument.identify().model_code;
    if (model == 10) {
        instrument.raw("MSA", {{0, float_bytes(degrees)}}, 0);
        return;
    }
    const int steps = steps_per_turn(model);
    // Brings the position into 0 to steps - 1. With 600 steps, 90.2 degrees gives 600 - 0 = 600,
    // which becomes 0. Adding steps before the second remainder corrects negative values, because
    // % keeps the sign in C++.
    const int p = ((elevation_step(degrees, steps) % steps) + steps) % steps;
    instrument.raw("MT2", {{0, int_bytes(p)}}, 0);
}

// Walks through the reply with one running offset, so the order of the reads below is the layout
// of the message and must not be changed. Fields of SensorState that come from "MC4" are left for
// read_sensors to fill.
SensorState decode_status_snapshot(const Bytes& p) {
    SensorState s;
    std::size_t at = 0;
    auto next_float = [&] {
        const float v = float_at(p, at);
        at += 4;
        return v;
    };
    auto next_int = [&] {
        if (at + 4 > p.size()) protocol("M2: reply cut short");
        // payload_int counts in ints, not bytes: offset 16 is index 4. This works because the
        // reads before it are all 4 bytes long, which keeps the offset a multiple of 4.
        const int v = payload_int(p, at / 4);
        at += 4;
        return v;
    };
    // Covers the five 4-byte values up to and including the flag for the second ambient sensor.
    if (p.size() < 20) protocol("M2: reply cut short");
    s.time = next_int();
    s.receiver1 = next_float();
    s.receiver2 = next_float();
    s.ambient1 = next_float();
    s.second_ambient = next_int();
    // This value is present only when the flag is set, and it moves everything after it by 4
    // bytes: the air temperature starts at 24 instead of 20.
    if (s.second_ambient) s.ambient2 = next_float();
    // Ten more 4-byte values follow, and at least the zero byte that ends the label. The shortest
    // full reply is therefore 61 bytes, or 65 with the second ambient value.
    if (p.size() < at + 40 + 1) protocol("M2: reply cut short");
    s.air_temperature = next_float();
    s.pressure = next_float();
    s.humidity = next_float();
    s.inclination_x = next_float();
    s.inclination_y = next_float();
    s.rain = next_int();
    s.elevation = next_float();
    s.azimuth = next_float();
    s.radiometer_azimuth = next_float();
    s.free_kb = next_int();
    // Searches for the zero byte from the start of the label, as zeros are common in the numbers
    // before it. Without one, find gives the end of the payload, which is refused below. A zero
    // right at the start gives an empty label.
    const std::size_t end = std::find(p.begin() + static_cast<long>(at), p.end(), 0) - p.begin();
    if (end == p.size()) protocol("M2: the label has no end");
    s.label.assign(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(end));
    return s;
}

// Joins two replies into one state: readings from "M2", then the hardware flags from "MC4". If
// either request fails, the exception leaves the caller with no half-filled result.
SensorState read_sensors(Instrument& instrument) {
    SensorState s = decode_status_snapshot(one_reply(instrument, "M2", 0));
    const Bytes mc4 = one_reply(instrument, "MC4", 0);
    // The flags are the first four ints in both accepted lengths; the fifth int of a 20-byte reply
    // is not read.
    if (mc4.size() != 16 && mc4.size() != 20) protocol("MC4: expected 16 or 20 bytes");
    s.board_ok = payload_int(mc4, 0);
    s.stepper_ok = payload_int(mc4, 1);
    s.infrared = payload_int(mc4, 2);
    s.own_azimuth = payload_int(mc4, 3);
    return s;
}

const char kGpsHelp[] =
    "usage: rmxctl --port PORT gps [--json]\n"
    "\n"
    "Shows the instrument's GPS receiver: whether it is found and has a fix, the\n"
    "position (\"G5\", degrees and the receiver's ddmm.mmmm form) and the time it\n"
    "gave last (\"C9\", UTC).\n"
    "\n"
    "  --json   one JSON object: flag, fix, latitude, longitude (degrees, negative\n"
    "           south and west, null without fix), time\n";

const char kAzimuthHelp[] =
    "usage: rmxctl --port PORT azimuth get [--json]\n"
    "       rmxctl --port PORT azimuth goto DEG [--wait SECONDS]\n"
    "       rmxctl --port PORT azimuth reference [--wait SECONDS]\n"
    "\n"
    "The instrument's own azimuth positioner.\n"
    "\n"
    "  get        the positioner's azimuth (\"MTC\"), whether it moves (\"MTA\") and\n"
    "             its status bits (\"MTD\": target, ready, referenced)\n"
    "  goto DEG   moves the positioner to DEG degrees (\"MTB\"; outside 0..360 it\n"
    "             turns past the full circle) and waits until it stands\n"
    "  reference  runs the reference run (\"MTE\") and waits until it ends\n"
    "  --wait S   longest wait for the positioner (default 120)\n";

const char kElevationHelp[] =
    "usage: rmxctl --port PORT elevation goto DEG\n"
    "\n"
    "Moves the elevation mirror to DEG degrees (90 the zenith, above 90 past it):\n"
    "to the nearest step position of the model's stepper (\"MT2\"), or on the\n"
    "three-channel model the second mirror to the angle (\"MSA\", -90.1..180.1).\n";

const char kSensorsHelp[] =
    "usage: rmxctl --port PORT sensors [--json]\n"
    "\n"
    "Shows the instrument's readings (\"M2\"): receiver and ambient target\n"
    "temperatures, air temperature, pressure, humidity, inclinations, rain, the\n"
    "pointing, the free space and the files' label; and its hardware state (\"MC4\").\n"
    "\n"
    "  --json   one JSON object with these values\n";

int rmxctl_gps(const LinkOptions& link, const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    const bool json = take_flag(args, "--json");
    // take_flag has removed --json, so anything left is an error.
    if (!args.empty()) usage("gps: unexpected argument '" + args[0] + "'");
    Instrument instrument = connect(link);
    const GpsState s = decode_gps_state(one_reply(instrument, "G5", 0));
    const GpsTime t = decode_gps_time(one_reply(instrument, "C9", 6));
    char time[32];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    // Just flag 1 counts as a fix; other nonzero values mean that the receiver is there without
    // one.
    const char* state = s.flag == 0 ? "not found" : s.flag == 1 ? "found, fix" : "found, no fix";
    if (json) {
        // Depends on the length of the reply, not on the flag, so a position can be printed
        // together with "fix": false.
        if (s.has_position)
            std::printf("{\"flag\": %d, \"fix\": %s, \"latitude\": %.6f, \"longitude\": %.6f, \"time\": %s}\n", s.flag,
                        s.flag == 1 ? "true" : "false", nmea_to_degrees(s.latitude), nmea_to_degrees(s.longitude),
                        json_string(time).c_str());
        else
            std::printf("{\"flag\": %d, \"fix\": false, \"latitude\": null, \"longitude\": null, \"time\": %s}\n",
                        s.flag, json_string(time).c_str());
        return 0;
    }
    std::printf("receiver:  %s\n", state);
    // Prints signed degrees first, then the receiver's own form without sign but with its letter.
    // The zero padding keeps the digits of ddmm and dddmm in place: 730.5 prints as 0730.5000 for
    // a latitude and 00730.5000 for a longitude.
    if (s.has_position)
        std::printf("position:  %.5f %.5f (%09.4f %c, %010.4f %c)\n", nmea_to_degrees(s.latitude),
                    nmea_to_degrees(s.longitude), std::fabs(s.latitude), s.north_south, std::fabs(s.longitude),
                    s.east_west);
    std::printf("time:      %s UTC\n", time);
    return 0;
}

int rmxctl_azimuth(const LinkOptions& link, const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    if (args.empty()) usage("azimuth: no action given (get, goto DEG or reference)");
    const std::string action = args[0];
    args.erase(args.begin());
    double wait = 120.0;
    // Takes --wait and its number out wherever they stand, so the actions below can count on the
    // angle being first. The loop stops after one match; a second --wait stays and is refused as
    // unexpected.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--wait") continue;
        float w = 0;
        if (i + 1 >= args.size() || !parse_float(args[i + 1], w) || w <= 0) usage("azimuth: --wait needs seconds");
        wait = w;
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        break;
    }
    if (action == "get") {
        const bool json = take_flag(args, "--json");
        if (!args.empty()) usage("azimuth get: unexpected argument '" + args[0] + "'");
        Instrument instrument = connect(link);
        const AzimuthState s = read_azimuth(instrument);
        if (json) {
            // Bit 1 is at target and bit 8 referenced, while ready needs both bits of 6. Status 15
            // sets all three; 13 is 8 + 4 + 1, lacks bit 2 and so prints as not ready.
            std::printf("{\"azimuth\": %.3f, \"moving\": %d, \"status\": %d, \"at_target\": %s, \"ready\": %s, "
                        "\"referenced\": %s}\n",
                        s.positioner_azimuth, s.moving, s.status, (s.status & 1) ? "true" : "false",
                        (s.status & 6) == 6 ? "true" : "false", (s.status & 8) ? "true" : "false");
        } else {
            std::printf("azimuth:    %.3f deg%s\n", s.positioner_azimuth, s.moving ? " (moving)" : "");
            std::printf("status:     %d (%s, %s, %s)\n", s.status, (s.status & 1) ? "at target" : "not at target",
                        (s.status & 6) == 6 ? "ready" : "not ready", (s.status & 8) ? "referenced" : "not referenced");
        }
        return 0;
    }
    if (action == "goto") {
        float deg = 0;
        if (args.empty() || !parse_float(args[0], deg)) usage("azimuth goto: needs DEG, an angle in degrees");
        if (args.size() > 1) usage("azimuth goto: unexpected argument '" + args[1] + "'");
        Instrument instrument = connect(link);
        goto_azimuth(instrument, deg, wait);
        // Reads the azimuth back after the move, so the line shows where the positioner stands
        // rather than the angle asked for.
        std::printf("azimuth:    %.3f deg\n", read_azimuth(instrument).positioner_azimuth);
        return 0;
    }
    if (action == "reference") {
        if (!args.empty()) usage("azimuth reference: unexpected argument '" + args[0] + "'");
        Instrument instrument = connect(link);
        reference_azimuth(instrument, wait);
        const AzimuthState s = read_azimuth(instrument);
        std::printf("%s\n", (s.status & 8) ? "referenced" : "not referenced");
        // The exit status follows the referenced bit, so a script can tell a run that ended
        // without a reference, 1, from a good one, 0.
        return (s.status & 8) ? 0 : 1;
    }
    usage("azimuth: no action '" + action + "' (get, goto DEG or reference)");
}

// Reports that the command was sent, not that the mirror has arrived: nothing here waits or reads
// the elevation back.
int rmxctl_elevation(const LinkOptions& link, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "goto") usage("elevation: the action is goto DEG");
    float deg = 0;
    if (args.size() < 2 || !parse_float(args[1], deg)) usage("elevation goto: needs DEG, an angle in degrees");
    if (args.size() > 2) usage("elevation goto: unexpected argument '" + args[2] + "'");
    Instrument instrument = connect(link);
    goto_elevation(instrument, deg);
    std::printf("elevation goto %.2f sent\n", deg);
    return 0;
}

int rmxctl_sensors(const LinkOptions& link, const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    const bool json = take_flag(args, "--json");
    if (!args.empty()) usage("sensors: unexpected argument '" + args[0] + "'");
    Instrument instrument = connect(link);
    const SensorState s = read_sensors(instrument);
    if (json) {
        // The ambient2_K value is passed as text so that it can be null when there is no second
        // sensor. The temporary string behind c_str() lives until the whole printf statement ends,
        // so the pointer stays valid during the call.
        std::printf("{\"time\": %d, \"receiver1_K\": %.2f, \"receiver2_K\": %.2f, \"ambient1_K\": %.2f, "
                    "\"ambient2_K\": %s, \"air_K\": %.2f, \"pressure_mbar\": %.1f, \"humidity\": %.3f, "
                    "\"inclination_x\": %.2f, \"inclination_y\": %.2f, \"rain\": %d, \"elevation\": %.2f, "
                    "\"azimuth\": %.2f, \"free_kb\": %d, \"label\": %s, \"board_ok\": %d, \"stepper_ok\": %d, "
                    "\"infrared\": %d, \"own_azimuth\": %d}\n",
                    s.time, s.receiver1, s.receiver2, s.ambient1,
                    s.second_ambient ? std::to_string(s.ambient2).c_str() : "null", s.air_temperature, s.pressure,
                    s.humidity, s.inclination_x, s.inclination_y, s.rain, s.elevation, s.azimuth, s.free_kb,
                    json_string(s.label).c_str(), s.board_ok, s.stepper_ok, s.infrared, s.own_azimuth);
        return 0;
    }
    std::printf("time:         %s\n", format_instrument_time(s.time).c_str());
    std::printf("receivers:    %.2f K  %.2f K\n", s.receiver1, s.receiver2);
    if (s.second_ambient)
        std::printf("ambient:      %.2f K  %.2f K\n", s.ambient1, s.ambient2);
    else
        std::printf("ambient:      %.2f K\n", s.ambient1);
    // The humidity is held as a fraction, and 0.45 prints as 45.0 %; the JSON form above gives the
    // fraction itself.
    std::printf("air:          %.2f K  %.1f mbar  %.1f %%\n", s.air_temperature, s.pressure, 100.0 * s.humidity);
    std::printf("inclination:  x %.2f  y %.2f deg\n", s.inclination_x, s.inclination_y);
    std::printf("rain:         %s\n", s.rain ? "yes" : "no");
    std::printf("pointing:     elevation %.2f  azimuth %.2f deg\n", s.elevation, s.azimuth);
    std::printf("free space:   %d kB\n", s.free_kb);
    std::printf("label:        %s\n", s.label.c_str());
    std::printf("hardware:     board %s, stepper %s, infrared %s, azimuth positioner %s\n",
                s.board_ok ? "ok" : "no response", s.stepper_ok ? "ok" : "not operating",
                s.infrared ? "installed" : "none", s.own_azimuth ? "found" : "none");
    return 0;
}

}  // namespace hostpc
