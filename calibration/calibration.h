// Calibration: the per-channel calibration parameters and their files, and
// the absolute, noise, relative and sky-tipping calibrations.
#pragma once

// ============================================================================
// Calibration data and files
// ============================================================================

// Channel index of the per-channel arrays below: receiver-1 channel c at c,
// receiver-2 channel c at kReceiver2Index + c. The arrays have room for more
// entries than the kCalibrationChannels in use; only those are ever stored.
constexpr int kReceiver2Index = 7;
constexpr int kCalibrationChannels = 14;

// State of the calibration file found at startup: 0 not found, 1 found,
// 2 corrupted. The idle integration runs only with 1.
extern int calflag;

// 1 when the channel at this index is calibrated (its readings are turned
// into brightness temperatures); all 50 cleared when no valid file is found.
extern int calibrated[50];
// Detector law of a channel: U = Gain * (T + SystemNoise)^Alpha, with U in
// volts and the temperatures in K.
extern float Gain[20];         // detector gain, V per K^Alpha
extern float NoiseTemp[20];    // temperature the noise diode injects, K
extern float SystemNoise[20];  // receiver system noise temperature, K
extern float Alpha[20];        // non-linearity exponent (about 1; near 0 in full-Dicke operation)

// How and when each receiver was last calibrated, as ABSCAL.CLB records it.
// The file also holds the channel frequencies at calibration time, which
// are the frequency list's CalFrqRec1/CalFrqRec2 (acquisition/acquisition.h).
extern int caltype1, caltype2;  // 0 never, 1 absolute calibration, 2 sky tipping
extern int CalTime1, CalTime2;  // seconds since 2001-01-01 (the clock's count)
extern float AmbT1, AmbT2;      // air temperature at that calibration, K
extern float CalP1, CalP2;      // air pressure at that calibration, mbar
extern float CalHT1, CalHT2;    // hot (ambient) target temperature, K
extern float CalCT1, CalCT2;    // cold target temperature, K (LNTemp after an absolute calibration)

// Set by the absolute calibration for the receivers it has just calibrated.
extern int AbsCalRec1Enable, AbsCalRec2Enable;
// With the flag set, AbsCalBaroPress (mbar, given by the host) stands for
// the barometer's pressure in the absolute calibration.
extern int AbsCalBaroFlag;
extern float AbsCalBaroPress;
// Boiling temperature of the liquid-nitrogen cold load, K.
extern float LNTemp;

// Plausibility limits a loaded calibration must meet for every channel in
// use, compared in single precision:
//   0.0 < Gain <= 0.1             0.0 <= NoiseTemp <= 20000.0
//   0.0 < SystemNoise <= 100000.0
//   0.9 <= Alpha <= 1.1, in full-Dicke operation 0.0 <= Alpha <= 0.1

// Reads C:\RMX\ABSCAL.CLB: 0 no valid file (calibrated cleared; the model's
// defaults in place when the file is missing), 1 loaded and plausible (then
// GAIN.DAT and TSYS.DAT, when present, replace the file's gains and system
// noise temperatures), 2 loaded but a parameter of a channel in use is out
// of range (the values read stay in memory).
int load_calibration_data();
// Stores the result of an absolute calibration of the receivers enabled in
// AbsCalRec1Enable/AbsCalRec2Enable in ABSCAL.CLB (a one-receiver
// calibration is merged with the other receiver's stored one), appends it to
// the history, saves GAIN.DAT and TSYS.DAT and, in full-Dicke operation or
// on model 12, DELT.DAT; resets the liquid water path offset. 1 when
// ABSCAL.CLB was stored, 0 when it could not be written (row 23 says so).
int save_calibration_data_AC();
// Appends the calibration in memory to C:\RMX\ABSCAL.HIS.
void save_to_history_data();
// GAIN.DAT / TSYS.DAT: Gain[0..13] / SystemNoise[0..13] as 14 floats. A
// missing, short or damaged file leaves the arrays as they are. Saving
// gives 1 when the file was written and closed, else 0 with a line on the
// fault row.
void load_Gain();
int save_Gain();
void load_Tsys();
int save_Tsys();

// Mean radiating temperature of the atmosphere (Tmr) by frequency and,
// optionally, elevation: per node a regression on the smoothed air
// temperature (K), relative humidity (%) and pressure (Pa). A measurement
// definition may carry a model of its own, so the model's tables (FAnzTmr,
// AngAnzTmr, RetTypeTmr, FTmr, AngsTmr, OffsetTmr, SensorLTmr, SensorQTmr)
// are declared with the definitions' settings in definitions/definitions.h.

// Installs the built-in model: eleven frequencies from 10.7 to 157.07 GHz,
// one angle, linear.
void init_Tmr();
// Tmr in K at frequency f (GHz) for the present smoothed air temperature and
// humidity, the pressure and, with a model of several angles, the beam's
// elevation. Frequencies and elevations outside the model take its nearest
// node.
float calc_Tmr(float f);
// The same for given conditions: air temperature in K, relative humidity in
// %, pressure in mbar, elevation in degrees.
float calc_Tmr_at(float f, float air_temperature, float humidity, float pressure,
                  float elevation);

// ============================================================================
// Absolute calibration
// ============================================================================

// Views of the ambient (hot) target at the ambient temperature and of the
// liquid-nitrogen (cold) target at the nitrogen's boiling temperature give
// every channel of the enabled receivers its gain, system noise
// temperature, noise-diode temperature and detector exponent (in full Dicke
// operation the reference-load leakage and offsets). The operator follows
// the host's spooler and answers "Continue" or "Cancel".

// The whole procedure; returns with measurementflag 0. Only an accepted
// calibration changes the stored one; any other end leaves the parameters
// in memory as they were before it.
void absolute_calibration();
// The views of the targets into the eight voltage arrays (channel c of a
// receiver at index c); in full Dicke operation into the full-Dicke
// results. 1 complete, 0 cancelled.
int AC_integration(float* UhotRec1, float* UhotRec2, float* UhotNoiseRec1, float* UhotNoiseRec2,
                   float* UcoldRec1, float* UcoldRec2, float* UcoldNoiseRec1, float* UcoldNoiseRec2);
// 0 success, 1 no response to the cold target, 2 no noise-diode response,
// 3 cancelled.
int calc_calibration_parameters();
// Residual whose zero in alpha is the detector exponent that makes the four
// views (hot, hot + noise, cold, cold + noise) agree with one detector law.
float null_function(float alpha, float Th, float Tc, float Uh, float UhN, float Uc, float UcN);
// Effective cold-target temperature of a channel (receiver 1 or 2): the
// boiling nitrogen plus the share of the warm instrument it reflects.
float correct_LNTemp(float frequency, int receiver);
// Boiling temperature of liquid nitrogen at this air pressure (mbar).
float nitrogen_temperature(float pressure_mbar);

// The measured voltages, channel c of a receiver at index c.
extern float UhotRec1[20], UhotRec2[20], UcoldRec1[20], UcoldRec2[20];
extern float UhotNoiseRec1[20], UhotNoiseRec2[20], UcoldNoiseRec1[20], UcoldNoiseRec2[20];
// The four voltages of every calibrated channel (index as in Gain), for the host.
extern float UH[40], UHN[40], UC[40], UCN[40];
extern float Corrected_LNTemp[50];  // effective cold-target temperature per channel
extern float CalEnviron;            // air temperature at the start, K
// Full Dicke operation: the results (index as in Gain), the two ambient
// target sensors' means, and the numbers of channels calibrated, answering
// the cold target and answering the noise diode.
extern float _Gain[14], _SystemNoise[14], _NoiseTemp[14], _Alpha[14], _DelT[14];
extern float HotLoad1, HotLoad2;
extern int HaveCalibrated, ColdRes, NoiseRes;

// Waits n periods of the controller's toggle line (100 ms each), serving the
// host link. A toggle line that stops is replaced by the millisecond delay.
void long_delay(int n);

// ============================================================================
// Noise and relative calibration
// ============================================================================

// Noise calibration: system noise temperature and gain of the total-power
// channels from the ambient target with and without the noise diodes
// (GAIN.DAT, TSYS.DAT). Relative calibration: from the ambient target alone
// the gain (total power), the system noise temperature (Dicke operation) or,
// in full Dicke operation, the reference-load offsets DelT (DELT.DAT). Both
// take the mirror to the target and back, run in state 2 with their status
// bit (21 noise, 20 relative) and CalibrationFlag (2, 1) set, show their
// progress on row 19 and wait at their end while CalSync is set. The
// boundary-layer scan's form leaves the mirror on the target for the scan
// and does not wait. A relative calibration with RelCalIntTime below 1 is
// refused with a line on the fault row. A channel whose views give no
// finite gain or system noise temperature above 0 (no readings, no noise
// step) keeps its parameters; the fault row counts such channels.
void noise_calibration();
void relative_calibration();
void relative_calibration_BL();
// The views and the computation: the mean ambient-target voltages into the
// arrays given (channel c of a receiver at index c), HLTemp. Nothing is
// computed or stored when measurementflag turns 0 meanwhile.
void NC_integration(float* UhotRec1, float* UhotRec2, float* UhotNoiseRec1, float* UhotNoiseRec2);
void RC_integration(float* UhotRec1, float* UhotRec2);

// ============================================================================
// Sky tipping calibration
// ============================================================================

// The mirror views the definition's sky angles from the zenith down and the
// ambient target; from the voltages the opacity of every angle follows, and
// a fit of opacity against air mass that passes the definition's quality
// thresholds gives the zenith brightness temperature, which with the
// ambient target calibrates receiver 1 (gain, system noise temperature,
// noise-diode temperature; in full Dicke operation also the reference
// load's leakage and offset). Only an accepted sky tip changes the
// coefficients and ABSCAL.CLB; receiver 2 is never sky-tipped. Model 1 has
// no sky tipping: the call only releases the calibration handshake.
// Instruments in full Dicke operation hand over to the Dicke procedure.
void skytip_calibration();
void skytip_calibration_Full_Dicke();
// A sky tip asked for while another calibration holds the instrument (a
// host command served inside it) is deferred: this is set, and the next
// one-second channel integration runs it to its end before it integrates.
extern int SkyTipShift;
// Least squares of the opacities tau[0..N-1] (sweep order) against air mass
// over the usable positions (below 16 GHz the two highest are left out):
// intercept *a0 and slope *a1; the correlation coefficient (0 when the
// positions leave nothing to correlate); ChiSq the mean squared residual
// times 10^6.
float sky_dip_lin_fit(float* a0, float* a1, float tau[], float frequency);
extern float ChiSq;
// Two-point calibration of receiver-1 channel ch from the ambient target
// (Th, Uh, with noise UhND) and the zenith sky (Tc, Uc, with noise UcND),
// with the channel's present exponent: out = {exponent, system noise, gain,
// noise-diode temperature}. 1 computed; 0 rejected (out unchanged) when the
// views do not differ enough or a value cannot be formed.
int four_point_fit(int ch, float Th, float Tc, float Uh, float UhND, float Uc, float UcND, float out[4]);
// Stores an accepted sky tip: receiver 1 from rec1 (per channel {exponent,
// system noise, gain, noise-diode temperature}) with the ambient target at
// Th, receiver 2 as the stored file has it (from rec2 when there is no
// file), written as ABSCAL.TMP that replaces ABSCAL.CLB once complete; then
// the history, GAIN.DAT and TSYS.DAT. 1 stored, 0 the file could not be
// written (row 23 says so; the coefficients in memory are left to the
// caller).
int save_calibration_data_SD(float Th, float rec1[7][4], float rec2[7][4]);

// Set when a sky tip was accepted: the engine then re-derives its liquid
// water path offset. The absolute calibration clears it.
extern int LWPAdjust;
// Results of the last sky tip, per receiver-1 channel (rows of 20 sweep
// positions: the sky angles in sweep order, then the ambient target).
constexpr int kSkyTipChannels = 10;
constexpr int kSkyTipPositions = 20;
extern float SkyDipUs[kSkyTipChannels][kSkyTipPositions];  // mean detector voltage, V
extern float Airmass[kSkyTipPositions];                     // 1 / sin(angle) of each position
extern float TauArr[kSkyTipChannels][kSkyTipPositions];    // opacity at each position
extern int TauSuccess[kSkyTipChannels];  // 0 none, 1 opacities computed, 2 new coefficients
extern float LinFitA[kSkyTipChannels], LinFitB[kSkyTipChannels];  // opacity against air mass
extern float LinCorr[kSkyTipChannels], ChiSqr[kSkyTipChannels];   // of that fit; -1.0 until computed
extern float Tmr1[kSkyTipPositions];  // mean radiating temperature of each channel, K

// ============================================================================
// Absolute calibration settings ("VX6")
// ============================================================================

extern int AbsCalIntTime;     // one-second integrations per phase
extern int LNTargetQuad;      // cold target at 3/4 of a turn (nonzero) or 1/4
extern int AutoTemp1590;      // 1: ambient target temperature from the sensors
extern float AmbTargetTemp;   // operator-given ambient target temperature, K
extern float HLTemp;          // hot-load temperature, K
extern int NoiseDiodeStatus;  // reported to the host; nothing sets it
