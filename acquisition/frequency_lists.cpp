// The receivers' channel frequencies and the measured shifts of receiver 2's
// filters.
//
// C:\RMX\FREQU.DAT holds the two channel lists: a magic word, then for each
// receiver its channel count and that many frequencies (GHz), 4-byte
// little-endian fields. Without the file the model's built-in lists apply
// and are written to a new file at once. DELTA_F.ADJ, in the working
// directory, holds a magic word and the shifts (GHz) of receiver 2's seven
// filters.
#include <cmath>
#include <cstdint>

#include "acquisition/acquisition.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "platform/platform.h"

int Rec1FreqAnz = 0;
int Rec2FreqAnz = 0;
float CalFrqRec1[10] = {};
float CalFrqRec2[10] = {};
float Ffactors1[20] = {};
float Ffactors2[20] = {};
float DelF[7] = {};

namespace {

constexpr const char* kFrequencyFile = "C:\\RMX\\FREQU.DAT";
constexpr const char* kShiftFile = "DELTA_F.ADJ";
constexpr std::int32_t kFrequencyMagic = 0x025F1A6F;
constexpr std::int32_t kShiftMagic = 0x03453DFB;
constexpr int kMaxChannels = 7;
constexpr int kFilters = 7;
// h f / 2k in K per GHz.
constexpr float kPlanckTermPerGHz = 0.024f;

struct ChannelLists {
    int count[2] = {0, 0};
    float frequency[2][kMaxChannels] = {};
};

// Reads FREQU.DAT whole. The first word is not looked at. A file that ends
// early or gives a receiver more channels than it can have is not used at
// all, so that neither a count nor a frequency of it reaches the lists.
bool read_frequency_file(ChannelLists& lists) {
    binfile::File f = binfile::open(kFrequencyFile, "rb");
    if (!f) return false;
    std::int32_t magic;
    if (!binfile::read_int(f.get(), magic)) return false;
    for (int r = 0; r < 2; ++r) {
        std::int32_t n;
        if (!binfile::read_int(f.get(), n) || n < 0 || n > kMaxChannels) return false;
        lists.count[r] = n;
        for (int c = 0; c < n; ++c) {
            if (!binfile::read_float(f.get(), lists.frequency[r][c])) return false;
        }
    }
    return true;
}

// Puts the lists read into memory; entries beyond the counts stay.
void take_lists(const ChannelLists& lists) {
    Rec1FreqAnz = lists.count[0];
    Rec2FreqAnz = lists.count[1];
    for (int c = 0; c < Rec1FreqAnz; ++c) CalFrqRec1[c] = lists.frequency[0][c];
    for (int c = 0; c < Rec2FreqAnz; ++c) CalFrqRec2[c] = lists.frequency[1][c];
}

// The built-in lists of the model code; a code without lists leaves the
// counts as they are.
void take_model_lists() {
    const ModelEntry& model = model_entry(OwnC);
    if (model.code == 0) return;
    Rec1FreqAnz = model.rec1_count;
    Rec2FreqAnz = model.rec2_count;
    for (int c = 0; c < kMaxChannels; ++c) {
        CalFrqRec1[c] = model.rec1[static_cast<std::size_t>(c)];
        CalFrqRec2[c] = model.rec2[static_cast<std::size_t>(c)];
    }
}

void compute_planck_terms() {
    for (int c = 0; c < Rec1FreqAnz; ++c) Ffactors1[c] = CalFrqRec1[c] * kPlanckTermPerGHz;
    for (int c = 0; c < Rec2FreqAnz; ++c) Ffactors2[c] = CalFrqRec2[c] * kPlanckTermPerGHz;
}

// Writes the lists in memory to a new FREQU.DAT. A file that cannot be
// written whole is removed again, so that the next start finds no file and
// tries once more rather than a truncated one.
void write_frequency_file() {
    bool ok = false;
    {
        binfile::File f = binfile::open(kFrequencyFile, "w+b");
        if (!f) return;
        ok = binfile::write_int(f.get(), kFrequencyMagic) && binfile::write_int(f.get(), Rec1FreqAnz);
        for (int c = 0; ok && c < Rec1FreqAnz; ++c) ok = binfile::write_float(f.get(), CalFrqRec1[c]);
        ok = ok && binfile::write_int(f.get(), Rec2FreqAnz);
        for (int c = 0; ok && c < Rec2FreqAnz; ++c) ok = binfile::write_float(f.get(), CalFrqRec2[c]);
        ok = ok && std::fflush(f.get()) == 0;
    }
    if (!ok) platform::remove_file(kFrequencyFile);
}

// Slope of the spectrum between two channels, K per GHz; channels at the
// same frequency give no slope.
float slope(float t_low, float t_high, float f_low, float f_high) {
    const float df = f_high - f_low;
    if (df == 0.0f) return 0.0f;
    return (t_high - t_low) / df;
}

}  // namespace

void load_frequency_list() {
    for (int c = 0; c < kMaxChannels; ++c) {
        CalFrqRec1[c] = 0.0f;
        CalFrqRec2[c] = 0.0f;
    }
    const bool present = platform::file_exists(kFrequencyFile);
    ChannelLists lists;
    if (present && read_frequency_file(lists)) {
        take_lists(lists);
    } else {
        // A missing file and one that cannot be used both mean the model's
        // lists; only a missing file is replaced, a damaged one stays for the
        // host to look at or overwrite.
        take_model_lists();
    }
    compute_planck_terms();
    if (!present) write_frequency_file();
}

void get_calibration_frequencies() {
    ChannelLists lists;
    if (read_frequency_file(lists)) take_lists(lists);
    compute_planck_terms();
}

void load_frequency_shifts() {
    float shifts[kFilters] = {};
    bool valid = false;
    if (binfile::File f = binfile::open(kShiftFile, "rb")) {
        std::int32_t magic;
        valid = binfile::read_int(f.get(), magic) && magic == kShiftMagic;
        for (int i = 0; valid && i < kFilters; ++i)
            valid = binfile::read_float(f.get(), shifts[i]) && std::isfinite(shifts[i]);
    }
    // A short file or one with values that are no numbers counts as no
    // shift file: no correction.
    for (int i = 0; i < kFilters; ++i) DelF[i] = valid ? shifts[i] : 0.0f;
}

void frequency_shift(int c, float* TB2) {
    if (c < 0 || c > 6) return;  // receiver 2 has seven filters
    const float* F = CalFrqRec2;
    float a, b;
    if (c == 0) {
        a = b = slope(TB2[0], TB2[1], F[0], F[1]);
    } else if (c == 6) {
        a = b = slope(TB2[5], TB2[6], F[5], F[6]);
    } else {
        a = slope(TB2[c], TB2[c + 1], F[c], F[c + 1]);
        b = slope(TB2[c - 1], TB2[c], F[c - 1], F[c]);
    }
    TB2[c] = static_cast<float>(TB2[c] + ((a + b) / 2.0) * DelF[c]);
}
