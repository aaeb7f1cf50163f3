// load_M: reads a measurement definition file C:\RMX\M<n> into the settings.
//
// The file is a sequence of little-endian ints and floats without header or
// checksum; whether a field is present depends on values read before it, so
// the fields are read strictly in file order and each presence condition is
// evaluated on what has been read so far. Every value goes straight into its
// setting; a setting whose field is absent keeps the value it had.
//
// Two things can go wrong with a file. It can end early: then the fields
// that are there are taken and the settings of the missing ones stay as they
// were (an array or a coefficient row is taken only whole). Or a count can be
// larger than the array it fills: then the whole definition is refused, every
// setting is put back as it was before the load, and the console names the
// definition and the count. The result tells the caller which of these
// happened, so that a run never measures a refused definition with the
// settings of the one before.
//
// With file dumping on (FD.DAT), every field read is also written to the text
// log C:\RMX\COM_READ.LOG, one CR LF line each.
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/binary_file.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "definitions/field_log.h"
#include "platform/platform.h"

namespace {

// Only handed to the FieldLog here. The path is opened when file dumping is on and the caller of
// load_M_from gives no stream of its own.
constexpr char kReadLog[] = "C:\\RMX\\COM_READ.LOG";

// ---------------------------------------------------------------------------
// Every setting a definition can change, so that a refused definition can be
// undone whole: the settings below whole, the coefficient arrays by the
// slices the definition reaches.
// ---------------------------------------------------------------------------

struct SettingRef {
    // The address is untyped, so the table can mix ints, floats and arrays. Settings are therefore
    // moved as raw bytes, and the size next to the address must be that of the whole object.
    void* data;
    std::size_t size;
};

// Needs the name of the setting itself, not a pointer to it: sizeof of an array name gives the
// whole array, while sizeof of a pointer would save a few bytes of address and no values.
#define RMX_SETTING(name) SettingRef{static_cast<void*>(&(name)), sizeof(name)}
// A setting that the reader writes must be listed here or be covered by the slices below,
// otherwise it keeps its new value after a refusal. The order is free, because saving and
// restoring walk the same table. Products is listed whole, so its entry 13, which is set from
// DetVoltRec, is undone too.
constexpr SettingRef kSettings[] = {
    RMX_SETTING(Products), RMX_SETTING(ViaTmr), RMX_SETTING(IntTimeLWP), RMX_SETTING(IntTimeIWV),
    RMX_SETTING(IntTimeATN), RMX_SETTING(IntTimeHKD), RMX_SETTING(IntTimeO2), RMX_SETTING(IntTimeWVL),
    RMX_SETTING(IntTimeHP), RMX_SETTING(IntTimeTPT), RMX_SETTING(IntTimeTPB), RMX_SETTING(IntTimeSENS),
    RMX_SETTING(IntTimeIRR), RMX_SETTING(IntTimeBLB), RMX_SETTING(IntTimeBRT), RMX_SETTING(DetVoltRec),
    RMX_SETTING(IgnoreDate), RMX_SETTING(RepTrig), RMX_SETTING(RepTrigPeriod), RMX_SETTING(MeasurementFN),
    RMX_SETTING(UTCflag), RMX_SETTING(LocalTimeShift), RMX_SETTING(MeasStartFlag), RMX_SETTING(StartTime),
    RMX_SETTING(SmoothTS), RMX_SETTING(HumidityThresh), RMX_SETTING(TerminationFlag),
    RMX_SETTING(FileInterval), RMX_SETTING(FileNameMode), RMX_SETTING(StopMode), RMX_SETTING(MeasDuration),
    RMX_SETTING(MeasStopTime), RMX_SETTING(FileBackup), RMX_SETTING(SmoothHS), RMX_SETTING(TPBLPeriode),
    RMX_SETTING(ScanEnable), RMX_SETTING(ScanAnz), RMX_SETTING(ScanStartAngles),
    RMX_SETTING(ScanStopAngles), RMX_SETTING(ScanIncAngles), RMX_SETTING(ScanStartAngles2),
    RMX_SETTING(ScanStopAngles2), RMX_SETTING(ScanIncAngles2), RMX_SETTING(ScanSamples),
    RMX_SETTING(FrameAnz), RMX_SETTING(FrameStartScans), RMX_SETTING(FrameStopScans),
    RMX_SETTING(FrameReps), RMX_SETTING(ConstAngle), RMX_SETTING(ConstAziAngle),
    RMX_SETTING(ConstElevAngle), RMX_SETTING(EnableRelCal), RMX_SETTING(RelCalPeriod),
    RMX_SETTING(RelCalTrigger), RMX_SETTING(RelCalIntTime), RMX_SETTING(EnableNoiseCal),
    RMX_SETTING(NoiseCalPeriod), RMX_SETTING(NoiseCalTrigger), RMX_SETTING(NoiseCalLog),
    RMX_SETTING(NoiseCalHumProf), RMX_SETTING(NoiseCalTempProf), RMX_SETTING(EnableSkyTipMaster),
    RMX_SETTING(MAF1Enable), RMX_SETTING(MAF2Enable), RMX_SETTING(SkyTipAngAnz),
    RMX_SETTING(SkyTipAngles), RMX_SETTING(SKDAzi), RMX_SETTING(SkyTipPeriode),
    RMX_SETTING(SkyTipReference), RMX_SETTING(SkyTipStartMode), RMX_SETTING(SkyTipBilateral),
    RMX_SETTING(SkyTipStoreChi), RMX_SETTING(SkyTipStoreZenit), RMX_SETTING(SkyTipStoreCorr),
    RMX_SETTING(SkyTipStoreVaria), RMX_SETTING(SkyTipStoreBadCal), RMX_SETTING(SkyTipAppend),
    RMX_SETTING(MASkyTipZenitThresh), RMX_SETTING(MASkyTipVariaThresh),
    RMX_SETTING(MASkyTipChiThresh), RMX_SETTING(MASkyTipCorrThresh), RMX_SETTING(MAZenitThresh),
    RMX_SETTING(MAVariaThresh), RMX_SETTING(MAChiThresh), RMX_SETTING(MACorrThresh),
    RMX_SETTING(SLZenitThresh), RMX_SETTING(SLVariaThresh), RMX_SETTING(SLChiThresh),
    RMX_SETTING(SLCorrThresh), RMX_SETTING(FAnzTmr), RMX_SETTING(AngAnzTmr), RMX_SETTING(RetTypeTmr),
    RMX_SETTING(FTmr), RMX_SETTING(AngsTmr), RMX_SETTING(OffsetTmr), RMX_SETTING(SensorLTmr),
    RMX_SETTING(SensorQTmr), RMX_SETTING(SatTrackEnable), RMX_SETTING(TrackPeriod),
    RMX_SETTING(Track1st), RMX_SETTING(TrackSatNo), RMX_SETTING(TrackAll), RMX_SETTING(TrackElevMin),
    RMX_SETTING(TrackAziMin), RMX_SETTING(TrackAziMax), RMX_SETTING(TrackRadAlt), RMX_SETTING(RT),
    RMX_SETTING(RB), RMX_SETTING(TS), RMX_SETTING(HS), RMX_SETTING(PS), RMX_SETTING(IS), RMX_SETTING(NK),
    RMX_SETTING(RetFreqAnz), RMX_SETTING(RetAngAnz), RMX_SETTING(RetAltAnz), RMX_SETTING(RHPFlag),
    RMX_SETTING(LWMFlag),
    RMX_SETTING(TemProfBL), RMX_SETTING(HumProfBL), RMX_SETTING(AddIWV), RMX_SETTING(BLBAngAnz),
    RMX_SETTING(BLAngles), RMX_SETTING(HBLBAngAnz), RMX_SETTING(HBLAngles),
};
#undef RMX_SETTING

// Evaluated at compile time, because the result is the length of the buffer below. A new entry in
// kSettings thus enlarges the buffer without another edit.
constexpr std::size_t settings_size() {
    std::size_t total = 0;
    for (const SettingRef& s : kSettings) total += s.size;
    return total;
}

// The settings lie here packed one after the other, without padding, so they are reached through
// memcpy alone. There is one buffer for the program: it holds the state before the latest load,
// and a second load started while one is running would overwrite it.
unsigned char g_before_load[settings_size()];

// The coefficient arrays are large and a definition fills only the slices
// of its own sets: each slice is kept when the reader first comes to it.
struct SetSlice {
    // Each member must have exactly the type of one row of the array of the same name. copy()
    // takes one type for both sides, so a changed dimension on one side stops the compilation
    // instead of copying too little.
    float RetFreqs[kMaxRetFreqs];
    float RetAngs[kMaxRetAngs];
    int RetAlts[kMaxRetAlts];
    float OS[kMaxRetRows];
    float SL[kMaxRetRows][kMaxSurfacePredictors];
    float SQ[kMaxRetRows][kMaxSurfacePredictors];
    float TL[kMaxRetRows][kMaxTbPredictors];
    float TQ[kMaxRetRows][kMaxTbPredictors];
    float IM[kMaxHiddenNodes][kNetworkInputs];
    float OM[kMaxRetRows][kNetworkOutputs];
};
// An entry means something only while its flag in g_set_kept is true. Otherwise it holds zeros or
// the values of an earlier load.
SetSlice g_sets_before[kRetrievalSets];
bool g_set_kept[kRetrievalSets];

// The angle-resolved arrays of the boundary-layer temperature set
// (TL_BL, TQ_BL) and of the boundary-layer humidity set (TL_BLH, TQ_BLH).
using AngleResolved = float[kMaxBLFrequencies][kMaxBLAltitudes][kMaxBLScanAngles];
// The pointers are to whole arrays, not to first elements, so that dereferencing gives copy() the
// complete three-dimensional type and its full size.
struct AngleResolvedPair {
    AngleResolved* linear;
    AngleResolved* squared;
};
// The position is the argument of keep_angle_resolved: retrieval_set passes 0 for set 5 and 1 for
// set 3. Swapping the entries would save one set's arrays while the other's are overwritten.
const AngleResolvedPair kAngleResolved[2] = {{&TL_BL, &TQ_BL}, {&TL_BLH, &TQ_BLH}};
// The first index is the set as in kAngleResolved, the second is 0 for the linear and 1 for the
// squared terms.
AngleResolved g_angle_resolved_before[2][2];
bool g_angle_resolved_kept[2];

// Both sides are taken by reference, which keeps an array type whole. Passed by value, an array
// would decay to a pointer and sizeof would no longer cover its elements. The type must be one
// that may be copied bytewise, and the two objects must not overlap.
template <class T>
void copy(T& to, const T& from) {
    std::memcpy(&to, &from, sizeof to);
}

void keep_set(int A) {
    // Only the first call in a load copies. A later one would save values that the definition has
    // already changed, and the restore would then bring those back.
    if (g_set_kept[A]) return;
    SetSlice& k = g_sets_before[A];
    copy(k.RetFreqs, RetFreqs[A]);
    copy(k.RetAngs, RetAngs[A]);
    copy(k.RetAlts, RetAlts[A]);
    copy(k.OS, OS[A]);
    copy(k.SL, SL[A]);
    copy(k.SQ, SQ[A]);
    copy(k.TL, TL[A]);
    copy(k.TQ, TQ[A]);
    copy(k.IM, IM[A]);
    copy(k.OM, OM[A]);
    // Set last, once the slice is complete, since restore_settings relies on this flag alone.
    g_set_kept[A] = true;
}

// 0: the temperature set's arrays, 1: the humidity set's.
void keep_angle_resolved(int which) {
    if (g_angle_resolved_kept[which]) return;
    copy(g_angle_resolved_before[which][0], *kAngleResolved[which].linear);
    copy(g_angle_resolved_before[which][1], *kAngleResolved[which].squared);
    g_angle_resolved_kept[which] = true;
}

// Has to run before the reader takes its first field, because the reader writes straight into the
// settings. The large coefficient arrays are not copied here; clearing their flags is enough, and
// keep_set and keep_angle_resolved copy them on demand.
void remember_settings() {
    unsigned char* p = g_before_load;
    for (const SettingRef& s : kSettings) {
        std::memcpy(p, s.data, s.size);
        p += s.size;
    }
    // Without this, flags left from an earlier load would make keep_set skip its copy, and a
    // refusal would bring back coefficients that are one or more loads old.
    std::memset(g_set_kept, 0, sizeof g_set_kept);
    std::memset(g_angle_resolved_kept, 0, sizeof g_angle_resolved_kept);
}

void restore_settings() {
    // The buffer stores no offsets, so this walk must step through kSettings in the same order and
    // with the same sizes as remember_settings.
    const unsigned char* p = g_before_load;
    for (const SettingRef& s : kSettings) {
        std::memcpy(s.data, p, s.size);
        p += s.size;
    }
    for (int A = 0; A < kRetrievalSets; ++A) {
        // A set that the load never reached has nothing valid in its slice. Copying it anyway
        // would overwrite good coefficients with zeros or old values.
        if (!g_set_kept[A]) continue;
        const SetSlice& k = g_sets_before[A];
        copy(RetFreqs[A], k.RetFreqs);
        copy(RetAngs[A], k.RetAngs);
        copy(RetAlts[A], k.RetAlts);
        copy(OS[A], k.OS);
        copy(SL[A], k.SL);
        copy(SQ[A], k.SQ);
        copy(TL[A], k.TL);
        copy(TQ[A], k.TQ);
        copy(IM[A], k.IM);
        copy(OM[A], k.OM);
    }
    for (int which = 0; which < 2; ++which) {
        if (!g_angle_resolved_kept[which]) continue;
        copy(*kAngleResolved[which].linear, g_angle_resolved_before[which][0]);
        copy(*kAngleResolved[which].squared, g_angle_resolved_before[which][1]);
    }
}

// ---------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------

// The largest array read as one field: a row of the mean radiating
// temperature model.
constexpr int kMaxFieldValues = kTmrTableSize;

// Read after sets 0 to 5, when RHPFlag is nonzero. is_profile_set counts this set among the
// profiles, so it carries altitudes and one coefficient row for each of them; set 7 does not.
constexpr int kRelativeHumiditySet = 6;
constexpr int kLiquidWaterSet = 7;
// Used in the log heading of set 7 and nowhere else here; it selects neither a product nor an
// array.
constexpr int kLiquidWaterLogElement = 13;

// Sky-tipping period codes 0 to 7, seconds.
constexpr int kSkyTipPeriods[] = {600, 1200, 1800, 3600, 7200, 21600, 43200, 86400};

struct SkyTipSwitch {
    int* setting;
    const char* name;
};
// The order is that of the fields in the file, and the names are what the log prints. The array
// has a fixed length, so dropping an entry without changing kSkyTipSwitches would leave a null
// pointer at the end, which the reading loop would write through.
const SkyTipSwitch kSkyTipSwitchList[kSkyTipSwitches] = {
    {&SkyTipStartMode, "SkyTipStartMode"},         {&SkyTipBilateral, "SkyTipBilateral"},
    {&SkyTipStoreChi, "SkyTipStoreChi"},           {&SkyTipStoreZenit, "SkyTipStoreZenit"},
    {&SkyTipStoreCorr, "SkyTipStoreCorr"},         {&SkyTipStoreVaria, "SkyTipStoreVaria"},
    {&SkyTipStoreBadCal, "SkyTipStoreBadCal"},     {&SkyTipAppend, "SkyTipAppend"},
    {&MASkyTipZenitThresh, "MASkyTipZenitThresh"}, {&MASkyTipVariaThresh, "MASkyTipVariaThresh"},
    {&MASkyTipChiThresh, "MASkyTipChiThresh"},     {&MASkyTipCorrThresh, "MASkyTipCorrThresh"},
};

// The pointer must lead to at least two floats, since thresholds() reads two for each entry.
struct ThresholdPair {
    float* values;
    const char* name;
};
const ThresholdPair kMasterThresholds[4] = {
    {MAZenitThresh, "MAZenitThresh"}, {MAVariaThresh, "MAVariaThresh"},
    {MAChiThresh, "MAChiThresh"},     {MACorrThresh, "MACorrThresh"},
};
// A table apart from the master thresholds because these fields come much later in the file, after
// the smoothing, Tmr and detector fields.
const ThresholdPair kSlaveThresholds[4] = {
    {SLZenitThresh, "SLZenitThresh"}, {SLVariaThresh, "SLVariaThresh"},
    {SLChiThresh, "SLChiThresh"},     {SLCorrThresh, "SLCorrThresh"},
};

// When a product's integration time is in the file: at code 3, at code 3 or
// more, or (housekeeping) at any nonzero code.
enum class Presence { kCodeThree, kCodeThreeOrMore, kNonzero };

struct IntegrationTime {
    int* setting;
    Presence presence;
    const char* log;  // two of the lines are spelt "Interationszeit"
};
// Entry i belongs to Products[i], and the times follow each other in the file in this order.
// Moving an entry would test the wrong product code and put every later field out of step.
const IntegrationTime kIntegrationTimes[kFileProductCodes] = {
    {&IntTimeLWP, Presence::kCodeThree, "Integrationszeit (0): %d\r\n"},
    {&IntTimeIWV, Presence::kCodeThree, "Integrationszeit (1): %d\r\n"},
    {&IntTimeATN, Presence::kCodeThreeOrMore, "Integrationszeit (2): %d\r\n"},
    {&IntTimeHKD, Presence::kNonzero, "Integrationszeit (3): %d\r\n"},
    {&IntTimeO2, Presence::kCodeThree, "Integrationszeit (4): %d\r\n"},
    {&IntTimeWVL, Presence::kCodeThree, "Integrationszeit (5): %d\r\n"},
    {&IntTimeHP, Presence::kCodeThree, "Interationszeit (6): %d\r\n"},
    {&IntTimeTPT, Presence::kCodeThree, "Integrationszeit (7): %d\r\n"},
    {&IntTimeTPB, Presence::kCodeThreeOrMore, "Interationszeit (8): %d\r\n"},
    {&IntTimeSENS, Presence::kCodeThree, "Integrationszeit (9): %d\r\n"},
    {&IntTimeIRR, Presence::kCodeThree, "Integrationszeit (10): %d\r\n"},
    {&IntTimeBLB, Presence::kCodeThreeOrMore, "Integrationszeit (11): %d\r\n"},
    {&IntTimeBRT, Presence::kCodeThree, "Integrationszeit (12): %d\r\n"},
};

// For example, code 4 means that a time follows for product 2 (three or more), but none for
// product 0 (exactly three). For product 3 even code 1 is followed by a time.
bool present(Presence presence, int code) {
    switch (presence) {
        case Presence::kCodeThree: return code == 3;
        case Presence::kCodeThreeOrMore: return code >= 3;
        case Presence::kNonzero: return code != 0;
    }
    return false;
}


// Serves one load: the refusal text and products_read_ are never reset. The section methods return
// false both at the end of the file and on a refusal, and only the refusal leaves text in
// refused_, which is how run() tells them apart. The reader undoes nothing itself, so the caller
// must have called remember_settings first.
class DefinitionReader {
public:
    // Keeps the stream and the log without owning them; both must outlive the reader.
    DefinitionReader(std::FILE* file, FieldLog& log) : file_(file), log_(log) {}

    DefinitionLoad run() {
        // The chain of && is what keeps the file order and stops at the first section that fails.
        // Later sections test settings filled by earlier ones, such as Products and
        // EnableSkyTipMaster, so they cannot be reordered.
        const bool complete = header() && pointing() && calibrations() && sky_tipping() &&
                              smoothing_and_tmr() && detector_and_tracking() && retrieval_sets();
        if (complete) return DefinitionLoad::kLoaded;
        // Tested before the partial case, because a refusal normally comes after the product codes
        // are in and would otherwise be reported as a file that ended early.
        if (refused_[0]) return DefinitionLoad::kRefused;
        // Without the product codes not a single setting has been changed, which the caller learns
        // as kNoFields.
        return products_read_ ? DefinitionLoad::kPartial : DefinitionLoad::kNoFields;
    }

    // What made the definition refused, for the console.
    const char* refusal() const { return refused_; }

private:
    // ---- values --------------------------------------------------------

    // Each read takes its value only when all its bytes are there; once the
    // file has ended every read fails.
    bool get(int& dest) {
        // Read into a value of fixed width first, so that the setting is assigned only after the
        // read has succeeded.
        std::int32_t v;
        if (!binfile::read_int(file_, v)) return false;
        dest = v;
        return true;
    }

    bool get(float& dest) { return binfile::read_float(file_, dest); }

    bool get_ints(int* dest, int count) {
        // The values wait here until all are in. With a count of 5 and three ints left in the
        // file, the method returns false and dest is unchanged. The count is not checked here:
        // callers must keep it within 0 to kMaxFieldValues, which is why within() comes before
        // each read whose count is from the file.
        std::int32_t values[kMaxFieldValues];
        for (int i = 0; i < count; ++i) {
            if (!binfile::read_int(file_, values[i])) return false;
        }
        for (int i = 0; i < count; ++i) dest[i] = values[i];
        return true;
    }

    bool get_floats(float* dest, int count) {
        float values[kMaxFieldValues];
        for (int i = 0; i < count; ++i) {
            if (!binfile::read_float(file_, values[i])) return false;
        }
        // A count of 0 copies nothing and succeeds. A negative count would turn into a huge size
        // in this conversion, so it has to be refused beforehand.
        std::memcpy(dest, values, sizeof(float) * static_cast<std::size_t>(count));
        return true;
    }

    // A count that must lie within 0..limit: false (and the definition
    // refused) when it does not.
    bool within(int count, int limit, const char* what) {
        // A count equal to the limit is accepted, as it just fills the array. By now the count may
        // already stand in its setting, even when it is out of range; the restore after the
        // refusal takes it back.
        if (count >= 0 && count <= limit) return true;
        // Writing this text is what marks the definition as refused. A text longer than the buffer
        // is cut and still terminated.
        std::snprintf(refused_, sizeof refused_, "%s is %d, allowed 0 to %d", what, count, limit);
        return false;
    }

    // For a refusal that is not about a count. The text must not be empty, because run() would
    // take an empty one for a file that ended early.
    bool refuse(const char* what) {
        std::snprintf(refused_, sizeof refused_, "%s", what);
        return false;
    }

    // ---- fields 1 to 29: products, time base, start and stop -------------

    bool header() {
        int codes[kFileProductCodes];
        if (!get_ints(codes, kFileProductCodes)) return false;
        // Set only once the whole first field is in, and before anything that can fail later.
        products_read_ = true;
        for (int i = 0; i < kFileProductCodes; ++i) Products[i] = codes[i];
        // Any code other than 3 and 4 leaves ViaTmr as it was. Code 4 also matters in
        // retrieval_sets, where it means that product 2 has no retrieval set in the file.
        if (Products[2] == 4) ViaTmr = 1;
        if (Products[2] == 3) ViaTmr = 0;
        log_.line("Products: %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\r\n", Products[0], Products[1],
                  Products[2], Products[3], Products[4], Products[5], Products[6], Products[7],
                  Products[8], Products[9], Products[10], Products[11], Products[12]);

        if (!get(IgnoreDate) || !get(RepTrig) || !get(RepTrigPeriod)) return false;

        int length;
        if (!get(length)) return false;
        // Has to stand before the fread, since the length comes from the file and the local buffer
        // has a fixed size.
        if (!within(length, kMeasurementFNSize, "file name length")) return false;
        // Filled with zeros, so a shorter name is terminated and padded: with length 5, bytes 5 to
        // 19 are zero. A length of 0 gives an empty name.
        char name[kMeasurementFNSize] = {};
        if (length > 0 && std::fread(name, 1, static_cast<std::size_t>(length), file_) !=
                              static_cast<std::size_t>(length))
            return false;
        // The label is a string of the product file names: it must end
        // within its 20 bytes.
        if (length == kMeasurementFNSize && name[kMeasurementFNSize - 1] != '\0')
            return refuse("file name has no end within 20 bytes");
        // Copies the full size, not just the length read, so nothing of a longer earlier name
        // stays behind the new one.
        std::memcpy(MeasurementFN, name, sizeof MeasurementFN);
        log_.line("Messfilename: %s\r\n", MeasurementFN);

        for (int i = 0; i < kFileProductCodes; ++i) {
            const IntegrationTime& t = kIntegrationTimes[i];
            // An absent time takes no bytes in the file, so skipping it must not read anything.
            // The codes tested are those just read into Products.
            if (!present(t.presence, Products[i])) continue;
            if (!get(*t.setting)) return false;
            log_.line(t.log, *t.setting);
        }

        if (!get(UTCflag)) return false;
        log_.line("UTC Flag: %d\r\n", UTCflag);
        if (UTCflag == 0) {
            if (!get(LocalTimeShift)) return false;
            log_.line("Local Time Shift: %d\r\n", LocalTimeShift);
        }
        if (!get(MeasStartFlag)) return false;
        log_.line("Meas. Start Flag: %d\r\n", MeasStartFlag);
        if (MeasStartFlag == 1) {
            if (!get(StartTime)) return false;
            log_.line("Startzeit: %d\r\n", StartTime);
        }
        if (!get(SmoothTS)) return false;
        log_.line("Data Smoothing TS: %d\r\n", SmoothTS);
        if (!get(HumidityThresh)) return false;
        log_.line("Feuchteschwellwert: %5.1f\r\n", static_cast<double>(HumidityThresh));
        if (!get(TerminationFlag)) return false;
        log_.line("Terminierung der Messung: %d\r\n", TerminationFlag);
        if (TerminationFlag != 0) {
            if (!get(FileInterval)) return false;
            log_.line("Alle Stunden: %d\r\n", FileInterval);
            if (!get(FileNameMode)) return false;
            log_.line("Darstellungs-Mode: %d\r\n", FileNameMode);
        } else {
            if (!get(StopMode)) return false;
            log_.line("Stop Mode: %d\r\n", StopMode);
            // The file has one field here for two settings. Stop mode 0 puts it into MeasDuration,
            // any other mode into MeasStopTime, and the setting not chosen keeps its value.
            int value;
            if (!get(value)) return false;
            (StopMode == 0 ? MeasDuration : MeasStopTime) = value;
            log_.line("Dauer oder Zeitpunkt: %d\r\n", value);
        }
        if (!get(FileBackup)) return false;
        log_.line("Datensicherungsflag: %d\r\n", FileBackup);
        return true;
    }

    // ---- fields 30 to 42 and 31': scans and frames, or the fixed direction

    bool pointing() {
        if (!get(ScanEnable)) return false;
        log_.line("Scanning enable/disable: %d\r\n", ScanEnable);
        // With scanning off, one float takes the place of the whole scan and frame block, and the
        // scan and frame settings stay as they were.
        if (ScanEnable == 0) {
            if (!get(ConstAngle)) return false;
            decode_constant_direction();
            log_.line("konstanter Winkel: %9.1f\r\n", static_cast<double>(ConstAngle));
            return true;
        }
        if (!get(ScanAnz)) return false;
        // Logged before the check, so that the log also shows a count that leads to a refusal. The
        // other counts are handled in the same order.
        log_.line("Anzahl der Scandefinitionen: %d\r\n", ScanAnz);
        if (!within(ScanAnz, kMaxScans, "scan count")) return false;
        // The entries stand in file order: three arrays of the first angle group, then three of
        // the second. Each is read with the same count, already checked against kMaxScans.
        const struct {
            float* values;
            const char* log;
        } angles[6] = {
            {ScanStartAngles, "Startwinkel: %5.1f,...\r\n"},
            {ScanStopAngles, "Stopwinkel: %5.1f,...\r\n"},
            {ScanIncAngles, "Inkrementalwinkel (Elev.) der Scandefinitionen: %5.1f,...\r\n"},
            {ScanStartAngles2, "Startwinkel (Azimut): %5.1f,...\r\n"},
            {ScanStopAngles2, "Stopwinkel (Azimut): %5.1f,...\r\n"},
            {ScanIncAngles2, "Inkrementalwinkel (Azimut): %5.1f,...\r\n"},
        };
        for (const auto& a : angles) {
            if (!get_floats(a.values, ScanAnz)) return false;
            // With a count of 0 nothing was read, and this shows the first element from before;
            // the arrays have a fixed size, so it exists.
            log_.line(a.log, static_cast<double>(a.values[0]));
        }
        if (!get_ints(ScanSamples, ScanAnz)) return false;
        log_.line("Samples der Scandefinitionen: %d,...\r\n", ScanSamples[0]);

        if (!get(FrameAnz)) return false;
        log_.line("Anzahl der Framedefinitionen: %d\r\n", FrameAnz);
        if (!within(FrameAnz, kMaxFrames, "frame count")) return false;
        if (!get_ints(FrameStartScans, FrameAnz)) return false;
        log_.line("Startscans: %d,...\r\n", FrameStartScans[0]);
        if (!get_ints(FrameStopScans, FrameAnz)) return false;
        log_.line("Stopscans: %d,...\r\n", FrameStopScans[0]);
        if (!get_ints(FrameReps, FrameAnz)) return false;
        log_.line("Wiederholungen der Framedefinitionen: %d,...\r\n", FrameReps[0]);
        return true;
    }

    // The fixed direction c = sign(e) x (a x 1000 + |e|), the azimuth at
    // 0.1 degree: the hundreds of c/100 carry the azimuth in tenths. The
    // truncation is done in floating point so that no value of c, however
    // wild, leaves the range of an integer.
    static void decode_constant_direction() {
        // For example, c = 123430 stands for azimuth 123.4 and elevation 30: c / 100 is 1234.3,
        // cut to 1234, a tenth of that is 123.4, and 123430 - 123400 leaves 30. With c = -123430
        // the azimuth is the same and the elevation is -30. The elevation must stay below 100 in
        // size, since a full hundred would count as another tenth of azimuth.
        const float c = ConstAngle;
        // The small addend lifts a positive quotient that the float division left just under a
        // whole number, which the truncation would otherwise lower by one, shifting the azimuth by
        // 0.1 degree and the elevation by 100.
        const double t = std::trunc(static_cast<double>(c / 100.0f) + 0.001);
        // The sign of c belongs to the elevation, so it is dropped here and put back through s
        // below.
        ConstAziAngle = std::fabs(static_cast<float>(t) / 10.0f);
        const float s = c < 0.0f ? -1.0f : 1.0f;
        ConstElevAngle = (std::fabs(c) - ConstAziAngle * 1000.0f) * s;
    }

    // ---- fields 43 to 52: relative and noise calibrations ----------------

    bool calibrations() {
        if (!get(EnableRelCal)) return false;
        log_.line("Rel. Kal. Aktivierung/Deaktivierung: %d\r\n", EnableRelCal);
        // Each of the two switches is followed by its own fields only when nonzero. When it is
        // zero, the period, trigger and other values of that calibration stay in the settings
        // unchanged.
        if (EnableRelCal != 0) {
            if (!get(RelCalPeriod)) return false;
            log_.line("Periode in Sekunden (Rel. Cal.): %d\r\n", RelCalPeriod);
            if (!get(RelCalTrigger)) return false;
            log_.line("Trigger Mode (Rel. Cal.): %d\r\n", RelCalTrigger);
            if (!get(RelCalIntTime)) return false;
            log_.line("Int Time (Rel. Cal.): %d\r\n", RelCalIntTime);
        }
        if (!get(EnableNoiseCal)) return false;
        log_.line("Noise Kal. Aktivierung/Deaktivierung: %d\r\n", EnableNoiseCal);
        if (EnableNoiseCal != 0) {
            if (!get(NoiseCalPeriod)) return false;
            log_.line("Periode in Sekunden (Noise Cal.): %d\r\n", NoiseCalPeriod);
            if (!get(NoiseCalTrigger)) return false;
            log_.line("Trigger Mode (Noise Cal.): %d\r\n", NoiseCalTrigger);
            if (!get(NoiseCalLog)) return false;
            log_.line("Log File (Noise Cal.): %d\r\n", NoiseCalLog);
            if (!get(NoiseCalHumProf)) return false;
            log_.line("Hum. Profiler (Noise Cal.): %d\r\n", NoiseCalHumProf);
            if (!get(NoiseCalTempProf)) return false;
            log_.line("Temp. Profiler (Noise Cal.): %d\r\n", NoiseCalTempProf);
        }
        return true;
    }

    // ---- fields 53 to 76: sky tipping ------------------------------------

    bool sky_tipping() {
        if (!get(EnableSkyTipMaster)) return false;
        log_.line("Sky-Tipping Master Enable/Disable: %d\r\n", EnableSkyTipMaster);
        // With sky tipping off, the next field in the file is already the first one of
        // smoothing_and_tmr, so this is a success and not an early end. The same flag later
        // decides whether the slave thresholds are present.
        if (EnableSkyTipMaster == 0) return true;
        if (!get(MAF1Enable)) return false;
        log_.line("F1-Band enabled/disabled: %d\r\n", MAF1Enable);
        if (!get(MAF2Enable)) return false;
        log_.line("F2-Band enabled/disabled: %d\r\n", MAF2Enable);
        if (!get(SkyTipAngAnz)) return false;
        log_.line("Anzahl Winkel: %d\r\n", SkyTipAngAnz);
        if (!within(SkyTipAngAnz, kMaxSkyTipAngles, "sky-tipping angle count")) return false;
        if (!get_floats(SkyTipAngles, SkyTipAngAnz)) return false;
        // Keeps the index at 0 for an empty list instead of letting it become -1.
        const int last = SkyTipAngAnz > 0 ? SkyTipAngAnz - 1 : 0;
        log_.line("Winkel: %5.1f,...,%5.1f\r\n", static_cast<double>(SkyTipAngles[0]),
                  static_cast<double>(SkyTipAngles[last]));
        if (!get(SKDAzi)) return false;
        log_.line("Azimut Winkel: %5.1f\r\n", static_cast<double>(SKDAzi));

        // The period comes as a code; an unknown code keeps the period in force.
        int code;
        if (!get(code)) return false;
        // Code 3, for example, gives 3600 seconds, while 8 or -1 changes nothing. The log line
        // below prints the period in force, not the code.
        if (code >= 0 && code < static_cast<int>(std::size(kSkyTipPeriods))) SkyTipPeriode = kSkyTipPeriods[code];
        log_.line("SkyTipPeriode: %d sec\r\n", SkyTipPeriode);
        // The file says "clock-aligned" with a nonzero value; the setting
        // holds the opposite sense.
        if (!get(code)) return false;
        // Turns 0 into 1 and any nonzero value into 0.
        SkyTipReference = code == 0 ? 1 : 0;
        log_.line("SkyTipReference: %d\r\n", SkyTipReference);
        for (const SkyTipSwitch& s : kSkyTipSwitchList) {
            // Read into a local first, because the setting holds only 0 or 1: a 2 in the file
            // becomes 1.
            int value;
            if (!get(value)) return false;
            *s.setting = value != 0 ? 1 : 0;
            log_.line("%s: %d\r\n", s.name, *s.setting);
        }
        return thresholds(kMasterThresholds);
    }

    // Taken as a reference to an array of four, so the compiler rejects a list of another length
    // and the loop needs no count. Serves the master and the slave thresholds.
    bool thresholds(const ThresholdPair (&list)[4]) {
        for (const ThresholdPair& t : list) {
            if (!get_floats(t.values, 2)) return false;
            log_.line("Schwellwerte %s: %9.4f, %9.4f\r\n", t.name, static_cast<double>(t.values[0]),
                      static_cast<double>(t.values[1]));
        }
        return true;
    }

    // ---- fields 77 to 88: smoothing, boundary-layer period, Tmr model ----

    bool smoothing_and_tmr() {
        int reserved;
        // Must be read although the value is dropped, since skipping it would shift each following
        // field by four bytes.
        if (!get(reserved)) return false;  // passed on by the host, not used
        if (!get(SmoothHS)) return false;
        // "Flag für": the u-umlaut is the single byte 0xFC.
        static constexpr char kHead[] = "Flag f\xFC" "r Data Smoothing HS: ";
        // Written as raw bytes, without the terminating zero and without a line end; the next call
        // adds the value and completes the line.
        log_.text(kHead, sizeof kHead - 1);
        log_.line("%d\r\n", SmoothHS);
        if (!get(TPBLPeriode)) return false;
        log_.line("TPBL-Periode: %d\r\n", TPBLPeriode);

        int tmr_flag;
        if (!get(tmr_flag)) return false;
        log_.line("Tmr Flag: %d\r\n", tmr_flag);
        // The flag is kept in no setting. Only the value 3 is followed by a model; with any other
        // value this section ends here and the model already loaded stays.
        if (tmr_flag != 3) return true;
        if (!get(FAnzTmr)) return false;
        log_.line("FAnzTmr: %d\r\n", FAnzTmr);
        if (!within(FAnzTmr, kMaxTmrFrequencies, "Tmr frequency count")) return false;
        if (!get(AngAnzTmr)) return false;
        log_.line("AngAnzTmr: %d\r\n", AngAnzTmr);
        if (!within(AngAnzTmr, kMaxTmrAngles, "Tmr angle count")) return false;
        if (!get(RetTypeTmr)) return false;
        log_.line("RetTypeTmr: %d\r\n", RetTypeTmr);
        if (!get_floats(FTmr, FAnzTmr)) return false;
        log_.line("FTmr: %6.3f, ...\r\n", static_cast<double>(FTmr[0]));
        if (!get_floats(AngsTmr, AngAnzTmr)) return false;
        log_.line("AngsTmr: %6.2f, ...\r\n", static_cast<double>(AngsTmr[0]));
        // Both factors have passed their range checks, so the product is not negative. Three
        // angles and two frequencies give six floats for the offset and for each row below, filled
        // from the start of the row; the elements behind them keep their old values.
        const int table = AngAnzTmr * FAnzTmr;
        if (!get_floats(OffsetTmr, table)) return false;
        log_.line("OffsetTmr: %6.2f, ...\r\n", static_cast<double>(OffsetTmr[0]));
        // The number of rows comes from the array's own dimension, not from the file.
        for (auto& row : SensorLTmr) {
            if (!get_floats(row, table)) return false;
        }
        log_.line("SensorLTmr: %6.3f, ...\r\n", static_cast<double>(SensorLTmr[0][0]));
        // Squared terms follow only for type 1. For other types SensorQTmr is not read and keeps
        // its content.
        if (RetTypeTmr == 1) {
            for (auto& row : SensorQTmr) {
                if (!get_floats(row, table)) return false;
            }
            log_.line("SensorQTmr: %6.3f, ...\r\n", static_cast<double>(SensorQTmr[0][0]));
        }
        return true;
    }

    // ---- fields 89 to 95 --------------------------------------------------

    bool detector_and_tracking() {
        if (!get(DetVoltRec)) return false;
        // Not one of the product codes in the file's first field: entry 13 is derived here from
        // the recording flag.
        Products[13] = DetVoltRec;  // the level-0 product
        log_.line(DetVoltRec ? "Detector Voltage Recording: YES\r\n" : "Detector Voltage Recording: NO\r\n");
        // The flag was read in sky_tipping. When it is zero these fields are absent, and the short
        // circuit prevents a read that would take the next fields for thresholds.
        if (EnableSkyTipMaster != 0 && !thresholds(kSlaveThresholds)) return false;
        if (!get(SatTrackEnable)) return false;
        log_.line(SatTrackEnable ? "Satellite Tracking: YES\r\n" : "Satellite Tracking: NO\r\n");
        if (SatTrackEnable == 0) return true;
        // The && runs from left to right, which is the file order. When the file ends in between,
        // the values already read stay.
        return get(TrackPeriod) && get(Track1st) && get(TrackSatNo) && get(TrackAll) && get(TrackElevMin) &&
               get(TrackAziMin) && get(TrackAziMax) && get(TrackRadAlt);
    }

    // ---- fields 96 to 100: retrieval sets ---------------------------------

    bool retrieval_sets() {
        // header_side_effects only ever sets these three to 1, so they must be cleared first.
        // Otherwise a definition without boundary-layer sets would inherit them from the one
        // before.
        TemProfBL = 0;
        HumProfBL = 0;
        AddIWV = 0;
        for (int set = 0; set < 6; ++set) {
            const int element = kSetProducts[set];
            const int code = Products[element];
            // A set is in the file when its product has a code of 3 or more, except product 2 with
            // code 4. The set number indexes the coefficient arrays, and kSetProducts gives the
            // product it belongs to.
            if (code < 3 || (element == 2 && code == 4)) continue;
            log_.line("\r\nRetrieval Data: %d      Index: %d\r\n", element, set);
            if (!retrieval_set(set, true)) return false;
        }
        if (!get(RHPFlag)) return false;
        log_.line("RHPFlag: %d\r\n", RHPFlag);
        if (RHPFlag != 0) {
            log_.line("\r\nRetrieval: Relative Humidity\r\n");
            if (!retrieval_set(kRelativeHumiditySet, false)) return false;
        }
        if (!get(LWMFlag)) return false;
        log_.line("LWMFlag: %d\r\n", LWMFlag);
        if (LWMFlag != 0) {
            log_.line("\r\nRetrieval Data: %d      Index: %d\r\n", kLiquidWaterLogElement, kLiquidWaterSet);
            if (!retrieval_set(kLiquidWaterSet, true)) return false;
        }
        return true;
    }

    // Sets 3 to 6 carry altitudes, and their coefficient rows run over altitude. The others have
    // no altitude field, and their regression rows run over angle.
    static bool is_profile_set(int set) { return set >= 3 && set <= 6; }

    // Names the set in the console text of a refusal.
    const char* set_text(int set, const char* what) {
        // The result points into the reader's own buffer and holds until the next call. That is
        // enough for within(), which copies it into refused_ at once. The text is built even when
        // the check then passes.
        std::snprintf(what_, sizeof what_, "set %d %s", set, what);
        return what_;
    }

    // The second argument affects the log alone: it leaves out the NK line for the relative
    // humidity set, while the count is read either way.
    bool retrieval_set(int A, bool log_hidden_nodes) {
        // Must come before the first array of the set is read. The single header values need no
        // copy here, as they are part of kSettings.
        keep_set(A);
        // Header.
        if (!get(RT[A])) return false;
        log_.line("RT: %d\r\n", RT[A]);
        if (!get(RB[A])) return false;
        log_.line("RB: %d\r\n", RB[A]);
        for (auto* predictor : {&TS, &HS, &PS, &IS}) {
            if (!get((*predictor)[A])) return false;
        }
        log_.line("TS: %d\r\n", TS[A]);
        log_.line("HS: %d\r\n", HS[A]);
        log_.line("PS: %d\r\n", PS[A]);
        log_.line("IS: %d\r\n", IS[A]);
        // RT decides the layout of everything that follows: 2 is a network, 1 a regression with
        // squared terms, any other value a regression with linear terms only.
        const bool network = RT[A] == 2;
        if (network) {
            if (!get(NK[A])) return false;
            if (log_hidden_nodes) log_.line("NK: %d\r\n", NK[A]);
            if (!within(NK[A], kMaxHiddenNodes, set_text(A, "hidden node count"))) return false;
        }
        if (!get(RetFreqAnz[A])) return false;
        log_.line("RetFreqAnz: %d\r\n", RetFreqAnz[A]);
        if (!within(RetFreqAnz[A], kMaxRetFreqs, set_text(A, "frequency count"))) return false;
        if (!get_floats(RetFreqs[A], RetFreqAnz[A])) return false;
        log_.first_last("RetFreqs", "%7.3f", RetFreqs[A], RetFreqAnz[A]);
        if (!get(RetAngAnz[A])) return false;
        log_.line("RetAngAnz: %d\r\n", RetAngAnz[A]);
        // Sets 5 and 3 copy their angles into the boundary-layer angle lists.
        const int angle_limit = (A == 3 || A == 5) ? kMaxBLAngles : kMaxRetAngs;
        // The tighter limit for sets 3 and 5 also guards header_side_effects, which copies this
        // many angles without a check of its own.
        if (!within(RetAngAnz[A], angle_limit, set_text(A, "angle count"))) return false;
        if (!get_floats(RetAngs[A], RetAngAnz[A])) return false;
        log_.first_last("RetAngs", "%7.3f", RetAngs[A], RetAngAnz[A]);
        if (is_profile_set(A)) {
            if (!get(RetAltAnz[A])) return false;
            log_.line("RetAltAnz: %d\r\n", RetAltAnz[A]);
            if (!within(RetAltAnz[A], kMaxRetAlts, set_text(A, "altitude count"))) return false;
            if (!get_ints(RetAlts[A], RetAltAnz[A])) return false;
            const int last = RetAltAnz[A] > 0 ? RetAltAnz[A] - 1 : 0;
            log_.line("RetAlts: %d,...,%d\r\n", RetAlts[A][0], RetAlts[A][last]);
        }

        const int NF = RetFreqAnz[A];
        const int NA = RetAngAnz[A];
        // For a set without altitudes RetAltAnz[A] was not read and may hold anything from before,
        // so it is replaced by 0.
        const int NZ = is_profile_set(A) ? RetAltAnz[A] : 0;
        // Counts the surface predictors that are switched on, whatever nonzero value they have: TS
        // = 1, HS = 1, PS = 0 and IS = 1 give P = 3. The file holds values for these only, packed
        // without gaps.
        const int P = (TS[A] != 0) + (HS[A] != 0) + (PS[A] != 0) + (IS[A] != 0);
        // Needs the angles and their count, so it runs after them. It also runs before the
        // coefficients, so its changes stand even if the file ends within those.
        header_side_effects(A);

        static_assert(kMaxSurfacePredictors + kMaxRetFreqs + 1 <= kNetworkInputs,
                      "an input-layer row of any set fits");
        static_assert(kMaxHiddenNodes + 3 <= kNetworkOutputs, "an output-layer row of a profile set fits");
        static_assert(kMaxRetFreqs <= kMaxBLFrequencies && kMaxRetAlts <= kMaxBLAltitudes &&
                          kMaxBLAngles <= kMaxBLScanAngles,
                      "the angle-resolved rows of a boundary-layer set fit");

        if (network) {
            // The row length of the input layer. With P = 2 and 7 frequencies it is 10; for set 5
            // the angle count takes the place of the frequency count.
            const int inputs = P + (A == 5 ? NA : NF) + 1;
            for (int k = 0; k < NK[A]; ++k) {
                if (!rows("IM", IM[A][k], inputs)) return false;
            }
            if (!is_profile_set(A)) {
                // The static assertions bound this length for the input-layer rows only. Here the
                // same length goes into a row of OM, which has its own width, so it is checked at
                // run time.
                if (!within(inputs, kNetworkOutputs, set_text(A, "output-layer row length"))) return false;
                return rows("OM", OM[A][0], inputs);
            }
            // A profile set has one output row per altitude, and its length depends on the hidden
            // nodes instead of the inputs.
            for (int z = 0; z < NZ; ++z) {
                if (!rows("OM", OM[A][z], NK[A] + 3)) return false;
            }
            return true;
        }

        // Regression: one offset per angle bin (path products) or altitude
        // level (profiles), then the surface terms, then the brightness
        // temperature terms.
        const bool quadratic = RT[A] == 1;
        // The number of rows: a profile set with 39 altitudes and 6 angles has 39, a path product
        // with 6 angles has 6.
        const int R = is_profile_set(A) ? NZ : NA;
        if (!rows("OS", OS[A], R)) return false;
        // Without surface predictors there are no such rows in the file. Going through the loops
        // with P = 0 would read nothing, yet still write a log line for each row.
        if (P > 0) {
            for (int j = 0; j < R; ++j) {
                if (!rows("SL", SL[A][j], P)) return false;
            }
            if (quadratic) {
                // All linear rows come before the first squared one, so the two loops cannot be
                // merged. The brightness temperature terms below follow the same order.
                for (int j = 0; j < R; ++j) {
                    if (!rows("SQ", SQ[A][j], P)) return false;
                }
            }
        }
        // Set 3 with a single angle is not angle-resolved and goes on to TL and TQ below, whereas
        // set 5 takes this branch even with one angle.
        if (A == 5 || (A == 3 && NA > 1)) {
            // These arrays lie outside the slices of keep_set, so they are saved here, before the
            // first row overwrites them.
            keep_angle_resolved(A == 5 ? 0 : 1);
            auto& linear = A == 5 ? TL_BL : TL_BLH;
            auto& squared = A == 5 ? TQ_BL : TQ_BLH;
            const char* linear_head = A == 5 ? "TL_BL" : "TL_BLH";
            const char* squared_head = A == 5 ? "TQ_BL" : "TQ_BLH";
            // In the file the frequency changes slowest and the angle fastest. With 7 frequencies,
            // 39 altitudes and 6 angles these loops read 273 rows of 6 values.
            for (int f = 0; f < NF; ++f) {
                for (int z = 0; z < NZ; ++z) {
                    if (!rows(linear_head, linear[f][z], NA)) return false;
                }
            }
            if (quadratic) {
                for (int f = 0; f < NF; ++f) {
                    for (int z = 0; z < NZ; ++z) {
                        if (!rows(squared_head, squared[f][z], NA)) return false;
                    }
                }
            }
            return true;
        }
        for (int j = 0; j < R; ++j) {
            if (!rows("TL", TL[A][j], NF)) return false;
        }
        if (quadratic) {
            for (int j = 0; j < R; ++j) {
                if (!rows("TQ", TQ[A][j], NF)) return false;
            }
        }
        return true;
    }

    // Reads one row and logs it under the given heading. A row cut off by the end of the file is
    // neither stored nor logged.
    bool rows(const char* head, float* dest, int count) {
        if (!get_floats(dest, count)) return false;
        log_.first_last(head, "%10.6f", dest, count);
        return true;
    }

    // A boundary-layer temperature set (5) and a humidity set with several
    // angles (3) bring their angles to the boundary-layer scan; without an
    // IWV product of its own, the definition then derives the IWV from the
    // humidity profile.
    static void header_side_effects(int A) {
        const int NA = RetAngAnz[A];
        if (A == 5) {
            TemProfBL = 1;
            BLBAngAnz = NA;
            // Only the first NA angles are replaced. Entries behind them keep old values, so
            // BLBAngAnz has to be used together with the list.
            std::memcpy(BLAngles, RetAngs[5], sizeof(float) * static_cast<std::size_t>(NA));
        }
        if (A == 3 && NA > 1) {
            HumProfBL = 1;
            HBLBAngAnz = NA;
            std::memcpy(HBLAngles, RetAngs[3], sizeof(float) * static_cast<std::size_t>(NA));
            // A code below 3 means that product 1 had no set of its own, so its header values are
            // taken over from set 3. A definition with its own IWV set keeps that set's header.
            if (Products[1] < 3) {
                AddIWV = 1;
                RT[1] = RT[3];
                RB[1] = RB[3];
                TS[1] = TS[3];
                HS[1] = HS[3];
                PS[1] = PS[3];
                IS[1] = IS[3];
                // The header section is long past at this point, so this code does not make the
                // reader look for an integration time; IntTimeIWV keeps its value.
                Products[1] = 3;
            }
        }
    }

    std::FILE* file_;
    FieldLog& log_;
    // Starts empty, and an empty text means that nothing was refused.
    char refused_[96] = {};
    char what_[48] = {};
    bool products_read_ = false;  // the first field, the product codes, is in
};

void show_refusal(int n, const char* why) {
    // Cut to the row, so that a long reason does not run into the status
    // line below.
    char text[platform::kScreenColumns + 1];
    // The buffer is one screen row plus the terminator, and snprintf cuts the text to fit it.
    std::snprintf(text, sizeof text, "Definition M%d refused: %s", n, why);
    platform::console_line(1, kDefinitionMessageRow, text);
}

}  // namespace

DefinitionLoad load_M(int n) {
    char path[32];
    std::snprintf(path, sizeof path, "C:\\RMX\\M%d", n);
    binfile::File file = binfile::open(path, "rb");
    // Returns before anything is remembered or logged, so a missing file leaves all settings and
    // the log alone.
    if (!file) return DefinitionLoad::kMissing;
    return load_M_from(file.get(), n);
}

// Works on a stream that is already open and does not close it. The given log stream is used only
// while file dumping is on; without dumping nothing is logged at all.
DefinitionLoad load_M_from(std::FILE* file, int n, std::FILE* log_stream) {
    FieldLog log(kReadLog);
    if (FileDump && log_stream) {
        log.write_to(log_stream);
    } else if (FileDump) {
        log.create();
    }
    // Must come before run(). It is done for every load, because a refusal can still turn up in
    // the last retrieval set.
    remember_settings();
    DefinitionReader reader(file, log);
    const DefinitionLoad outcome = reader.run();
    // Only a refusal is undone. A file that ended early keeps the fields that were read, and the
    // caller learns of it from the outcome.
    if (outcome == DefinitionLoad::kRefused) {
        restore_settings();
        show_refusal(n, reader.refusal());
    }
    // Written whatever the outcome, as the last line of the log. It is only text: the stream
    // belongs to the caller.
    log.line("fclose(MDFstream)\r\n");
    return outcome;
}
