// Product setup of a measurement definition: after the definition is loaded
// and before its start, the retrieval type of every retrieved product, the
// channel lists of the products that store brightness temperatures, the
// altitude grids of the profiles, the merged angles of the boundary-layer
// scans and the product switches.
#include <cmath>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"

int LWPRetrieval = 0, IWVRetrieval = 0, ATNRetrieval = 0, HPRetrieval = 0, TPRetrieval = 0, TPBRetrieval = 0;

float ATNFreqs[kATNChannels] = {};
int ATNFreqAnz = 0;
float O2LFreq[kLineChannels] = {};
int O2LFreqAnz = 0;
float WVLFreq[kLineChannels] = {};
int WVLFreqAnz = 0;
int BRTFreqAnz = 0;
float BRTFreq[kBRTChannels] = {};
float BLBFreq[kBLBChannels] = {};
int BLBFreqanz = 0;

int ATNOrder[kATNChannels] = {};
int O2LIndex[kLineChannels] = {};
int WVLIndex[kLineChannels] = {};
int BRTOrder[kBRTChannels] = {};

int LWProfAlts[kMaxAltitudes] = {};
int LWProfAltAnz = 0;
int HPAltitudes[kMaxAltitudes] = {};
int HPAltAnz = 0;
int TPAltitudes[kMaxAltitudes] = {};
int TPAltAnz = 0;
int TPBAltitudes[kMaxAltitudes] = {};
int TPBAltAnz = 0;

int RelativeHumidity = 0;
int HKDef = 0;
int BLBMode = 0;
int BLBFlag = 0;
int BLProfFlag = 0;
float BLScanAngles[kMaxBLScanAngAnz] = {90.0f, 42.0f, 30.0f, 19.2f, 10.2f, 5.4f};
int BLScanAngAnz = 6;

namespace {

// Product elements of Products.
enum Product { kLWP, kIWV, kATN, kHKD, kO2L, kWVL, kHPC, kTPC, kTPB, kSENS, kIRR, kBLB, kBRT };
// Retrieval sets.
enum Set { kLWPSet, kIWVSet, kATNSet, kHPSet, kTPSet, kTPBSet };

constexpr int kOn = 3;       // a product that is on
constexpr int kViaTmr = 4;   // attenuation from the mean radiating temperature
constexpr float kSameFrequency = 0.001f;  // GHz
constexpr float kSameAngle = 0.1f;        // degrees

// The liquid water profile's grid: from each start to each end (inclusive)
// in its step.
struct GridSection {
    int from, to, step;
};
constexpr GridSection kLiquidWaterGrid[] = {{0, 300, 20}, {350, 1000, 50}, {1100, 3000, 100}, {3250, 10000, 250}};

// Frequency bands of the line products, GHz, inclusive.
struct Band {
    float low, high;
};
constexpr Band kOxygenBands[] = {{48.0f, 72.0f}, {108.0f, 128.0f}};
constexpr Band kWaterVapourBands[] = {{18.0f, 38.0f}, {165.0f, 200.0f}};

// Modes of the boundary-layer scan by the TPB or BLB code, in the order they
// are tested (the last that holds wins).
struct ModeRule {
    int code, mode;
};
constexpr ModeRule kBLBModes[] = {{3, 0}, {4, 1}, {5, 2}, {6, 3}};

bool on(int product) { return Products[product] == kOn; }
bool at_least_on(int product) { return Products[product] >= kOn; }

void build_liquid_water_grid() {
    LWProfAltAnz = 0;
    for (const GridSection& s : kLiquidWaterGrid) {
        for (int z = s.from; z <= s.to && LWProfAltAnz < kMaxAltitudes; z += s.step) LWProfAlts[LWProfAltAnz++] = z;
    }
}

// The altitudes of a retrieval set, within the grid's room.
void copy_altitudes(int set, int* altitudes, int& count) {
    int n = RetAltAnz[set];
    if (n < 0) n = 0;
    if (n > kMaxRetAlts) n = kMaxRetAlts;
    for (int i = 0; i < n; ++i) altitudes[i] = RetAlts[set][i];
    count = n;
}

// The channels of the run in global order that lie in one of the bands,
// sorted ascending, with their global indices; at most kLineChannels.
template <std::size_t N>
void build_line_list(const Band (&bands)[N], float* frequencies, int* indices, int& count) {
    float all[kGlobalChannels];
    const int total = global_channel_frequencies(all);
    float kept[kGlobalChannels];
    int global[kGlobalChannels];
    int n = 0;
    for (int c = 0; c < total && n < kLineChannels; ++c) {
        for (const Band& b : bands) {
            if (all[c] >= b.low && all[c] <= b.high) {
                kept[n] = all[c];
                global[n] = c;
                ++n;
                break;
            }
        }
    }
    int order[kGlobalChannels];
    BubbleSort(kept, order, &n);
    for (int j = 0; j < n; ++j) {
        frequencies[j] = kept[j];
        indices[j] = global[order[j]];
    }
    count = n;
}

// All channel frequencies of the run, sorted, with the order list.
void sorted_channels(float* frequencies, int* order, int& count) {
    count = global_channel_frequencies(frequencies);
    BubbleSort(frequencies, order, &count);
}

void select_boundary_layer_mode() {
    BLBMode = 0;
    for (const ModeRule& r : kBLBModes) {
        if (Products[kTPB] == r.code || Products[kBLB] == r.code) BLBMode = r.mode;
    }
    BLBFlag = at_least_on(kBLB) ? 1 : 0;
}

void select_boundary_layer_sets() {
    BLProfFlag = 0;
    if (TemProfBL) {
        BLProfFlag = 1;
        copy_altitudes(kTPBSet, TPBAltitudes, TPBAltAnz);
        IntTimeBLB = IntTimeTPB;
    }
    if (HumProfBL) {
        BLProfFlag = 1;
        if (!TemProfBL && Products[kBLB] < kOn) IntTimeBLB = RetAngAnz[kHPSet] * IntTimeHP;
    }
}

// The scan's elevations: the temperature set's, with every humidity angle
// that no temperature angle matches inserted in descending order.
void merge_scan_angles() {
    const int temperature = bounded(BLBAngAnz, kMaxBLAngles);
    const int humidity = bounded(HBLBAngAnz, kMaxBLAngles);
    if (!TemProfBL) {
        for (int i = 0; i < humidity; ++i) BLScanAngles[i] = HBLAngles[i];
        BLScanAngAnz = humidity;
        return;
    }
    for (int i = 0; i < temperature; ++i) BLScanAngles[i] = BLAngles[i];
    BLScanAngAnz = temperature;
    if (!HumProfBL) return;
    for (int k = 0; k < humidity; ++k) {
        const float h = HBLAngles[k];
        bool matched = false;
        for (int i = 0; i < temperature; ++i) matched = matched || std::fabs(BLAngles[i] - h) < kSameAngle;
        if (matched || BLScanAngAnz >= kMaxBLScanAngAnz) continue;
        int j = 0;
        while (j < BLScanAngAnz && BLScanAngles[j] - h > kSameAngle) ++j;
        for (int i = BLScanAngAnz; i > j; --i) BLScanAngles[i] = BLScanAngles[i - 1];
        BLScanAngles[j] = h;
        BLScanAngAnz += 1;
    }
}

}  // namespace

void BubbleSort(float* values, int* order, int* count) {
    const int n = *count;
    for (int i = 0; i < n; ++i) order[i] = i;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (values[i] - values[j] > kSameFrequency) {
                const float v = values[i];
                values[i] = values[j];
                values[j] = v;
                const int o = order[i];
                order[i] = order[j];
                order[j] = o;
            }
        }
    }
    // Entries within 0.001 of the one kept before them are dropped.
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (kept > 0 && std::fabs(values[i] - values[kept - 1]) < kSameFrequency) continue;
        values[kept] = values[i];
        order[kept] = order[i];
        ++kept;
    }
    *count = kept;
}

int global_channel_frequencies(float* frequencies) {
    int n = 0;
    const int rec1 = bounded(Rec1FreqAnz, 7);
    const int rec2 = bounded(Rec2FreqAnz, 7);
    for (int c = 0; c < rec1; ++c) frequencies[n++] = CalFrqRec1[c];
    for (int c = 0; c < rec2; ++c) frequencies[n++] = CalFrqRec2[c];
    if (SlavePresent) {
        const int slave = bounded(SlaveFreqAnz, kMaxSlaveChannels);
        for (int c = 0; c < slave && n < kGlobalChannels; ++c) frequencies[n++] = SlaveFreqs[c];
    }
    return n;
}

void setup_products() {
    if (on(kLWP)) {
        LWMFlag += 1;
        LWPRetrieval = RT[kLWPSet];
        build_liquid_water_grid();
    }
    if (on(kIWV)) IWVRetrieval = RT[kIWVSet];
    if (at_least_on(kATN)) {
        if (ViaTmr) {
            sorted_channels(ATNFreqs, ATNOrder, ATNFreqAnz);
        } else {
            ATNFreqAnz = bounded(RetFreqAnz[kATNSet], kMaxRetFreqs);
            for (int j = 0; j < ATNFreqAnz; ++j) ATNFreqs[j] = RetFreqs[kATNSet][j];
        }
        ATNRetrieval = Products[kATN] == kOn ? RT[kATNSet] : 3;
    }
    if (Products[kIRR] != 0) LWMFlag += 1;
    if (Products[kHKD] != 0) HKDef = Products[kHKD];
    if (on(kO2L) || on(kTPC)) build_line_list(kOxygenBands, O2LFreq, O2LIndex, O2LFreqAnz);
    if (on(kWVL)) build_line_list(kWaterVapourBands, WVLFreq, WVLIndex, WVLFreqAnz);
    if (on(kHPC)) {
        HPRetrieval = RT[kHPSet];
        copy_altitudes(kHPSet, HPAltitudes, HPAltAnz);
    }
    RelativeHumidity = (OwnC == 3 || OwnC == 5 || OwnC == 11) && on(kTPC) && on(kHPC) ? 1 : 0;
    if (on(kTPC)) {
        TPRetrieval = RT[kTPSet];
        copy_altitudes(kTPSet, TPAltitudes, TPAltAnz);
        LWMFlag += 1;
    }
    if (at_least_on(kTPB)) TPBRetrieval = RT[kTPBSet];
    select_boundary_layer_mode();
    select_boundary_layer_sets();
    if (at_least_on(kBLB) || at_least_on(kTPB)) {
        for (float& f : BLBFreq) f = 0.0f;
        BLBFreqanz = global_channel_frequencies(BLBFreq);
    }
    merge_scan_angles();
    if (on(kBRT)) sorted_channels(BRTFreq, BRTOrder, BRTFreqAnz);
}
