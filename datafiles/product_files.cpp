// The sixteen product file types: one writer over a description of each
// type's header and record, so that a format is read off one row and a bound
// is checked in one place.
//
// A file is assembled in its type's buffer while it is open: the header at
// opening (count 0, chart fields with their start values), one record per
// sample, and at closing the chart values patched into the header, the
// repetition suffix applied to the name and the bytes handed to the archive.
// The level-0 file keeps at most 350 records in memory and spills the rest
// to LV0.TMP. A record that would not fit into its buffer is refused with a
// line on the fault row; the file stays valid and closes as usual.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "datafiles/archive_store.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

// ---- Process-wide state of the product files ---------------------------------

char LWPFn[kProductNameSize], IWVFn[kProductNameSize], ATNFn[kProductNameSize],
    HKDFn[kProductNameSize], METFn[kProductNameSize], O2LFn[kProductNameSize],
    TPCFn[kProductNameSize], LPRFn[kProductNameSize], TPBFn[kProductNameSize],
    WVLFn[kProductNameSize], BRTFn[kProductNameSize], HPCFn[kProductNameSize],
    IRTFn[kProductNameSize], CBHFn[kProductNameSize], BLBFn[kProductNameSize],
    LV0Fn[kProductNameSize];
// Except for level 0, a whole file must fit here while it is open. An LWP file has a 24-byte
// header and 13-byte records (time 4, flag 1, value 4, angle 4), so 100000 bytes hold 7690
// samples. The contents stay after closing until the next opening of the type, because storing
// reads them from here.
std::uint8_t LWPBuf[100000], IWVBuf[100000], ATNBuf[800000], HKDBuf[500000], METBuf[200000],
    O2LBuf[400000], TPCBuf[100000], LPRBuf[2300000], TPBBuf[50000], WVLBuf[400000],
    BRTBuf[800000], HPCBuf[100000], RHPCBuf[100000], IRTBuf[100000], CBHBuf[100000],
    BLBBuf[100000], LV0Buf[100000];
// Fill level of the buffer of the same name in bytes, which is also the offset where the next
// record starts.
int LWPPt, IWVPt, ATNPt, HKDPt, METPt, O2LPt, TPCPt, LPRPt, TPBPt, WVLPt, BRTPt, HPCPt, RHPCPt,
    IRTPt, CBHPt, BLBPt, LV0Pt;

float LWPChartBtMin, LWPChartBtMax, IWVChartBtMin, IWVChartBtMax;
float ATNChartATNMin[kChartSlots], ATNChartATNMax[kChartSlots];
// Slot k belongs to value k of a SENS sample, because the MET type maps chart limits per value.
float SENSChartMin[3], SENSChartMax[3];
// These are second names for the array elements, not copies. Their indices must agree with the
// slots 0, 1 and 2 that the MET header writes, otherwise the limits land under the wrong quantity.
float &SENSChartPMin = SENSChartMin[0], &SENSChartPMax = SENSChartMax[0],
      &SENSChartTMin = SENSChartMin[1], &SENSChartTMax = SENSChartMax[1],
      &SENSChartHMin = SENSChartMin[2], &SENSChartHMax = SENSChartMax[2];
float O2LChartMin, O2LChartMax, TPCChartMin, TPCChartMax, LPRMin, LPRMax;
float TPBChartMin, TPBChartMax, WVLChartMin, WVLChartMax;
float BRTChartMin[kChartSlots], BRTChartMax[kChartSlots];
float HPCChartMin, HPCChartMax, RHPCChartMin, RHPCChartMax;
float IRTChartMin, IRTChartMax, CBHChartMin, CBHChartMax;
float BLBChartMin[kChartSlots], BLBChartMax[kChartSlots];

// LV0Run counts the records in the memory window, StoredLV0Samples those of the whole file.
// LV0FileCreate is 1 once LV0.TMP holds the header of the open file; from then on LV0Buf starts
// with a record instead of a header.
int LV0Run, LV0FileCreate, StoredLV0Samples;
char AlarmFlag = 0;

namespace {

constexpr const char* kLV0TempFile = "C:\\RMX\\RMXDATA\\LV0.TMP";

// ---- Counts, bounded by the arrays they index ---------------------------------

float sign_of(float x) { return x >= 0.0f ? 1.0f : -1.0f; }

// The counts are functions so that the constant tables below can refer to them and still get the
// value of the moment when a header or record is written.
int n_one() { return 1; }
int n_three() { return 3; }
int n_all_slots() { return kChartSlots; }
int n_atn() { return bounded(ATNFreqAnz, 30); }
int n_o2l() { return bounded(O2LFreqAnz, 20); }
int n_wvl() { return bounded(WVLFreqAnz, 20); }
int n_brt() { return bounded(BRTFreqAnz, 30); }
int n_blb() { return bounded(BLBFreqanz, 30); }
int n_scan_angles() { return bounded(BLScanAngAnz, 20); }
// One value per channel and angle plus one more per channel, stored channel by channel. With 7
// channels and 6 angles that is 7 * 7 = 49 floats.
int n_blb_values() { return n_blb() * (n_scan_angles() + 1); }
int n_blb_block() { return n_scan_angles() + 1; }
int n_tp() { return bounded(TPAltAnz, 100); }
int n_tpb() { return bounded(TPBAltAnz, 100); }
int n_hp() { return bounded(HPAltAnz, 100); }
int n_lpr() { return bounded(LWProfAltAnz, 100); }

// Level-0 channel pieces: receiver 1, receiver 2 (from element 7 of the
// per-receiver calibration arrays), the slave when one is present.
int n_r1() { return bounded(Rec1FreqAnz, 7); }
int n_r2() { return bounded(Rec2FreqAnz, 7); }
// Own channels cannot exceed what the two receivers supply, so at most 14 come from here.
int n_own() { return bounded(MyFreqAnz, n_r1() + n_r2()); }
// Zero without a slave makes the slave arrays in the level-0 header and record vanish without a
// condition of their own.
int n_slave() { return SlavePresent ? bounded(SlaveFreqAnz, kMaxSlaveChannels) : 0; }
int n_lv0_channels() { return n_own() + n_slave(); }
bool with_slave() { return n_slave() > 0; }
int rt_lwm() { return RT[7]; }

// Housekeeping groups of the open file, fixed when it was opened.
int hkd_mask = 0;
// The record layout follows hkd_mask and not HKDef, so a change of HKDef during measurement cannot
// mix two layouts in one file. With mask 3 a record has 2 position and 4 temperature floats: 5 +
// 24 = 29 bytes.
bool hkd_gps() { return hkd_mask & 1; }
bool hkd_temperatures() { return hkd_mask & 2; }
bool hkd_stability() { return hkd_mask & 4; }
bool hkd_free_space() { return hkd_mask & 8; }
bool hkd_quality() { return hkd_mask & 16; }
bool hkd_status() { return hkd_mask & 32; }
// Only 'W' gives a negative value; any other character leaves the longitude positive. Latitude
// does the same with 'S'.
float signed_longitude() { return GPSEastWest == 'W' ? -GPSlongitude : GPSlongitude; }
float signed_latitude() { return GPSNorthSouth == 'S' ? -GPSlatitude : GPSlatitude; }

// ---- Field descriptions ----------------------------------------------------------

enum class Kind : std::uint8_t {
    Magic,     // the type's magic number
    Count,     // N, 0 when the file opens
    Int,       // *i
    IntFn,     // n()
    Float,     // *f
    FloatFn,   // fv()
    Ints,      // i[0 .. n())
    Floats,    // f[0 .. n())
    ChartMin,  // chart minimum slots [slot, slot + n()), patched at closing
    ChartMax,
    ScanAngleCodes,  // sign(E) (|E| + 1000 ConstAziAngle) for each boundary-layer angle
};

using Count = int (*)();
using Condition = bool (*)();

// One element of a header or record. Only the members its kind needs are set. Pointers refer to
// live variables that are read when the field is written, so the tables can be constant while the
// values change.
struct Field {
    Kind kind;
    const int* i = nullptr;
    const float* f = nullptr;
    // Null stands for one element. For IntFn this function supplies the value itself instead of a
    // length.
    Count n = nullptr;
    float (*fv)() = nullptr;
    int slot = 0;
    Condition when = nullptr;  // present only when this holds
};

constexpr Field magic() { return {Kind::Magic}; }
constexpr Field count() { return {Kind::Count}; }
constexpr Field i32(const int* p, Condition when = nullptr) { return {Kind::Int, p, nullptr, nullptr, nullptr, 0, when}; }
// The count goes into the same member that the array fields use as their length. Giving both the
// same function keeps the number in the file equal to the number of elements after it.
constexpr Field i32_of(Count value) { return {Kind::IntFn, nullptr, nullptr, value}; }
constexpr Field f32(const float* p, Condition when = nullptr) { return {Kind::Float, nullptr, p, nullptr, nullptr, 0, when}; }
constexpr Field f32_of(float (*value)(), Condition when = nullptr) { return {Kind::FloatFn, nullptr, nullptr, nullptr, value, 0, when}; }
constexpr Field ints(const int* p, Count n) { return {Kind::Ints, p, nullptr, n}; }
constexpr Field floats(const float* p, Count n) { return {Kind::Floats, nullptr, p, n}; }
constexpr Field chart_min(Count n = n_one, int slot = 0) { return {Kind::ChartMin, nullptr, nullptr, n, nullptr, slot}; }
constexpr Field chart_max(Count n = n_one, int slot = 0) { return {Kind::ChartMax, nullptr, nullptr, n, nullptr, slot}; }
constexpr Field scan_angle_codes() { return {Kind::ScanAngleCodes, nullptr, nullptr, n_scan_angles}; }

// ---- Headers -------------------------------------------------------------------

constexpr Field kLWPHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&LWPTimeRef), i32(&LWPRetrieval)};
// The order of the entries is the file layout. In the counted types the count must stay second, at
// offset 4, because adding a record increments it there without consulting the header description.
constexpr Field kIWVHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&IWVTimeRef), i32(&IWVRetrieval)};
constexpr Field kIRTHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&IRTTimeRef)};
// Three minimum and maximum pairs, interleaved by slot. They use up the six patch places of
// OpenFile, so a further chart field would keep its start value in the file.
constexpr Field kMETHeader[] = {magic(), count(), chart_min(n_one, 0), chart_max(n_one, 0),
                                chart_min(n_one, 1), chart_max(n_one, 1), chart_min(n_one, 2),
                                chart_max(n_one, 2), i32(&SENSTimeRef)};
constexpr Field kTPCHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&TPTimeRef),
                                i32(&TPRetrieval), i32_of(n_tp), ints(TPAltitudes, n_tp)};
constexpr Field kTPBHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&TPBTimeRef),
                                i32(&TPBRetrieval), i32_of(n_tpb), ints(TPBAltitudes, n_tpb)};
constexpr Field kHPCHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&HPTimeRef),
                                i32(&HPRetrieval), i32_of(n_hp), ints(HPAltitudes, n_hp)};
constexpr Field kLPRHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&TPTimeRef),
                                i32_of(rt_lwm), i32_of(n_lpr), ints(LWProfAlts, n_lpr)};
// The humidity section has no magic number and no count. It starts with its two chart floats, and
// its records begin at offset 8.
constexpr Field kRHPCHeader[] = {chart_min(), chart_max()};
constexpr Field kO2LHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&O2LTimeRef),
                                i32_of(n_o2l), floats(O2LFreq, n_o2l)};
constexpr Field kWVLHeader[] = {magic(), count(), chart_min(), chart_max(), i32(&WVLTimeRef),
                                i32_of(n_wvl), floats(WVLFreq, n_wvl)};
constexpr Field kBRTHeader[] = {magic(), count(), i32(&BRTTimeRef), i32_of(n_brt),
                                floats(BRTFreq, n_brt), chart_min(n_brt), chart_max(n_brt)};
// With 7 channels the frequencies start at offset 20, the minima at 48, the maxima at 76 and the
// first record at 104. The limits are therefore found through recorded offsets and not through
// fixed ones.
constexpr Field kATNHeader[] = {magic(), count(), i32(&ATNTimeRef), i32(&ATNRetrieval), i32_of(n_atn),
                                floats(ATNFreqs, n_atn), chart_min(n_atn), chart_max(n_atn)};
constexpr Field kBLBHeader[] = {magic(), count(), i32_of(n_blb), chart_min(n_blb), chart_max(n_blb),
                                i32(&BLBTimeRef), floats(BLBFreq, n_blb), i32_of(n_scan_angles),
                                scan_angle_codes()};
// HKDef is written so that a reader can tell which groups the records contain. It equals hkd_mask
// here because opening copies the mask just before the header is written.
constexpr Field kHKDHeader[] = {magic(), count(), i32(&HKDTimeRef), i32(&HKDef)};
constexpr Field kLV0Header[] = {magic(), count(), i32(&OwnC), i32(&SLOwnC), i32(&LV0TimeRef),
                                i32_of(n_lv0_channels), floats(CalFrqRec1, n_r1),
                                floats(CalFrqRec2, n_r2), floats(SlaveFreqs, n_slave),
                                f32(&QRBGPSLong), f32(&QRBGPSLat), floats(Alpha, n_r1),
                                floats(Alpha + 7, n_r2), floats(SL_Alpha, n_slave),
                                floats(DelT, n_own), floats(SL_DelT, n_slave)};

// ---- Records beyond the caller's values ---------------------------------------------

constexpr Field kHKDRecord[] = {
    f32_of(signed_longitude, hkd_gps), f32_of(signed_latitude, hkd_gps),
    f32(&TAmbient1, hkd_temperatures), f32(&TAmbient2, hkd_temperatures),
    f32(&TReceiver1, hkd_temperatures), f32(&TReceiver2, hkd_temperatures),
    f32(&Rec1Stability, hkd_stability), f32(&Rec2Stability, hkd_stability),
    i32(&FlashDiskCap, hkd_free_space), i32(&QualityFlags, hkd_quality),
    i32(&DigFlags, hkd_status)};
// Time is the first field here, since this type has no common time and flag prefix. Nine fixed
// fields and four values per channel give 36 + 16 N bytes, and a slave adds 8 more. With 14 own
// channels and no slave a record takes 260 bytes.
constexpr Field kLV0Record[] = {
    i32(&LV0ActSeconds), floats(HPVolts, n_r1), floats(TPVolts, n_r2), floats(SL_Volts, n_slave),
    f32(&Elevation), f32(&Azimuth), f32(&TAmbient1), i32(&DigFlags),
    f32(&SL_TAmbient1, with_slave), i32(&SL_DigFlags, with_slave),
    floats(Gain, n_r1), floats(Gain + 7, n_r2), floats(SL_Gain, n_slave),
    floats(SystemNoise, n_r1), floats(SystemNoise + 7, n_r2), floats(SL_SystemNoise, n_slave),
    floats(NoiseTemp, n_r1), floats(NoiseTemp + 7, n_r2), floats(SL_NoiseTemp, n_slave),
    f32(&EnvTemp), f32(&Airpress), f32(&Feuchte), f32(&QRBIRT)};

// ---- The types ------------------------------------------------------------------

// Which chart slot a value of the record moves.
enum class ChartMap : std::uint8_t { None, One, PerValue, PerBlock };
// What follows the values: nothing, the caller's extra float, the engine's
// angle of the sample, or the angle of the current pointing.
enum class Angle : std::uint8_t { None, Caller, Global, Pointing };

// Running limits of the open file and the values they start from. A maximum that starts at 0 stays
// there until a positive value arrives; types that start at the negative bound can also report a
// negative maximum.
struct Chart {
    float* min;
    float* max;
    float start_min;
    float start_max;
    // Null marks a type without charts, whose limit pointers are null as well and must not be
    // followed.
    Count reset;  // slots set to the start values at opening
};

// Everything that distinguishes one type from another. Opening, adding and closing read it from
// here, with special cases left only for HPC with its humidity section, HKD and LV0.
struct ProductType {
    const char* ext;
    std::int32_t magic;
    std::uint8_t* buf;
    int capacity;
    int* pt;
    char* name;
    std::span<const Field> header;
    // False keeps the increment away from the humidity section, where offset 4 holds the chart
    // maximum.
    bool counted;   // N at offset 4 counts the records (not the humidity section)
    bool flagged;   // records begin with time and flag
    // Null means that the record takes nothing from the caller and consists of the fields in
    // record.
    Count values;   // floats of the caller's array in every record
    ChartMap map;
    Count block;    // values per chart slot for PerBlock
    Angle angle;
    const float* angle_global;
    std::span<const Field> record;
    Chart chart;
};

constexpr float kBig = 100000.0f;

// The order must match the rows of kTypeTable, since the enumerators index it and open_files.
// kTypes is the number of rows and also the answer for a name of no known type.
enum Type { LWP, IWV, ATN, HKD, MET, OLC, TPC, LPR, TPB, WVL, BRT, HPC, RHPC, IRT, CBH, BLB, LV0, kTypes };

constexpr std::span<const Field> none{};

// HPC and its humidity section are two rows with separate buffers and limits but one shared name.
// They are filled independently and come together when the file is stored.
const ProductType kTypeTable[kTypes] = {
    {"LWP", 934501978, LWPBuf, sizeof LWPBuf, &LWPPt, LWPFn, kLWPHeader, true, true, n_one, ChartMap::One, nullptr, Angle::Global, &LWPWinkel, none,
     {&LWPChartBtMin, &LWPChartBtMax, kBig, -kBig, n_one}},
    {"IWV", 594811068, IWVBuf, sizeof IWVBuf, &IWVPt, IWVFn, kIWVHeader, true, true, n_one, ChartMap::One, nullptr, Angle::Global, &IWVWinkel, none,
     {&IWVChartBtMin, &IWVChartBtMax, kBig, -kBig, n_one}},
    {"ATN", 7757564, ATNBuf, sizeof ATNBuf, &ATNPt, ATNFn, kATNHeader, true, true, n_atn, ChartMap::PerValue, nullptr, Angle::Pointing, nullptr, none,
     {ATNChartATNMin, ATNChartATNMax, kBig, -kBig, n_all_slots}},
    {"HKD", 837854832, HKDBuf, sizeof HKDBuf, &HKDPt, HKDFn, kHKDHeader, true, true, nullptr, ChartMap::None, nullptr, Angle::None, nullptr, kHKDRecord,
     {nullptr, nullptr, 0.0f, 0.0f, nullptr}},
    {"MET", 599658943, METBuf, sizeof METBuf, &METPt, METFn, kMETHeader, true, true, n_three, ChartMap::PerValue, nullptr, Angle::None, nullptr, none,
     {SENSChartMin, SENSChartMax, kBig, 0.0f, n_three}},
    {"OLC", 955874342, O2LBuf, sizeof O2LBuf, &O2LPt, O2LFn, kO2LHeader, true, true, n_o2l, ChartMap::One, nullptr, Angle::Caller, nullptr, none,
     {&O2LChartMin, &O2LChartMax, kBig, 0.0f, n_one}},
    {"TPC", 780798065, TPCBuf, sizeof TPCBuf, &TPCPt, TPCFn, kTPCHeader, true, true, n_tp, ChartMap::One, nullptr, Angle::None, nullptr, none,
     {&TPCChartMin, &TPCChartMax, kBig, 0.0f, n_one}},
    {"LPR", 4567, LPRBuf, sizeof LPRBuf, &LPRPt, LPRFn, kLPRHeader, true, true, n_lpr, ChartMap::One, nullptr, Angle::None, nullptr, none,
     {&LPRMin, &LPRMax, 10000.0f, 0.0f, n_one}},
    {"TPB", 459769847, TPBBuf, sizeof TPBBuf, &TPBPt, TPBFn, kTPBHeader, true, true, n_tpb, ChartMap::One, nullptr, Angle::None, nullptr, none,
     {&TPBChartMin, &TPBChartMax, kBig, 0.0f, n_one}},
    {"WVL", 456783953, WVLBuf, sizeof WVLBuf, &WVLPt, WVLFn, kWVLHeader, true, true, n_wvl, ChartMap::One, nullptr, Angle::Caller, nullptr, none,
     {&WVLChartMin, &WVLChartMax, kBig, 0.0f, n_one}},
    {"BRT", 666666, BRTBuf, sizeof BRTBuf, &BRTPt, BRTFn, kBRTHeader, true, true, n_brt, ChartMap::PerValue, nullptr, Angle::Caller, nullptr, none,
     {BRTChartMin, BRTChartMax, kBig, 0.0f, n_brt}},
    {"HPC", 117343672, HPCBuf, sizeof HPCBuf, &HPCPt, HPCFn, kHPCHeader, true, true, n_hp, ChartMap::One, nullptr, Angle::None, nullptr, none,
     {&HPCChartMin, &HPCChartMax, kBig, 0.0f, n_one}},
    {"HPC", 0, RHPCBuf, sizeof RHPCBuf, &RHPCPt, HPCFn, kRHPCHeader, false, true, n_hp, ChartMap::One, nullptr, Angle::None, nullptr, none,
     {&RHPCChartMin, &RHPCChartMax, kBig, 0.0f, n_one}},
    {"IRT", 671112495, IRTBuf, sizeof IRTBuf, &IRTPt, IRTFn, kIRTHeader, true, true, n_one, ChartMap::One, nullptr, Angle::None, nullptr, none,
     {&IRTChartMin, &IRTChartMax, kBig, -kBig, n_one}},
    {"CBH", 67777499, CBHBuf, sizeof CBHBuf, &CBHPt, CBHFn, kIRTHeader, true, true, n_one, ChartMap::One, nullptr, Angle::None, nullptr, none,
     {&CBHChartMin, &CBHChartMax, kBig, 0.0f, n_one}},
    {"BLB", 567845848, BLBBuf, sizeof BLBBuf, &BLBPt, BLBFn, kBLBHeader, true, true, n_blb_values, ChartMap::PerBlock, n_blb_block, Angle::None, nullptr, none,
     {BLBChartMin, BLBChartMax, kBig, 0.0f, n_blb}},
    {"LV0", 111111, LV0Buf, sizeof LV0Buf, &LV0Pt, LV0Fn, kLV0Header, true, false, nullptr, ChartMap::None, nullptr, Angle::None, nullptr, kLV0Record,
     {nullptr, nullptr, 0.0f, 0.0f, nullptr}},
};

// ---- What an open file remembers -------------------------------------------------

struct ChartPatch {
    // Position of the first float from the start of the buffer. It is valid only while the header
    // is still in the buffer, which holds for the types with charts because only level 0 spills
    // and it has none.
    int offset;
    int slot;
    int n;
    bool max;
};

// Layout facts taken at opening. Records keep the length the header states even if the channel or
// altitude counts change while the file is open.
struct OpenFile {
    bool open = false;
    int values = 0;  // floats per record, as the header states them
    int block = 1;
    ChartPatch patches[6] = {};
    int npatches = 0;
};

OpenFile open_files[kTypes];
// Fixed when the HPC file is opened. It decides the magic number, whether the second section is
// patched and whether it is stored.
bool hpc_with_rh = false;
long lv0_temp_bytes = 0;  // bytes of the level-0 file already in LV0.TMP

void refuse(const char* ext) { datafiles::show_file_fault("Product file %s full: sample not stored", ext); }

// ---- Writing fields ---------------------------------------------------------------

struct Writer {
    // The writer checks no bounds. Whoever creates one must first make sure that the bytes fit
    // between pos and the end of the buffer.
    std::uint8_t* p;
    int pos;
    void put_int(std::int32_t v) {
        binfile::store_u32(p + pos, static_cast<std::uint32_t>(v));
        pos += 4;
    }
    void put_float(float v) {
        binfile::store_float(p + pos, v);
        pos += 4;
    }
    void put_char(char c) { p[pos++] = static_cast<std::uint8_t>(c); }
};

int field_count(const Field& f) { return f.n ? f.n() : 1; }

// Must agree with write_fields on conditions and lengths, because the capacity check in add rests
// on this sum. A new array kind needs a case here too, or it would be counted as 4 bytes.
int fields_size(std::span<const Field> fields) {
    int size = 0;
    for (const Field& f : fields) {
        if (f.when && !f.when()) continue;
        switch (f.kind) {
            case Kind::Ints:
            case Kind::Floats:
            case Kind::ChartMin:
            case Kind::ChartMax:
            case Kind::ScanAngleCodes:
                size += 4 * field_count(f);
                break;
            default:
                size += 4;
        }
    }
    return size;
}

// The state is passed for headers, where chart positions have to be remembered, and is null for
// records.
void write_fields(Writer& w, std::span<const Field> fields, const ProductType& t, OpenFile* state) {
    for (const Field& f : fields) {
        if (f.when && !f.when()) continue;
        switch (f.kind) {
            // The magic number tells a reader whether a humidity section follows: 117343672
            // without it, 117343673 with it. The address comparison limits this to the HPC row.
            case Kind::Magic: w.put_int(t.magic + (&t == &kTypeTable[HPC] && hpc_with_rh ? 1 : 0)); break;
            case Kind::Count: w.put_int(0); break;
            case Kind::Int: w.put_int(*f.i); break;
            case Kind::IntFn: w.put_int(f.n()); break;
            case Kind::Float: w.put_float(*f.f); break;
            case Kind::FloatFn: w.put_float(f.fv()); break;
            case Kind::Ints:
                for (int k = 0; k < field_count(f); ++k) w.put_int(f.i[k]);
                break;
            case Kind::Floats:
                for (int k = 0; k < field_count(f); ++k) w.put_float(f.f[k]);
                break;
            case Kind::ChartMin:
            case Kind::ChartMax: {
                bool max = f.kind == Kind::ChartMax;
                int n = field_count(f);
                // The position is taken before the floats are written, so it points at the first
                // one. In an LWP header this records 8 for the minimum and 12 for the maximum.
                if (state && state->npatches < 6) state->patches[state->npatches++] = {w.pos, f.slot, n, max};
                for (int k = 0; k < n; ++k) w.put_float((max ? t.chart.max : t.chart.min)[f.slot + k]);
                break;
            }
            case Kind::ScanAngleCodes:
                for (int k = 0; k < field_count(f); ++k) {
                    // Elevation and azimuth share one float, with the sign taken from the
                    // elevation. An elevation of -30 at azimuth 45 gives -(30 + 45000) = -45030.
                    // The two can be separated again only while the elevation magnitude stays
                    // below 1000; elevation 0 counts as positive.
                    float e = BLScanAngles[k];
                    w.put_float(sign_of(e) * (std::fabs(e) + 1000.0f * ConstAziAngle));
                }
                break;
        }
    }
}

// ---- Opening, adding, closing ----------------------------------------------------

void name_file(const ProductType& t) {
    // The label is eight characters in every naming mode; a longer one is
    // cut so that the name with its extension stays inside the buffer.
    char label[kMeasurementFNSize];
    std::snprintf(label, sizeof label, "%s", ActMeasFn);
    // Five bytes are kept back for the dot, three letters of extension and the terminating zero.
    constexpr int kMaxLabel = kProductNameSize - 5;
    if (static_cast<int>(std::strlen(label)) > kMaxLabel) {
        datafiles::show_file_fault("Product file label too long, cut: %s", label);
        label[kMaxLabel] = '\0';
    }
    // Label, dot and the three-letter extension: at most 15 characters.
    const std::size_t length = std::strlen(label);
    std::memcpy(t.name, label, length);
    t.name[length] = '.';
    // Four bytes, so that the terminating zero comes along with the three letters.
    std::memcpy(t.name + length + 1, t.ext, 4);
}

// Starts a file of this type from nothing. If one was still open, its records are dropped without
// being stored, so the caller has to close it first. The limits must be reset before the header is
// written, because the header copies them.
void generate(Type type) {
    const ProductType& t = kTypeTable[type];
    OpenFile& s = open_files[type];
    s = OpenFile{};
    // The humidity section shares the name buffer of HPC, which has already been filled when its
    // turn comes.
    if (type != RHPC) name_file(t);
    *t.pt = 0;
    if (t.chart.reset) {
        for (int k = 0, n = t.chart.reset(); k < n; ++k) {
            t.chart.min[k] = t.chart.start_min;
            t.chart.max[k] = t.chart.start_max;
        }
    }
    // Must precede any record, since the conditions of the housekeeping fields test this mask.
    if (type == HKD) hkd_mask = HKDef;
    Writer w{t.buf, 0};
    write_fields(w, t.header, t, &s);  // headers are far below every capacity
    *t.pt = w.pos;
    // Taken from the same functions that wrote the counts into the header a moment ago, so records
    // and header agree.
    s.values = t.values ? t.values() : 0;
    // At least 1, because add divides the value index by it.
    s.block = t.block ? std::max(1, t.block()) : 1;
    s.open = true;
}

// Writes the level-0 window to LV0.TMP: the first spill creates the file and
// carries the header, every later one appends. Returns false when the disk
// refused, the window then stays in memory.
bool spill_lv0_window() {
    // Opening with w+b empties whatever an earlier measurement left behind; r+b keeps the windows
    // already written for this file.
    binfile::File f = LV0FileCreate ? binfile::open(kLV0TempFile, "r+b") : binfile::open(kLV0TempFile, "w+b");
    // Writing starts at the last confirmed length and not at the end of the file. If an earlier
    // attempt wrote only part of the window, the retry overwrites that part.
    bool ok = f && std::fseek(f.get(), lv0_temp_bytes, SEEK_SET) == 0 &&
              std::fwrite(LV0Buf, 1, static_cast<std::size_t>(LV0Pt), f.get()) == static_cast<std::size_t>(LV0Pt) &&
              std::fflush(f.get()) == 0;
    // Release gives up ownership first, so the handle is not closed a second time. A failing close
    // counts as a failed write, since the data may not have reached the disk.
    if (f && std::fclose(f.release()) != 0) ok = false;
    if (!ok) {
        datafiles::show_file_fault("%s write failed: level-0 sample not stored", "LV0.TMP");
        return false;
    }
    // The counters move only after the whole window has been written. On failure they still
    // describe the window in memory, and the next sample tries again.
    lv0_temp_bytes += LV0Pt;
    LV0FileCreate = 1;
    LV0Pt = 0;
    LV0Run = 0;
    return true;
}

// Appends one record, or leaves the file unchanged when it is not open or there is no room. The
// size is worked out before the first byte is written, so a record is never stored in part. The
// array must hold as many floats as were counted at opening, and one more for types with the
// caller's angle.
void add(Type type, const float* values, int time, char flag) {
    const ProductType& t = kTypeTable[type];
    OpenFile& s = open_files[type];
    if (!s.open) return;
    int angle = t.angle == Angle::None ? 0 : 4;
    // With 7 channels an OLC record takes 5 + 28 + 4 = 37 bytes.
    int size = (t.flagged ? 5 : 0) + 4 * s.values + angle + fields_size(t.record);
    // The window also goes to LV0.TMP before a record that would not fit in
    // its buffer: with many channels (a slave's among them) fewer records
    // than the window's fill it.
    const bool window_full = LV0Run >= kLV0WindowRecords || (LV0Run > 0 && *t.pt + size > t.capacity);
    // With 14 own and 7 slave channels a record takes 380 bytes, so 350 of them would need 133000
    // and the window is written early. If the spill fails, this sample is lost but the ones in
    // memory are kept.
    if (type == LV0 && window_full && !spill_lv0_window()) return;
    // For level 0 this can still apply after a spill, if a single record is larger than the whole
    // buffer.
    if (*t.pt + size > t.capacity) {
        refuse(t.ext);
        return;
    }
    Writer w{t.buf, *t.pt};
    if (t.flagged) {
        w.put_int(time);
        w.put_char(flag);
    }
    for (int k = 0; k < s.values; ++k) {
        float v = values[k];
        w.put_float(v);
        // For BLB with 6 angles the block is 7: values 0 to 6 move slot 0, values 7 to 13 slot 1.
        // With ChartMap::One the values of a record share slot 0.
        int slot = t.map == ChartMap::PerValue ? k : t.map == ChartMap::PerBlock ? k / s.block : 0;
        if (t.map == ChartMap::None) continue;
        // Both comparisons are false for NaN, so such a value goes into the record but leaves the
        // limits alone.
        if (t.chart.min[slot] > v) t.chart.min[slot] = v;
        if (t.chart.max[slot] < v) t.chart.max[slot] = v;
    }
    switch (t.angle) {
        case Angle::None: break;
        // The angle sits directly behind the values. Its index follows the count at opening, so a
        // caller that has since switched to another channel count would have it read from the
        // wrong place.
        case Angle::Caller: w.put_float(values[s.values]); break;
        case Angle::Global: w.put_float(*t.angle_global); break;
        case Angle::Pointing: w.put_float(combine_ElevAzi(Elevation, Azimuth)); break;
    }
    write_fields(w, t.record, t, nullptr);
    *t.pt = w.pos;

    if (type == LV0) {
        ++LV0Run;
        ++StoredLV0Samples;
        // After a spill the buffer begins with a record, and offset 4 would be inside its data.
        // Incrementing there would corrupt a sample.
        if (LV0FileCreate) return;  // the count goes into LV0.TMP at closing
    }
    // The count in the buffer grows with each record, so for a file held in memory nothing about
    // it is left to do at closing.
    if (t.counted) binfile::store_u32(t.buf + 4, binfile::load_u32(t.buf + 4) + 1);
}

// Overwrites the start values in the header with the limits reached. In a file without samples the
// start values simply remain.
void patch_charts(Type type) {
    const ProductType& t = kTypeTable[type];
    const OpenFile& s = open_files[type];
    for (int k = 0; k < s.npatches; ++k) {
        const ChartPatch& p = s.patches[k];
        for (int j = 0; j < p.n; ++j) {
            binfile::store_float(t.buf + p.offset + 4 * j, (p.max ? t.chart.max : t.chart.min)[p.slot + j]);
        }
    }
}

// The order matters: limits go into the buffer and the suffix into the name before either is
// handed to the archive. The open flag falls last, and from then on further samples are ignored.
void close(Type type, int rep) {
    const ProductType& t = kTypeTable[type];
    if (!open_files[type].open) return;  // nothing open: nothing to store twice
    patch_charts(type);
    // The humidity section has its own buffer and patch list, so it needs its own pass.
    if (type == HPC && hpc_with_rh) patch_charts(RHPC);
    apply_repetition_suffix(t.name, rep);
    add_filename_to_list(t.name, hpc_with_rh);
    // Below the free-space threshold the same name and contents are handed over a second time,
    // with the mirror flag set.
    if (drive_free_space() < StoreThreshold1) add_filename_to_list_mirror(t.name, hpc_with_rh);
    open_files[type].open = false;
    if (type == HPC) open_files[RHPC].open = false;
}

// Finds the type from what follows the first dot, with an exact comparison in capitals. The
// humidity row is passed over because it carries the extension of HPC. A null name or one without
// a dot gives kTypes.
Type type_of_name(const char* name) {
    const char* dot = name ? std::strchr(name, '.') : nullptr;
    if (!dot) return kTypes;
    for (int k = 0; k < kTypes; ++k) {
        if (k != RHPC && std::strcmp(dot + 1, kTypeTable[k].ext) == 0) return static_cast<Type>(k);
    }
    return kTypes;
}

// Collects the parts of the file without copying them. They are read from the type's buffer and
// not looked up by name, so the contents are those of the last file opened for that type.
void store(const char* name, int withRH, bool mirror) {
    Type type = type_of_name(name);
    if (type == kTypes) return;
    const ProductType& t = kTypeTable[type];
    datafiles::ArchiveSource source;
    // After a spill the file is in two parts: LV0.TMP with the header and the earlier windows, and
    // the buffer with the records since then. The total count travels separately, because the
    // count in the spilled header covers only the first window.
    if (type == LV0 && LV0FileCreate) {
        source.temp_path = kLV0TempFile;
        source.temp_bytes = lv0_temp_bytes;
        source.temp_count = StoredLV0Samples;
    }
    source.piece[0] = t.buf;
    source.piece_bytes[0] = static_cast<std::size_t>(*t.pt);
    // Both the caller and the opening must have asked for humidity. Otherwise the magic number and
    // the contents would disagree.
    if (type == HPC && withRH && hpc_with_rh) {
        source.piece[1] = RHPCBuf;
        source.piece_bytes[1] = static_cast<std::size_t>(RHPCPt);
    }
    datafiles::archive_store(t.ext, name, mirror, source);
}

}  // namespace

// The name with its repetition: "_<rep>" before the extension, the label cut
// so that the name keeps the 8.3 form.
void apply_repetition_suffix(char* name, int rep) {
    // A first measurement has repetition 0 and keeps its plain name.
    if (rep == 0) return;
    int len = static_cast<int>(std::strlen(name));
    if (len < 4) return;
    char ext[5];
    // Dot, three letters and the terminating zero are saved before the label is cut.
    std::memcpy(ext, name + len - 4, 5);
    char suffix[16];
    int s = std::snprintf(suffix, sizeof suffix, "_%d", rep);
    // Only a repetition count of more than ten digits could overrun the
    // name buffer; its suffix is cut to what the buffer holds.
    constexpr int kRoom = kProductNameSize - 1 - 4;
    s = std::min(s, kRoom);
    // 12345678.LWP with repetition 2 is 12 + 2 = 14 characters, so 8 - 2 = 6 of the label are
    // kept: 123456_2.LWP. 123456.LWP gives exactly 12 and keeps its label whole, ending as the
    // same name.
    int keep = len + s <= 12 ? len - 4 : std::max(0, 8 - s);
    keep = std::min(keep, kRoom - s);
    char out[kProductNameSize];
    std::memcpy(out, name, static_cast<std::size_t>(keep));
    std::memcpy(out + keep, suffix, static_cast<std::size_t>(s));
    std::memcpy(out + keep + s, ext, 5);
    // Copies the full kProductNameSize bytes whatever the name's length, so the caller's array
    // must be at least that large.
    std::memcpy(name, out, sizeof out);
}

void add_filename_to_list(const char* name, int withRH) { store(name, withRH, false); }
void add_filename_to_list_mirror(const char* name, int withRH) { store(name, withRH, true); }

// ---- The operations of the sixteen types ------------------------------------------

void generate_LWP_file() { generate(LWP); }
void generate_IWV_file() { generate(IWV); }
void generate_ATN_file() { generate(Type::ATN); }
void generate_HKD_file() { generate(HKD); }
void generate_SENS_file() { generate(MET); }
void generate_O2L_file() { generate(OLC); }
void generate_TPC_file() { generate(TPC); }
void generate_LPR_file() { generate(LPR); }
void generate_TPB_file() { generate(TPB); }
void generate_WVL_file() { generate(WVL); }
void generate_BRT_file() { generate(BRT); }
// The flag has to be set before the HPC header is written, because the magic number depends on it.
// Clearing the humidity state makes its samples be ignored when the file is opened without that
// section.
void generate_HPC_file(int withRH) {
    hpc_with_rh = withRH != 0;
    generate(HPC);
    open_files[RHPC] = OpenFile{};
    RHPCPt = 0;
    if (hpc_with_rh) generate(RHPC);
}
void generate_IRT_file() { generate(IRT); }
void generate_CBH_file() { generate(CBH); }
void generate_BLB_file() { generate(BLB); }
// The spill state is reset first, so that the first full window creates LV0.TMP anew instead of
// appending to that of the previous file.
void generate_LV0_file() {
    LV0Run = 0;
    LV0FileCreate = 0;
    StoredLV0Samples = 0;
    lv0_temp_bytes = 0;
    generate(LV0);
}

// A single value is passed as an array of one. The angle of the record is not a parameter; it is
// read from LWPWinkel at this moment, so that must be set beforehand.
void add_sample_to_LWP_file(float value, int time, char flag) { add(LWP, &value, time, flag); }
void add_sample_to_IWV_file(float value, int time, char flag) { add(IWV, &value, time, flag); }
void add_sample_to_IRT_file(float value, int time, char flag) { add(IRT, &value, time, flag); }
void add_sample_to_CBH_file(float value, int time, char flag) { add(CBH, &value, time, flag); }
void add_sample_to_ATN_file(const float* values, int time, char flag) { add(Type::ATN, values, time, flag); }
void add_sample_to_SENS_file(const float* values, int time, char flag) { add(MET, values, time, flag); }
void add_sample_to_O2L_file(const float* values, int time, char flag) { add(OLC, values, time, flag); }
void add_sample_to_TPC_file(const float* values, int time, char flag) { add(TPC, values, time, flag); }
void add_sample_to_LPR_file(const float* values, int time, char flag) { add(LPR, values, time, flag); }
void add_sample_to_TPB_file(const float* values, int time, char flag) { add(TPB, values, time, flag); }
void add_sample_to_HPC_file(const float* values, int time, char flag) { add(HPC, values, time, flag); }
// Independent of the HPC call: each section has its own records with time and flag, and the caller
// has to add to both to keep them in step.
void add_sample_to_RHPC_file(const float* values, int time, char flag) { add(RHPC, values, time, flag); }
void add_sample_to_WVL_file(const float* values, int time, char flag) { add(WVL, values, time, flag); }
void add_sample_to_BRT_file(const float* values, int time, char flag) { add(BRT, values, time, flag); }
void add_sample_to_BLB_file(const float* values, int time, char flag) { add(BLB, values, time, flag); }
// The flag byte is the alarm state at the time of the call. The values are read from the sensor
// and status variables, so these must be current.
void add_sample_to_HKD_file(int time) { add(HKD, nullptr, time, AlarmFlag); }
// Time and flag are placeholders that are not written. The record takes its time from
// LV0ActSeconds and the rest from the global measurement variables.
void add_sample_to_LV0_file() { add(LV0, nullptr, 0, 0); }

void close_LWP_file(int rep) { close(LWP, rep); }
void close_IWV_file(int rep) { close(IWV, rep); }
void close_ATN_file(int rep) { close(Type::ATN, rep); }
void close_HKD_file(int rep) { close(HKD, rep); }
void close_SENS_file(int rep) { close(MET, rep); }
void close_O2L_file(int rep) { close(OLC, rep); }
void close_TPC_file(int rep) { close(TPC, rep); }
void close_LPR_file(int rep) { close(LPR, rep); }
void close_TPB_file(int rep) { close(TPB, rep); }
void close_WVL_file(int rep) { close(WVL, rep); }
void close_BRT_file(int rep) { close(BRT, rep); }
// The humidity section goes with the file as it was opened, whatever withRH
// the caller passes now.
void close_HPC_file(int rep, int /*withRH*/) { close(HPC, rep); }
void close_IRT_file(int rep) { close(IRT, rep); }
void close_CBH_file(int rep) { close(CBH, rep); }
void close_BLB_file(int rep) { close(BLB, rep); }
// The last window is not spilled here. It stays in LV0Buf and is handed over as the part that
// follows LV0.TMP.
void close_LV0_file(int rep) { close(LV0, rep); }
