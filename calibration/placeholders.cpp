// Stand-ins for the calibration procedures that the main loop calls, until
// they are built.
#include "calibration/calibration.h"
#include "core/core.h"

int LWPAdjust = 0;
