// Stand-ins for the parts of the engine that later work builds: the slave
// run and the boundary-layer scan.
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"

// The boundary-layer scan's angle table and flag byte, until the scan fills them.
float BLBTs[kBLBTableSize] = {};
std::uint8_t BLBrainflag = 0;

// Will run the slave loop that the host drives with its "X" commands.
void Slave_measurements() {
    measurementflag = 0;
    disp_meas_status();
}

// Will scan the boundary layer in elevation and retrieve its profiles.
void boundary_layer_scan() {}
