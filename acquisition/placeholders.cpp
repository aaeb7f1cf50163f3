// Stand-ins for the acquisition operations that startup and the main loop
// call, until the acquisition controller and the integrations are built.
// Each behaves as an instrument whose acquisition board does not answer.
#include "acquisition/acquisition.h"
#include "host/host.h"

int channelflag[2] = {0, 0};
int chanintcount = 1;

// Will probe both receivers and count the sweeps per toggle period.
void determine_channel_integration_count() {
    channelflag[0] = 0;
    channelflag[1] = 0;
    chanintcount = 1;
}

