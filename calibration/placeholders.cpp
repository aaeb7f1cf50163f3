// Stand-ins for the calibration procedures that the main loop calls, until
// they are built.
#include "calibration/calibration.h"
#include "core/core.h"

// Will run the noise-diode and ambient-target calibrations
// during a measurement; until then the scheduler's calls do nothing.
void noise_calibration() {}
void relative_calibration() {}
void relative_calibration_BL() {}

