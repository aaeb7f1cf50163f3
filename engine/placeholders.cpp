// Stand-ins for the measurement runs that the main loop starts, until the
// engine is built. Both end at once in standby, as a run without any
// definition to run does.
#include "core/core.h"
#include "engine/engine.h"

int BatchRepetition = 0;
int CurMDF = -1;
int MeasReps = 0;
float LWPOffset = 0.0f;
int BRTFreqAnz = 0;
float BRTBrt[kBRTChannels] = {};
std::uint8_t QRBCfg = 31;

// Will run the stored definitions of a master's measurement batch.
void CEDAR_measurements() {
    measurementflag = 0;
    disp_meas_status();
}

// Will run the slave loop that the host drives with its "X" commands.
void Slave_measurements() {
    measurementflag = 0;
    disp_meas_status();
}

// Will record a level-0 sample of the detector voltages with the blocks the
// arguments select; the integrations that record voltages call it.
void new_LV0_Sample(int /*gain*/, int /*tsys*/, int /*noise*/, int /*meteo*/, int /*irt*/) {}
