// Stand-ins for the parts of the engine that later work builds: the slave
// run and the scanning mode.
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"

// Will run the slave loop that the host drives with its "X" commands.
void Slave_measurements() {
    measurementflag = 0;
    disp_meas_status();
}

// Will run the frames of elevation and azimuth scans; until then a scanning
// definition ends as soon as it has started.
ModeEnd scanning_mode() {
    MeasDuration = 1000;
    MeasStopTime = seconds_after(StartTime, 1000);
    return ModeEnd::kStopped;
}
