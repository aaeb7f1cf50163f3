// The measurement settings family "A": the state of the run ("A1"), its
// stop ("A2"), the engine's time ("A3") and the definition sign ("A7").
// "A6" and "A8" (the settings themselves) come with the other settings
// commands. A code the family does not know is ignored without an answer.
#include <string_view>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"

namespace {

void send_int(int value) {
    std::uint8_t bytes[4];
    put_int(bytes, value);
    send_to_external_PC(bytes, 4, 0);
}

// "A1": the calibrations running, the time base and the run's times, the
// file switch, the pass (from 1), the boundary-layer scan and the passes.
void send_run_state() {
    const int values[] = {RelCalActive, NoiseCalActive, SkyTipCalActive, ActSeconds, UTCflag, MeasDuration,
                          StartTime,    MeasStopTime,   FileBackup,      MeasReps + 1, BLBon, BatchRepetition};
    std::uint8_t bytes[sizeof values];
    for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) put_int(bytes + 4 * i, values[i]);
    send_to_external_PC(bytes, sizeof bytes, 0);
}

}  // namespace

void ATree(const char* code) {
    const std::string_view c(code);
    if (c == "A1") {
        send_run_state();
    } else if (c == "A2") {
        // Standby; the sample numbers stay for the host.
        measurementflag = 0;
        disp_meas_status();
    } else if (c == "A3") {
        send_int(ActSeconds);
    } else if (c == "A7") {
        send_int(ProductFlag);
    }
}
