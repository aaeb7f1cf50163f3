// The calibration parameters of the channels and their files.
//
// C:\RMX\ABSCAL.CLB holds the last calibration of both receivers: a magic
// word, the model code of the writer, the conditions of each receiver's
// calibration, the channel frequencies of both receivers and, for the 14
// channel indices, the calibrated flags, gains, noise-diode temperatures,
// system noise temperatures and exponents, all 4-byte little-endian fields.
// A calibration of one receiver is merged with the other receiver's stored
// one through C:\RMX\ABSCAL.TMP. Every saved calibration is appended to the
// history C:\RMX\ABSCAL.HIS. The noise and relative calibrations and the
// running measurement keep the gains and system noise temperatures current
// in C:\RMX\GAIN.DAT and C:\RMX\TSYS.DAT, which take precedence over the
// calibration file at the next load.
//
// The mean radiating temperature model turns the surface weather into the
// atmosphere's mean radiating temperature for the sky tipping and the
// attenuation product.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "positioners/positioners.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sensors/sensors.h"

int calflag = 0;
int calibrated[50] = {};
float Gain[20] = {};
float NoiseTemp[20] = {};
float SystemNoise[20] = {};
float Alpha[20] = {};

int caltype1 = 0, caltype2 = 0;
int CalTime1 = 0, CalTime2 = 0;
float AmbT1 = 0.0f, AmbT2 = 0.0f;
float CalP1 = 0.0f, CalP2 = 0.0f;
float CalHT1 = 0.0f, CalHT2 = 0.0f;
float CalCT1 = 0.0f, CalCT2 = 0.0f;

int AbsCalRec1Enable = 0, AbsCalRec2Enable = 0;
int AbsCalBaroFlag = 0;
float AbsCalBaroPress = 980.0f;
float LNTemp = 77.36f;  // at standard pressure

namespace {

constexpr const char kCalibrationFile[] = "C:\\RMX\\ABSCAL.CLB";
constexpr const char kMergeFile[] = "C:\\RMX\\ABSCAL.TMP";
constexpr const char kHistoryFile[] = "C:\\RMX\\ABSCAL.HIS";
constexpr const char kGainFile[] = "C:\\RMX\\GAIN.DAT";
constexpr const char kTsysFile[] = "C:\\RMX\\TSYS.DAT";

constexpr std::int32_t kCalibrationMagic = 0x1B4DF902;
constexpr std::int32_t kHistoryMagic = 0x025BFDE9;

constexpr int kMaxReceiverChannels = 7;
constexpr int kReservedWords = 5;
// Bytes of a calibration record after its length field, without the
// channel frequencies: the file less its magic.
constexpr int kRecordFixedLength = 360;
constexpr long kHistoryCountOffset = 4;

// Plausibility limits of a loaded calibration.
constexpr float kGainMax = 0.1f;  // and above 0.0
constexpr float kNoiseTempMax = 20000.0f;  // and at least 0.0
constexpr float kSystemNoiseMax = 100000.0f;  // and above 0.0
constexpr float kAlphaMin = 0.9f;
constexpr float kAlphaMax = 1.1f;
constexpr float kFullDickeAlphaMax = 0.1f;  // and at least 0.0

// Failures to write a calibration file are shown at column 1 of this row,
// padded so that they replace an earlier notice.
constexpr int kNoticeRow = 23;

void show_notice(const char* text) {
    platform::console_line(1, kNoticeRow, text);
}

// ---- The calibration record: ABSCAL.CLB without its magic -------------------

struct CalibrationRecord {
    std::int32_t model = 0;
    std::int32_t caltype[2] = {};
    std::int32_t time[2] = {};
    float ambient[2] = {};
    float pressure[2] = {};
    float hot[2] = {};
    float cold[2] = {};
    std::int32_t count[2] = {};  // channels of each receiver, 0..7
    float frequency[2][kMaxReceiverChannels] = {};
    std::int32_t flags[kCalibrationChannels] = {};
    float gain[kCalibrationChannels] = {};
    float noise_temp[kCalibrationChannels] = {};
    float system_noise[kCalibrationChannels] = {};
    float alpha[kCalibrationChannels] = {};
};

std::int32_t record_length(const CalibrationRecord& r) {
    return kRecordFixedLength + 4 * (r.count[0] + r.count[1]);
}

int channel_count(int n) { return n < 0 ? 0 : (n > kMaxReceiverChannels ? kMaxReceiverChannels : n); }

bool write_floats(std::FILE* f, const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!binfile::write_float(f, v[i])) return false;
    }
    return true;
}

bool read_floats(std::FILE* f, float* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!binfile::read_float(f, v[i])) return false;
    }
    return true;
}

bool write_record(std::FILE* f, const CalibrationRecord& r) {
    bool ok = binfile::write_int(f, r.model);
    for (int k = 0; k < 2; ++k) ok = ok && binfile::write_int(f, r.caltype[k]);
    for (int k = 0; k < 2; ++k) ok = ok && binfile::write_int(f, r.time[k]);
    ok = ok && write_floats(f, r.ambient, 2) && write_floats(f, r.pressure, 2) &&
         write_floats(f, r.hot, 2) && write_floats(f, r.cold, 2);
    for (int k = 0; k < kReservedWords; ++k) ok = ok && binfile::write_int(f, 0);
    for (int rec = 0; rec < 2; ++rec) {
        ok = ok && binfile::write_int(f, r.count[rec]) && write_floats(f, r.frequency[rec], r.count[rec]);
    }
    for (int i = 0; i < kCalibrationChannels; ++i) ok = ok && binfile::write_int(f, r.flags[i]);
    return ok && write_floats(f, r.gain, kCalibrationChannels) &&
           write_floats(f, r.noise_temp, kCalibrationChannels) &&
           write_floats(f, r.system_noise, kCalibrationChannels) &&
           write_floats(f, r.alpha, kCalibrationChannels);
}

// Reads a record whole. A record that ends early, or gives a receiver a
// channel count it cannot have, is not a calibration.
bool read_record(std::FILE* f, CalibrationRecord& r) {
    bool ok = binfile::read_int(f, r.model);
    for (int k = 0; k < 2; ++k) ok = ok && binfile::read_int(f, r.caltype[k]);
    for (int k = 0; k < 2; ++k) ok = ok && binfile::read_int(f, r.time[k]);
    ok = ok && read_floats(f, r.ambient, 2) && read_floats(f, r.pressure, 2) &&
         read_floats(f, r.hot, 2) && read_floats(f, r.cold, 2);
    for (int k = 0; k < kReservedWords; ++k) {
        std::int32_t reserved;
        ok = ok && binfile::read_int(f, reserved);
    }
    for (int rec = 0; rec < 2; ++rec) {
        ok = ok && binfile::read_int(f, r.count[rec]);
        if (!ok || r.count[rec] < 0 || r.count[rec] > kMaxReceiverChannels) return false;
        ok = read_floats(f, r.frequency[rec], r.count[rec]);
    }
    for (int i = 0; i < kCalibrationChannels; ++i) ok = ok && binfile::read_int(f, r.flags[i]);
    return ok && read_floats(f, r.gain, kCalibrationChannels) &&
           read_floats(f, r.noise_temp, kCalibrationChannels) &&
           read_floats(f, r.system_noise, kCalibrationChannels) &&
           read_floats(f, r.alpha, kCalibrationChannels);
}

// ABSCAL.CLB as it is on the disk: its magic and one record, nothing after
// it. A file that holds more than its own layout (a damaged or foreign file)
// is not taken for a calibration.
bool read_calibration_file(CalibrationRecord& r) {
    binfile::File f = binfile::open(kCalibrationFile, "rb");
    if (!f) return false;
    std::int32_t magic;
    if (!binfile::read_int(f.get(), magic) || magic != kCalibrationMagic) return false;
    if (!read_record(f.get(), r)) return false;
    return std::fgetc(f.get()) == EOF;
}

bool write_calibration_file(const char* path, const CalibrationRecord& r) {
    binfile::File f = binfile::open(path, "w+b");
    if (!f) return false;
    bool ok = binfile::write_int(f.get(), kCalibrationMagic) && write_record(f.get(), r);
    return (std::fclose(f.release()) == 0) && ok;
}

// The calibration in memory, with the channel counts of the frequency list.
CalibrationRecord record_from_memory() {
    CalibrationRecord r;
    r.model = OwnC;
    r.caltype[0] = caltype1;
    r.caltype[1] = caltype2;
    r.time[0] = CalTime1;
    r.time[1] = CalTime2;
    r.ambient[0] = AmbT1;
    r.ambient[1] = AmbT2;
    r.pressure[0] = CalP1;
    r.pressure[1] = CalP2;
    r.hot[0] = CalHT1;
    r.hot[1] = CalHT2;
    r.cold[0] = CalCT1;
    r.cold[1] = CalCT2;
    r.count[0] = channel_count(Rec1FreqAnz);
    r.count[1] = channel_count(Rec2FreqAnz);
    for (int c = 0; c < r.count[0]; ++c) r.frequency[0][c] = CalFrqRec1[c];
    for (int c = 0; c < r.count[1]; ++c) r.frequency[1][c] = CalFrqRec2[c];
    for (int i = 0; i < kCalibrationChannels; ++i) {
        r.flags[i] = calibrated[i];
        r.gain[i] = Gain[i];
        r.noise_temp[i] = NoiseTemp[i];
        r.system_noise[i] = SystemNoise[i];
        r.alpha[i] = Alpha[i];
    }
    return r;
}

void clear_calibrated() {
    for (int& flag : calibrated) flag = 0;
}

// ---- Plausibility -----------------------------------------------------------

// The comparisons are made in single precision, so that a value stored as
// exactly a limit passes; a value that is not a number fails.
bool plausible(int i) {
    const float g = Gain[i], t = NoiseTemp[i], s = SystemNoise[i], a = Alpha[i];
    if (!(g > 0.0f && g <= kGainMax)) return false;
    if (!(t >= 0.0f && t <= kNoiseTempMax)) return false;
    if (!(s > 0.0f && s <= kSystemNoiseMax)) return false;
    if (FullDickeFlag) return a >= 0.0f && a <= kFullDickeAlphaMax;
    return a >= kAlphaMin && a <= kAlphaMax;
}

// Receiver 1's channels in use, then receiver 2's, by the counts in memory.
bool calibration_plausible() {
    for (int c = 0; c < channel_count(Rec1FreqAnz); ++c) {
        if (!plausible(c)) return false;
    }
    for (int c = 0; c < channel_count(Rec2FreqAnz); ++c) {
        if (!plausible(kReceiver2Index + c)) return false;
    }
    return true;
}

// ---- Model defaults ---------------------------------------------------------

// A run of array entries first..last given one value.
struct Fill {
    int first;
    int last;
    float value;
};

// What an instrument without a calibration file starts with. Entries not
// named are 0.0, except kept_entry, which keeps its value in Gain and
// SystemNoise (-1: none).
struct ModelDefaults {
    int code;
    int rec1_count;
    int rec2_count;
    Fill gain[2];
    Fill system_noise[2];
    Fill noise_temp;
    int kept_entry;
};

constexpr Fill kNone{0, -1, 0.0f};

constexpr ModelDefaults kModelDefaults[] = {
    {1, 0, 7, {{7, 13, 0.0032f}, kNone}, {{7, 13, 800.0f}, kNone}, {7, 13, 200.0f}, -1},
    {2, 7, 0, {{0, 6, 0.005f}, kNone}, {{0, 6, 300.0f}, kNone}, {0, 6, 200.0f}, -1},
    {3, 7, 7, {{0, 6, 0.005f}, {7, 13, 0.0032f}}, {{0, 6, 300.0f}, {7, 13, 800.0f}}, {0, 13, 250.0f}, -1},
    {4, 2, 0, {{0, 1, 0.002f}, kNone}, {{0, 1, 600.0f}, kNone}, {0, 1, 200.0f}, -1},
    {5, 6, 7, {{0, 5, 0.005f}, {7, 13, 0.0032f}}, {{0, 5, 300.0f}, {7, 13, 800.0f}}, {0, 13, 250.0f}, 6},
    {6, 2, 0, {{0, 1, 0.002f}, kNone}, {{0, 1, 600.0f}, kNone}, {0, 1, 500.0f}, -1},
    {7, 2, 0, {{0, 1, 0.002f}, kNone}, {{0, 1, 600.0f}, kNone}, {0, 1, 500.0f}, -1},
    {10, 3, 0, {{0, 2, 0.002f}, kNone}, {{0, 2, 600.0f}, kNone}, {0, 13, 0.0f}, -1},
    {11, 7, 4, {{0, 10, 0.005f}, kNone}, {{0, 10, 500.0f}, kNone}, {0, 13, 1000.0f}, -1},
    {12, 7, 0, {{0, 6, 0.005f}, kNone}, {{0, 6, 500.0f}, kNone}, {0, 13, 500.0f}, -1},
};

// A model code without defaults of its own: no channels, all parameters 0.
constexpr ModelDefaults kNoDefaults{0, 0, 0, {kNone, kNone}, {kNone, kNone}, kNone, -1};

const ModelDefaults& model_defaults(int code) {
    for (const ModelDefaults& d : kModelDefaults) {
        if (d.code == code) return d;
    }
    return kNoDefaults;
}

void fill(float* array, const Fill& f) {
    for (int i = f.first; i <= f.last; ++i) array[i] = f.value;
}

void fill_array(float (&array)[20], const Fill* fills, int n, int kept_entry) {
    const float kept = kept_entry >= 0 ? array[kept_entry] : 0.0f;
    for (float& v : array) v = 0.0f;
    for (int k = 0; k < n; ++k) fill(array, fills[k]);
    if (kept_entry >= 0) array[kept_entry] = kept;
}

void set_model_defaults() {
    const ModelDefaults& d = model_defaults(OwnC);
    Rec1FreqAnz = d.rec1_count;
    Rec2FreqAnz = d.rec2_count;
    fill_array(Gain, d.gain, 2, d.kept_entry);
    fill_array(SystemNoise, d.system_noise, 2, d.kept_entry);
    fill_array(NoiseTemp, &d.noise_temp, 1, -1);
    const float alpha = FullDickeFlag ? 0.0f : 1.0f;
    for (int i = 0; i < kCalibrationChannels; ++i) Alpha[i] = alpha;
}

// ---- Saving an absolute calibration -------------------------------------------

// The clock's seconds count, without the local time shift.
int clock_now() {
    std::uint8_t year, month, day, hour, minute, second;
    get_stable_clock(&year, &month, &day, &hour, &minute, &second);
    return generate_seconds(year, month, day, hour, minute, second);
}

// The conditions an absolute calibration is stored with.
struct CalibrationConditions {
    int time;
    float air_temperature;
    float pressure;
};

// The calibrated flags of one receiver's channels rebuilt: 1 for each
// channel in use, 0 for the others.
void rebuild_flags(int first, int count) {
    for (int c = 0; c < kMaxReceiverChannels; ++c) calibrated[first + c] = c < count ? 1 : 0;
}

// Both receivers, or the first calibration of the instrument: a new file
// from the values in memory.
bool save_whole_calibration(const CalibrationConditions& now) {
    caltype1 = AbsCalRec1Enable ? 1 : 0;
    caltype2 = AbsCalRec2Enable ? 1 : 0;
    CalTime1 = CalTime2 = now.time;
    AmbT1 = AmbT2 = now.air_temperature;
    CalP1 = CalP2 = now.pressure;
    CalCT1 = CalCT2 = LNTemp;
    clear_calibrated();
    if (AbsCalRec1Enable) rebuild_flags(0, channel_count(Rec1FreqAnz));
    if (AbsCalRec2Enable) rebuild_flags(kReceiver2Index, channel_count(Rec2FreqAnz));
    return write_calibration_file(kCalibrationFile, record_from_memory());
}

// One receiver (0 or 1) calibrated: its new values with the other
// receiver's header fields, frequencies, flags and parameters from the old
// file, which also become the values in memory. The merged file is written
// as ABSCAL.TMP and replaces ABSCAL.CLB only once it is complete.
bool merge_one_receiver(int receiver, const CalibrationRecord& old, const CalibrationConditions& now) {
    const int other = 1 - receiver;
    const float new_hot = receiver == 0 ? CalHT1 : CalHT2;

    // The old header into memory, then the calibrated receiver's new fields.
    int* const caltype[2] = {&caltype1, &caltype2};
    int* const time[2] = {&CalTime1, &CalTime2};
    float* const ambient[2] = {&AmbT1, &AmbT2};
    float* const pressure[2] = {&CalP1, &CalP2};
    float* const hot[2] = {&CalHT1, &CalHT2};
    float* const cold[2] = {&CalCT1, &CalCT2};
    for (int k = 0; k < 2; ++k) {
        *caltype[k] = old.caltype[k];
        *time[k] = old.time[k];
        *ambient[k] = old.ambient[k];
        *pressure[k] = old.pressure[k];
        *hot[k] = old.hot[k];
        *cold[k] = old.cold[k];
    }
    *caltype[receiver] = 1;
    *time[receiver] = now.time;
    *ambient[receiver] = now.air_temperature;
    *pressure[receiver] = now.pressure;
    *hot[receiver] = new_hot;
    *cold[receiver] = LNTemp;

    // The other receiver's frequencies, flags and parameters from the old
    // file; the calibrated receiver's flags rebuilt.
    float* const frequencies[2] = {CalFrqRec1, CalFrqRec2};
    for (int c = 0; c < old.count[other]; ++c) frequencies[other][c] = old.frequency[other][c];
    const int own_first = receiver == 0 ? 0 : kReceiver2Index;
    const int other_first = receiver == 0 ? kReceiver2Index : 0;
    rebuild_flags(own_first, channel_count(receiver == 0 ? Rec1FreqAnz : Rec2FreqAnz));
    for (int c = 0; c < kMaxReceiverChannels; ++c) {
        const int i = other_first + c;
        calibrated[i] = old.flags[i];
        Gain[i] = old.gain[i];
        NoiseTemp[i] = old.noise_temp[i];
        SystemNoise[i] = old.system_noise[i];
        Alpha[i] = old.alpha[i];
    }

    CalibrationRecord merged = record_from_memory();
    merged.count[other] = old.count[other];
    for (int c = 0; c < old.count[other]; ++c) merged.frequency[other][c] = old.frequency[other][c];

    if (!write_calibration_file(kMergeFile, merged)) {
        platform::remove_file(kMergeFile);
        return false;
    }
    platform::remove_file(kCalibrationFile);
    return platform::rename_file(kMergeFile, kCalibrationFile);
}

// ---- GAIN.DAT and TSYS.DAT ------------------------------------------------------

// Exactly 14 finite floats, or the array keeps its values.
void load_channel_file(const char* path, float* array) {
    binfile::File f = binfile::open(path, "rb");
    if (!f) return;
    float values[kCalibrationChannels];
    for (float& v : values) {
        if (!binfile::read_float(f.get(), v) || !std::isfinite(v)) return;
    }
    if (std::fgetc(f.get()) != EOF) return;
    for (int i = 0; i < kCalibrationChannels; ++i) array[i] = values[i];
}

bool save_channel_file(const char* path, const float* array) {
    binfile::File f = binfile::open(path, "w+b");
    if (!f) return false;
    const bool ok = write_floats(f.get(), array, kCalibrationChannels);
    return (std::fclose(f.release()) == 0) && ok;
}

// ---- Mean radiating temperature ---------------------------------------------------

struct TmrDefaultNode {
    float frequency;
    float offset;
    float temperature;
    float humidity;
    float pressure;
};

constexpr TmrDefaultNode kTmrDefault[kMaxTmrFrequencies] = {
    {10.7f, 66.65495f, 0.688833f, 0.0f, 0.0f},
    {22.23f, -118.34f, 1.1642f, 0.17237f, 0.00040452f},
    {22.98f, -129.7f, 1.0799f, 0.13585f, 0.00082653f},
    {23.8f, -137.26f, 1.1091f, 0.13893f, 0.00082115f},
    {25.44f, -147.2f, 1.1607f, 0.14763f, 0.00076374f},
    {26.24f, -149.32f, 1.1773f, 0.15106f, 0.00073098f},
    {27.84f, -150.92f, 1.1971f, 0.15545f, 0.00067926f},
    {30.0f, -150.01f, 1.2066f, 0.15793f, 0.00063262f},
    {36.5f, -143.14f, 1.2007f, 0.15775f, 0.00056575f},
    {90.0f, -152.2f, 1.1707f, 0.15129f, 0.0008005f},
    {157.07f, -144.06f, 1.1259f, 0.13288f, 0.00089556f},
};

int clamp_count(int n, int max) { return n < 1 ? 1 : (n > max ? max : n); }

// The regression at node e, rounded to single precision. The pressure is
// taken in Pa.
float node_value(int e, float t, float h, float p) {
    double v = static_cast<double>(OffsetTmr[e]) + static_cast<double>(SensorLTmr[0][e]) * t +
               static_cast<double>(SensorLTmr[1][e]) * h + static_cast<double>(SensorLTmr[2][e]) * p * 100.0;
    if (RetTypeTmr == 1) {
        v += static_cast<double>(SensorQTmr[0][e]) * t * t + static_cast<double>(SensorQTmr[1][e]) * h * h +
             static_cast<double>(SensorQTmr[2][e]) * p * p * 10000.0;
    }
    return static_cast<float>(v);
}

// Linear interpolation between two nodes; a bracket of no width gives the
// first node.
float interpolate(float x, float x0, float v0, float x1, float v1) {
    if (x1 == x0) return v0;
    return static_cast<float>(v0 + (static_cast<double>(x) - x0) * (static_cast<double>(v1) - v0) /
                                       (static_cast<double>(x1) - x0));
}

}  // namespace

// ---- Loading ----------------------------------------------------------------------

int load_calibration_data() {
    {
        binfile::File f = binfile::open(kCalibrationFile, "rb");
        if (!f) {
            clear_calibrated();
            set_model_defaults();
            return 0;
        }
    }
    // A wrong magic, a file that ends early, carries a channel count no
    // receiver has or holds more than its layout: no valid calibration. The
    // channels are marked uncalibrated and nothing else of it is taken.
    CalibrationRecord r;
    if (!read_calibration_file(r)) {
        clear_calibrated();
        return 0;
    }
    AmbT1 = r.ambient[0];
    AmbT2 = r.ambient[1];
    for (int c = 0; c < r.count[0]; ++c) CalFrqRec1[c] = r.frequency[0][c];
    for (int c = 0; c < r.count[1]; ++c) CalFrqRec2[c] = r.frequency[1][c];
    for (int i = 0; i < kCalibrationChannels; ++i) {
        calibrated[i] = r.flags[i];
        Gain[i] = r.gain[i];
        NoiseTemp[i] = r.noise_temp[i];
        SystemNoise[i] = r.system_noise[i];
        Alpha[i] = r.alpha[i];
    }
    if (!calibration_plausible()) return 2;
    load_Gain();
    load_Tsys();
    return 1;
}

// ---- Saving ------------------------------------------------------------------------

int save_calibration_data_AC() {
    CalibrationConditions now;
    now.time = clock_now();
    now.air_temperature = get_environmental_temp();
    now.pressure = AbsCalBaroFlag ? AbsCalBaroPress : get_pressure();
    poll_comm();

    bool stored = true;
    bool present;
    {
        binfile::File f = binfile::open(kCalibrationFile, "rb");
        present = static_cast<bool>(f);
    }
    CalibrationRecord old;
    const bool one_receiver = (AbsCalRec1Enable != 0) != (AbsCalRec2Enable != 0);
    if (!present || (AbsCalRec1Enable && AbsCalRec2Enable)) {
        stored = save_whole_calibration(now);
    } else if (one_receiver) {
        // A stored calibration that cannot be read whole has nothing to
        // merge with: the calibrated receiver is stored alone.
        if (read_calibration_file(old))
            stored = merge_one_receiver(AbsCalRec1Enable ? 0 : 1, old, now);
        else
            stored = save_whole_calibration(now);
    }
    // With neither receiver calibrated the stored calibration stays as it is.
    if (!stored) show_notice("Calibration File: NOT SAVED");
    poll_comm();

    save_to_history_data();
    poll_comm();
    save_Gain();
    save_Tsys();
    poll_comm();

    const bool blocked = check_for_DelT_Blocking() != 0;
    if (FullDickeFlag && !blocked) store_DelT();
    if (OwnC == 12 && !blocked) store_DelT();

    LWPOffset = 0.0f;
    LWPAdjust = 0;
    write_LWP_Offset(0.0f);
    return stored ? 1 : 0;
}

void save_to_history_data() {
    const CalibrationRecord r = record_from_memory();
    // The history is appended to only when it starts as a history does;
    // anything else in its place is replaced by a new history.
    bool intact = false;
    {
        binfile::File f = binfile::open(kHistoryFile, "rb");
        std::int32_t magic, count;
        intact = f && binfile::read_int(f.get(), magic) && magic == kHistoryMagic &&
                 binfile::read_int(f.get(), count);
    }
    bool ok = false;
    if (!intact) {
        binfile::File f = binfile::open(kHistoryFile, "w+b");
        ok = f && binfile::write_int(f.get(), kHistoryMagic) && binfile::write_int(f.get(), 1) &&
             binfile::write_int(f.get(), record_length(r)) && write_record(f.get(), r);
        if (f) ok = (std::fclose(f.release()) == 0) && ok;
    } else {
        {
            binfile::File f = binfile::open(kHistoryFile, "a+b");
            ok = f && binfile::write_int(f.get(), record_length(r)) && write_record(f.get(), r);
            if (f) ok = (std::fclose(f.release()) == 0) && ok;
        }
        if (ok) {
            binfile::File f = binfile::open(kHistoryFile, "r+b");
            std::int32_t count = 0;
            ok = f && std::fseek(f.get(), kHistoryCountOffset, SEEK_SET) == 0 &&
                 binfile::read_int(f.get(), count) &&
                 std::fseek(f.get(), kHistoryCountOffset, SEEK_SET) == 0 &&
                 binfile::write_int(f.get(), count + 1);
            if (f) ok = (std::fclose(f.release()) == 0) && ok;
        }
    }
    if (!ok) show_notice("Calibration History: NOT SAVED");
}

void load_Gain() { load_channel_file(kGainFile, Gain); }
int save_Gain() {
    if (save_channel_file(kGainFile, Gain)) return 1;
    show_notice("Gain File GAIN.DAT: NOT SAVED");
    return 0;
}
void load_Tsys() { load_channel_file(kTsysFile, SystemNoise); }
int save_Tsys() {
    if (save_channel_file(kTsysFile, SystemNoise)) return 1;
    show_notice("System Noise File TSYS.DAT: NOT SAVED");
    return 0;
}

// ---- Mean radiating temperature ------------------------------------------------------

void init_Tmr() {
    FAnzTmr = kMaxTmrFrequencies;
    AngAnzTmr = 1;
    RetTypeTmr = 0;
    for (int f = 0; f < kMaxTmrFrequencies; ++f) {
        const TmrDefaultNode& node = kTmrDefault[f];
        FTmr[f] = node.frequency;
        OffsetTmr[f] = node.offset;
        SensorLTmr[0][f] = node.temperature;
        SensorLTmr[1][f] = node.humidity;
        SensorLTmr[2][f] = node.pressure;
    }
}

float calc_Tmr_at(float f, float air_temperature, float humidity, float pressure, float elevation) {
    const int nf = clamp_count(FAnzTmr, kMaxTmrFrequencies);
    const int na = clamp_count(AngAnzTmr, kMaxTmrAngles);

    if (f < FTmr[0]) f = FTmr[0];
    if (f > FTmr[nf - 1]) f = FTmr[nf - 1];
    int i = 0;
    while (f > FTmr[i] && i < nf - 1) ++i;
    if (i > 0) --i;
    const int i1 = nf > 1 ? i + 1 : i;

    // The model at one of its angles, interpolated in frequency.
    const auto at_angle = [&](int a) {
        const float v0 = node_value(a * nf + i, air_temperature, humidity, pressure);
        const float v1 = node_value(a * nf + i1, air_temperature, humidity, pressure);
        return interpolate(f, FTmr[i], v0, FTmr[i1], v1);
    };
    if (na == 1) return at_angle(0);

    float el = elevation;
    if (el < AngsTmr[na - 1]) el = AngsTmr[na - 1];
    if (el > AngsTmr[0]) el = AngsTmr[0];
    int j = na - 1;
    while (el > AngsTmr[j] && j > 0) --j;
    if (j < na - 1) ++j;
    return interpolate(el, AngsTmr[j], at_angle(j), AngsTmr[j - 1], at_angle(j - 1));
}

float calc_Tmr(float f) { return calc_Tmr_at(f, SmoothEnvTemp, SmoothFeuchte, Airpress, Elevation); }

// ---- Saving a sky tip --------------------------------------------------------------

// Receiver 1 from the sky tip; receiver 2 as the stored file has it, or, on
// an instrument without a readable file, as memory has it (rec2). The file
// is written whole as ABSCAL.TMP first, so a failed write leaves the stored
// calibration as it was, and memory takes the new values only once the file
// holds them.
int save_calibration_data_SD(float Th, float rec1[7][4], float rec2[7][4]) {
    const int now = clock_now();
    const float air = get_environmental_temp();
    const float pressure = AbsCalBaroFlag ? AbsCalBaroPress : get_pressure();
    poll_comm();

    CalibrationRecord old;
    const bool merge = read_calibration_file(old);
    CalibrationRecord r = record_from_memory();
    r.caltype[0] = 2;
    r.time[0] = now;
    r.ambient[0] = air;
    r.pressure[0] = pressure;
    r.hot[0] = Th;
    r.cold[0] = 0.0f;
    for (int c = 0; c < kMaxReceiverChannels; ++c) {
        r.flags[c] = c < r.count[0] ? 1 : 0;
        r.alpha[c] = rec1[c][0];
        r.system_noise[c] = rec1[c][1];
        r.gain[c] = rec1[c][2];
        r.noise_temp[c] = rec1[c][3];
    }
    if (merge) {
        r.caltype[1] = old.caltype[1];
        r.time[1] = old.time[1];
        r.ambient[1] = old.ambient[1];
        r.pressure[1] = old.pressure[1];
        r.hot[1] = old.hot[1];
        r.cold[1] = old.cold[1];
        r.count[1] = old.count[1];
        for (int c = 0; c < kMaxReceiverChannels; ++c) {
            const int i = kReceiver2Index + c;
            r.frequency[1][c] = old.frequency[1][c];
            r.flags[i] = old.flags[i];
            r.gain[i] = old.gain[i];
            r.noise_temp[i] = old.noise_temp[i];
            r.system_noise[i] = old.system_noise[i];
            r.alpha[i] = old.alpha[i];
        }
    } else {
        r.caltype[1] = 0;
        r.time[1] = now;
        r.ambient[1] = air;
        r.pressure[1] = pressure;
        r.hot[1] = Th;
        r.cold[1] = 0.0f;
        for (int c = 0; c < kMaxReceiverChannels; ++c) {
            const int i = kReceiver2Index + c;
            r.alpha[i] = rec2[c][0];
            r.system_noise[i] = rec2[c][1];
            r.gain[i] = rec2[c][2];
            r.noise_temp[i] = rec2[c][3];
        }
    }

    if (!write_calibration_file(kMergeFile, r)) {
        platform::remove_file(kMergeFile);
        show_notice("Calibration File: NOT SAVED");
        return 0;
    }
    if (platform::file_exists(kCalibrationFile) && !platform::remove_file(kCalibrationFile)) {
        platform::remove_file(kMergeFile);
        show_notice("Calibration File: NOT SAVED");
        return 0;
    }
    if (!platform::rename_file(kMergeFile, kCalibrationFile)) {
        show_notice("Calibration File: NOT SAVED");
        return 0;
    }

    // Memory as the file now holds it: receiver 1 new, receiver 2's
    // conditions and frequencies as stored.
    caltype1 = r.caltype[0], caltype2 = r.caltype[1];
    CalTime1 = r.time[0], CalTime2 = r.time[1];
    AmbT1 = r.ambient[0], AmbT2 = r.ambient[1];
    CalP1 = r.pressure[0], CalP2 = r.pressure[1];
    CalHT1 = r.hot[0], CalHT2 = r.hot[1];
    CalCT1 = r.cold[0], CalCT2 = r.cold[1];
    for (int c = 0; c < kMaxReceiverChannels; ++c) {
        calibrated[c] = r.flags[c];
        Alpha[c] = r.alpha[c];
        SystemNoise[c] = r.system_noise[c];
        Gain[c] = r.gain[c];
        NoiseTemp[c] = r.noise_temp[c];
    }
    if (merge) {
        for (int c = 0; c < old.count[1] && c < kMaxReceiverChannels; ++c) CalFrqRec2[c] = old.frequency[1][c];
    }
    poll_comm();
    save_to_history_data();
    save_Gain();
    save_Tsys();
    return 1;
}
