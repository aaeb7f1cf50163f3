// Master/slave state that the dispatcher's commands set, until the
// dispatcher defines it with its commands.
#include "host/host.h"

int MasterSlave = 0;
int SlavePresent = 0;
int SlaveFreqAnz = 0;
float SlaveFreqs[kMaxSlaveChannels] = {};
float SL_Alpha[kMaxSlaveChannels] = {};
float SL_DelT[kMaxSlaveChannels] = {};
