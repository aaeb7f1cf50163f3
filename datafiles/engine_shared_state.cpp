// State that belongs to the run (and, for Azimuth, the GPS position and the
// slave's level-0 values, to the azimuth positioner, the GPS receiver and the
// slave's data commands). The product files copy it into their headers and
// records; it is defined here until its owners define it.
#include "datafiles/datafiles.h"

int LWPTimeRef = 0, IWVTimeRef = 0, ATNTimeRef = 0, HKDTimeRef = 0, SENSTimeRef = 0,
    O2LTimeRef = 0, TPTimeRef = 0, TPBTimeRef = 0, HPTimeRef = 0, WVLTimeRef = 0, BRTTimeRef = 0,
    IRTTimeRef = 0, BLBTimeRef = 0, LV0TimeRef = 0;
int LWPRetrieval = 0, IWVRetrieval = 0, ATNRetrieval = 0, HPRetrieval = 0, TPRetrieval = 0,
    TPBRetrieval = 0;

int ATNFreqAnz = 0;
float ATNFreqs[30] = {};
int O2LFreqAnz = 0;
float O2LFreq[20] = {};
int WVLFreqAnz = 0;
float WVLFreq[20] = {};
float BRTFreq[30] = {};
int BLBFreqanz = 0;
float BLBFreq[30] = {};
int BLScanAngAnz = 6;
float BLScanAngles[20] = {90.0f, 42.0f, 30.0f, 19.2f, 10.2f, 5.4f};

int TPAltAnz = 0, TPBAltAnz = 0, HPAltAnz = 0, LWProfAltAnz = 0;
int TPAltitudes[100] = {}, TPBAltitudes[100] = {}, HPAltitudes[100] = {}, LWProfAlts[100] = {};

float LWPWinkel = 0.0f, IWVWinkel = 0.0f;
int HKDef = 0;
int QualityFlags = 0;
float Azimuth = 0.0f;

float GPSlongitude = 0.0f, GPSlatitude = 0.0f;
char GPSEastWest = 'E', GPSNorthSouth = 'N';
float QRBGPSLong = 0.0f, QRBGPSLat = 0.0f;

int LV0ActSeconds = 0;
float QRBIRT = -100.0f;
float SL_Volts[20] = {}, SL_Gain[20] = {}, SL_SystemNoise[20] = {}, SL_NoiseTemp[20] = {};
float SL_TAmbient1 = 0.0f;
int SL_DigFlags = 0;
