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
// The number of definitions of a run, MDFAnz, is the definitions' own
// (definitions/definitions.h): the run counts the unbroken sequence M1, M2, ...

extern int StartFlag;  // the definition's start has been reached
extern int StopFlag;   // its stop time has been reached

// Continuous mode: ActSeconds / FileInterval now and when the product files
// were last opened.
extern int FNFraction;
extern int FNFractionOld;

// A product file of the type is open.
extern int LWPopen, IWVopen, ATNopen, HKDopen, O2Lopen, WVLopen, HPCopen, TPCopen, TPBopen, SENSopen,
    IRTopen, CBHopen, BLBopen, BRTopen, LPRopen, LV0open;

// Number of the last sample written in the current file, -1 for none yet;
// the host reads samples by these numbers.
extern int LWPActSample, IWVActSample, ATNActSample, HKDActSample, O2LActSample, WVLActSample, HPActSample,
    HPCActSample, TPActSample, TPCActSample, TPBActSample, TPBCActSample, SENSActSample, IRTActSample,
    BRTActSample, BLBActSample, LPRActSample, LV0ActSample, TrackActSample;
// Sets every sample counter to -1.
void reset_sample_counters();

// 0 outside a run, -1 at its start; the sign flips at the start of every
// definition, so that the host can tell consecutive definitions apart.
extern int ProductFlag;
extern int LastNoiseCalTime, LastRelCalTime;  // cleared at the start of a run
extern std::uint8_t SLSync;                   // 1 while the run waits for the slave at its start
constexpr int kDownloadSamples = 10;
extern int DownloadSamples[kDownloadSamples];  // scanning mode's download handshake
extern int DownLoaded;

// Time reference of the product file headers: all equal UTCflag.
extern int LWPTimeRef, IWVTimeRef, ATNTimeRef, HKDTimeRef, SENSTimeRef, O2LTimeRef, TPTimeRef, TPBTimeRef,
    HPTimeRef, WVLTimeRef, BRTTimeRef, IRTTimeRef, BLBTimeRef, LV0TimeRef;

// The calibration scheduler's state that the host reads with "A1".
extern int RelCalActive, NoiseCalActive, SkyTipCalActive;
extern int BLBon;  // a boundary-layer scan is running

// Free space on drive C: below which no product files are written (kB).
constexpr int kFileBackupMinimumKb = 10000;
// A definition stopped at a stop time runs at least this long (s).
constexpr int kMinimumRunSeconds = 100;
// The console row of the run's fault lines.
constexpr int kRunMessageRow = 23;
// A line on that row, cut to the row's width and the rest of the row cleared.
__attribute__((format(printf, 1, 2))) void fault_line(const char* format, ...);

// The run of a master; returns with measurementflag 0 when it is over.
void CEDAR_measurements();

// t + d seconds, held within the range of the seconds count instead of
// wrapping (a definition may hold any start, duration and stop).
int seconds_after(int t, int d);

// Continuous mode: at every change of ActSeconds / FileInterval closes the
// product files, labels the new interval with make_filename and opens them
// again. The fixed-direction cycle calls it once per measured second.
void rotate_product_files();

// ============================================================================
// Product setup of a measurement definition
// ============================================================================

// Retrieval type of each retrieved product, written into its file header.
extern int LWPRetrieval, IWVRetrieval, ATNRetrieval, HPRetrieval, TPRetrieval, TPBRetrieval;

constexpr int kATNChannels = 30;
constexpr int kBRTChannels = 30;
constexpr int kLineChannels = 20;    // O2L and WVL
constexpr int kBLBChannels = 30;
constexpr int kMaxAltitudes = 100;
constexpr int kMaxBLScanAngAnz = 20;
// Channels of the run in global order: receiver 1, receiver 2, then a
// slave's; the product lists hold at most kBRTChannels of them.
constexpr int kGlobalChannels = 30;

extern float ATNFreqs[kATNChannels];
extern int ATNFreqAnz;
extern float O2LFreq[kLineChannels];  // ascending
extern int O2LFreqAnz;
extern float WVLFreq[kLineChannels];  // ascending
extern int WVLFreqAnz;
extern float BRTFreq[kBRTChannels];   // ascending
extern float BLBFreq[kBLBChannels];   // global order
extern int BLBFreqanz;

// Global channel index of each position of the sorted product lists.
extern int ATNOrder[kATNChannels];
extern int O2LIndex[kLineChannels];
extern int WVLIndex[kLineChannels];
extern int BRTOrder[kBRTChannels];

// Altitude grids in metres: the liquid water profile (78 levels) and the
// profile products (from retrieval sets 3, 4 and 5).
extern int LWProfAlts[kMaxAltitudes];
extern int LWProfAltAnz;
extern int HPAltitudes[kMaxAltitudes];
extern int HPAltAnz;
extern int TPAltitudes[kMaxAltitudes];
extern int TPAltAnz;
extern int TPBAltitudes[kMaxAltitudes];
extern int TPBAltAnz;

extern int RelativeHumidity;  // relative humidity from the humidity and temperature profiles
extern int HKDef;             // housekeeping record groups: the HKD product code
extern int BLBMode;           // boundary-layer scan mode 0..3
extern int BLBFlag;           // the boundary-layer scan product is on
extern int BLProfFlag;        // a boundary-layer profile set exists
// Elevations of the boundary-layer scan, descending.
extern float BLScanAngles[kMaxBLScanAngAnz];
extern int BLScanAngAnz;

// Sorts values ascending together with order (order[i] = i first) and
// removes every entry less than 0.001 above the one kept before it,
// decreasing *count.
void BubbleSort(float* values, int* order, int* count);

// Frequencies (GHz) of the run's channels in global order; returns their
// number, at most kGlobalChannels.
int global_channel_frequencies(float* frequencies);

// The setup of the products of the definition just loaded.
void setup_products();

// ============================================================================
// Fixed-direction cycle and product sampling
// ============================================================================

// Elevation and azimuth of a sample as the one float of the product records:
// sign of the elevation times (|elevation| + 1000 azimuth), to 0.1 degree.
float combine_ElevAzi(float elevation, float azimuth);

extern float LWPOffset;
extern float LWPWinkel, IWVWinkel;  // combined angle of the LWP / IWV sample  // subtracted from every retrieved liquid water path

// Brightness temperatures of the last integration, receivers 1 and 2 (K),
// and the slave's.
extern float MeasTB1[7];
extern float MeasTB2[7];
extern float SLBrt[20];

// How a measurement mode ended: stopped (its stop time, or the host), or a
// key on the local keyboard, which ends the run at once.
enum class ModeEnd { kStopped, kKeyPress };

// The fixed-direction cycle: one measured second per clock second until
// StopFlag or standby. Halted (state 3) it only serves the host.
ModeEnd fixed_direction_cycle();
// Satellite tracking and scanning, and what they call.
ModeEnd scanning_mode();
void Calibration_Scheduler();

// ============================================================================
// Calibration scheduler
// ============================================================================

// 0 until the first call of the definition has set up the schedule of that
// kind; cleared at the start of every definition.
extern int FirstNoiseCal, FirstSkyDipCal, FirstRelCal;
// When the next calibration of each kind is due, and when the last sky tip
// started (LastNoiseCalTime and LastRelCalTime are the run's); the host
// reads them with "MS1" to "MS3".
extern int NextNoiseCalTime, NextRelCalTime, NextSkyDipCalTime;
extern int LastSkyDipCalTime;
// The host's requests for a calibration now ("MS5", "MS4", "MS6"); each is
// taken when its calibration starts.
extern int NoiseCalNow, RelCalNow, TipCalNow;

// The calibrations the scheduler runs: noise_calibration,
// relative_calibration and skytip_calibration unless replaced (tests count
// the calls with their own).
struct ScheduledCalibrations {
    void (*noise)();
    void (*relative)();
    void (*skytip)();
};
void set_scheduled_calibrations(const ScheduledCalibrations& calibrations);
// Next multiple of period seconds after t, counted from the start of t's
// day; t itself for a period below 1 (the caller keeps its time then).
int next_aligned_time(int t, int period);

// The cycle's state at the start of a definition: sums, counters and rain
// marks of every product empty, no temperature profile for the cloud base,
// the first boundary-layer scan due, no tracking integration; the fault row
// names a product whose integration time is not positive (it forms no
// samples).
void reset_cycle_state();
// The products' work of one measured second from the integration's
// brightness temperatures of receivers 1 and 2 (not a number for a channel
// it did not measure; a channel without its usable-signal bit in DigFlags is
// not measured either) and SLBrt, at ActSeconds with rainflag. tracking:
// only the path products, housekeeping, sensors and infrared. A sample that
// took a second without a value for one of its inputs is dropped (no record,
// no count, the results as they were) and the fault row says so.
void products_of_second(const float* tb1, const float* tb2, bool tracking);
// The liquid water profile of an LPR sample into LWProfile: the cloud's
// shape scaled to the liquid water path lwp (g/m2) and the liquid water mean
// lwm, hung 20 m below the cloud base cbh (m) found cbh_count times; all
// zero when the cloud is too thin or its base moved 200 m or more since the
// previous sample (the first sample of a definition is compared with itself).
void make_liquid_water_profile(float lwp, float lwm, float cbh, int cbh_count);
extern float LWMdata;  // liquid water mean of the last LWP sample (second set)
// The boundary-layer scan: every channel at each angle of BLScanAngles
// (lowest first, on the side or sides BLBMode gives) for IntTimeBLB / m
// integrations made even, then the angle table BLBTs, the boundary-layer
// profiles, their BLB, TPB and HPC records and the IWV from the humidity
// profile; the second's work goes on meanwhile. A scan without integrations
// per angle or whose table would exceed kBLBTableSize is refused on the
// fault row; a stop by the host ends it without records.
void boundary_layer_scan();

// Channels of the brightness temperature product; BRTBrt holds their latest
// means followed by the combined angle of the sample.
extern int BRTFreqAnz;
extern float BRTBrt[kBRTChannels];

// ============================================================================
// Housekeeping and level-0 sample steps
// ============================================================================

// Blocks of the level-0 sample sent to the host: bit 0 gain, 1 system noise,
// 2 noise diode temperature, 3 meteorological values, 4 infrared temperature.
extern std::uint8_t QRBCfg;
extern float QRBIRT;  // infrared temperature of the level-0 sample; -100.0 without a radiometer

extern int HKDCount;       // seconds counted towards the next housekeeping sample
extern int HKDActSeconds;  // time of the last housekeeping sample
extern int LV0ActSeconds;  // time of the last level-0 sample
extern int FirstLV0;       // the next level-0 sample is the first of its definition
// Quality word of the housekeeping record; cleared at every definition
// start and set by no step of the system.
extern int QualityFlags;

// Continues the housekeeping product during the integrations outside the
// fixed-direction cycle (calibrations, slave run, boundary-layer scan).
void HKD_loop();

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

// ============================================================================
// Results of the product samples (each written when its product emits)
// ============================================================================

extern float LWPdata, IWVdata;           // g/m2, kg/m2
extern int LWPActSeconds, IWVActSeconds;
extern float ATN[kATNChannels];          // attenuation per frequency, dB
extern int ATNActSeconds;
extern int BRTActSeconds;
// O2LBrt and WVLBrt (core/core.h): means, then the combined angle.
extern int O2LActSeconds, WVLActSeconds;
extern float TProfile[kMaxAltitudes];    // K
extern int TPCActSeconds;
extern float HProfile[kMaxAltitudes], RHProfile[kMaxAltitudes];  // g/m3 and %, each 0..100
extern int HPCActSeconds;
extern float SENS[3];                    // air pressure, environmental temperature, relative humidity
extern int SENSActSeconds;
extern float IRTdata;                    // infrared radiometer temperature
extern int IRTActSeconds;
extern float LWProfile[kMaxAltitudes];   // liquid water profile on LWProfAlts
// Smoothed temperature profiles for the cloud base height.
extern float CBH_TProfile[kMaxAltitudes], CBH_TCP[kMaxAltitudes];
// Their smoothing factor, TPSmoothFactor, is the running means' (acquisition).
extern int TPCAvailable, TPCCOMAvailable;
// Satellite tracking: the direction the host gives ("GW7"), the results
// it reads when the tracking integration is over.
extern float TrackLWP, TrackWDLY, TrackATN[kATNChannels];
extern std::uint8_t TrackRainflag;
extern int TrackIntCounter, TrackingIntegration, TrackingTrigger;
extern float RemoteElevSoll, RemoteAziSoll;
extern float _LWPOffset;
extern int LWPAdjustCount;
extern int CalibrationRunning;  // 1 while a boundary-layer scan or a scheduled calibration runs
extern int BLScanTime;          // time of the next boundary-layer scan

// ============================================================================
// Boundary-layer scan results
// ============================================================================

extern float TProfileB[kMaxAltitudes];  // boundary-layer temperature profile
extern int TPBActSeconds, BLBActSeconds;
extern int TPBAvailable;                // a boundary-layer temperature profile exists
// Angle table of the last scan: per channel (global order) its brightness
// temperatures in the order of BLScanAngles, then the smoothed air
// temperature, rows of BLBAngAnz + 1 floats.
constexpr int kBLBTableSize = 400;
extern float BLBTs[kBLBTableSize];
// Flag byte of the scan's records: bit 0 rain, plus 2 or 4 for the side mode.
extern std::uint8_t BLBrainflag;
