// Stand-ins for the calibration procedures that the main loop calls, until
// they are built.
#include "calibration/calibration.h"
#include "core/core.h"

int LWPAdjust = 0;

// Will run the noise-diode, ambient-target and sky-tipping calibrations
// during a measurement; until then the scheduler's calls do nothing.
void noise_calibration() {}
void relative_calibration() {}
void relative_calibration_BL() {}
void skytip_calibration() {}

// The sky tip's results, until the sky tipping calibration computes them.
float SkyDipUs[kSkyTipChannels][kSkyTipPositions] = {};
float Airmass[kSkyTipPositions] = {};
float TauArr[kSkyTipChannels][kSkyTipPositions] = {};
int TauSuccess[kSkyTipChannels] = {};
float LinFitA[kSkyTipChannels] = {}, LinFitB[kSkyTipChannels] = {};
float LinCorr[kSkyTipChannels] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
float ChiSqr[kSkyTipChannels] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
