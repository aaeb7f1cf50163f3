// Measurement definitions: the definition files C:\RMX\M1, M2, ... that the
// host uploads and that a run loads one after the other, the settings they
// carry, and the list of the host's names for them (F_NAMES.MDF).
//
// Settings that other subsystems own and a definition also sets are declared
// in their own headers: UTCflag, LocalTimeShift, HumidityThresh, MAF1Enable,
// MAF2Enable (core/core.h). CurMDF is the engine's (engine/engine.h).
#pragma once

#include <cstdio>

// ============================================================================
// Array sizes of the settings
// ============================================================================

constexpr int kProductCodes = 16;      // Products: 13 from the file, LV0, two unused
constexpr int kFileProductCodes = 13;  // product codes stored in a definition file
constexpr int kMeasurementFNSize = 20; // file label, with its terminating zero
constexpr int kMaxScans = 200;         // scan definitions
constexpr int kMaxFrames = 200;        // frame definitions
constexpr int kMaxSkyTipAngles = 20;
constexpr int kSkyTipSwitches = 12;
constexpr int kMaxTmrFrequencies = 11;
constexpr int kMaxTmrAngles = 20;
constexpr int kTmrTableSize = 220;     // one value per model angle and frequency
constexpr int kTmrSensorRows = 3;      // air temperature, humidity, pressure
constexpr int kTrackSettings = 8;

// Retrieval sets: 0 LWP, 1 IWV, 2 ATN, 3 HPC, 4 TPC, 5 TPB, 6 relative
// humidity profile, 7 LWM; two slots are spare.
constexpr int kRetrievalSets = 10;
constexpr int kMaxRetFreqs = 20;
constexpr int kMaxRetAngs = 50;
constexpr int kMaxRetAlts = 50;
constexpr int kMaxRetRows = 50;        // angle bins or altitude levels
constexpr int kMaxSurfacePredictors = 4;
constexpr int kMaxTbPredictors = 50;
constexpr int kMaxBLFrequencies = 30;
constexpr int kMaxBLAltitudes = 50;
constexpr int kMaxBLScanAngles = 20;   // angles of one boundary-layer coefficient row
constexpr int kMaxHiddenNodes = 20;
constexpr int kNetworkInputs = 55;     // one input-layer row: predictors and bias
constexpr int kNetworkOutputs = 23;    // one output-layer row
constexpr int kMaxBLAngles = 10;       // angles of a boundary-layer retrieval set

constexpr int kMaxMDFs = 20;           // names in the definition name list
constexpr int kMDFNameSize = 100;

// ============================================================================
// Products and their integration times
// ============================================================================

// Product codes in the order LWP, IWV, ATN, HKD, O2L, WVL, HPC, TPC, TPB,
// SENS, IRR, BLB, BRT (0 off); element 13 is the detector voltage recording
// (LV0); 14 and 15 stay 0.
extern int Products[kProductCodes];
// Product element of each of retrieval sets 0 to 5 in the definition's
// product-driven part: the set is present when that product is asked for.
constexpr int kSetProducts[6] = {0, 1, 2, 6, 7, 8};
// ATN is derived from the mean radiating temperature (ATN code 4).
extern int ViaTmr;

// Integration times of the products, seconds.
extern int IntTimeLWP, IntTimeIWV, IntTimeATN, IntTimeHKD, IntTimeO2, IntTimeWVL, IntTimeHP,
    IntTimeTPT, IntTimeTPB, IntTimeSENS, IntTimeIRR, IntTimeBLB, IntTimeBRT;

// Detector voltage recording: level-0 samples are written while nonzero.
extern int DetVoltRec;

// ============================================================================
// Time base, start, stop and product files
// ============================================================================

extern int IgnoreDate;     // start rule: 0 at StartTime, 1 daily, 2 hourly at its time
extern int RepTrig;        // scanning: start each repetition at a multiple of RepTrigPeriod
extern int RepTrigPeriod;  // seconds
extern char MeasurementFN[kMeasurementFNSize];  // label of the product files
extern int MeasStartFlag;  // 1: wait for StartTime
extern int StartTime;      // seconds since 2001-01-01
extern int TerminationFlag;  // nonzero: runs without end, in files of FileInterval seconds
extern int FileInterval;
extern int FileNameMode;
extern int StopMode;       // 0: run MeasDuration seconds; nonzero: until MeasStopTime
extern int MeasDuration;
extern int MeasStopTime;
extern int FileBackup;     // nonzero: the product files are written

// Smoothed surface temperature / humidity as retrieval predictors.
extern int SmoothTS;
extern int SmoothHS;
// Period of the boundary-layer scans, seconds (0: continuously).
extern int TPBLPeriode;

// ============================================================================
// Pointing: elevation/azimuth scans and frames, or one fixed direction
// ============================================================================

extern int ScanEnable;
extern int ScanAnz;
extern float ScanStartAngles[kMaxScans];   // elevation, degrees
extern float ScanStopAngles[kMaxScans];
extern float ScanIncAngles[kMaxScans];
extern float ScanStartAngles2[kMaxScans];  // azimuth, degrees
extern float ScanStopAngles2[kMaxScans];
extern float ScanIncAngles2[kMaxScans];
extern int ScanSamples[kMaxScans];         // samples per scan position
extern int FrameAnz;
extern int FrameStartScans[kMaxFrames];
extern int FrameStopScans[kMaxFrames];
extern int FrameReps[kMaxFrames];

// The fixed direction packed into one float, sign(e) x (a x 1000 + |e|), and
// its azimuth and elevation, degrees.
extern float ConstAngle;
extern float ConstAziAngle;
extern float ConstElevAngle;

// ============================================================================
// Relative, noise and sky-tipping calibrations
// ============================================================================

extern int EnableRelCal, RelCalPeriod, RelCalTrigger, RelCalIntTime;
extern int EnableNoiseCal, NoiseCalPeriod, NoiseCalTrigger, NoiseCalLog;
extern int NoiseCalHumProf;   // noise calibration of receiver 1
extern int NoiseCalTempProf;  // noise calibration of receiver 2

extern int EnableSkyTipMaster;
extern int SkyTipAngAnz;
extern float SkyTipAngles[kMaxSkyTipAngles];  // elevations, the zenith last
extern float SKDAzi;                          // azimuth of the sky tip
extern int SkyTipPeriode;                     // seconds
extern int SkyTipReference;                   // 1: every SkyTipPeriode; 0: clock-aligned
// Each 0 or 1.
extern int SkyTipStartMode, SkyTipBilateral, SkyTipStoreChi, SkyTipStoreZenit, SkyTipStoreCorr,
    SkyTipStoreVaria, SkyTipStoreBadCal, SkyTipAppend;
extern int MASkyTipZenitThresh, MASkyTipVariaThresh, MASkyTipChiThresh, MASkyTipCorrThresh;
// Quality thresholds of a sky tip, two values each: the master's and the
// slave's.
extern float MAZenitThresh[2], MAVariaThresh[2], MAChiThresh[2], MACorrThresh[2];
extern float SLZenitThresh[2], SLVariaThresh[2], SLChiThresh[2], SLCorrThresh[2];

// ============================================================================
// Mean radiating temperature model (evaluated by the calibration's calc_Tmr)
// ============================================================================
//
// Tables are flat: the value of model angle a and frequency f is at element
// a x FAnzTmr + f.

extern int FAnzTmr;
extern int AngAnzTmr;
extern int RetTypeTmr;  // 1: quadratic terms added
extern float FTmr[kMaxTmrFrequencies];  // GHz, ascending
extern float AngsTmr[kMaxTmrAngles];    // degrees, descending
extern float OffsetTmr[kTmrTableSize];
extern float SensorLTmr[kTmrSensorRows][kTmrTableSize];
extern float SensorQTmr[kTmrSensorRows][kTmrTableSize];

// ============================================================================
// Satellite tracking
// ============================================================================

extern int SatTrackEnable;
// Stored as the definition holds them and reported to the host.
extern int TrackPeriod, Track1st, TrackSatNo, TrackAll;
extern float TrackElevMin, TrackAziMin, TrackAziMax, TrackRadAlt;

// ============================================================================
// Retrieval sets
// ============================================================================

extern int RT[kRetrievalSets];  // 0 linear, 1 quadratic regression, 2 neural network
extern int RB[kRetrievalSets];
// Surface temperature, surface humidity, surface pressure, infrared
// temperature used as predictors (nonzero).
extern int TS[kRetrievalSets], HS[kRetrievalSets], PS[kRetrievalSets], IS[kRetrievalSets];
extern int NK[kRetrievalSets];  // hidden nodes of a network
extern int RetFreqAnz[kRetrievalSets];
extern float RetFreqs[kRetrievalSets][kMaxRetFreqs];  // GHz
extern int RetAngAnz[kRetrievalSets];
extern float RetAngs[kRetrievalSets][kMaxRetAngs];    // elevations, degrees
extern int RetAltAnz[kRetrievalSets];
extern int RetAlts[kRetrievalSets][kMaxRetAlts];      // metres
extern float OS[kRetrievalSets][kMaxRetRows];
extern float SL[kRetrievalSets][kMaxRetRows][kMaxSurfacePredictors];
extern float SQ[kRetrievalSets][kMaxRetRows][kMaxSurfacePredictors];
extern float TL[kRetrievalSets][kMaxRetRows][kMaxTbPredictors];
extern float TQ[kRetrievalSets][kMaxRetRows][kMaxTbPredictors];
// Angle-resolved coefficients of the boundary-layer sets, [frequency][altitude][angle]:
// temperature (set 5) and humidity (set 3 with more than one angle).
extern float TL_BL[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles];
extern float TQ_BL[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles];
extern float TL_BLH[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles];
extern float TQ_BLH[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles];
// Network weights: input layer and output layer.
extern float IM[kRetrievalSets][kMaxHiddenNodes][kNetworkInputs];
extern float OM[kRetrievalSets][kMaxRetRows][kNetworkOutputs];

extern int RHPFlag;  // a relative humidity profile set (6) is given
extern int LWMFlag;  // a liquid water set (7) is given; the product setup adds to it

// What the sets of the definition hold: a boundary-layer temperature set
// (set 5) and a boundary-layer humidity set (set 3 with several angles), their
// angles, and IWV derived from the humidity profile.
extern int TemProfBL;
extern int HumProfBL;
extern int AddIWV;
extern int BLBAngAnz;
extern float BLAngles[kMaxBLAngles];
extern int HBLBAngAnz;
extern float HBLAngles[kMaxBLAngles];

// ============================================================================
// Definition files and the name list
// ============================================================================

extern int MDFAnz;  // number of names in the definition name list
extern char MDFs[kMaxMDFs][kMDFNameSize];
// The definitions the last upload kept when it gave one up (M1 to this
// number); -1 when it kept its whole batch, and after "MD9". The host's
// names ("MS7") of definitions that were not kept are not taken, so that the
// host reading the list back ("MS8") sees what the instrument holds.
extern int UploadKeptMDFs;

// What load_M made of a definition file.
enum class DefinitionLoad {
    kLoaded,    // every field read
    kPartial,   // the file ends early: its complete fields are taken, the
                // settings of the missing ones stay as they were
    kNoFields,  // the file ends before its first field: nothing taken
    kRefused,   // a count does not fit its array: nothing taken, the fault
                // row names the definition and the count
    kMissing,   // the file cannot be opened: nothing taken
};

// Reads C:\RMX\M<n> into the settings above. A definition whose counts do
// not fit the arrays is refused whole (every setting keeps its value, the
// console names the definition and the field); a file that ends early
// leaves the settings of its missing fields unchanged.
DefinitionLoad load_M(int n);
// load_M's reading of an open definition file (or of any stream holding
// one, such as a definition in memory); n names it on the console. With
// file dumping on, the field log goes to log_stream when one is given
// (left open), else to COM_READ.LOG as load_M writes it.
DefinitionLoad load_M_from(std::FILE* file, int n, std::FILE* log_stream = nullptr);
// 1 when C:\RMX\M<n> exists (can be opened for reading), else 0.
int check_for_Ms(int n);
// Deletes C:\RMX\M<n> and returns 1 when it exists, else 0.
int check_and_remove_Ms(int n);
// Reads the definition name list F_NAMES.MDF into MDFAnz and MDFs; without
// it MDFAnz is 0 and CurMDF -1.
void check_for_MDF_files();
// Writes MDFAnz names of MDFs to F_NAMES.MDF (the host's "MS7"). When the
// file cannot be written it is removed, MDFAnz becomes 0, the fault row says
// so and the result is false.
bool store_MDF_names();

// ============================================================================
// Host commands on the definitions (each called with its code received)
// ============================================================================

// "VC7": a batch of definitions, written to M1, M2, ... as their fields
// arrive; COM.LOG with file dumping on. A failed frame ends it (the
// definition being written stays incomplete). A definition that cannot be
// taken (a count over its limit, a frame too short for its field) or whose
// file cannot be written is removed with every definition numbered above
// it, the fault row says why, and the rest of the batch is received and
// dropped field by field, so that the upload ends with the host's last frame.
void upload_measurement_definitions();
// "MS7": the host's names of the definitions, into MDFs and F_NAMES.MDF.
void receive_MDF_names();
// "MS8": MDFAnz and the names.
void send_MDF_names();
// "MS9": CurMDF.
void send_CurMDF();
// "MD9": removes every definition, the name list and MEAS.PAR; CurMDF -1.
void remove_measurement_definitions();

// The console row that reports a refused definition or a definition file
// that cannot be written (the fault row), and the writer of that row.
constexpr int kDefinitionMessageRow = 23;
void show_definition_fault(const char* text);
