// Stand-ins for the calibration procedures that the main loop calls, until
// they are built.
#include "calibration/calibration.h"
#include "core/core.h"

int LWPAdjust = 0;

// Will run the absolute calibration against the ambient and liquid-nitrogen
// targets; like the real one it ends in standby.
void absolute_calibration() { measurementflag = 0; }
