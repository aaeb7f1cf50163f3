// State that belongs to the azimuth positioner, the GPS receiver and the
// slave's data commands, and the combined angles of the LWP and IWV samples
// (the fixed-direction cycle's product sampling). The product files copy it
// into their headers and records; it is defined here until its owners
// define it. The run's own state (time references, retrieval types, channel
// lists, altitude grids, HKDef, QualityFlags, the level-0 time and infrared
// temperature) is the engine's.
#include "datafiles/datafiles.h"

float LWPWinkel = 0.0f, IWVWinkel = 0.0f;
float Azimuth = 0.0f;

float GPSlongitude = 0.0f, GPSlatitude = 0.0f;
char GPSEastWest = 'E', GPSNorthSouth = 'N';
float QRBGPSLong = 0.0f, QRBGPSLat = 0.0f;

float SL_Volts[20] = {}, SL_Gain[20] = {}, SL_SystemNoise[20] = {}, SL_NoiseTemp[20] = {};
float SL_TAmbient1 = 0.0f;
int SL_DigFlags = 0;
