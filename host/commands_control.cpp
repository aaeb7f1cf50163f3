// The control and calibration commands: the family "V" and, routed on the
// second character, its sub-families "VX", "VY", "VZ", "VA", "VB" and "VC"
// (of which "VC7" is the upload of measurement definitions). Each compares
// the whole code with its own; a code it does not know is ignored without an
// answer.
#include <cstring>
#include <string>
#include <string_view>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "positioners/positioners.h"

namespace {

// Receives one parameter frame into Array; false when it fails or holds
// less than one 4-byte value.
bool receive_value() {
    int length = 0, type = 0;
    if (!read_from_external_PC(Array, &length, &type, kArraySize)) return false;
    return length >= 4;
}

bool send_int(int value) {
    std::uint8_t bytes[4];
    put_int(bytes, value);
    return send_to_external_PC(bytes, 4, 0) != 0;
}

// Halt and resume steer a run that is going on (running or halted); in any
// other state there is nothing to halt or resume, and the instrument does
// not claim a run it is not making.
bool run_going_on() { return measurementflag == 1 || measurementflag == 3; }

void set_state(int state) {
    measurementflag = state;
    disp_meas_status();
}

// "VX3": standby, and the host's sample numbers start again.
void stop_measurement() {
    set_state(0);
    for (int* counter : {&LWPActSample, &IWVActSample, &O2LActSample, &WVLActSample, &BRTActSample, &IRTActSample,
                         &TPActSample, &TPCActSample, &TPBActSample, &TPBCActSample, &HPActSample, &HPCActSample,
                         &HKDActSample, &SENSActSample})
        *counter = -1;
}

// "VX1" .. "VX6": "VX1" halts the run, "VX2" resumes it, "VX3" stops it.
void VXTree(std::string_view code) {
    if (code == "VX1") {
        if (run_going_on()) set_state(3);
    } else if (code == "VX2") {
        if (run_going_on()) set_state(1);
    } else if (code == "VX3") {
        stop_measurement();
    }
}
// "VY1", "VY3", "VY5".
void VYTree(std::string_view) {}
// "VZ1", "VZ3" .. "VZ5".
void VZTree(std::string_view) {}
// "VA1", "VA2".
void VATree(std::string_view) {}
// "VB5", "VB7" ("VB7" is the upload's, host/host.h file_command).
void VBTree(std::string_view code) {
    if (file_command(std::string(code).c_str())) return;
}

// "VC1": the label of the current product files, then the pass (from 1).
void send_run_label() {
    if (!send_to_external_PC(ActMeasFn, static_cast<int>(strnlen(ActMeasFn, sizeof ActMeasFn - 1)), 1)) return;
    send_int(MeasReps + 1);
}

// "VC8": the azimuth switch (nonzero: the host moves the azimuth), then the
// start of a run is requested.
void request_run() {
    if (!receive_value()) return;
    ActAzimuth = array_float(Array);
    measurementflag = 10;
}

// "VC1" .. "VC9". "VC7" receives a batch of measurement definitions and
// writes them as M1, M2, ...; "VC9" sets the passes of the next run.
void VCTree(std::string_view code) {
    if (code == "VC7") {
        upload_measurement_definitions();
    } else if (code == "VC1") {
        send_run_label();
    } else if (code == "VC8") {
        request_run();
    } else if (code == "VC9") {
        if (receive_value()) BatchRepetition = array_int(Array);
    }
}

}  // namespace

void VTree(const char* code) {
    if (calibration_dialogue_command(code)) return;
    const std::string_view c(code);
    switch (c.size() > 1 ? c[1] : '\0') {
    case 'X': VXTree(c); return;
    case 'Y': VYTree(c); return;
    case 'Z': VZTree(c); return;
    case 'A': VATree(c); return;
    case 'B': VBTree(c); return;
    case 'C': VCTree(c); return;
    default: break;
    }
    // "V1", "V3" .. "V6" of the family itself.
    if (c == "V3") send_int(measurementflag);
}
