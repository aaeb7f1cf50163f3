// The host's side of the calibration schedule: the last and next times of
// the relative, noise and sky-tipping calibrations ("MS1", "MS2", "MS3") and
// the requests for one now ("MS4", "MS5", "MS6"); and the rmxctl commands
// schedule and calibrate built on them. A failed step throws LinkError.
#pragma once

#include <string>
#include <vector>

#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"

namespace hostpc {

// One kind's times: seconds since 2001-01-01 of the instrument's time base
// (0: none yet), and whether the scheduler is running a calibration now.
struct CalibrationTimes {
    int last = 0;
    int next = 0;
    int running = 0;
};

struct CalibrationSchedule {
    CalibrationTimes relative;     // "MS1"
    CalibrationTimes noise;        // "MS2"
    CalibrationTimes sky_tipping;  // "MS3"
};
CalibrationSchedule read_calibration_schedule(Instrument& instrument);

enum class CalibrationKind { kNoise, kRelative, kSkyTipping };
// Asks for a calibration of the kind now; the instrument's scheduler serves
// it at its next call while a measurement runs.
void request_calibration(Instrument& instrument, CalibrationKind kind);

// ---- rmxctl ---------------------------------------------------------------

extern const char kScheduleHelp[];
extern const char kCalibrateHelp[];

// Each returns the exit status; a bad command line throws LinkError of
// kind Usage.
int rmxctl_schedule(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_calibrate(const LinkOptions& link, const std::vector<std::string>& args);

}  // namespace hostpc
