// The host's side of the absolute calibration: start it ("VX6"), follow the
// instrument's spooler ("VY1", "VY3"), answer its questions ("VY5"
// Continue, "VZ1" Cancel); and rmxctl calibrate absolute built on them. A
// failed step throws LinkError.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"

namespace hostpc {

struct AbsoluteCalibrationSettings {
    bool cold_quadrant = false;  // the cold target at three quarters of a turn
    int integration_time = 10;   // one-second integrations per phase
    bool receiver1 = true;
    bool receiver2 = true;
    // The operator gives the ambient target's temperature (only the models
    // whose "VX6" carries it: codes 4, 11, 12).
    std::optional<float> ambient_c;
};

// The instrument's answer to "VX6".
struct CalibrationStart {
    float nitrogen_k = 0.0f;  // LNTemp
    float hot_load_k = 0.0f;  // HLTemp
    float elevation = 0.0f;
    int noise_diode_status = 0;
};

// The models whose "VX6" frame holds the ambient-target source.
bool calibration_frame_has_ambient_source(int model_code);
// The "VX6" parameter frame for a model.
Bytes absolute_calibration_frame(int model_code, const AbsoluteCalibrationSettings& s);
CalibrationStart start_absolute_calibration(Instrument& instrument, int model_code,
                                            const AbsoluteCalibrationSettings& s);

// One spooler entry: code 1 a text, 101..999 a value, above 1000 an int.
struct SpoolerEntry {
    int code = 0;
    std::string text;
    float value = 0.0f;
    int number = 0;
};
bool spooler_has_entries(Instrument& instrument);  // "VY1"
SpoolerEntry next_spooler_entry(Instrument& instrument);  // "VY3"
void answer_continue(Instrument& instrument);  // "VY5"
void answer_cancel(Instrument& instrument);    // "VZ1"

// A channel's result as the instrument posts it before asking to save:
// "R1C1 22.240 G new/old Ts new/old Tn new/old a new/old".
struct ChannelResult {
    int receiver = 0, channel = 0;
    float frequency = 0.0f;
    float gain = 0.0f, gain_before = 0.0f;
    float system_noise = 0.0f, system_noise_before = 0.0f;
    float noise_temp = 0.0f, noise_temp_before = 0.0f;
    float alpha = 0.0f, alpha_before = 0.0f;
};
std::optional<ChannelResult> parse_channel_result(const std::string& line);
// More than 5 % away from the previous gain, system noise or noise-diode
// temperature, or an exponent 0.02 away: worth a second look.
bool far_from_previous(const ChannelResult& r);

// How a calibration the tool followed ended.
enum class CalibrationEnd { kSaved, kRefused, kFailed, kCancelled, kLost };
// The end a final message of the instrument means, if it is one.
std::optional<CalibrationEnd> calibration_end_of(const std::string& message);

// rmxctl calibrate absolute ... (args from "absolute" on).
extern const char kCalibrateAbsoluteHelp[];
int rmxctl_calibrate_absolute(const LinkOptions& link, const std::vector<std::string>& args);

}  // namespace hostpc
