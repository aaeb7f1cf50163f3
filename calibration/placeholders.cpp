// Stand-ins for the calibration procedures that the main loop calls, until
// they are built.
#include "calibration/calibration.h"
#include "core/core.h"

int LWPAdjust = 0;

int AbsCalIntTime = 0;
int LNTargetQuad = 0;
int AutoTemp1590 = 1;
float AmbTargetTemp = 0.0f;
float HLTemp = 0.0f;
int NoiseDiodeStatus = 0;

// Will run the absolute calibration against the ambient and liquid-nitrogen
// targets; like the real one it ends in standby.
void absolute_calibration() { measurementflag = 0; }

// Will run the noise-diode, ambient-target and sky-tipping calibrations
// during a measurement; until then the scheduler's calls do nothing.
void noise_calibration() {}
void relative_calibration() {}
void relative_calibration_BL() {}
void skytip_calibration() {}
