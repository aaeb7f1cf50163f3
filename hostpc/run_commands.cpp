/*
 * Controls and reports a measurement run by exchanging short coded messages with the instrument.
 * The rmxctl functions check their arguments before they open the line, so a bad command line
 * sends nothing. They then call the functions that take an Instrument, print the outcome and
 * return 0; failures leave as exceptions. No run state is kept here between calls: what is shown
 * is read from the instrument each time.
 */
#include "hostpc/run_commands.h"
#include "hostpc/rmxctl_link.h"
#include "hostpc/json_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace hostpc {

namespace {

// The instrument counts seconds from 2001-01-01 00:00:00.
constexpr std::time_t kInstrumentEpoch = 978307200;
// Fits an int, so the cast in rmxctl_start keeps the value.
constexpr int kMaxPasses = 1000000;

// Packs the value lowest byte first whatever the host's own byte order: 258 becomes 02 01 00 00.
// The shifts work on the unsigned copy, which gives negative values their two's complement bytes.
Frame int_frame(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return Frame{0, {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                     static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)}};
}

// Passes the float's bit pattern, not its rounded value, through int_frame, so it gets type 0 and
// the same byte order: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
Frame float_frame(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return int_frame(static_cast<std::int32_t>(u));
}

// Type and size are both checked before decoding, so a text frame of four characters is not taken
// for a number.
std::int32_t single_int(Instrument& instrument, const char* code) {
    const Frame reply = instrument.raw(code, {}, 1).at(0);
    if (reply.type != 0 || reply.payload.size() != 4)
        throw LinkError(LinkError::Kind::Protocol, std::string(code) + ": expected one int, got " +
                                                       std::to_string(reply.payload.size()) + " bytes");
    return payload_int(reply.payload, 0);
}

// The commands without arguments of their own.
int simple_command(const LinkOptions& link, const std::vector<std::string>& args, const char* name,
                   void (*action)(Instrument&), const char* done) {
    // Comes before connect, so a stray argument is reported without opening the line.
    if (!args.empty()) usage(std::string(name) + ": unexpected argument '" + args[0] + "'");
    Instrument instrument = connect(link);
    action(instrument);
    // Reached only if the action did not throw. The state is not read back, so the message says no
    // more than that the command was sent.
    std::printf("%s\n", done);
    return 0;
}

// -1 marks a run without an end; formatted as a time it would appear as the last second of 2000.
std::string time_or_none(int seconds) { return seconds == -1 ? "none (continuous)" : format_instrument_time(seconds); }

}  // namespace

// The pass count goes first because VC8 requests the run. The count is not checked here;
// rmxctl_start limits it beforehand.
void start_run(Instrument& instrument, int passes, bool host_azimuth) {
    instrument.raw("VC9", {int_frame(passes)}, 0);
    // The yes/no choice travels as a float, 1.0 or 0.0, not as an int.
    instrument.raw("VC8", {float_frame(host_azimuth ? 1.0f : 0.0f)}, 0);
}

void halt_run(Instrument& instrument) { instrument.raw("VX1", {}, 0); }
void resume_run(Instrument& instrument) { instrument.raw("VX2", {}, 0); }
void stop_run(Instrument& instrument) { instrument.raw("VX3", {}, 0); }

// Collects the state over five exchanges, so the values are not one snapshot: the run can move on
// between them. An exception from any exchange means no partial result is returned.
RunState read_run_state(Instrument& instrument) {
    RunState s;
    s.state = single_int(instrument, "V3");
    // VC1 answers with two frames, the label as text (type 1) and then the pass number.
    const std::vector<Frame> label = instrument.raw("VC1", {}, 2);
    if (label[0].type != 1) throw LinkError(LinkError::Kind::Protocol, "VC1: expected the label as text");
    s.label = label[0].text();
    s.pass = payload_int(label[1].payload, 0);
    const Frame a1 = instrument.raw("A1", {}, 1).at(0);
    // 48 bytes are twelve ints of four bytes, which keeps the loop below inside the payload.
    if (a1.payload.size() != 48)
        throw LinkError(LinkError::Kind::Protocol,
                        "A1: expected 48 bytes, got " + std::to_string(a1.payload.size()));
    // The order of these pointers is the order of the ints in the reply: index 3 goes to now and
    // index 11 to passes. Moving an entry would put values into the wrong fields without any
    // error.
    int* fields[] = {&s.times.relative_calibration, &s.times.noise_calibration, &s.times.sky_tipping,
                     &s.times.now, &s.times.utc, &s.times.duration, &s.times.start, &s.times.stop,
                     &s.times.file_backup, &s.times.pass, &s.times.boundary_layer_scan, &s.times.passes};
    for (std::size_t i = 0; i < 12; ++i) *fields[i] = payload_int(a1.payload, i);
    s.current_definition = single_int(instrument, "MS9");
    s.product_flag = single_int(instrument, "A7");
    return s;
}

std::string state_name(int state) {
    switch (state) {
    case 0: return "standby";
    case 1: return "running";
    case 2: return "calibrating";
    case 3: return "halted";
    case 4: return "absolute calibration";
    case 10: return "start requested";
    // An unlisted number is not an error; rmxctl_run shows the number as well.
    default: return "unknown";
    }
}

// Shifts the count to the Unix epoch and splits it with gmtime_r, so the host's time zone never
// alters the instrument's clock reading. 86400 gives midnight on 2001-01-02.
std::string format_instrument_time(int seconds, const char* format) {
    const std::time_t t = kInstrumentEpoch + static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The expanded format may have at most 31 characters plus the terminator; strftime leaves the
    // contents unspecified beyond that.
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// The default stated here repeats the initial value of passes in rmxctl_start, so change both
// together.
const char kStartHelp[] =
    "usage: rmxctl --port PORT start [--passes N] [--host-azimuth]\n"
    "\n"
    "Starts a measurement run of the definitions on the instrument (upload them\n"
    "first): sets the number of passes over all definitions (\"VC9\") and requests\n"
    "the run (\"VC8\"). The instrument runs M1, M2, ... in order, N times, and\n"
    "deletes the definitions when the run is over.\n"
    "\n"
    "  --passes N       passes over all definitions (default 1)\n"
    "  --host-azimuth   the host PC moves the azimuth when the instrument asks\n";

const char kHaltHelp[] =
    "usage: rmxctl --port PORT halt\n"
    "\n"
    "Halts the running measurement (\"VX1\"): the instrument stops integrating and\n"
    "only serves the host until it is resumed or stopped.\n";

const char kResumeHelp[] =
    "usage: rmxctl --port PORT resume\n"
    "\n"
    "Resumes a halted measurement (\"VX2\").\n";

const char kStopHelp[] =
    "usage: rmxctl --port PORT stop\n"
    "\n"
    "Stops the measurement (\"VX3\"): the current definition's files are closed\n"
    "and the run ends; the definitions are deleted.\n";

const char kRunHelp[] =
    "usage: rmxctl --port PORT run [--json]\n"
    "\n"
    "Shows where the measurement run stands: the state (\"V3\"), the definition\n"
    "being run (\"MS9\", from M1), the pass (\"VC1\"), the label of the product\n"
    "files (\"VC1\"), the sign of the definition (\"A7\": it flips at every new\n"
    "definition) and the run's times (\"A1\").\n"
    "\n"
    "  --json   one JSON object: state, state_name, definition (from 0, -1 none),\n"
    "           pass, passes, label, product_flag, now, start, stop, duration,\n"
    "           utc, file_backup\n";

int rmxctl_start(const LinkOptions& link, const std::vector<std::string>& args) {
    long passes = 1;
    bool host_azimuth = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--passes") {
            if (i + 1 >= args.size()) usage("start: --passes needs a count");
            // Steps over the value so that the loop does not take it for an option. If --passes is
            // repeated, the last one counts.
            const std::string& v = args[++i];
            char* end = nullptr;
            errno = 0;
            passes = std::strtol(v.c_str(), &end, 10);
            // An empty value needs its own test because strtol then stops at the terminator, as
            // after a good number. The end test rejects "3x", and errno catches numbers too large
            // for a long.
            if (v.empty() || *end != '\0' || errno != 0 || passes < 1 || passes > kMaxPasses)
                usage("start: --passes needs a count from 1 to " + std::to_string(kMaxPasses) + ", not '" + v + "'");
        } else if (a == "--host-azimuth") {
            host_azimuth = true;
        } else {
            usage("start: unexpected argument '" + a + "'");
        }
    }
    Instrument instrument = connect(link);
    start_run(instrument, static_cast<int>(passes), host_azimuth);
    std::printf("run requested: %ld pass%s\n", passes, passes == 1 ? "" : "es");
    return 0;
}

int rmxctl_halt(const LinkOptions& link, const std::vector<std::string>& args) {
    return simple_command(link, args, "halt", halt_run, "halt sent");
}
int rmxctl_resume(const LinkOptions& link, const std::vector<std::string>& args) {
    return simple_command(link, args, "resume", resume_run, "resume sent");
}
int rmxctl_stop(const LinkOptions& link, const std::vector<std::string>& args) {
    return simple_command(link, args, "stop", stop_run, "stop sent");
}

int rmxctl_run(const LinkOptions& link, const std::vector<std::string>& args) {
    const bool json = json_only(args, "run");
    Instrument instrument = connect(link);
    const RunState s = read_run_state(instrument);
    if (json) {
        // Times stay as raw seconds with -1 for none, and the definition counts from 0. The format
        // has no quotes around the two strings, as json_string has to supply them.
        std::printf("{\"state\": %d, \"state_name\": %s, \"definition\": %d, \"pass\": %d, \"passes\": %d, "
                    "\"label\": %s, \"product_flag\": %d, \"now\": %d, \"start\": %d, \"stop\": %d, "
                    "\"duration\": %d, \"utc\": %d, \"file_backup\": %d}\n",
                    s.state, json_string(state_name(s.state)).c_str(), s.current_definition, s.pass,
                    s.times.passes, json_string(s.label).c_str(), s.product_flag, s.times.now, s.times.start,
                    s.times.stop, s.times.duration, s.times.utc, s.times.file_backup);
        return 0;
    }
    std::printf("state:        %s (%d)\n", state_name(s.state).c_str(), s.state);
    // Definitions count from 0 in the reply but from M1 in the output, so 0 is shown as M1.
    if (s.current_definition < 0)
        std::printf("definition:   none\n");
    else
        std::printf("definition:   M%d\n", s.current_definition + 1);
    std::printf("pass:         %d of %d\n", s.pass, s.times.passes);
    std::printf("label:        %s\n", s.label.c_str());
    std::printf("product flag: %d\n", s.product_flag);
    const char* base = s.times.utc ? "UTC" : "local";
    std::printf("now:          %s %s\n", format_instrument_time(s.times.now).c_str(), base);
    std::printf("start:        %s\n", format_instrument_time(s.times.start).c_str());
    std::printf("stop:         %s\n", time_or_none(s.times.stop).c_str());
    // A duration is a length and not a point in time, so it is printed in seconds and tests for -1
    // itself instead of using time_or_none.
    if (s.times.duration == -1)
        std::printf("duration:     none (continuous)\n");
    else
        std::printf("duration:     %d s\n", s.times.duration);
    std::printf("files:        %s\n", s.times.file_backup ? "written" : "not written");
    return 0;
}

}  // namespace hostpc
