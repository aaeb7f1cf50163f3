// Measurement engine: runs a measurement from its definitions second by
// second, on a master or on a slave.
#pragma once

#include <cstdint>

// ============================================================================
// Measurement run control
// ============================================================================

extern int BatchRepetition;  // passes over all definitions of the run
extern int CurMDF;           // definition being run (0 for M1), -1 for none
extern int MeasReps;         // current pass, from 0

// The run of a master; returns with measurementflag 0 when it is over.
void CEDAR_measurements();

// ============================================================================
// Fixed-direction cycle and product sampling
// ============================================================================

// Elevation and azimuth of a sample as the one float of the product records:
// sign of the elevation times (|elevation| + 1000 azimuth), to 0.1 degree.
float combine_ElevAzi(float elevation, float azimuth);

extern float LWPOffset;  // subtracted from every retrieved liquid water path

// Channels of the brightness temperature product; BRTBrt holds their latest
// means followed by the combined angle of the sample.
constexpr int kBRTChannels = 30;
extern int BRTFreqAnz;
extern float BRTBrt[kBRTChannels];

// ============================================================================
// Housekeeping and level-0 sample steps
// ============================================================================

// Blocks of the level-0 sample sent to the host: bit 0 gain, 1 system noise,
// 2 noise diode temperature, 3 meteorological values, 4 infrared temperature.
extern std::uint8_t QRBCfg;

// ============================================================================
// Slave measurement
// ============================================================================

// The run of a slave; returns with measurementflag 0 when it is over.
void Slave_measurements();

// ============================================================================
// Level-0 samples
// ============================================================================

// Closes an integration whose detector voltages are recorded: stamps the
// level-0 sample, marks which calibration blocks it carries (gain, system
// noise, noise diode temperature, meteorological values, infrared
// temperature; 1 carries, 0 does not) and hands it to the level-0 file.
void new_LV0_Sample(int gain, int tsys, int noise, int meteo, int irt);
