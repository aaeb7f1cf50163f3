// The host's side of a measurement run: start it ("VC9" with the passes,
// then "VC8"), halt, resume and stop it ("VX1", "VX2", "VX3"), and read
// where it stands ("V3", "VC1", "A1", "MS9", "A7"); and the rmxctl commands
// start, halt, resume, stop and run built on them. A failed step throws
// LinkError.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hostpc/instrument.h"

namespace hostpc {

// Starts a run of the definitions on the instrument, passes times over all
// of them. host_azimuth: the host PC moves the azimuth on the instrument's
// request.
void start_run(Instrument& instrument, int passes, bool host_azimuth);
void halt_run(Instrument& instrument);
void resume_run(Instrument& instrument);
void stop_run(Instrument& instrument);

// Reply of "A1".
struct RunTimes {
    int relative_calibration = 0;  // running
    int noise_calibration = 0;
    int sky_tipping = 0;
    int now = 0;                   // the instrument's time: seconds since 2001-01-01
    int utc = 0;                   // 1 UTC, 0 local time
    int duration = 0;              // seconds, -1 continuous
    int start = 0;                 // seconds since 2001-01-01
    int stop = 0;                  // seconds since 2001-01-01, -1 continuous
    int file_backup = 0;           // product files are written
    int pass = 0;                  // from 1
    int boundary_layer_scan = 0;   // running
    int passes = 0;
};

struct RunState {
    int state = 0;                // measurementflag ("V3")
    std::string label;            // label of the current product files ("VC1")
    int pass = 0;                 // from 1 ("VC1")
    int current_definition = -1;  // from 0, -1 for none ("MS9")
    int product_flag = 0;         // sign of the definition ("A7"), 0 outside a run
    RunTimes times;               // "A1"
};
RunState read_run_state(Instrument& instrument);

// "standby", "running", "calibrating", "halted", "absolute calibration",
// "start requested", or "unknown".
std::string state_name(int state);
// A seconds count of the instrument as "YYYY-MM-DD HH:MM:SS", or in another strftime format.
std::string format_instrument_time(int seconds, const char* format = "%Y-%m-%d %H:%M:%S");

// ---- rmxctl ---------------------------------------------------------------

// How rmxctl reaches the instrument.
struct LinkOptions {
    std::string port;
    int baud = 115200;
    double timeout = 10.0;  // seconds for the instrument's first answer
};

extern const char kStartHelp[];
extern const char kHaltHelp[];
extern const char kResumeHelp[];
extern const char kStopHelp[];
extern const char kRunHelp[];

// Each returns the exit status; a bad command line throws LinkError of
// kind Usage.
int rmxctl_start(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_halt(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_resume(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_stop(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_run(const LinkOptions& link, const std::vector<std::string>& args);

}  // namespace hostpc
