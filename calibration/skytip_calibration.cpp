// The sky tipping calibration (sky dip) of receiver 1.
//
// The mirror views the definition's elevation angles in clear sky, from the
// zenith down to the lowest, and then the ambient target. From the ambient
// target and a first guess of the zenith brightness a linear voltage scale
// gives every angle's brightness and, with the mean radiating temperature
// of the atmosphere, its opacity. In clear, horizontally uniform sky the
// opacity grows linearly with the air mass: the fitted slope is the zenith
// opacity, which gives a better zenith brightness, and five such rounds
// settle it. A fit that is linear enough (the definition's chi-square and
// correlation thresholds) gives each channel a two-point calibration from
// the ambient target and the zenith sky; enough passing channels make the
// sky tip accepted, and only then do the coefficients and ABSCAL.CLB change.
//
// Broken cloud, a cloud drifting through the sweep, or rain on the window
// make the opacity depart from the straight line: such a sky tip fails its
// thresholds and leaves the calibration as it was. So does one whose angles
// cannot carry a fit, whose readings fail, or whose numbers cannot be formed.
//
// Two procedures share the sweep and the fit: the standard one for total
// power and noise-injection Dicke receivers with their detector exponent,
// and the one of full Dicke operation, whose detectors are linear and whose
// reference load and its leakage are calibrated with the sky.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "calibration/parameter_snapshot.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

int LWPAdjust = 0;
int SkyTipShift = 0;
float ChiSq = 0.0f;

float SkyDipUs[kSkyTipChannels][kSkyTipPositions] = {};
float Airmass[kSkyTipPositions] = {};
float Tmr1[kSkyTipPositions] = {};
float TauArr[kSkyTipChannels][kSkyTipPositions] = {};
int TauSuccess[kSkyTipChannels] = {};
float LinFitA[kSkyTipChannels] = {}, LinFitB[kSkyTipChannels] = {};
float LinCorr[kSkyTipChannels] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
float ChiSqr[kSkyTipChannels] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};

namespace {

constexpr int kChannels = 7;  // receiver 1 at most
constexpr int kMaxSweepAngles = kSkyTipPositions - 1;  // the ambient target takes the last position

// Console rows.
constexpr int kProgressRow = 19;
constexpr int kActiveRow = 15;
constexpr int kFaultRow = 23;

constexpr int kSkyTipRunning = 1 << 19;       // DigFlags
constexpr int kAmbientImplausible = 1 << 29;  // DigFlags: the ambient target's sensors disagree or read nonsense

constexpr int kIntegrations = 10;  // per view
constexpr int kIterations = 5;
constexpr float kFirstZenithGuessK = 30.0f;
constexpr float kSideAgreementK = 0.7f;  // the two sides of the mirror must agree within this
// Below this frequency the two highest positions see too little opacity to
// weigh in the fit.
constexpr float kLowFrequencyGHz = 16.0f;
constexpr int kLowFrequencySkipped = 2;
// A straight line through fewer distinct air masses is no test of linearity.
constexpr int kMinFitAirMasses = 3;
constexpr double kAirMassResolution = 1e-3;

// How long a finished calibration waits for the host to release the
// master-slave synchronisation, in toggle periods: a host that never does
// (gone, or crashed) must not hold the instrument for ever.
constexpr int kSyncWaitPeriods = 6000;  // 10 minutes

// The definition's enabled tests and how many channels must pass each.
struct AcceptanceRule {
    int model;
    int channels;  // channels that must pass every enabled test
};
// The BIRCH, a receiver-1 sweep like the CEDAR's, takes the CEDAR's rule.
constexpr AcceptanceRule kAcceptance[] = {{2, 5}, {3, 5}, {4, 1}, {6, 2}, {7, 2}, {10, 3}};

int acceptance_count(int model) {
    for (const AcceptanceRule& r : kAcceptance)
        if (r.model == model) return r.channels;
    return -1;  // no rule: never accepted
}

// Outcome codes of SkyTipCalActive.
constexpr int kRunning = 1;
constexpr int kAccepted = 2;
constexpr int kRejected = 3;

double air_mass(float elevation) { return 1.0 / std::sin(elevation * std::numbers::pi / 180.0); }

int receiver1_channels() { return Rec1FreqAnz < 0 ? 0 : (Rec1FreqAnz > kChannels ? kChannels : Rec1FreqAnz); }

void fault(const char* text) { platform::console_line(1, kFaultRow, text); }

// Opacity fit positions of a channel's frequency: from `first` to N-1.
int first_fit_position(float frequency) { return frequency < kLowFrequencyGHz ? kLowFrequencySkipped : 0; }

// The receiver-1 coefficients before the sky tip, put back unless it is
// accepted.
using Saved = ParameterSnapshot<kChannels>;

// Record fields {exponent, system noise, gain, noise-diode temperature}.
enum Field { kExponent = 0, kSystemNoise = 1, kGain = 2, kNoiseDiode = 3 };

// One sky tip's working state.
struct SkyTip {
    bool dicke = false;  // the full-Dicke procedure
    int n = 0;           // sky angles
    int channels = 0;
    float Th = 0.0f;     // ambient target, K
    float Trec1 = 0.0f, Trec2 = 0.0f;
    float UhND[kChannels] = {}, UcND[kChannels] = {};  // views with the noise diodes on
    float UhRef[kChannels] = {}, UcRef[kChannels] = {}, Dnd[kChannels] = {};  // full Dicke
    float Tc[kChannels] = {};
    bool side_ok[kChannels] = {};
    bool measured[kChannels] = {};  // every reading of the channel was a measurement
    bool fit_ok[kChannels] = {};    // the last round's opacities and fit were sound
    float rec1[kChannels][4] = {}, rec2[kChannels][4] = {};
    int result = 0;
    bool stopped = false;  // the host stopped the measurement
    bool moved_wrong = false;

    int remembered_steppos = 0;
    float remembered_elevation2 = 0.0f;
    float remembered_azimuth = 0.0f;
    int remembered_flag = 0;
};

SkyTip g;
Saved g_saved;
bool g_running = false;

float angle_at(int i) { return SkyTipAngles[g.n - 1 - i]; }

// ---- the definition's angles ----------------------------------------------------------

// Angles that can carry a sky tip: at least one, no more than the sweep
// holds, each above the horizon and at most the zenith, and enough distinct
// air masses for every channel's fit.
bool angles_usable() {
    const int n = SkyTipAngAnz;
    if (n < 1 || n > kMaxSweepAngles || n > kMaxSkyTipAngles) {
        platform::console_line_printf(1, kFaultRow, platform::kScreenColumns,
                                      "Sky Tipping: %d angles refused, NOT RUN", n);
        return false;
    }
    for (int k = 0; k < n; ++k) {
        const float a = SkyTipAngles[k];
        if (!(a > 0.0f && a <= 90.0f)) {
            platform::console_line_printf(1, kFaultRow, platform::kScreenColumns,
                                          "Sky Tipping: angle %.1f refused, NOT RUN", static_cast<double>(a));
            return false;
        }
    }
    int first = 0;
    for (int c = 0; c < receiver1_channels(); ++c)
        if (first_fit_position(CalFrqRec1[c]) > first) first = first_fit_position(CalFrqRec1[c]);
    // Distinct air masses among the fit positions.
    int distinct = 0;
    for (int i = first; i < n; ++i) {
        const double m = air_mass(SkyTipAngles[n - 1 - i]);
        bool seen = false;
        for (int j = first; j < i; ++j) {
            const double mj = air_mass(SkyTipAngles[n - 1 - j]);
            if (std::fabs(m - mj) < kAirMassResolution) seen = true;
        }
        if (!seen) ++distinct;
    }
    if (distinct < kMinFitAirMasses) {
        platform::console_line_printf(1, kFaultRow, platform::kScreenColumns,
                                      "Sky Tipping: %d distinct angles, %d needed, NOT RUN", distinct,
                                      kMinFitAirMasses);
        return false;
    }
    return true;
}

// ---- the mirror -----------------------------------------------------------------------------

bool three_channel_receiver() { return OwnC == 10 && !g.dicke; }

void check_move() {
    if (stepwait == 2 || (three_channel_receiver() && step2wait == 2)) g.moved_wrong = true;
}

// The ambient target at the nadir: found by the zero mark without an
// encoder, by the encoder with one.
void to_ambient_target() {
    if (EncoderFlag) {
        elevation_goto(StepperCount / 2);
    } else if (!calibrate_elevation_stepper()) {
        g.moved_wrong = true;
    }
    check_move();
}

int step_position(float angle) {
    int p = 0;
    get_steppos(&p, angle, 0.0f);
    return p;
}

void to_sky(float angle) {
    if (three_channel_receiver()) {
        elevation_goto(0);
        elevation2_goto(angle);
    } else {
        elevation_goto(step_position(angle));
    }
    check_move();
}

// The same elevation on the mirror's other side.
void to_other_side(float angle) {
    if (three_channel_receiver()) {
        elevation_goto(0);
        elevation2_goto(180.0f - angle);
    } else {
        const int p = step_position(angle);
        elevation_goto(StepperCount > 0 ? (StepperCount - p) % StepperCount : p);
    }
    check_move();
}

void move_back() {
    if (three_channel_receiver()) {
        elevation_goto(0);
        elevation2_goto(g.remembered_elevation2);
    } else {
        elevation_goto(g.remembered_steppos);
    }
    long_delay(g.dicke ? 5 : 10);
}

bool azimuth_of_master() { return MasterSlave == 0 && SatTrackEnable == 0; }

// ---- the views --------------------------------------------------------------------------------

bool stop_requested() {
    if (measurementflag == 0) g.stopped = true;
    return g.stopped;
}

// One integration of receiver 1 into U (0.0 for a channel without reading).
void integrate(float* U) {
    for (int c = 0; c < kChannels; ++c) U[c] = 0.0f;
    if (g.dicke) {
        float U2[kChannels] = {};
        get_1000ms_channel_integration_DetU(U, U2);
    } else {
        get_1000ms_channel_integration(U);
    }
    // A channel without a reading gave no measurement; nor did one whose
    // usable-signal bit the integration cleared.
    for (int c = 0; c < g.channels; ++c) {
        const bool signal = g.dicke || (DigFlags & (1 << c)) != 0;
        if (!(U[c] > 0.0f) || !std::isfinite(U[c]) || !signal) g.measured[c] = false;
    }
}

// Ten integrations added to side and, for a sweep position (i >= 0), to
// SkyDipUs at i; false when the host stopped the measurement.
bool integrate_views(int i, double* side) {
    for (int k = 0; k < kIntegrations; ++k) {
        if (stop_requested()) return false;
        float U[kChannels];
        integrate(U);
        HKD_loop();
        for (int c = 0; c < g.channels; ++c) {
            if (i >= 0) SkyDipUs[c][i] += U[c];
            side[c] += U[c];
        }
    }
    return true;
}

// Ten integrations averaged into mean; false when the host stopped.
bool integrate_mean(float* mean) {
    double sum[kChannels] = {};
    if (!integrate_views(-1, sum)) return false;
    for (int c = 0; c < g.channels; ++c) mean[c] = static_cast<float>(sum[c] / kIntegrations);
    return true;
}

// A channel's brightness from a voltage with the present coefficients; not
// a number when they cannot convert it.
float brightness(int c, float U) {
    if (!(Gain[c] > 0.0f)) return NAN;
    if (g.dicke) return U / Gain[c] - SystemNoise[c];
    if (!(Alpha[c] > 0.0f)) return NAN;
    return static_cast<float>(std::pow(static_cast<double>(U) / Gain[c], 1.0 / Alpha[c]) - SystemNoise[c]);
}

// The zenith brightness of channel 0 above the definition's limit: no
// clear sky.
bool zenith_too_warm() {
    if (!MASkyTipZenitThresh) return false;
    if (g.dicke && !MAF1Enable) return false;
    if (!(Gain[0] > 0.0f) || (!g.dicke && !(Alpha[0] > 0.0f))) return false;
    const float Tz = brightness(0, SkyDipUs[0][0]);
    if (Tz > MAZenitThresh[0]) {
        platform::console_line_printf(1, kFaultRow, platform::kScreenColumns,
                                      "Sky Tipping: zenith %.1f K above %.1f K, rejected", static_cast<double>(Tz),
                                      static_cast<double>(MAZenitThresh[0]));
        return true;
    }
    return false;
}

// The standard procedure's views with both noise diodes on.
bool noise_views(float* mean) {
    set_noise_diodes(1, 1);
    long_delay(50);
    const bool complete = integrate_mean(mean);
    set_noise_diodes(0, 0);
    long_delay(10);
    return complete;
}

// The full-Dicke views of the reference load, at the ambient target with
// the noise diodes' steps as well.
bool reference_views(float* mean, bool noise_step) {
    set_noise_diodes(0, 1);
    ndelay(30);
    const bool complete = integrate_mean(mean);
    set_noise_diodes(0, 0);
    ndelay(30);
    if (!complete || !noise_step) return complete;
    double sum[kChannels] = {};
    for (int k = 0; k < kIntegrations; ++k) {
        if (stop_requested()) return false;
        float D1[kChannels] = {}, D2[kChannels] = {};
        get_noise_difference(D1, D2);
        for (int c = 0; c < g.channels; ++c) sum[c] += D1[c];
    }
    for (int c = 0; c < g.channels; ++c) g.Dnd[c] = static_cast<float>(sum[c] / kIntegrations);
    return true;
}

// The whole sweep: false when it ended early (stopped, a move that did not
// get there, an implausible ambient target, a warm zenith).
bool sweep() {
    const int n = g.n;
    for (int i = 0; i <= n; ++i) {
        const bool ambient = i == n;
        if (ambient) {
            to_ambient_target();
        } else {
            to_sky(angle_at(i));
        }
        if (g.moved_wrong) {
            fault("Sky Tipping: mirror did not get there, rejected");
            return false;
        }
        long_delay(5);

        for (int c = 0; c < g.channels; ++c) SkyDipUs[c][i] = 0.0f;
        if (i == 0) {
            // Mean radiating temperature of each channel, for the zenith.
            for (int c = 0; c < g.channels; ++c) Tmr1[c] = calc_Tmr(CalFrqRec1[c]);
        }
        if (ambient && (!g.dicke || OwnC != 4)) {
            g.Th = get_ambient_temp();
            if ((DigFlags & kAmbientImplausible) || !(g.Th > 0.0f)) {
                fault("Sky Tipping: ambient target temperature implausible, rejected");
                return false;
            }
        }
        if (g.dicke && ambient && !reference_views(g.UhRef, true)) return false;
        if (g.dicke && i == 0 && !reference_views(g.UcRef, false)) return false;

        double side_a[kChannels] = {}, side_b[kChannels] = {};
        if (!integrate_views(i, side_a)) return false;
        const bool bilateral = SkyTipBilateral && i > 0 && i < n;
        if (bilateral) {
            to_other_side(angle_at(i));
            if (g.moved_wrong) {
                fault("Sky Tipping: mirror did not get there, rejected");
                return false;
            }
            long_delay(5);
            if (!integrate_views(i, side_b)) return false;
            for (int c = 0; c < g.channels; ++c) {
                const float TA = brightness(c, static_cast<float>(side_a[c] / kIntegrations));
                const float TB = brightness(c, static_cast<float>(side_b[c] / kIntegrations));
                if (!(std::fabs(TB - TA) <= kSideAgreementK)) g.side_ok[c] = false;
            }
        }
        for (int c = 0; c < g.channels; ++c) SkyDipUs[c][i] /= bilateral ? 2.0f * kIntegrations : kIntegrations;

        if (i == 0 && zenith_too_warm()) return false;
        if (!g.dicke && (i == 0 || ambient) && !noise_views(i == 0 ? g.UcND : g.UhND)) return false;
    }
    return true;
}

// ---- the opacities -----------------------------------------------------------------------------

// The reference temperature and hot voltage of a channel.
float hot_temperature(int c) {
    if (g.dicke && OwnC == 4) return c == 0 ? g.Trec1 + DelT[0] : g.Trec2 + DelT[1];
    return g.Th;
}
float hot_volts(int c) {
    if (g.dicke && OwnC == 4) return g.UhRef[c];
    return SkyDipUs[c][g.n];
}

// One round for channel c: opacities from the present zenith guess, their
// fit, and the new zenith brightness. False when a number cannot be formed.
bool one_round(int c) {
    const int n = g.n;
    const float Ff = Ffactors1[c];
    const float Tcos = (Ff * Ff / 3.0f) / 2.7f + (2.7f - Ff);
    const float Tmr = Tmr1[c] - Ff;
    const float Th = hot_temperature(c);
    const float Uh = hot_volts(c);
    if (!(std::fabs(g.Tc[c] - Th) >= (g.dicke ? 1.0f : 0.1f))) return false;

    const float slope = (Uh - SkyDipUs[c][0]) / (Th - g.Tc[c]);
    const float offset = Uh - (Th - Ff) * slope;
    if (!(slope > 0.0f)) return false;
    float tau[kSkyTipPositions] = {};
    for (int j = 0; j < n; ++j) {
        const float Tj = (SkyDipUs[c][j] - offset) / slope;
        if (!(std::fabs(Tmr - Tj) >= 0.1f)) return false;
        const float ratio = (Tmr - Tcos) / (Tmr - Tj);
        if (!(ratio > 0.0f) || !std::isfinite(ratio)) return false;
        tau[j] = std::log(ratio);
        TauArr[c][j] = tau[j];
    }
    TauSuccess[c] = 1;
    float a0 = 0.0f, a1 = 0.0f;
    LinCorr[c] = sky_dip_lin_fit(&a0, &a1, tau, CalFrqRec1[c]);
    LinFitA[c] = a0;
    LinFitB[c] = a1;
    ChiSqr[c] = ChiSq;
    if (!(a1 > 0.0f) || !std::isfinite(a0) || !std::isfinite(LinCorr[c]) || !std::isfinite(ChiSqr[c])) return false;
    g.Tc[c] = Tmr - (Tmr - Tcos) * std::exp(-a1) + Ff;
    return std::isfinite(g.Tc[c]);
}

// ---- the coefficients ---------------------------------------------------------------------------

bool finite_record(const float* r) {
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(r[k])) return false;
    return r[kGain] > 0.0f && r[kSystemNoise] > 0.0f;
}

// The three-channel radiometer's linear two-point calibration.
bool linear_fit(int c, float* out) {
    const float Uh = SkyDipUs[c][g.n], Uc = SkyDipUs[c][0];
    if (!(Uc > 0.0f)) return false;
    const float r = Uh / Uc;
    if (!(r > 1.0f)) return false;
    const float Tsys = (g.Th - r * g.Tc[c]) / (r - 1.0f);
    if (!(g.Th + Tsys > 0.0f)) return false;
    const float v[4] = {1.0f, Tsys, Uh / (g.Th + Tsys), 0.0f};
    if (!finite_record(v)) return false;
    std::memcpy(out, v, sizeof v);
    return true;
}

// Full Dicke operation: the channel's coefficients straight into receiver 1's.
bool dicke_fit(int c, float* out) {
    const float Th = hot_temperature(c), Tc = g.Tc[c];
    const float Uh = hot_volts(c), Uc = SkyDipUs[c][0];
    if (!(Uc > 0.0f)) return false;
    const float r = Uh / Uc;
    if (!(r > 1.0f) || Th == Tc) return false;
    const float Tsys = (Th - Tc * r) / (r - 1.0f);
    if (!(Th + Tsys > 0.0f)) return false;
    const float gain = Uh / (Th + Tsys);
    if (!(gain > 0.0f)) return false;
    const float v[4] = {((g.UhRef[c] - g.UcRef[c]) / gain) / (Th - Tc), Tsys, gain, g.Dnd[c] / gain};
    if (!finite_record(v)) return false;
    const bool second_housing = c == 1 && OwnC == 6;
    // The reference view sees the load at Trec + DelT and, through the
    // switch's leakage Alpha, a share of the hot target.
    const float a = v[kExponent] >= 0.0f && v[kExponent] < 1.0f ? v[kExponent] : 0.0f;
    const float delt = (g.UhRef[c] / gain - Tsys - a * Th) / (1.0f - a) - (second_housing ? g.Trec2 : g.Trec1);
    if ((OwnC == 3 || OwnC == 6) && !std::isfinite(delt)) return false;
    Alpha[c] = v[kExponent];
    SystemNoise[c] = Tsys;
    Gain[c] = gain;
    NoiseTemp[c] = v[kNoiseDiode];
    if (OwnC == 4) {
        if (c == 0) CalHT1 = Th;
        if (c == 1) CalHT2 = Th;
    }
    if (OwnC == 3 || OwnC == 6) {
        // DelT.BLK keeps the reference-load offsets as they are.
        if (c < kSmoothChannels && !check_for_DelT_Blocking()) DelT[c] = delt;
        if (OwnC == 3) CalHT1 = Th;
    }
    std::memcpy(out, v, sizeof v);
    return true;
}

// New coefficients of a channel into its record: true when they could be formed.
bool calibrate_channel(int c) {
    if (g.dicke) return dicke_fit(c, g.rec1[c]);
    if (OwnC == 10) return linear_fit(c, g.rec1[c]);
    return four_point_fit(c, g.Th, g.Tc[c], SkyDipUs[c][g.n], g.UhND[c], SkyDipUs[c][0], g.UcND[c], g.rec1[c]) == 1;
}

// Which threshold of the pair a channel is held to.
int threshold_index(int c) {
    const bool pair = g.dicke ? (OwnC == 4 || OwnC == 6 || OwnC == 7)
                              : (OwnC == 4 || OwnC == 6 || OwnC == 7 || OwnC == 10);
    return pair ? (c < 1 ? c : 1) : 0;
}

// ---- SD_TBS.DAT ----------------------------------------------------------------------------------

// The zenith brightness temperatures of the full-Dicke procedure's last
// round, one line per channel whose fit succeeded.
class ZenithLog {
public:
    void open() {
        f_ = platform::open_file("C:\\RMX\\SD_TBS.DAT", "w+b");
        ok_ = f_ != nullptr;
    }
    void line(float frequency, float Tc) {
        if (!f_) return;
        if (std::fprintf(f_, "%6.2f GHz: TB(Zenit)=%6.1f K\r\n", static_cast<double>(frequency),
                         static_cast<double>(Tc)) < 0)
            ok_ = false;
    }
    void close() {
        if (f_ && std::fclose(f_) != 0) ok_ = false;
        f_ = nullptr;
        if (!ok_) fault("Sky Tipping: SD_TBS.DAT NOT SAVED");
    }

private:
    std::FILE* f_ = nullptr;
    bool ok_ = true;
};

// ---- the procedure -------------------------------------------------------------------------------

void show_progress(const char* text) { platform::console_line(1, kProgressRow, text); }

void begin() {
    g.remembered_flag = measurementflag;
    measurementflag = 2;
    disp_meas_status();
    show_progress("Sky Tipping Calibration active...      ");
    if (g.dicke) platform::console_line(1, kActiveRow, "Active Calibration: Skydip");
    CalibrationFlag = 3;
    g.remembered_steppos = steppos;
    if (three_channel_receiver()) g.remembered_elevation2 = Elevation2Soll;
    if (MasterSlave == 0) g.remembered_azimuth = Azimuth;
    SkyTipCalActive = kRunning;
    DigFlags |= kSkyTipRunning;
    for (int c = 0; c < kSkyTipChannels; ++c) {
        ChiSqr[c] = LinCorr[c] = -1.0f;
        TauSuccess[c] = 0;
    }
    g_saved.take();
    for (int c = 0; c < kChannels; ++c) {
        const float own[4] = {Alpha[c], SystemNoise[c], Gain[c], NoiseTemp[c]};
        const int r2 = kReceiver2Index + c;
        const float other[4] = {Alpha[r2], SystemNoise[r2], Gain[r2], NoiseTemp[r2]};
        std::memcpy(g.rec1[c], own, sizeof own);
        std::memcpy(g.rec2[c], other, sizeof other);
        g.side_ok[c] = true;
        g.measured[c] = true;
        g.fit_ok[c] = false;
        g.Tc[c] = kFirstZenithGuessK;
    }
    for (int i = 0; i < g.n; ++i) Airmass[i] = static_cast<float>(air_mass(angle_at(i)));
    if (g.dicke) {
        g.Trec1 = get_receiver1_temp();
        g.Trec2 = get_receiver2_temp();
    }
}

// Five rounds of opacities and fits, the quality test in the last: the
// channels that pass get their new coefficients. True when enough passed.
bool evaluate() {
    const int required = (MASkyTipChiThresh ? 1 : 0) + (MASkyTipCorrThresh ? 1 : 0);
    int passed_chi = 0, passed_corr = 0;
    ZenithLog log;
    for (int round = 1; round <= kIterations; ++round) {
        const bool last = round == kIterations;
        if (last && g.dicke) log.open();
        for (int c = 0; c < g.channels; ++c) {
            g.fit_ok[c] = g.measured[c] && one_round(c);
            if (!g.fit_ok[c]) g.result = kRejected;
            if (!last) continue;
            if (g.dicke && g.fit_ok[c]) log.line(CalFrqRec1[c], g.Tc[c]);
            // The quality test, on this round's fit only: a fit that could
            // not be formed, or whose opacity falls with the air mass, passes
            // nothing.
            const int k = threshold_index(c);
            const bool usable = g.fit_ok[c] && g.side_ok[c];
            const bool chi = MASkyTipChiThresh && usable && ChiSqr[c] <= MAChiThresh[k];
            const bool corr = MASkyTipCorrThresh && usable && LinCorr[c] >= MACorrThresh[k];
            passed_chi += chi ? 1 : 0;
            passed_corr += corr ? 1 : 0;
            if (usable && (chi ? 1 : 0) + (corr ? 1 : 0) == required && calibrate_channel(c)) TauSuccess[c] = 2;
        }
        if (last && g.dicke) log.close();
    }
    // Enough channels must have passed every enabled test and have new
    // coefficients: a sky tip that calibrates no channel is not accepted,
    // whatever tests the definition enables.
    const int need = acceptance_count(OwnC);
    if (need < 0) return false;
    int calibrated_channels = 0;
    for (int c = 0; c < g.channels; ++c) calibrated_channels += TauSuccess[c] == 2 ? 1 : 0;
    if (calibrated_channels < need) return false;
    if (MASkyTipChiThresh && passed_chi < need) return false;
    if (MASkyTipCorrThresh && passed_corr < need) return false;
    return true;
}

// The CEDAR's second chance: a channel that missed the thresholds but whose
// chi-square lies within three times the limit is calibrated too.
void second_chance() {
    if (OwnC != 3 || !MASkyTipChiThresh) return;
    for (int c = 0; c < g.channels; ++c) {
        if (TauSuccess[c] == 2 || !g.fit_ok[c]) continue;
        if (ChiSqr[c] <= 3.0f * MAChiThresh[0] && calibrate_channel(c)) TauSuccess[c] = 2;
    }
}

// The coefficients of an accepted sky tip into memory and the file.
bool store() {
    float rec1[kChannels][4], rec2[kChannels][4];
    std::memcpy(rec1, g.rec1, sizeof rec1);
    std::memcpy(rec2, g.rec2, sizeof rec2);
    const float Th = g.dicke && OwnC == 4 ? CalHT1 : g.Th;
    if (save_calibration_data_SD(Th, rec1, rec2) != 1) return false;
    // The reference-load offsets found with the sky belong to the stored
    // calibration: kept in DELT.DAT for the next start as well.
    if (g.dicke && (OwnC == 3 || OwnC == 6)) store_DelT();
    return true;
}

// Waits while the host holds the master-slave synchronisation, bounded.
void release_handshake() {
    CalibrationFlag = 0;
    for (int k = 0; CalSync != 0; ++k) {
        if (k >= kSyncWaitPeriods) {
            fault("Calibration Sync: no release by the host, going on");
            break;
        }
        long_delay(1);
    }
}

void finish() {
    set_noise_diodes(0, 0);
    move_back();
    if (azimuth_of_master()) goto_azimuth(g.remembered_azimuth);
    DigFlags &= ~kSkyTipRunning;
    SkyTipCalActive = g.result;
    show_progress("Sky Tipping Calibration finished.      ");
    release_handshake();
    // A measurement the host stopped during the sky tip stays stopped.
    if (measurementflag != 0) measurementflag = g.remembered_flag;
    disp_meas_status();
}

void run(bool dicke) {
    g = SkyTip{};
    g.dicke = dicke;
    g.channels = receiver1_channels();
    if (!angles_usable() || g.channels == 0) {
        // Nothing to sweep: the calibration is rejected without a move.
        SkyTipCalActive = kRejected;
        release_handshake();
        return;
    }
    g.n = SkyTipAngAnz;
    g_running = true;
    begin();
    if (azimuth_of_master()) goto_azimuth(SKDAzi);

    if (!sweep()) {
        g.result = kRejected;
    } else {
        g.result = 0;
        if (!evaluate()) {
            g.result = kRejected;
        } else {
            second_chance();
            if (store()) {
                LWPAdjust = 1;
                g.result = kAccepted;
            } else {
                g.result = kRejected;
            }
        }
    }
    if (g.result != kAccepted) g_saved.restore();
    finish();
    g_running = false;
}

// A sky tip asked for inside another calibration waits for the next
// integration; one asked for inside itself is the one already running.
bool deferred() {
    if (g_running) return true;
    if (measurementflag == 2 || measurementflag == 4) {
        SkyTipShift = 1;
        return true;
    }
    return false;
}

}  // namespace

void skytip_calibration() {
    if (OwnC == 1) {
        release_handshake();
        disp_meas_status();
        return;
    }
    if (FullDickeFlag) {
        skytip_calibration_Full_Dicke();
        return;
    }
    if (deferred()) return;
    run(false);
}

void skytip_calibration_Full_Dicke() {
    if (deferred()) return;
    run(true);
}

float sky_dip_lin_fit(float* a0, float* a1, float tau[], float frequency) {
    const int N = g.n > 0 ? g.n : SkyTipAngAnz;
    const int first = first_fit_position(frequency);
    const int n = N - first;
    *a0 = 0.0f;
    *a1 = 0.0f;
    ChiSq = 0.0f;
    if (n < 1 || N > kMaxSweepAngles) return 0.0f;
    double Sm = 0.0, St = 0.0, Smt = 0.0, Smm = 0.0;
    double m[kSkyTipPositions] = {};
    for (int i = first; i < N; ++i) {
        m[i] = air_mass(SkyTipAngles[N - 1 - i]);
        Sm += m[i];
        St += tau[i];
        Smt += m[i] * tau[i];
        Smm += m[i] * m[i];
    }
    const double d = Smm - Sm * Sm / n;
    double b = 0.0;
    if (d != 0.0) b = (Smt - St * Sm / n) / d;
    const double a = (St - b * Sm) / n;
    double chi = 0.0, mean_m = Sm / n, mean_t = St / n, sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (int i = first; i < N; ++i) {
        const double r = b * m[i] + a - tau[i];
        chi += r * r;
        sxy += (m[i] - mean_m) * (tau[i] - mean_t);
        sxx += (m[i] - mean_m) * (m[i] - mean_m);
        syy += (tau[i] - mean_t) * (tau[i] - mean_t);
    }
    *a0 = static_cast<float>(a);
    *a1 = static_cast<float>(b);
    ChiSq = static_cast<float>(chi / n * 1000000.0);
    const double p = sxx * syy;
    if (!(p > 0.0)) return 0.0f;
    return static_cast<float>(std::fabs(sxy) / std::sqrt(p));
}

int four_point_fit(int ch, float Th, float Tc, float Uh, float UhND, float Uc, float UcND, float out[4]) {
    if (!(std::fabs(Uc - Uh) > 0.02f && std::fabs(Uc - UcND) > 0.01f && std::fabs(Uh - UhND) > 0.01f)) return 0;
    const double alpha = Alpha[ch];
    // Each value needs the one before it; a channel whose views cannot form
    // them all keeps its coefficients.
    if (!(alpha > 0.0) || !(Uc > 0.0f)) return 0;
    const double g = std::pow(static_cast<double>(Uh) / Uc, 1.0 / alpha);
    if (!(g > 1.0)) return 0;
    const double Tsys = (Th - g * Tc) / (g - 1.0);
    if (!(Tsys + Tc > 0.0)) return 0;
    const double gain = Uc / std::pow(Tsys + Tc, alpha);
    if (!(gain > 0.0)) return 0;
    const double h = UcND / gain;
    if (!(h > 0.0)) return 0;
    const double Tn = std::pow(h, 1.0 / alpha) - Tsys - Tc;
    const float v[4] = {static_cast<float>(alpha), static_cast<float>(Tsys), static_cast<float>(gain),
                        static_cast<float>(Tn)};
    if (!finite_record(v)) return 0;
    std::memcpy(out, v, sizeof v);
    return 1;
}
