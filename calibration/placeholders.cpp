// Stand-ins for the calibration procedures that the main loop calls, until
// they are built, and for the globals of other subsystems that the
// calibration data reads before those subsystems exist.
#include "calibration/calibration.h"
#include "core/core.h"

int LWPAdjust = 0;

// Will move to the elevation positioner; the mirror looks at the zenith.
float Elevation = 90.0f;

// Will run the absolute calibration against the ambient and liquid-nitrogen
// targets; like the real one it ends in standby.
void absolute_calibration() { measurementflag = 0; }
