// The absolute calibration's side of the control family: "VX6" starts it,
// "VY1" and "VY3" hand the host the spooler's entries one by one, "VY5"
// and "VZ1" carry the operator's Continue and Cancel.
#include <cstring>
#include <string_view>

#include "calibration/calibration.h"
#include "core/core.h"
#include "host/host.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

namespace {

constexpr int kAbsoluteCalibration = 4;  // measurementflag while it runs

// The models whose "VX6" frame carries the ambient-target source and, when
// the operator gives it, the ambient target's temperature.
bool frame_has_ambient_source() { return OwnC == 4 || OwnC == 11 || OwnC == 12 || OwnC == 13; }

bool send_int(int value) {
    std::uint8_t bytes[4];
    put_int(bytes, value);
    return send_to_external_PC(bytes, 4, 0) != 0;
}

// "VX6": the calibration settings, then the nitrogen and hot-load
// temperatures and the mirror's elevation go back; the calibration starts
// once the host has them. A frame too short for its settings changes
// nothing. While a calibration runs its settings stay as they are: the frame
// is taken and not answered.
void start_absolute_calibration() {
    int length = 0, type = 0;
    if (!read_from_external_PC(Array, &length, &type, kArraySize)) return;
    if (measurementflag == kAbsoluteCalibration) return;
    if (length < 16) return;
    int auto_temp = 1;
    float ambient_c = 0.0f;
    if (frame_has_ambient_source()) {
        if (length < 20) return;
        auto_temp = array_int(Array + 16);
        if (auto_temp == 0) {
            if (length < 24) return;
            ambient_c = array_float(Array + 20);
        }
    }
    LNTargetQuad = array_int(Array);
    AbsCalIntTime = array_int(Array + 4);
    AbsCalRec1Enable = array_int(Array + 8);
    AbsCalRec2Enable = array_int(Array + 12);
    AutoTemp1590 = auto_temp;
    if (AutoTemp1590 == 0) AmbTargetTemp = ambient_c + 273.15f;

    const float pressure = AbsCalBaroFlag ? AbsCalBaroPress : get_pressure();
    LNTemp = nitrogen_temperature(pressure);
    HLTemp = AutoTemp1590 == 0 ? AmbTargetTemp : get_ambient_temp();

    std::uint8_t reply[16];
    put_float(reply, LNTemp);
    put_float(reply + 4, HLTemp);
    put_float(reply + 8, Elevation);
    put_int(reply + 12, NoiseDiodeStatus);
    if (!send_to_external_PC(reply, sizeof reply, 0)) return;
    measurementflag = kAbsoluteCalibration;
    disp_meas_status();
}

// "VY1": 1 while there are entries the host has not fetched.
void spooler_news() { send_int(spoolerindex >= 0 && spoolerindex != SpoolerQueryIndex ? 1 : 0); }

// "VY3": the next entry: its code, then its text, float or int by class.
void next_spooler_entry() {
    SpoolerQueryIndex = SpoolerQueryIndex < 0 ? 0 : SpoolerQueryIndex + 1;
    if (SpoolerQueryIndex >= kSpoolerEntries) SpoolerQueryIndex = 0;
    const int i = SpoolerQueryIndex;
    const int code = SpoolerCode[i];
    if (!send_int(code)) return;
    if (code == 1) {
        send_to_external_PC(SpoolerMessage[i], static_cast<int>(strnlen(SpoolerMessage[i], kSpoolerTextSize - 1)), 1);
    } else if (code > 100 && code < 1000) {
        std::uint8_t bytes[4];
        put_float(bytes, SpoolerFloat[i]);
        send_to_external_PC(bytes, 4, 0);
    } else if (code > 1000) {
        send_int(SpoolerInt[i]);
    }
}

}  // namespace

bool calibration_dialogue_command(const char* code) {
    const std::string_view c(code);
    if (c == "VX6") {
        start_absolute_calibration();
    } else if (c == "VY1") {
        spooler_news();
    } else if (c == "VY3") {
        next_spooler_entry();
    } else if (c == "VY5") {
        continueflag = 1;
    } else if (c == "VZ1") {
        cancelflag = 1;
    } else {
        return false;
    }
    return true;
}
