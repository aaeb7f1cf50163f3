// The fixed-direction cycle: while the instrument looks in one direction,
// once per clock second the calibration scheduler acts, all channels are
// integrated for about a second and the products that the definition asks
// for take the second, in their fixed order. Halted by the host, it only
// serves the host link; a stop from the host or the definition's stop time
// ends it. In satellite tracking the host gives the direction and the
// cycle integrates the path products over the longest of their times.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "engine/product_seconds.h"
#include "engine/product_sum.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "retrieval/retrieval.h"
#include "sensors/sensors.h"

float LWPOffset = 0.0f;
float LWPWinkel = 0.0f, IWVWinkel = 0.0f;
float BRTBrt[kBRTChannels] = {};
float MeasTB1[7] = {};
float MeasTB2[7] = {};
float SLBrt[20] = {};

namespace {

// Product elements of Products and retrieval sets.
enum Product { kLWP, kIWV, kATN, kHKD, kO2L, kWVL, kHPC, kTPC, kTPB, kSENS, kIRR, kBLB, kBRT };
enum Set { kLWPSet, kIWVSet, kATNSet, kHPSet, kTPSet, kTPBSet, kRHSet, kLWMSet };
constexpr int kOn = 3;
constexpr int kSettlingIntegrations = 3;
constexpr int kAdjustSeconds = 10;       // seconds of the liquid water path offset's mean
constexpr float kSameFrequency = 0.001f; // GHz
constexpr int kReceiver2Bit = 8;         // DigFlags bit of receiver-2 channel 0
constexpr int kLPRSeconds = 3;           // an LPR sample needs an LWP sample this recent
constexpr float kTrackDelayFactor = 6.5f;  // wet delay per kg/m2 of water vapour
constexpr int kSmoothingSeconds = 7200;
constexpr int kMaxSmoothFactor = 120;

// The liquid water profile's shape: heights (m) and weights.
constexpr int kShapePoints = 9;
constexpr float kShapeHeights[kShapePoints] = {0, 100, 250, 450, 600, 700, 850, 900, 1000};
constexpr float kShapeWeights[kShapePoints] = {0, 0.4f, 0.6f, 0.75f, 0.88f, 1.0f, 0.7f, 0.3f, 0.0f};
constexpr float kLWPForProfile = 40.0f;   // g/m2
constexpr float kLWMForProfile = 0.02f;
constexpr float kCloudBaseSteadiness = 200.0f;  // m between consecutive cloud bases
constexpr float kBelowCloudBase = 20.0f;        // m

bool on(int product) { return Products[product] == kOn; }
bool at_least_on(int product) { return Products[product] >= kOn; }

// ---- the channels of one second ---------------------------------------------

// Brightness temperatures of the run's channels in global order (receiver
// 1, receiver 2, the slave's), whether each is a measurement of this second,
// and their frequencies.
struct Channels {
    int n = 0, rec1 = 0, rec2 = 0;
    float tb[kGlobalChannels] = {};
    bool usable[kGlobalChannels] = {};
    float frequency[kGlobalChannels] = {};
};
Channels channels;

// The input vector of the retrievals; a position that no channel fills
// keeps what it held.
float InputVector[kMaxRetFreqs] = {};

void take_channels(const float* tb1, const float* tb2) {
    Channels& c = channels;
    c.n = global_channel_frequencies(c.frequency);
    c.rec1 = bounded(Rec1FreqAnz, 7);
    c.rec2 = bounded(Rec2FreqAnz, 7);
    for (int k = 0; k < c.n; ++k) {
        float t;
        bool signal;
        if (k < c.rec1) {
            t = tb1[k];
            signal = (DigFlags >> k) & 1;
        } else if (k < c.rec1 + c.rec2) {
            t = tb2[k - c.rec1];
            signal = (DigFlags >> (kReceiver2Bit + k - c.rec1)) & 1;
        } else {
            t = SLBrt[k - c.rec1 - c.rec2];
            signal = true;
        }
        c.tb[k] = t;
        c.usable[k] = signal && std::isfinite(t);
        if (!std::isfinite(t)) continue;
        if (k < c.rec1) MeasTB1[k] = t;
        else if (k < c.rec1 + c.rec2) MeasTB2[k - c.rec1] = t;
    }
}

// The input vector of a retrieval set: every slave channel, then every
// receiver-1 and (with_receiver2) every receiver-2 channel goes to each
// position whose frequency it has. Returns the frequency of the first
// position that holds no measurement of this second, 0.0 when all do.
float fill_vector(int set, bool with_receiver2 = true) {
    const Channels& c = channels;
    const int nf = bounded(RetFreqAnz[set], kMaxRetFreqs);
    bool filled[kMaxRetFreqs] = {};
    auto sweep = [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            for (int j = 0; j < nf; ++j) {
                if (std::fabs(RetFreqs[set][j] - c.frequency[k]) > kSameFrequency) continue;
                InputVector[j] = c.tb[k];
                filled[j] = c.usable[k];
            }
        }
    };
    sweep(c.rec1 + c.rec2, c.n);
    sweep(0, c.rec1);
    if (with_receiver2) sweep(c.rec1, c.rec1 + c.rec2);
    for (int j = 0; j < nf; ++j)
        if (!filled[j]) return RetFreqs[set][j] > 0.0f ? RetFreqs[set][j] : -1.0f;
    return 0.0f;
}

template <int N>
void spoil_by_vector(ProductSum<N>& s, float missing) {
    if (missing != 0.0f) s.spoil("no brightness temperature at %.3f GHz", missing);
}
template <int N>
void spoil_by_channel(ProductSum<N>& s, int k) {
    if (!channels.usable[k]) s.spoil("no brightness temperature at %.3f GHz", channels.frequency[k]);
}
template <int N>
void spoil_by_type(ProductSum<N>& s, int set) {
    if (RT[set] != 0 && RT[set] != 1) s.spoil("retrieval type unknown");
}

// A sample that took a second without a value is not written; the fault
// row says which product and why.
template <int N>
bool dropped(ProductSum<N>& s, const char* name) {
    if (!s.spoiled) return false;
    char why[64];
    std::snprintf(why, sizeof why, s.spoiled, s.spoiled_frequency);
    fault_line("%s sample dropped: %s", name, why);
    s.clear();
    return true;
}

// The elevation of the path products and of the brightness temperatures:
// the second positioner's on model 10.
float path_elevation() { return OwnC == 10 ? Elevation2 : Elevation; }

// ---- the cycle's working state -------------------------------------------------

struct CycleState {
    ProductSum<1> lwp, lwm, iwv;
    ProductSum<kATNChannels> atn;
    ProductSum<kBRTChannels> brt;
    ProductSum<kLineChannels> wvl, o2l;
    ProductSum<kMaxAltitudes> tpc, hpc, rhp;
    ProductSum<3> sens;
    ProductSum<1> irr;
    float cloud_base_sum = 0.0f;
    int cloud_base_count = 0;
    float previous_cloud_base = std::numeric_limits<float>::quiet_NaN();
    float temperature_copy[kMaxAltitudes] = {};
    bool temperature_copy_available = false;
    bool first_scan_due = true;
    bool halted = false;
};
CycleState state;

void write_if(int open, auto write) {
    if (FileBackup && open) write();
}

// ---- the products ------------------------------------------------------------------

void housekeeping_second() {
    if (Products[kHKD] == 0 || IntTimeHKD <= 0) return;
    HKDCount += 1;
    if (HKDCount < IntTimeHKD) return;
    HKDActSample += 1;
    HKDCount = 0;
    HKDActSeconds = ActSeconds;
    write_if(HKDopen, [] { add_sample_to_HKD_file(ActSeconds); });
    poll_comm();
}

void run_boundary_layer_scan() {
    CalibrationRunning = 1;
    boundary_layer_scan();
    CalibrationRunning = 0;
}

void boundary_layer_trigger() {
    if (TPBLPeriode == 0) {
        run_boundary_layer_scan();
        return;
    }
    if (!state.first_scan_due && ActSeconds < BLScanTime) return;
    BLScanTime = seconds_after(ActSeconds, TPBLPeriode);
    state.first_scan_due = false;
    run_boundary_layer_scan();
}

void boundary_layer_scans() {
    if (at_least_on(kBLB) && BLProfFlag == 0) boundary_layer_trigger();
    if (at_least_on(kTPB)) boundary_layer_trigger();
    if (on(kHPC) && HumProfBL) boundary_layer_trigger();
}

void brt_second() {
    ProductSum<kBRTChannels>& s = state.brt;
    const int n = channels.n < kBRTChannels ? channels.n : kBRTChannels;
    for (int k = 0; k < n; ++k) {
        spoil_by_channel(s, k);
        s.add(k, channels.tb[k]);
    }
    if (!s.count_second(IntTimeBRT, rainflag)) return;
    if (dropped(s, "BRT")) return;
    const int m = bounded(BRTFreqAnz, kBRTChannels - 1);  // room for the angle
    for (int j = 0; j < m; ++j) BRTBrt[j] = s.mean(bounded(BRTOrder[j], kBRTChannels - 1), IntTimeBRT);
    BRTBrt[m] = combine_ElevAzi(path_elevation(), Azimuth);
    BRTActSeconds = ActSeconds;
    BRTActSample += 1;
    write_if(BRTopen, [&] { add_sample_to_BRT_file(BRTBrt, ActSeconds, s.rain_mark()); });
    poll_comm();
    s.clear();
}

void adjust_LWP_offset(float value, bool usable) {
    if (!usable || !std::isfinite(value)) return;
    _LWPOffset += value;
    LWPAdjustCount += 1;
    if (LWPAdjustCount < kAdjustSeconds) return;
    LWPOffset = _LWPOffset / static_cast<float>(kAdjustSeconds);
    write_LWP_Offset(LWPOffset);
    LWPAdjust = 0;
    LWPAdjustCount = 0;
    _LWPOffset = 0.0f;
}

void lwp_second(bool tracking, bool scanning = false) {
    ProductSum<1>& s = state.lwp;
    const float missing = fill_vector(kLWPSet);
    const float value = LWP(InputVector, path_elevation(), 0);
    if (LWPAdjust && !scanning) adjust_LWP_offset(value, missing == 0.0f && (RT[kLWPSet] == 0 || RT[kLWPSet] == 1));
    spoil_by_vector(s, missing);
    spoil_by_type(s, kLWPSet);
    s.add(0, value - LWPOffset);
    if (LWMFlag == 4 && !scanning) {
        ProductSum<1>& w = state.lwm;
        const float lwm_missing = fill_vector(kLWMSet);
        spoil_by_vector(w, lwm_missing);
        spoil_by_type(w, kLWMSet);
        w.add(0, LWP(InputVector, Elevation, 1) / 1000.0f);
    }
    if (!s.count_second(IntTimeLWP, rainflag)) return;
    // The liquid water mean of the profile: none from a spoiled sample.
    if (!scanning) LWMdata = state.lwm.spoiled ? 0.0f : state.lwm.mean(0, IntTimeLWP);
    state.lwm.clear();
    if (dropped(s, "LWP")) return;
    LWPdata = s.mean(0, IntTimeLWP);
    if (tracking) TrackLWP = LWPdata;
    LWPWinkel = combine_ElevAzi(path_elevation(), Azimuth);
    LWPActSeconds = ActSeconds;
    LWPActSample += 1;
    write_if(LWPopen, [&] { add_sample_to_LWP_file(LWPdata, ActSeconds, s.rain_mark()); });
    poll_comm();
    s.clear();
}

void iwv_second(bool tracking) {
    ProductSum<1>& s = state.iwv;
    const float missing = fill_vector(kIWVSet);
    spoil_by_vector(s, missing);
    spoil_by_type(s, kIWVSet);
    s.add(0, IWV(InputVector, path_elevation()));
    if (!s.count_second(IntTimeIWV, rainflag)) return;
    if (dropped(s, "IWV")) return;
    IWVdata = s.mean(0, IntTimeIWV);
    if (tracking) TrackWDLY = IWVdata * kTrackDelayFactor;
    IWVWinkel = combine_ElevAzi(path_elevation(), Azimuth);
    IWVActSeconds = ActSeconds;
    IWVActSample += 1;
    write_if(IWVopen, [&] { add_sample_to_IWV_file(IWVdata, ActSeconds, s.rain_mark()); });
    poll_comm();
    s.clear();
}

void atn_second(bool tracking) {
    ProductSum<kATNChannels>& s = state.atn;
    float out[kATNChannels] = {};
    const int n = bounded(ATNFreqAnz, kATNChannels);
    if (ViaTmr) {
        // The channels in the order of ATNFreqs, the sorted frequencies.
        float v[kATNChannels];
        for (int j = 0; j < n; ++j) {
            const int k = bounded(ATNOrder[j], kGlobalChannels - 1);
            v[j] = channels.tb[k];
            spoil_by_channel(s, k);
        }
        Attenuation(v, out);
    } else {
        spoil_by_vector(s, fill_vector(kATNSet));
        spoil_by_type(s, kATNSet);
        Attenuation(InputVector, out);
    }
    for (int j = 0; j < n; ++j) s.add(j, out[j]);
    if (!s.count_second(IntTimeATN, rainflag)) return;
    if (dropped(s, "ATN")) return;
    for (int j = 0; j < n; ++j) ATN[j] = s.mean(j, IntTimeATN);
    if (tracking) {
        for (int j = 0; j < n; ++j) TrackATN[j] = ATN[j];
        TrackRainflag = static_cast<std::uint8_t>(s.rain_mark());
    }
    ATNActSeconds = ActSeconds;
    ATNActSample += 1;
    write_if(ATNopen, [&] { add_sample_to_ATN_file(ATN, ActSeconds, s.rain_mark()); });
    poll_comm();
    s.clear();
}

// A line product: the brightness temperatures of its channels by their
// global index, then the combined angle of the sample.
void line_second(ProductSum<kLineChannels>& s, const char* name, int count, const int* index, int integration_time,
                 float* result, int& act_seconds, int& act_sample, int open,
                 void (*add)(const float*, int, char)) {
    const int n = bounded(count, kLineChannels - 1);  // room for the angle
    for (int j = 0; j < n; ++j) {
        const int k = bounded(index[j], kGlobalChannels - 1);
        spoil_by_channel(s, k);
        s.add(j, channels.tb[k]);
    }
    if (!s.count_second(integration_time, rainflag)) return;
    if (dropped(s, name)) return;
    for (int j = 0; j < n; ++j) result[j] = s.mean(j, integration_time);
    result[n] = combine_ElevAzi(Elevation, Azimuth);
    act_seconds = ActSeconds;
    act_sample += 1;
    write_if(open, [&] { add(result, ActSeconds, s.rain_mark()); });
    poll_comm();
    s.clear();
}

void tpc_sample() {
    TPSmoothFactor = kSmoothingSeconds / IntTimeTPT;
    if (TPSmoothFactor > kMaxSmoothFactor) TPSmoothFactor = kMaxSmoothFactor;
    if (TPSmoothFactor < 1) TPSmoothFactor = 1;
    if (!TPBAvailable) {
        for (int j = 0; j < TPAltAnz; ++j) CBH_TProfile[j] = TProfile[j];
        Smooth_TP(CBH_TProfile, TPAltAnz);
        TPCAvailable = 1;
    } else {
        cubic_spline(TProfile, TPAltitudes, TPAltAnz, TProfileB, TPBAltitudes, TPBAltAnz, TCP, ACP, &acpno);
        acpno = bounded(acpno, kCombinedLevels);
        for (int j = 0; j < acpno; ++j) CBH_TCP[j] = TCP[j];
        Smooth_TP(CBH_TCP, acpno < kMaxProfileValues ? acpno : kMaxProfileValues);
        TPCCOMAvailable = 1;
    }
    if (RelativeHumidity) {
        for (int j = 0; j < TPAltAnz; ++j) state.temperature_copy[j] = TProfile[j];
        state.temperature_copy_available = true;
    }
}

void tpc_second() {
    ProductSum<kMaxAltitudes>& s = state.tpc;
    const int n = bounded(TPAltAnz, kMaxRetAlts);
    float out[kMaxAltitudes] = {};
    spoil_by_vector(s, fill_vector(kTPSet));
    spoil_by_type(s, kTPSet);
    Temperature_Profile_Trop(out, InputVector);
    for (int j = 0; j < n; ++j) s.add(j, out[j]);
    if (!s.count_second(IntTimeTPT, rainflag)) return;
    if (dropped(s, "TPC")) return;
    for (int j = 0; j < n; ++j) TProfile[j] = s.mean(j, IntTimeTPT);
    tpc_sample();
    TPCActSeconds = ActSeconds;
    TPActSample += 1;
    TPCActSample += 1;
    write_if(TPCopen, [&] { add_sample_to_TPC_file(TProfile, ActSeconds, s.rain_mark()); });
    poll_comm();
    s.clear();
}

float limited_humidity(float h) { return h < 0.0f ? 0.0f : (h > 100.0f ? 100.0f : h); }

// The relative humidity of the humidity profile just formed, from the last
// temperature profile; 0 without one.
void relative_humidity_from_temperature(int n) {
    const bool combined = TPCCOMAvailable && acpno > 0;
    const bool copy = state.temperature_copy_available && TPAltAnz > 0;
    for (int j = 0; j < n; ++j) {
        if (!copy && !combined) {
            RHProfile[j] = 0.0f;
            continue;
        }
        const float T = combined ? temperature_at(HPAltitudes[j], TCP, ACP, acpno)
                                 : temperature_at(HPAltitudes[j], state.temperature_copy, TPAltitudes, TPAltAnz);
        RHProfile[j] = calc_relative_humidity(HProfile[j], T);
    }
}

void hpc_second() {
    ProductSum<kMaxAltitudes>& s = state.hpc;
    ProductSum<kMaxAltitudes>& r = state.rhp;
    const int n = bounded(HPAltAnz, kMaxRetAlts);
    float out[kMaxAltitudes] = {};
    spoil_by_vector(s, fill_vector(kHPSet));
    spoil_by_type(s, kHPSet);
    HumidityProfile(out, InputVector);
    for (int j = 0; j < n; ++j) s.add(j, out[j]);
    if (RHPFlag) {
        float rh[kMaxAltitudes] = {};
        spoil_by_vector(s, fill_vector(kRHSet, OwnC == 3 || OwnC == 5 || OwnC == 11));
        spoil_by_type(s, kRHSet);
        RelativeHumidityProfile(rh, InputVector);
        for (int j = 0; j < n; ++j) r.add(j, rh[j]);
        if (r.spoiled) s.spoil(r.spoiled, r.spoiled_frequency);
    }
    if (!s.count_second(IntTimeHP, rainflag)) return;
    if (dropped(s, "HPC")) {
        r.clear();
        return;
    }
    const char mark = s.rain_mark();
    for (int j = 0; j < n; ++j) HProfile[j] = limited_humidity(s.mean(j, IntTimeHP));
    if (RHPFlag)
        for (int j = 0; j < n; ++j) RHProfile[j] = limited_humidity(r.mean(j, IntTimeHP));
    HPCActSeconds = ActSeconds;
    write_if(HPCopen, [&] { add_sample_to_HPC_file(HProfile, ActSeconds, mark); });
    poll_comm();
    s.clear();
    r.clear();
    if (RHPFlag) {
        write_if(HPCopen, [&] { add_sample_to_RHPC_file(RHProfile, ActSeconds, mark); });
    } else if (RelativeHumidity) {
        relative_humidity_from_temperature(n);
        write_if(HPCopen, [&] { add_sample_to_RHPC_file(RHProfile, ActSeconds, mark); });
    }
    HPActSample += 1;
    HPCActSample += 1;
}

void sens_second() {
    ProductSum<3>& s = state.sens;
    s.add(0, get_pressure());
    s.add(1, SmoothTS ? SmoothEnvTemp : get_environmental_temp());
    s.add(2, SmoothHS ? SmoothFeuchte : get_humidity() * 100.0f);
    if (!s.count_second(IntTimeSENS, rainflag)) return;
    if (dropped(s, "MET")) return;
    for (int j = 0; j < 3; ++j) SENS[j] = s.mean(j, IntTimeSENS);
    SENSActSeconds = ActSeconds;
    SENSActSample += 1;
    write_if(SENSopen, [] { add_sample_to_SENS_file(SENS, ActSeconds, static_cast<char>(rainflag)); });
    poll_comm();
    s.clear();
}

void irr_second(bool scanning = false) {
    ProductSum<1>& s = state.irr;
    const float t = get_IRR_temp();
    // A radiometer that gave no reading this second leaves only the last
    // value: not a measurement, so the sample is dropped and no cloud base
    // is searched from it.
    const bool no_reading = HousekeepingFailed != 0;
    if (s.seconds == 0) {
        state.cloud_base_sum = 0.0f;
        state.cloud_base_count = 0;
    }
    s.add(0, t);
    if (no_reading) s.spoil("infrared radiometer gave no reading");
    float h = std::numeric_limits<float>::quiet_NaN();
    if (scanning || no_reading) {
        // No cloud base along a scan.
    } else if (TPCCOMAvailable) {
        h = Calc_Cloud_Base_Height(t, CBH_TCP, ACP, acpno);
    } else if (TPCAvailable) {
        h = Calc_Cloud_Base_Height(t, CBH_TProfile, TPAltitudes, TPAltAnz);
    }
    // Every second with a profile to search adds its cloud base, the clear
    // sky's 10000 m and the fog's 0 m like any other height; the search
    // gives no value that is not a number, and none would be averaged.
    if (std::isfinite(h)) {
        state.cloud_base_sum += h;
        state.cloud_base_count += 1;
    }
    poll_comm();
    if (!s.count_second(IntTimeIRR, rainflag)) return;
    if (dropped(s, "IRT")) return;
    IRTdata = s.mean(0, IntTimeIRR);
    IRTActSeconds = ActSeconds;
    IRRTemp = IRTdata;
    const char mark = static_cast<char>(rainflag);
    const int count = state.cloud_base_count;
    float cbh = 0.0f;
    if (count > 0) {
        cbh = state.cloud_base_sum / static_cast<float>(count);
        const int since_lwp = IRTActSeconds - LWPActSeconds;
        if (LWMFlag == 4 && since_lwp < kLPRSeconds && since_lwp > -kLPRSeconds) {
            make_liquid_water_profile(LWPdata, LWMdata, cbh, count);
            LPRActSample += 1;
            write_if(LPRopen, [&] { add_sample_to_LPR_file(LWProfile, ActSeconds, mark); });
        }
    }
    IRTActSample += 1;
    write_if(IRTopen, [&] { add_sample_to_IRT_file(IRTdata, ActSeconds, mark); });
    if (count > 0) write_if(CBHopen, [&] { add_sample_to_CBH_file(cbh, ActSeconds, mark); });
    s.clear();
}

// An integration time that is not positive forms no samples.
bool samples(int product, int integration_time) { return on(product) && integration_time > 0; }

}  // namespace

// ---- operations ------------------------------------------------------------------------

void make_liquid_water_profile(float lwp, float lwm, float cbh, int cbh_count) {
    const float previous = state.previous_cloud_base;
    const float d = std::isfinite(previous) ? std::fabs(previous - cbh) : 0.0f;
    state.previous_cloud_base = cbh;
    for (float& v : LWProfile) v = 0.0f;
    if (!(lwp >= kLWPForProfile && lwm >= kLWMForProfile && d < kCloudBaseSteadiness)) return;
    float W[kShapePoints], Z[kShapePoints];
    for (int k = 0; k < kShapePoints; ++k) W[k] = kShapeWeights[k] * lwm;
    float A = 0.0f;
    for (int k = 1; k < kShapePoints; ++k) A += (W[k] + W[k - 1]) / 2.0f * (kShapeHeights[k] - kShapeHeights[k - 1]);
    for (int k = 0; k < kShapePoints; ++k) Z[k] = kShapeHeights[k] * lwp / A;
    // A single cloud base found at an inversion: the cloud hangs from it.
    if (static_cast<int>(cbh) % 2 == 0 && cbh_count == 1) {
        const float top = std::trunc(Z[7]);
        for (float& z : Z) z -= top;
    }
    for (float& z : Z) z += cbh - kBelowCloudBase;
    const int z0 = static_cast<int>(Z[0]);
    if (z0 < 0)
        for (float& z : Z) z -= static_cast<float>(z0);
    const int m = bounded(LWProfAltAnz, kMaxAltitudes);
    for (int k = 0; k + 1 < kShapePoints; ++k) {
        for (int i = 0; i < m; ++i) {
            const float alt = static_cast<float>(LWProfAlts[i]);
            if (alt < Z[k] || alt >= Z[k + 1]) continue;
            LWProfile[i] = W[k] + (W[k + 1] - W[k]) * (alt - Z[k]) / (Z[k + 1] - Z[k]);
        }
    }
}

namespace {

void check_integration_times() {
    struct Time {
        int product;
        const char* name;
        const int* seconds;
    };
    const Time times[] = {{kLWP, "LWP", &IntTimeLWP}, {kIWV, "IWV", &IntTimeIWV}, {kATN, "ATN", &IntTimeATN},
                          {kHKD, "HKD", &IntTimeHKD}, {kO2L, "OLC", &IntTimeO2},  {kWVL, "WVL", &IntTimeWVL},
                          {kHPC, "HPC", &IntTimeHP},  {kTPC, "TPC", &IntTimeTPT}, {kSENS, "MET", &IntTimeSENS},
                          {kIRR, "IRT", &IntTimeIRR}, {kBRT, "BRT", &IntTimeBRT}};
    for (const Time& t : times) {
        if (Products[t.product] != 0 && *t.seconds <= 0)
            fault_line("Definition: %s integration time %d s, no %s samples", t.name, *t.seconds, t.name);
    }
}

}  // namespace

void reset_cycle_state() {
    state = CycleState{};
    LWMdata = 0.0f;
    TPBAvailable = 0;
    TPCAvailable = 0;
    TPCCOMAvailable = 0;
    TrackIntCounter = 0;
    TrackingIntegration = 0;
    check_integration_times();
}

void products_of_second(const float* tb1, const float* tb2, bool tracking) {
    take_channels(tb1, tb2);
    if (!tracking) housekeeping_second();
    if (!tracking) boundary_layer_scans();
    if (!tracking && samples(kBRT, IntTimeBRT)) brt_second();
    if (samples(kLWP, IntTimeLWP)) lwp_second(tracking);
    if (samples(kIWV, IntTimeIWV) && AddIWV == 0) iwv_second(tracking);
    if (at_least_on(kATN) && IntTimeATN > 0) atn_second(tracking);
    if (tracking && TrackIntCounter <= 0) TrackingIntegration = 0;
    if (!tracking && samples(kWVL, IntTimeWVL))
        line_second(state.wvl, "WVL", WVLFreqAnz, WVLIndex, IntTimeWVL, WVLBrt, WVLActSeconds, WVLActSample, WVLopen,
                    add_sample_to_WVL_file);
    if (!tracking && samples(kO2L, IntTimeO2))
        line_second(state.o2l, "OLC", O2LFreqAnz, O2LIndex, IntTimeO2, O2LBrt, O2LActSeconds, O2LActSample, O2Lopen,
                    add_sample_to_O2L_file);
    if (!tracking && samples(kTPC, IntTimeTPT)) tpc_second();
    if (!tracking && samples(kHPC, IntTimeHP) && !HumProfBL) hpc_second();
    if (tracking) housekeeping_second();
    if (samples(kSENS, IntTimeSENS)) sens_second();
    if (samples(kIRR, IntTimeIRR) && IRRFlag) irr_second();
}

void take_second(const float* tb1, const float* tb2) { take_channels(tb1, tb2); }

namespace {

// A sample ends with its sums cleared: made when its counter moved on,
// dropped when it did not.
template <int N>
SampleStep step_of(const ProductSum<N>& s, int counter_before, int counter_after) {
    if (counter_after != counter_before) return SampleStep::kMade;
    return s.seconds == 0 ? SampleStep::kDropped : SampleStep::kOpen;
}

}  // namespace

SampleStep scan_product_second(int product) {
    switch (product) {
        case kScanHKD: {
            const int before = HKDActSample;
            housekeeping_second();
            return HKDActSample != before ? SampleStep::kMade : SampleStep::kOpen;
        }
        case kScanLWP: {
            const int before = LWPActSample;
            lwp_second(false, true);
            return step_of(state.lwp, before, LWPActSample);
        }
        case kScanIWV: {
            const int before = IWVActSample;
            iwv_second(false);
            return step_of(state.iwv, before, IWVActSample);
        }
        case kScanATN: {
            const int before = ATNActSample;
            atn_second(false);
            return step_of(state.atn, before, ATNActSample);
        }
        case kScanO2L: {
            const int before = O2LActSample;
            line_second(state.o2l, "OLC", O2LFreqAnz, O2LIndex, IntTimeO2, O2LBrt, O2LActSeconds, O2LActSample, O2Lopen,
                        add_sample_to_O2L_file);
            return step_of(state.o2l, before, O2LActSample);
        }
        case kScanWVL: {
            const int before = WVLActSample;
            line_second(state.wvl, "WVL", WVLFreqAnz, WVLIndex, IntTimeWVL, WVLBrt, WVLActSeconds, WVLActSample, WVLopen,
                        add_sample_to_WVL_file);
            return step_of(state.wvl, before, WVLActSample);
        }
        case kScanSENS: {
            const int before = SENSActSample;
            sens_second();
            return step_of(state.sens, before, SENSActSample);
        }
        case kScanIRR: {
            const int before = IRTActSample;
            irr_second(true);
            return step_of(state.irr, before, IRTActSample);
        }
        case kScanBRT: {
            const int before = BRTActSample;
            brt_second();
            return step_of(state.brt, before, BRTActSample);
        }
        default:
            return SampleStep::kOpen;
    }
}

namespace {

// One integration into arrays that hold "no temperature" for every channel
// the integration does not measure.
void integrate(float* tb1, float* tb2) {
    for (int c = 0; c < 7; ++c) tb1[c] = tb2[c] = std::numeric_limits<float>::quiet_NaN();
    get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
}

// After a halt in full Dicke operation the switches settle first.
void settle_after_halt() {
    float tb1[7] = {}, tb2[7] = {};
    for (int k = 0; k < kSettlingIntegrations; ++k) get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
}

bool key_pressed() {
    if (!platform::key_waiting()) return false;
    measurementflag = 0;
    disp_meas_status();
    return true;
}

void test_stop_time() {
    if (TerminationFlag == 0 && ActSeconds >= MeasStopTime) StopFlag = 1;
}

// Satellite tracking: the host's next direction, waited for while the
// instrument keeps calibrating and integrating. False when the run stops
// meanwhile.
bool wait_for_tracking_direction() {
    float tb1[7], tb2[7];
    while (StopFlag == 0 && TrackingTrigger == 0) {
        // A stop, a halt or a key is seen by the cycle itself.
        if (measurementflag != 1 || platform::key_waiting()) return false;
        Timeloop();
        test_stop_time();
        Calibration_Scheduler();
        integrate(tb1, tb2);
        poll_comm();
    }
    if (StopFlag) return false;
    TrackingTrigger = 0;
    TrackIntCounter = on(kLWP) ? IntTimeLWP : 1;
    if (on(kIWV) && IntTimeIWV > TrackIntCounter) TrackIntCounter = IntTimeIWV;
    if (on(kATN) && IntTimeATN > TrackIntCounter) TrackIntCounter = IntTimeATN;
    goto_position(RemoteAziSoll, RemoteElevSoll);
    return true;
}

}  // namespace

ModeEnd fixed_direction_cycle() {
    float tb1[7], tb2[7];
    while (measurementflag != 0 && StopFlag == 0) {
        if (key_pressed()) return ModeEnd::kKeyPress;
        if (measurementflag == 3) {
            // Halted: neither the clock's work nor integrations go on; the
            // products keep their partial sums.
            state.halted = true;
            while (measurementflag == 3) {
                if (key_pressed()) return ModeEnd::kKeyPress;
                poll_comm();
            }
            if (FullDickeFlag && measurementflag != 0) settle_after_halt();
            state.halted = false;
            continue;
        }
        poll_comm();
        Timeloop();
        // With a slave, the handshake inside the integration paces the
        // cycle instead of the clock.
        if (Actualize == 0 && SlavePresent == 0) continue;
        test_stop_time();  // this second still measures
        if (TerminationFlag != 0) rotate_product_files();
        const bool tracking = SatTrackEnable != 0;
        if (!tracking) {
            Calibration_Scheduler();
        } else if (TrackIntCounter <= 0 && !wait_for_tracking_direction()) {
            continue;
        }
        integrate(tb1, tb2);
        if (tracking) TrackIntCounter -= 1;
        products_of_second(tb1, tb2, tracking);
    }
    return ModeEnd::kStopped;
}
