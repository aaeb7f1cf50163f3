// The settings a measurement definition carries, with their values before
// the first definition is loaded.
#include "definitions/definitions.h"

// Program-wide settings that the measuring code reads directly as globals, so a changed value
// takes effect at its next use. Nearly everything starts at zero, which leaves products and
// options off. In Products the boundary-layer scan counts only the value 3 as on.
int Products[kProductCodes] = {};
int ViaTmr = 0;

// IntTimeBLB is the time of a whole boundary-layer scan, not of one angle. It is divided by the
// angle count and rounded up to even: 114 s over 6 angles gives 19, so 20 integrations each. Fewer
// seconds than angles gets the scan refused.
int IntTimeLWP = 0, IntTimeIWV = 0, IntTimeATN = 0, IntTimeHKD = 0, IntTimeO2 = 0, IntTimeWVL = 0,
    IntTimeHP = 0, IntTimeTPT = 0, IntTimeTPB = 0, IntTimeSENS = 0, IntTimeIRR = 0, IntTimeBLB = 0,
    IntTimeBRT = 0;
int DetVoltRec = 0;

int IgnoreDate = 0;
int RepTrig = 0;
int RepTrigPeriod = 0;
char MeasurementFN[kMeasurementFNSize] = "";
int MeasStartFlag = 0;
int StartTime = 0;
int TerminationFlag = 0;
int FileInterval = 0;
int FileNameMode = 0;
int StopMode = 0;
int MeasDuration = 0;
int MeasStopTime = 0;
// Zero suppresses the boundary-layer scan's file records, while its sample counters still advance.
int FileBackup = 0;
int SmoothTS = 0;
int SmoothHS = 0;
int TPBLPeriode = 0;

int ScanEnable = 0;
int ScanAnz = 0;
float ScanStartAngles[kMaxScans] = {};
float ScanStopAngles[kMaxScans] = {};
float ScanIncAngles[kMaxScans] = {};
float ScanStartAngles2[kMaxScans] = {};
float ScanStopAngles2[kMaxScans] = {};
float ScanIncAngles2[kMaxScans] = {};
int ScanSamples[kMaxScans] = {};
int FrameAnz = 0;
int FrameStartScans[kMaxFrames] = {};
int FrameStopScans[kMaxFrames] = {};
int FrameReps[kMaxFrames] = {};
float ConstAngle = 0.0f;
float ConstAziAngle = 0.0f;
float ConstElevAngle = 0.0f;

// The boundary-layer scan borrows RelCalIntTime for its opening calibration, setting it to the
// integrations per angle and restoring it afterwards.
int EnableRelCal = 0, RelCalPeriod = 0, RelCalTrigger = 0, RelCalIntTime = 10;
int EnableNoiseCal = 0, NoiseCalPeriod = 0, NoiseCalTrigger = 0, NoiseCalLog = 0;
int NoiseCalHumProf = 0;
int NoiseCalTempProf = 0;

int EnableSkyTipMaster = 0;
int SkyTipAngAnz = 0;
float SkyTipAngles[kMaxSkyTipAngles] = {};
float SKDAzi = 0.0f;
int SkyTipPeriode = 0;
int SkyTipReference = 0;
int SkyTipStartMode = 0, SkyTipBilateral = 0, SkyTipStoreChi = 0, SkyTipStoreZenit = 0,
    SkyTipStoreCorr = 0, SkyTipStoreVaria = 0, SkyTipStoreBadCal = 0, SkyTipAppend = 0;
int MASkyTipZenitThresh = 0, MASkyTipVariaThresh = 0, MASkyTipChiThresh = 0, MASkyTipCorrThresh = 0;
float MAZenitThresh[2] = {}, MAVariaThresh[2] = {}, MAChiThresh[2] = {}, MACorrThresh[2] = {};
float SLZenitThresh[2] = {}, SLVariaThresh[2] = {}, SLChiThresh[2] = {}, SLCorrThresh[2] = {};

int FAnzTmr = 0;
int AngAnzTmr = 0;
int RetTypeTmr = 0;
float FTmr[kMaxTmrFrequencies] = {};
float AngsTmr[kMaxTmrAngles] = {90.0f};  // the highest model angle is the zenith
float OffsetTmr[kTmrTableSize] = {};
float SensorLTmr[kTmrSensorRows][kTmrTableSize] = {};
float SensorQTmr[kTmrSensorRows][kTmrTableSize] = {};

int SatTrackEnable = 0;
int TrackPeriod = 0, Track1st = 0, TrackSatNo = 0, TrackAll = 0;
float TrackElevMin = 0.0f, TrackAziMin = 0.0f, TrackAziMax = 0.0f, TrackRadAlt = 0.0f;

// The boundary-layer profiles accept only types 0 and 1; with another value the sample is dropped
// with a fault line.
int RT[kRetrievalSets] = {};
int RB[kRetrievalSets] = {};
int TS[kRetrievalSets] = {}, HS[kRetrievalSets] = {}, PS[kRetrievalSets] = {}, IS[kRetrievalSets] = {};
int NK[kRetrievalSets] = {};
int RetFreqAnz[kRetrievalSets] = {};
// The boundary-layer scan matches these to channels by value, less than 0.02 GHz apart, so channel
// order does not matter.
float RetFreqs[kRetrievalSets][kMaxRetFreqs] = {};
int RetAngAnz[kRetrievalSets] = {};
float RetAngs[kRetrievalSets][kMaxRetAngs] = {};
int RetAltAnz[kRetrievalSets] = {};
int RetAlts[kRetrievalSets][kMaxRetAlts] = {};
float OS[kRetrievalSets][kMaxRetRows] = {};
float SL[kRetrievalSets][kMaxRetRows][kMaxSurfacePredictors] = {};
float SQ[kRetrievalSets][kMaxRetRows][kMaxSurfacePredictors] = {};
float TL[kRetrievalSets][kMaxRetRows][kMaxTbPredictors] = {};
float TQ[kRetrievalSets][kMaxRetRows][kMaxTbPredictors] = {};
float TL_BL[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles] = {};
float TQ_BL[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles] = {};
float TL_BLH[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles] = {};
float TQ_BLH[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles] = {};
float IM[kRetrievalSets][kMaxHiddenNodes][kNetworkInputs] = {};
float OM[kRetrievalSets][kMaxRetRows][kNetworkOutputs] = {};

int RHPFlag = 0;
int LWMFlag = 0;

// The boundary-layer angles start as the standard scan: six elevations from
// the zenith down.
int TemProfBL = 0;
int HumProfBL = 0;
// Takes effect only when a scan forms a humidity profile, which it integrates by trapezoids: 10
// and 8 g/m3 at levels 100 m apart add 18 / 2000 * 100 = 0.9 kg/m2.
int AddIWV = 0;
int BLBAngAnz = 6;
// Must follow the order of BLScanAngles, since matching walks both lists once, within 0.1 degrees.
// An entry with no partner blocks the ones after it, and the profile is dropped.
float BLAngles[kMaxBLAngles] = {90.0f, 42.0f, 30.0f, 19.2f, 10.2f, 5.4f};
int HBLBAngAnz = 6;
float HBLAngles[kMaxBLAngles] = {90.0f, 42.0f, 30.0f, 19.2f, 10.2f, 5.4f};

int MDFAnz = 0;
char MDFs[kMaxMDFs][kMDFNameSize] = {};
int UploadKeptMDFs = -1;
