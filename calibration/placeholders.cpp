// Stand-ins for the sky-tipping calibration and its results, until it is
// built.
#include "calibration/calibration.h"
#include "core/core.h"

int LWPAdjust = 0;

// Will run the sky-tipping calibration during a measurement; until then
// the scheduler's call does nothing.
void skytip_calibration() {}

// The sky tip's results, until the sky tipping calibration computes them.
float SkyDipUs[kSkyTipChannels][kSkyTipPositions] = {};
float Airmass[kSkyTipPositions] = {};
float TauArr[kSkyTipChannels][kSkyTipPositions] = {};
int TauSuccess[kSkyTipChannels] = {};
float LinFitA[kSkyTipChannels] = {}, LinFitB[kSkyTipChannels] = {};
float LinCorr[kSkyTipChannels] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
float ChiSqr[kSkyTipChannels] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
