// rmx: the radiometer's measurement and control program.
//
// Reads the command line, brings up the platform (the simulated instrument by
// default, the real board with --hardware) and runs the instrument program.
// The exit status is the code of the key that ended the program; a processor
// reset ends it with platform::kResetExitStatus; a bad command line or a
// platform that cannot start ends it with kStartFailure before anything runs.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/core.h"
#include "platform/platform.h"

namespace {

constexpr int kStartFailure = 255;

// Printed whole by --help. Nothing ties it to parse_command_line, so an option added or changed
// there has to be changed here by hand.
const char kUsage[] =
    "usage: rmx --root DIR [--host-port PORT] [--speed 1|N|max] [--screen FILE]\n"
    "           [--clock YYYY-MM-DDTHH:MM:SS] [--disk-kb N] [--scenario FILE] [--hardware]\n"
    "           [--sim-fault SPEC] [--sim-drift SPEC] [--truth FILE] [--sim-ln2]\n"
    "           [--sim-gps LAT,LON] [--sim-azimuth-baud RATE]\n"
    "       rmx --root DIR --write-calibration\n"
    "       rmx --root DIR --print-receivers\n"
    "\n"
    "  --root DIR       directory standing for drive C: (created when missing)\n"
    "  --host-port PORT COM1 as an RFC 2217 server on 127.0.0.1:PORT (simulated board)\n"
    "  --speed S        pace of virtual time: 1 real time (default), N times faster, max\n"
    "  --screen FILE    keep FILE replaced by the 25 rows of the console\n"
    "  --clock T        start time of the real-time clock (UTC), default now\n"
    "  --disk-kb N      simulate a flash disk of N kB\n"
    "  --scenario FILE  weather of the simulated instrument over time (default: a built-in day)\n"
    "  --sim-fault SPEC make a simulated device fail, e.g. controller=silent (see README)\n"
    "  --sim-drift SPEC drift rates of the simulated receivers, e.g. gain=-0.1,tsys=0.05,\n"
    "                   or none (see README)\n"
    "  --truth FILE     write the simulated atmosphere's truth to FILE, a line per second\n"
    "  --sim-ln2        the liquid-nitrogen target mounted from the start (SIGUSR1 mounts\n"
    "                   or removes it while running)\n"
    "  --sim-gps LAT,LON  site of the simulated GPS receiver, decimal degrees (south, west < 0)\n"
    "  --sim-azimuth-baud RATE  working rate of the simulated azimuth controller (default 9600)\n"
    "  --write-calibration  write the calibration files of the simulated instrument\n"
    "                   described by DIR's RAD.ID and RMX.CFG, list them, and end\n"
    "  --print-receivers  print the true parameters of the simulated instrument's receivers\n"
    "                   (as DIR's RAD.ID and RMX.CFG describe it) and end\n"
    "  --hardware       use the instrument's real I/O ports instead of the simulation\n";

// The result is false on each call, so a check can print its message and reject in one statement,
// as "return fail(...)". Messages go to stderr, which leaves stdout to the usage text and the
// reports.
bool fail(const std::string& message) {
    std::fprintf(stderr, "rmx: %s\n", message.c_str());
    return false;
}

// Accepts a decimal number only if it fills the whole text: "12x" stops at the x and is refused.
// Empty text is refused first, because strtol would return 0 for it with end on the terminator. On
// failure out keeps its old value.
bool parse_long(const char* text, long min, long max, long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an earlier error would
    // otherwise look like a bad number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

// YYYY-MM-DDTHH:MM:SS within the clock's range of 2001 to 2099.
bool parse_clock(const char* text, std::int64_t& out) {
    int y, mo, d, h, mi, s;
    // Catches a character after the seconds: sscanf then converts seven items instead of six and
    // the text is refused.
    char tail;
    if (std::strlen(text) != 19 ||
        std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return false;
    // Pins each field to its full width, since %2d also takes one digit and skips blanks.
    // "2024-1-02T03:04: 05" has 19 characters and yields six numbers, but its text[7] is '0' and
    // not '-'.
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return false;
    // The month has to be in range before it indexes the day table below.
    if (y < 2001 || y > 2099 || mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Divisible by 4 is the whole leap rule between 2001 and 2099. February 2024 gives 28 + 1 = 29
    // days.
    int month_days = days[mo - 1] + ((mo == 2 && y % 4 == 0) ? 1 : 0);
    // The lower bounds matter because %2d reads a sign as part of its two characters: "T-1:" gives
    // h = -1.
    if (d > month_days || h < 0 || mi < 0 || s < 0) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm takes the fields as UTC whatever the time zone of the machine. The result counts from
    // 1970, not from 2001 like the engine's time: 2001-01-01T00:00:00 gives 978307200.
    out = static_cast<std::int64_t>(timegm(&tm));
    return true;
}

// The screen file is replaced through a new file beside it: its directory
// must exist and take new files, or nothing would ever be written.
bool check_screen_directory(const std::string& file) {
    std::filesystem::path dir = std::filesystem::path(file).parent_path();
    // A bare file name has an empty parent path and means the current directory.
    if (dir.empty()) dir = ".";
    // With an error code the queries do not throw; one that fails returns false and is reported as
    // a missing directory.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return fail("--screen " + file + ": directory " + dir.string() + " does not exist");
    // A file that does not exist yet passes, as the query is then false.
    if (std::filesystem::is_directory(file, ec)) return fail("--screen " + file + " is a directory");
    // Creating or renaming an entry in a directory needs search permission as well as write
    // permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return fail("--screen " + file + ": directory " + dir.string() + " is not writable (" +
                    std::strerror(errno) + ")");
    return true;
}

// The truth log is created at start: its directory must exist.
bool check_truth_directory(const std::string& file) {
    std::filesystem::path dir = std::filesystem::path(file).parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return fail("--truth " + file + ": directory " + dir.string() + " does not exist");
    if (std::filesystem::is_directory(file, ec)) return fail("--truth " + file + " is a directory");
    return true;
}

// Modes set by the parser and read by main, each of which replaces the instrument run. If both are
// given, main tests g_print_receivers first and ends there.
bool g_write_calibration = false;
bool g_print_receivers = false;

// Works from left to right and stores each value as it is accepted, so options may be partly
// filled when the result is false. A repeated option replaces its earlier value, except
// --sim-fault, which collects them. Rules between options wait until after the loop, so their
// order on the command line does not matter.
bool parse_command_line(int argc, char** argv, platform::Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and advances i, so that the loop does not read it again as an
        // option. Whatever follows is taken, even text that starts with "--". It prints its own
        // message, so callers just return false on null.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                fail(std::string("missing value after ") + name);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Ends at once with status 0; arguments after --help are not looked at.
            std::exit(0);
        } else if (arg == "--root") {
            const char* v = value("--root");
            if (!v) return false;
            options.root = v;
        } else if (arg == "--host-port") {
            const char* v = value("--host-port");
            long port;
            if (!v) return false;
            if (!parse_long(v, 1, 65535, port)) return fail("--host-port needs a port number 1..65535");
            options.host_port = static_cast<int>(port);
        } else if (arg == "--speed") {
            const char* v = value("--speed");
            if (!v) return false;
            if (std::strcmp(v, "max") == 0) {
                // 0 stands for max and cannot clash with a factor, since those start at 1.
                options.speed = 0.0;
            } else {
                char* end = nullptr;
                double s = std::strtod(v, &end);
                // The negated comparison also refuses "nan", which strtod accepts and which would
                // pass a plain s < 1.0 test. "inf" fails the upper limit.
                if (*v == '\0' || *end != '\0' || !(s >= 1.0) || s > 1e6)
                    return fail("--speed needs 1, a factor N >= 1, or max");
                options.speed = s;
            }
        } else if (arg == "--screen") {
            const char* v = value("--screen");
            if (!v) return false;
            if (!check_screen_directory(v)) return false;
            options.screen_file = v;
        } else if (arg == "--clock") {
            const char* v = value("--clock");
            if (!v) return false;
            if (!parse_clock(v, options.clock_start_unix))
                return fail(std::string("malformed --clock '") + v +
                            "': expected YYYY-MM-DDTHH:MM:SS between 2001 and 2099");
        } else if (arg == "--disk-kb") {
            const char* v = value("--disk-kb");
            long kb;
            if (!v) return false;
            if (!parse_long(v, 0, 2000000000L, kb)) return fail("--disk-kb needs a size in kB");
            options.disk_kb = kb;
        } else if (arg == "--scenario") {
            const char* v = value("--scenario");
            if (!v) return false;
            options.scenario_file = v;
        } else if (arg == "--sim-fault") {
            const char* v = value("--sim-fault");
            if (!v) return false;
            // Repeated options are joined into one list: "a" and then "b" give "a,b".
            if (!options.sim_faults.empty()) options.sim_faults += ",";
            options.sim_faults += v;
        } else if (arg == "--sim-drift") {
            const char* v = value("--sim-drift");
            if (!v) return false;
            options.sim_drift = v;
        } else if (arg == "--truth") {
            const char* v = value("--truth");
            if (!v) return false;
            // An empty name would count as the option not being given in the --hardware test
            // below.
            if (!*v) return fail("--truth needs a file name");
            if (!check_truth_directory(v)) return false;
            options.truth_file = v;
        } else if (arg == "--sim-ln2") {
            options.sim_ln2 = true;
        } else if (arg == "--print-receivers") {
            g_print_receivers = true;
        } else if (arg == "--sim-gps") {
            const char* v = value("--sim-gps");
            if (!v) return false;
            char* end = nullptr;
            const double lat = std::strtod(v, &end);
            // For "48.1,-11.5" the first strtod stops at the comma and the second starts just
            // after it. If no number was read, end is still v and the text is refused.
            const bool comma = end != v && *end == ',';
            const char* lon_text = comma ? end + 1 : end;
            const double lon = comma ? std::strtod(lon_text, &end) : 0.0;
            // "48.1," fails because the second strtod does not move past lon_text. The ranges are
            // written as negated tests so that "nan" fails too.
            if (!comma || end == lon_text || *end != '\0' || !(lat >= -90.0 && lat <= 90.0) ||
                !(lon >= -180.0 && lon <= 180.0))
                return fail(std::string("malformed --sim-gps '") + v +
                            "': expected LAT,LON in degrees, -90..90 and -180..180");
            options.gps_latitude = lat;
            options.gps_longitude = lon;
        } else if (arg == "--sim-azimuth-baud") {
            const char* v = value("--sim-azimuth-baud");
            long rate;
            if (!v) return false;
            constexpr long kRates[] = {50,   75,   110,  150,  300,   600,   1200,  1800,  2000,
                                       2400, 4800, 7200, 9600, 19200, 38400, 57600, 115200};
            bool known = false;
            // The range only screens the text; the table decides. 14400 lies within the range but
            // is not in the table, so it is refused.
            if (parse_long(v, 50, 115200, rate))
                for (long r : kRates) known = known || r == rate;
            if (!known)
                return fail("--sim-azimuth-baud needs a rate a 16550 UART takes, e.g. 9600 or 38400");
            options.azimuth_baud = static_cast<int>(rate);
        } else if (arg == "--write-calibration") {
            g_write_calibration = true;
        } else if (arg == "--hardware") {
            options.hardware = true;
        } else {
            return fail("unknown argument '" + arg + "' (see rmx --help)");
        }
    }
    // --root with an empty value is treated like a missing one.
    if (options.root.empty()) return fail("--root DIR is required (see rmx --help)");
    if (g_write_calibration && options.hardware)
        return fail("--write-calibration writes the simulated instrument's files; not with --hardware");
    // 0 means no host port here, which works because the parser takes ports from 1 up.
    if (options.hardware && (options.host_port || !options.scenario_file.empty() || !options.sim_faults.empty()))
        return fail("--host-port, --scenario and --sim-fault need the simulated board");
    if (options.hardware && !options.sim_drift.empty()) return fail("--sim-drift needs the simulated board");
    if (options.hardware && !options.truth_file.empty()) return fail("--truth needs the simulated board");
    if (options.hardware && options.sim_ln2) return fail("--sim-ln2 needs the simulated board");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::Options options;
    if (!parse_command_line(argc, argv, options)) return kStartFailure;
    std::string error;
    // Both report modes return before platform::start, so they need no platform::stop.
    if (g_print_receivers) {
        std::string text;
        if (!platform::describe_receivers(options, text, error)) {
            std::fprintf(stderr, "rmx: %s\n", error.c_str());
            return kStartFailure;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (g_write_calibration) {
        platform::CalibrationFiles written;
        if (!platform::write_calibration_files(options, written, error)) {
            std::fprintf(stderr, "rmx: %s\n", error.c_str());
            return kStartFailure;
        }
        std::printf("Calibration of the simulated instrument (model code %d) written:\n", written.model_code);
        for (const std::string& path : written.paths) std::printf("  %s\n", path.c_str());
        return 0;
    }
    if (!platform::start(options, error)) {
        std::fprintf(stderr, "rmx: %s\n", error.c_str());
        return kStartFailure;
    }
    // Reached only after a successful start, which the stop below pairs with.
    int key = rmx_main();
    platform::stop();
    // An exit status carries eight bits, so only the low byte of the key code is passed on: 315
    // (0x13B) would end as 59 (0x3B).
    return key & 0xFF;
}
