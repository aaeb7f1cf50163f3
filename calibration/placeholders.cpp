// Stand-ins for the calibration procedures that the main loop calls, until
// they are built.
#include "calibration/calibration.h"
#include "core/core.h"

int LWPAdjust = 0;

// The sky tip's results, until the sky tipping calibration computes them.
float SkyDipUs[kSkyTipChannels][kSkyTipPositions] = {};
float Airmass[kSkyTipPositions] = {};
float TauArr[kSkyTipChannels][kSkyTipPositions] = {};
int TauSuccess[kSkyTipChannels] = {};
float LinFitA[kSkyTipChannels] = {}, LinFitB[kSkyTipChannels] = {};
float LinCorr[kSkyTipChannels] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
float ChiSqr[kSkyTipChannels] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};

int AbsCalIntTime = 0;
int LNTargetQuad = 0;
int AutoTemp1590 = 1;
float AmbTargetTemp = 0.0f;
float HLTemp = 0.0f;
int NoiseDiodeStatus = 0;

// Will run the absolute calibration against the ambient and liquid-nitrogen
// targets; like the real one it ends in standby.
void absolute_calibration() { measurementflag = 0; }
