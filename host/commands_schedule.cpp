// The calibration schedule's codes of the "M" family: the last and next
// times of the relative ("MS1"), noise ("MS2") and sky-tipping ("MS3")
// calibrations, and the host's requests for one now ("MS4", "MS5", "MS6"),
// which the calibration scheduler serves at its next call.
#include <string_view>

#include "engine/engine.h"
#include "host/host.h"

namespace {

// Last and next time of one kind, and whether the scheduler is running a
// calibration at this moment.
void send_schedule(int last, int next) {
    std::uint8_t bytes[12];
    put_int(bytes, last);
    put_int(bytes + 4, next);
    put_int(bytes + 8, CalibrationRunning);
    send_to_external_PC(bytes, sizeof bytes, 0);
}

}  // namespace

bool schedule_command(const char* code) {
    const std::string_view c(code);
    if (c == "MS1") {
        send_schedule(LastRelCalTime, NextRelCalTime);
    } else if (c == "MS2") {
        send_schedule(LastNoiseCalTime, NextNoiseCalTime);
    } else if (c == "MS3") {
        send_schedule(LastSkyDipCalTime, NextSkyDipCalTime);
    } else if (c == "MS4") {
        RelCalNow = 1;
    } else if (c == "MS5") {
        NoiseCalNow = 1;
    } else if (c == "MS6") {
        TipCalNow = 1;
    } else {
        return false;
    }
    return true;
}
