// Stand-ins for the state of the channel monitor, until the voltage
// integrations are built.
#include "acquisition/acquisition.h"

int DickeU1 = 0, DickeU2 = 0;
int StartDickeU1 = 0, StartDickeU2 = 0;
