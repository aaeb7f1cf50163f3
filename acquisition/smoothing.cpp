// Stand-ins for the running means and reference-load offsets until they are
// built.
#include "acquisition/acquisition.h"

// Will empty the gain, system-noise and profile smoothing windows.
void init_smoothing() {}

// Will read the reference-load offsets from DELT.DAT.
void get_DelT() {}
