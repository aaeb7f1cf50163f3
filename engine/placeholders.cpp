// Stand-ins for the parts of the engine that later work builds: the scanning
// mode and the boundary-layer scan.
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"

// The boundary-layer scan's angle table and flag byte, until the scan fills them.
float BLBTs[kBLBTableSize] = {};
std::uint8_t BLBrainflag = 0;

// Will run the frames of elevation and azimuth scans; until then a scanning
// definition ends as soon as it has started.
ModeEnd scanning_mode() {
    MeasDuration = 1000;
    MeasStopTime = seconds_after(StartTime, 1000);
    return ModeEnd::kStopped;
}

// Will scan the boundary layer in elevation and retrieve its profiles.
void boundary_layer_scan() {}
