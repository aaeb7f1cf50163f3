// The results of the product samples that the host reads back: each is
// written when its product emits a sample.
#include "engine/engine.h"

float LWPdata = 0.0f, IWVdata = 0.0f;
float LWMdata = 0.0f;
int LWPActSeconds = 0, IWVActSeconds = 0;
float ATN[kATNChannels] = {};
int ATNActSeconds = 0;
int BRTActSeconds = 0;
// O2LBrt and WVLBrt are cleared at startup and kept with it (core).
int O2LActSeconds = 0, WVLActSeconds = 0;
float TProfile[kMaxAltitudes] = {};
int TPCActSeconds = 0;
float HProfile[kMaxAltitudes] = {}, RHProfile[kMaxAltitudes] = {};
int HPCActSeconds = 0;
float SENS[3] = {};
int SENSActSeconds = 0;
float IRTdata = 0.0f;
int IRTActSeconds = 0;
float LWProfile[kMaxAltitudes] = {};
float CBH_TProfile[kMaxAltitudes] = {}, CBH_TCP[kMaxAltitudes] = {};
int TPCAvailable = 0, TPCCOMAvailable = 0;
float TrackLWP = 0.0f, TrackWDLY = 0.0f, TrackATN[kATNChannels] = {};
std::uint8_t TrackRainflag = 0;
int TrackIntCounter = 0, TrackingIntegration = 0, TrackingTrigger = 0;
float RemoteElevSoll = 0.0f, RemoteAziSoll = 0.0f;
float _LWPOffset = 0.0f;
int LWPAdjustCount = 0;
int CalibrationRunning = 0;
int BLScanTime = 0;

float TProfileB[kMaxAltitudes] = {};
int TPBActSeconds = 0, BLBActSeconds = 0;
int TPBAvailable = 0;
