/*
 * Reads the instrument's calibration times and asks it for calibrations, with two commands on top.
 * read_calibration_schedule sends three codes in turn, and rmxctl_schedule prints the answers as a
 * table or as JSON. rmxctl_calibrate finds its argument in the table kKinds and hands the kind to
 * request_calibration, which searches the same table for the code to send. Both commands look at
 * their arguments before they connect, and nothing is kept between calls.
 */
#include "hostpc/schedule_commands.h"
#include "hostpc/rmxctl_link.h"
#include "hostpc/calibration_commands.h"

#include <cstdio>


namespace hostpc {

namespace {

// The three ints of the reply are last, next and running, and the return fills CalibrationTimes by
// position. Reordering the fields of that struct would swap the values without an error.
CalibrationTimes read_times(Instrument& instrument, const char* code) {
    const Frame reply = instrument.raw(code, {}, 1).at(0);
    // Three ints of 4 bytes make 12; another length is refused before payload_int reads from it.
    if (reply.type != 0 || reply.payload.size() != 12)
        throw LinkError(LinkError::Kind::Protocol, std::string(code) + ": expected three ints, got " +
                                                       std::to_string(reply.payload.size()) + " bytes");
    return {payload_int(reply.payload, 0), payload_int(reply.payload, 1), payload_int(reply.payload, 2)};
}

// 0 stands for no time; formatted, it would pass for a real date at the start of 2001.
std::string time_or_none(int seconds) { return seconds == 0 ? "none" : format_instrument_time(seconds); }

// Ties a command word to its code and kind. A new kind needs a row in kKinds: without one,
// request_calibration matches nothing and returns silently.
struct Kind {
    const char* name;  // on the command line
    const char* code;
    CalibrationKind kind;
};
constexpr Kind kKinds[] = {{"noise", "MS5", CalibrationKind::kNoise},
                           {"relative", "MS4", CalibrationKind::kRelative},
                           {"skytip", "MS6", CalibrationKind::kSkyTipping}};

}  // namespace

CalibrationSchedule read_calibration_schedule(Instrument& instrument) {
    CalibrationSchedule s;
    s.relative = read_times(instrument, "MS1");
    s.noise = read_times(instrument, "MS2");
    s.sky_tipping = read_times(instrument, "MS3");
    return s;
}

// Asks for no reply frame, so a return does not mean that the calibration has started.
void request_calibration(Instrument& instrument, CalibrationKind kind) {
    for (const Kind& k : kKinds)
        if (k.kind == kind) instrument.raw(k.code, {}, 0);
}

const char kScheduleHelp[] =
    "usage: rmxctl --port PORT schedule [--json]\n"
    "\n"
    "Shows the calibration schedule of the running measurement: for the\n"
    "relative (\"MS1\"), noise (\"MS2\") and sky-tipping (\"MS3\") calibrations when\n"
    "the last one started and when the next one is due, in the instrument's\n"
    "time base (local time when the definition says so), and whether a\n"
    "scheduled calibration is running now. A time of 0 shows as none.\n"
    "\n"
    "  --json   one JSON object: relative, noise, sky_tipping, each with last\n"
    "           and next (seconds since 2001-01-01, 0 none); running (0 or 1)\n";

const char kCalibrateHelp[] =
    "usage: rmxctl --port PORT calibrate noise|relative|skytip\n"
    "\n"
    "Asks the instrument for a calibration now: a noise calibration (\"MS5\"), a\n"
    "relative calibration (\"MS4\") or a sky tip (\"MS6\"). The instrument's\n"
    "calibration scheduler serves the request at its next call while a\n"
    "measurement runs (a sky tip waits while it rains); a request made in\n"
    "standby waits for the next measurement. rmxctl schedule shows when it ran.\n"
    "\n";

int rmxctl_schedule(const LinkOptions& link, const std::vector<std::string>& args) {
    const bool json = json_only(args, "schedule");
    Instrument instrument = connect(link);
    const CalibrationSchedule s = read_calibration_schedule(instrument);
    // One nonzero value of the three is enough: 0 | 1 | 0 gives 1.
    const int running = s.relative.running | s.noise.running | s.sky_tipping.running;
    if (json) {
        std::printf("{\"relative\": {\"last\": %d, \"next\": %d}, \"noise\": {\"last\": %d, \"next\": %d}, "
                    "\"sky_tipping\": {\"last\": %d, \"next\": %d}, \"running\": %d}\n",
                    s.relative.last, s.relative.next, s.noise.last, s.noise.next, s.sky_tipping.last,
                    s.sky_tipping.next, running);
        return 0;
    }
    // The rows refer to the times inside s, which must outlive them.
    const struct {
        const char* name;
        const CalibrationTimes& t;
    } rows[] = {{"relative", s.relative}, {"noise", s.noise}, {"sky tipping", s.sky_tipping}};
    std::printf("%-12s %-19s  %-19s\n", "calibration", "last", "next");
    for (const auto& r : rows)
        std::printf("%-12s %-19s  %-19s\n", r.name, time_or_none(r.t.last).c_str(), time_or_none(r.t.next).c_str());
    std::printf("running now: %s\n", running ? "yes" : "no");
    return 0;
}

int rmxctl_calibrate(const LinkOptions& link, const std::vector<std::string>& args) {
    // Taken before the count check, so that further arguments can follow the word; args goes on
    // whole, with "absolute" still first.
    if (!args.empty() && args[0] == "absolute") return rmxctl_calibrate_absolute(link, args);
    if (args.size() != 1) usage("calibrate: give one of noise, relative, skytip, absolute");
    for (const Kind& k : kKinds) {
        if (args[0] != k.name) continue;
        // Connects once the name has matched, so an unknown kind ends in usage() without a
        // connection.
        Instrument instrument = connect(link);
        request_calibration(instrument, k.kind);
        std::printf("%s calibration requested\n", k.name);
        return 0;
    }
    usage("calibrate: no calibration '" + args[0] + "': give noise, relative, skytip or absolute");
}

}  // namespace hostpc
