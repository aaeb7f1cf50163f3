// Stand-ins for the calibration operations that startup and the main loop
// call, until the calibration files and procedures are built. They behave as
// an instrument without a calibration file.
#include "calibration/calibration.h"
#include "core/core.h"

int calflag = 0;

// Will read ABSCAL.CLB, check its parameters and fall back on defaults.
int load_calibration_data() { return 0; }

// Will install the default mean radiating temperature model.
void init_Tmr() {}

// Will read the gains from GAIN.DAT.
void load_Gain() {}

// Will read the system noise temperatures from TSYS.DAT.
void load_Tsys() {}

// Will run the absolute calibration against the ambient and liquid-nitrogen
// targets; like the real one it ends in standby.
void absolute_calibration() { measurementflag = 0; }
