// Stand-in for the part of the engine that later work builds: the slave
// run.
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"

// Will run the slave loop that the host drives with its "X" commands.
void Slave_measurements() {
    measurementflag = 0;
    disp_meas_status();
}

