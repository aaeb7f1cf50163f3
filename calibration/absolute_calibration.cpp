// The absolute calibration against the ambient (hot) target and the
// liquid-nitrogen (cold) target.
//
// The mirror views the ambient target, the cold target, and both again with
// the noise diodes injecting noise; from the four mean voltages of a channel
// and the two target temperatures follow its detector exponent (by
// bisection on the residual of the detector law), system noise temperature,
// gain and noise-diode temperature. In full Dicke operation the detectors
// are linear: hot and cold give gain and system noise, the noise step the
// noise-diode temperature, and the views of the reference load through the
// Dicke switch its leakage and offset.
//
// The operator follows the procedure on the host, which fetches the
// spooler's entries, and answers its questions with "Continue" or
// "Cancel". Only an accepted calibration is stored; every other end puts
// the parameters in memory back as they were.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "calibration/parameter_snapshot.h"
#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

int AbsCalIntTime = 0;
int LNTargetQuad = 0;
int AutoTemp1590 = 1;
float AmbTargetTemp = 0.0f;
float HLTemp = 0.0f;
int NoiseDiodeStatus = 0;

float UhotRec1[20] = {}, UhotRec2[20] = {}, UcoldRec1[20] = {}, UcoldRec2[20] = {};
float UhotNoiseRec1[20] = {}, UhotNoiseRec2[20] = {}, UcoldNoiseRec1[20] = {}, UcoldNoiseRec2[20] = {};
float UH[40] = {}, UHN[40] = {}, UC[40] = {}, UCN[40] = {};
float Corrected_LNTemp[50] = {};
float CalEnviron = 0.0f;
float _Gain[14] = {}, _SystemNoise[14] = {}, _NoiseTemp[14] = {}, _Alpha[14] = {}, _DelT[14] = {};
float HotLoad1 = 0.0f, HotLoad2 = 0.0f;
int HaveCalibrated = 0, ColdRes = 0, NoiseRes = 0;

namespace {

constexpr int kChannels = 7;
constexpr int kIndices = 14;

// Spooler codes of the dialogue.
constexpr int kText = 1;
constexpr int kTargetInView = 101;  // -90.0 ambient, 0.0 cold
constexpr int kFrequency1 = 103;
constexpr int kFrequency2 = 104;
constexpr int kProgress = 105;
constexpr int kVoltage1 = 106;
constexpr int kVoltage2 = 107;
constexpr int kQuestion = 1002;
constexpr float kAmbientInView = -90.0f;
constexpr float kColdInView = 0.0f;

constexpr float kResponseVolts = 0.1f;      // hot, cold and noise views must differ by more
constexpr float kFullDickeColdVolts = 0.05f;
constexpr float kFullDickeNoiseVolts = 0.1f;

constexpr int kHeaterOn = 1 << 17;

// Liquid nitrogen: boiling point at standard pressure and its slope, and the
// share of the warm instrument (at kSurroundK) the target reflects.
constexpr float kNitrogenStandardK = 77.36f;
constexpr float kStandardPressure = 1013.25f;
constexpr float kNitrogenSlope = 0.0082507f;  // K per mbar
constexpr float kTargetReflectivity = 0.00858f;
constexpr float kSurroundK = 305.0f;
// The CEDAR's K-band receiver sees its cold target warmer near the water
// vapour line: the window's own emission, by channel frequency.
struct WindowExcess {
    float frequency;
    float kelvin;
};
constexpr WindowExcess kCedarKBandWindow[] = {
    {22.24f, 2.4f}, {23.04f, 2.0f}, {23.84f, 1.2f}, {25.44f, 0.4f}, {26.24f, 0.2f},
};
constexpr float kWindowMatchGHz = 0.1f;

int receiver_count(int n) { return n < 0 ? 0 : (n > kChannels ? kChannels : n); }
bool two_channel_pair() { return OwnC == 4 || OwnC == 6 || OwnC == 7 || OwnC == 10; }
// Model 12 with the operator's target changes: the ambient and cold targets
// are swapped in by hand, and the internal target gives the noise views.
bool manual_targets() { return OwnC == 12 && !AutoTemp1590; }
// Models whose hot and cold views alone calibrate (linear, no noise phases).
bool linear_models() { return OwnC == 10 || manual_targets(); }

bool enabled(int receiver) { return receiver == 0 ? AbsCalRec1Enable != 0 : AbsCalRec2Enable != 0; }
int channels(int receiver) { return receiver_count(receiver == 0 ? Rec1FreqAnz : Rec2FreqAnz); }
const float* frequencies(int receiver) { return receiver == 0 ? CalFrqRec1 : CalFrqRec2; }
bool in_dicke(int receiver) { return receiver == 0 ? DickeSwitch1 != 0 : DickeSwitch2 != 0; }

void message(const char* text) { update_spooler(kText, 0, 0.0f, text); }

// A key pressed at the instrument cancels the calibration like the host's
// Cancel; the key stays for the main loop, which then ends the program.
bool cancelled() {
    if (platform::key_waiting()) cancelflag = 1;
    return cancelflag == 1;
}
void post(int code, float value) { update_spooler(code, 0, value, nullptr); }

// The operator's answer to a question: true Continue, false Cancel. The host
// link is served while waiting.
bool ask(const char* question) {
    message(question);
    continueflag = 0;
    update_spooler(kQuestion, 1, 0.0f, nullptr);
    while (!continueflag && !cancelled()) poll_comm();
    const bool go = continueflag && !cancelflag;
    continueflag = 0;
    return go;
}

// The parameters in memory before the calibration, put back when it is not
// accepted, and shown next to the new ones.
using Snapshot = ParameterSnapshot<20>;
Snapshot before;

// A channel whose views gave no complete set of parameters (index as in Gain).
bool unresolved[kIndices];

// ---- mirror ------------------------------------------------------------------------

int remembered_steppos = 0;
float remembered_elevation2 = 0.0f;

void move_back() {
    if (OwnC == 10) {
        elevation_goto(0);
        elevation2_goto(remembered_elevation2);
    } else if (OwnC == 12) {
        elevation_goto(StepperCount / 4);
    } else {
        elevation_goto(remembered_steppos);
    }
}

void ambient_target_position() {
    if (EncoderFlag) {
        elevation_goto(StepperCount / 2);
    } else {
        calibrate_elevation_stepper();
    }
}

void cold_target_position() { elevation_goto(LNTargetQuad ? 3 * StepperCount / 4 : StepperCount / 4); }

// ---- progress ---------------------------------------------------------------------------

float progress = 0.0f;

void post_frequencies() {
    if (two_channel_pair()) {
        post(kFrequency1, AbsCalRec1Enable ? CalFrqRec1[0] : 0.0f);
        post(kFrequency2, AbsCalRec1Enable ? CalFrqRec1[1] : 0.0f);
        return;
    }
    post(kFrequency1, AbsCalRec1Enable ? CalFrqRec1[0] : 0.0f);
    post(kFrequency2, AbsCalRec2Enable ? CalFrqRec2[0] : 0.0f);
}

void post_integration(const float* U1, const float* U2) {
    progress += 1.0f;
    post(kProgress, progress);
    post(kVoltage1, U1[0]);
    post(kVoltage2, two_channel_pair() ? U1[1] : U2[0]);
}

// ---- measurement without full Dicke -------------------------------------------------------

// Where an integration's voltages go: per receiver the plain and the noise sum.
struct Sums {
    float* plain;
    float* noise;
};
struct PhaseSums {
    Sums receiver[2];
};

struct HalfDicke {
    float hot[2][20] = {}, hot_noise[2][20] = {}, cold[2][20] = {}, cold_noise[2][20] = {};
    float ambient_sum = 0.0f;
};

// N integrations into the sums of one phase; injected: the phase has the
// noise diodes on (a receiver without Dicke operation then sums into its
// noise sum). only_receiver1: the internal-target phases of model 12. False
// when the operator cancelled.
bool integrate_phase(HalfDicke& h, PhaseSums sums, bool injected, bool add_ambient, bool only_receiver1 = false) {
    for (int n = 0; n < AbsCalIntTime; ++n) {
        float off[2][kChannels] = {}, on[2][kChannels] = {};
        get_1000ms_channel_integration_RC(off[0], on[0], off[1], on[1]);
        for (int r = 0; r < 2; ++r) {
            if (!enabled(r) || (only_receiver1 && r == 1)) continue;
            for (int c = 0; c < channels(r); ++c) {
                if (in_dicke(r)) {
                    sums.receiver[r].plain[c] += off[r][c];
                    sums.receiver[r].noise[c] += on[r][c];
                } else if (injected) {
                    sums.receiver[r].noise[c] += off[r][c];
                } else {
                    sums.receiver[r].plain[c] += off[r][c];
                }
            }
        }
        if (add_ambient) h.ambient_sum += get_ambient_temp();
        post_integration(off[0], off[1]);
        if (cancelled()) return false;
    }
    return true;
}

PhaseSums hot_sums(HalfDicke& h) { return {{{h.hot[0], h.hot_noise[0]}, {h.hot[1], h.hot_noise[1]}}}; }
PhaseSums cold_sums(HalfDicke& h) { return {{{h.cold[0], h.cold_noise[0]}, {h.cold[1], h.cold_noise[1]}}}; }

// Noise diodes on for the enabled receivers without Dicke operation; true
// when one was switched.
bool inject_noise(bool receiver2_too = true) {
    const bool d1 = enabled(0) && !in_dicke(0);
    const bool d2 = receiver2_too && enabled(1) && !in_dicke(1);
    set_noise_diodes(d1 ? 1 : -1, d2 ? 1 : -1);
    return d1 || d2;
}

int AC_integration_HD(float* UhotRec1_, float* UhotRec2_, float* UhotNoiseRec1_, float* UhotNoiseRec2_,
                      float* UcoldRec1_, float* UcoldRec2_, float* UcoldNoiseRec1_, float* UcoldNoiseRec2_) {
    post_frequencies();
    progress = 0.0f;
    HalfDicke h;
    const int N = AbsCalIntTime;

    // 1: the ambient target.
    message("Moving elevation mirror to ambient target...");
    if (OwnC == 12) {
        if (AutoTemp1590) {
            elevation_goto(StepperCount / 2);
        } else {
            elevation_goto(StepperCount / 4);
            if (!ask("Change to Ambient Target and press 'Continue'!")) return 0;
        }
    } else {
        ambient_target_position();
    }
    long_delay(10);
    post(kTargetInView, kAmbientInView);
    message("Now integrating on ambient temp. target...");
    set_noise_diodes(0, 0);
    long_delay(10);
    if (!integrate_phase(h, hot_sums(h), false, true)) return 0;

    // 2: the cold target.
    if (OwnC == 12) {
        elevation_goto(StepperCount / 4);
        if (!ask("Change to Cold Target and press 'Continue'!")) return 0;
    } else {
        message("Moving mirror to cold target...");
        if (OwnC == 10) {
            elevation_goto(0);
            elevation2_goto(-90.0f);
        } else {
            cold_target_position();
        }
    }
    long_delay(10);
    post(kTargetInView, kColdInView);
    message("Now integrating on cold target...");
    if (!integrate_phase(h, cold_sums(h), false, true)) return 0;

    if (!linear_models()) {
        // 3: the cold target with injected noise.
        message("Adding noise to receiver inputs...");
        if (inject_noise()) long_delay(30);
        if (!integrate_phase(h, cold_sums(h), true, true)) return 0;

        // 4: the ambient target with injected noise.
        message("Moving elevation mirror back to ambient target...");
        ambient_target_position();
        long_delay(10);
        post(kTargetInView, kAmbientInView);
        message("Now integrating on ambient temp. target...");
        if (inject_noise()) long_delay(30);
        if (!integrate_phase(h, hot_sums(h), true, true)) {
            set_noise_diodes(0, 0);
            return 0;
        }
        set_noise_diodes(0, 0);
    }
    HLTemp = h.ambient_sum / static_cast<float>((linear_models() ? 2 : 4) * N);

    if (manual_targets()) {
        // 5 and 6: the internal target, plain and with noise, receiver 1 only.
        message("Moving calibration mirror to internal target...");
        elevation_goto(StepperCount / 2);
        long_delay(10);
        post(kTargetInView, kAmbientInView);
        message("Now integrating on internal ambient temp. target...");
        PhaseSums internal_plain = {{{h.cold[0], h.cold_noise[0]}, {h.cold[1], h.cold_noise[1]}}};
        if (!in_dicke(0)) internal_plain.receiver[0].plain = h.cold_noise[0];
        if (!integrate_phase(h, internal_plain, false, false, true)) return 0;

        message("Adding noise to internal target...");
        if (!in_dicke(0)) {
            set_noise_diodes(1, -1);
            long_delay(30);
        }
        const bool complete = integrate_phase(h, hot_sums(h), true, false, true);
        set_noise_diodes(0, -1);
        if (!complete) return 0;
    }

    CalHT1 = CalHT2 = HLTemp;
    float* out[2][4] = {{UhotRec1_, UhotNoiseRec1_, UcoldRec1_, UcoldNoiseRec1_},
                        {UhotRec2_, UhotNoiseRec2_, UcoldRec2_, UcoldNoiseRec2_}};
    for (int r = 0; r < 2; ++r) {
        if (!enabled(r)) continue;
        const float divisor = static_cast<float>(in_dicke(r) ? 2 * N : N);
        for (int c = 0; c < channels(r); ++c) {
            out[r][0][c] = h.hot[r][c] / divisor;
            out[r][1][c] = h.hot_noise[r][c] / divisor;
            out[r][2][c] = h.cold[r][c] / divisor;
            out[r][3][c] = h.cold_noise[r][c] / divisor;
        }
    }
    return 1;
}

// ---- measurement with full Dicke ---------------------------------------------------------

struct FullDicke {
    float hot[kIndices] = {}, hot_ref[kIndices] = {}, cold[kIndices] = {}, cold_ref[kIndices] = {};
    float noise_step[kIndices] = {};
    float Th = 0.0f;
};
FullDicke fd;

// N plain integrations summed into sums (index as in Gain); the ambient
// sensors summed too when given. False when the operator cancelled.
bool integrate_fd(float* sums, float* ambient = nullptr) {
    for (int n = 0; n < AbsCalIntTime; ++n) {
        float U[2][kChannels] = {};
        get_1000ms_channel_integration_DetU(U[0], U[1]);
        for (int r = 0; r < 2; ++r) {
            if (!enabled(r)) continue;
            for (int c = 0; c < channels(r); ++c) sums[r * kReceiver2Index + c] += U[r][c];
        }
        if (ambient) {
            ambient[0] += get_ambient_temp();
            ambient[1] += TAmbient1;
            ambient[2] += get_ambient_temp2();
        }
        post_integration(U[0], U[1]);
        if (cancelled()) return false;
    }
    for (float* s = sums; s < sums + kIndices; ++s) *s /= static_cast<float>(AbsCalIntTime);
    return true;
}

int AC_integration_FD() {
    set_noise_diodes(0, 0);
    ndelay(30);
    fd = FullDicke{};
    for (int i = 0; i < kIndices; ++i) _Gain[i] = _SystemNoise[i] = _NoiseTemp[i] = _Alpha[i] = _DelT[i] = 0.0f;
    HotLoad1 = HotLoad2 = 0.0f;
    ColdRes = NoiseRes = HaveCalibrated = 0;
    post_frequencies();
    progress = 0.0f;
    for (int r = 0; r < 2; ++r) {
        if (!enabled(r)) continue;
        for (int c = 0; c < channels(r); ++c)
            Corrected_LNTemp[r * kReceiver2Index + c] = correct_LNTemp(frequencies(r)[c], r + 1);
    }

    message("Moving elevation mirror to ambient target...");
    if (OwnC == 1 || OwnC == 2 || OwnC == 3 || OwnC == 6) {
        elevation_goto(StepperCount / 2);
    } else if (OwnC == 4 || OwnC == 11 || OwnC == 12) {
        if (AutoTemp1590) {
            elevation_goto(StepperCount / 2);
        } else {
            if (OwnC == 4) elevation_goto(StepperCount / 4);
            if (!ask("Change to Ambient Target and press 'Continue'!")) return 0;
        }
    }
    long_delay(5);
    post(kTargetInView, kAmbientInView);
    message("Now integrating on ambient temp. target...");
    float ambient[3] = {};
    if (!integrate_fd(fd.hot, ambient)) return 0;
    const float n = static_cast<float>(AbsCalIntTime);
    fd.Th = ambient[0] / n;
    HotLoad1 = ambient[1] / n;
    HotLoad2 = ambient[2] / n;
    if (OwnC == 11 || (OwnC == 4 && !AutoTemp1590)) fd.Th = AmbTargetTemp;

    set_noise_diodes(0, 1);
    ndelay(30);
    message("Calibrating Dicke Switches on Ambient Target...");
    if (!integrate_fd(fd.hot_ref)) return 0;

    message("Calibrating Noise Diodes on Ambient Target...");
    float D[2][kChannels] = {};
    get_noise_difference(D[0], D[1]);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < kChannels; ++c) fd.noise_step[r * kReceiver2Index + c] = D[r][c];
    if (cancelflag == 1) return 0;

    set_noise_diodes(0, 0);
    ndelay(30);
    message("Moving mirror to cold target...");
    cold_target_position();
    if (OwnC == 4 || OwnC == 11) {
        if (OwnC == 4) elevation_goto(StepperCount / 4);
        if (!ask("Change to Cold Target and press 'Continue'!")) return 0;
    }
    long_delay(5);
    message("Now integrating on cold target...");
    if (!integrate_fd(fd.cold)) return 0;

    set_noise_diodes(0, 1);
    ndelay(30);
    message("Calibrating Dicke Switches on Cold Target...");
    if (!integrate_fd(fd.cold_ref)) return 0;

    const float Trec1 = (housekeeping(3, 20) + Tsenoffs[2]) * Tsengain[2];
    const float Trec2 = (housekeeping(2, 20) + Tsenoffs[3]) * Tsengain[3];

    for (int r = 0; r < 2; ++r) {
        if (!enabled(r)) continue;
        for (int c = 0; c < channels(r); ++c) {
            const int i = r * kReceiver2Index + c;
            const float Tc = Corrected_LNTemp[i];
            float Th = fd.Th;
            if (OwnC == 4 && AutoTemp1590) Th = c == 0 ? HotLoad1 : HotLoad2;
            const float Uhot = fd.hot[i], Ucold = fd.cold[i];
            ++HaveCalibrated;
            if (std::fabs(Uhot - Ucold) > kFullDickeColdVolts) ++ColdRes;
            if (fd.noise_step[i] > kFullDickeNoiseVolts) ++NoiseRes;
            unresolved[i] = true;
            if (!(Ucold > 0.0f)) continue;
            const float y = Uhot / Ucold;
            if (!(y > 1.0f)) continue;
            _SystemNoise[i] = (Th - y * Tc) / (y - 1.0f);
            if (!(Th + _SystemNoise[i] > 0.0f)) continue;
            _Gain[i] = Uhot / (Th + _SystemNoise[i]);
            if (!(_Gain[i] > 0.0f) || Th == Tc) continue;
            _NoiseTemp[i] = fd.noise_step[i] / _Gain[i];
            _Alpha[i] = ((fd.hot_ref[i] - fd.cold_ref[i]) / _Gain[i]) / (Th - Tc);
            const bool second_housing = r == 1 || (c == 1 && (OwnC == 4 || OwnC == 6 || OwnC == 7));
            // The reference view sees the load at Trec + DelT and, through the
            // switch's leakage Alpha, a share of the hot target:
            //   Uhot,ref / Gain = Tsys + (1 - Alpha) (Trec + DelT) + Alpha Th.
            const float a = _Alpha[i] >= 0.0f && _Alpha[i] < 1.0f ? _Alpha[i] : 0.0f;
            _DelT[i] = (fd.hot_ref[i] / _Gain[i] - _SystemNoise[i] - a * Th) / (1.0f - a) -
                       (second_housing ? Trec2 : Trec1);
            unresolved[i] = false;
        }
    }
    CalHT1 = CalHT2 = fd.Th;
    return 1;
}

// ---- parameters ------------------------------------------------------------------------

int calc_parameters_FD() {
    const bool blocked = check_for_DelT_Blocking() != 0;
    for (int r = 0; r < 2; ++r) {
        if (!enabled(r)) continue;
        for (int c = 0; c < channels(r); ++c) {
            const int i = r * kReceiver2Index + c;
            Gain[i] = _Gain[i];
            SystemNoise[i] = _SystemNoise[i];
            NoiseTemp[i] = _NoiseTemp[i];
            Alpha[i] = _Alpha[i];
            const int compact = r == 0 ? c : Rec1FreqAnz + c;
            if (!blocked && compact >= 0 && compact < kSmoothChannels) DelT[compact] = _DelT[i];
        }
    }
    if (ColdRes != HaveCalibrated) return 1;
    if (NoiseRes != HaveCalibrated) return 2;
    return 0;
}

double power(double x, double y) { return std::pow(x, y); }

// The exponent by ten bisection steps between 0.9 and 1.05.
float search_exponent(float Th, float Tc, float Uh, float UhN, float Uc, float UcN) {
    float a = 1.05f, b = 0.9f;
    float x_prev = 1.05f, x = 0.97f;
    float f_prev = null_function(x_prev, Th, Tc, Uh, UhN, Uc, UcN);
    float f = null_function(x, Th, Tc, Uh, UhN, Uc, UcN);
    for (int k = 0; k < 10; ++k) {
        poll_comm();
        if (f * f_prev > 0.0f) {
            if (x_prev > x) {
                a = x;
            } else {
                b = x;
            }
        } else if (x_prev > x) {
            b = x;
        } else {
            a = x;
        }
        x_prev = x;
        f_prev = f;
        x = (a + b) / 2.0f;
        f = null_function(x, Th, Tc, Uh, UhN, Uc, UcN);
    }
    return x;
}

void reset_entries(int first) {
    for (int i = first; i < first + kChannels; ++i) {
        Alpha[i] = 1.0f;
        SystemNoise[i] = NoiseTemp[i] = Gain[i] = 0.0f;
    }
}

int calc_parameters_HD() {
    if (OwnC == 1) reset_entries(kReceiver2Index);
    if (OwnC == 2 || OwnC == 4 || OwnC == 6 || OwnC == 7 || OwnC == 10) reset_entries(0);
    poll_comm();
    if (cancelflag == 1) return 3;

    const float* hot[2] = {UhotRec1, UhotRec2};
    const float* hot_noise[2] = {UhotNoiseRec1, UhotNoiseRec2};
    const float* cold[2] = {UcoldRec1, UcoldRec2};
    const float* cold_noise[2] = {UcoldNoiseRec1, UcoldNoiseRec2};
    int visited = 0, cold_failures = 0, noise_failures = 0;
    for (int r = 0; r < 2; ++r) {
        if (!enabled(r)) continue;
        for (int c = 0; c < channels(r); ++c) {
            const int i = r * kReceiver2Index + c;
            ++visited;
            Corrected_LNTemp[i] = correct_LNTemp(frequencies(r)[c], r + 1);
            const float Uh = hot[r][c], UhN = hot_noise[r][c], Uc = cold[r][c], UcN = cold_noise[r][c];
            const float Tc = Corrected_LNTemp[i], Th = HLTemp;
            if (!linear_models()) {
                if (std::fabs(Uc - Uh) > kResponseVolts && std::fabs(Uc - UcN) > kResponseVolts &&
                    std::fabs(Uh - UhN) > kResponseVolts) {
                    unresolved[i] = true;
                    Alpha[i] = search_exponent(Th, Tc, Uh, UhN, Uc, UcN);
                    if (OwnC == 12) {
                        Alpha[i] = 1.0f;
                        if (i < kSmoothChannels) DelT[i] = 0.0f;
                    }
                    UH[i] = Uh, UHN[i] = UhN, UC[i] = Uc, UCN[i] = UcN;
                    // Each parameter needs the one before it; a channel that
                    // stops on the way has no result.
                    if (Uc > 0.0f && Alpha[i] > 0.0f && Uh / Uc > 1.0f) {
                        const double rr = power(Uh / Uc, 1.0 / Alpha[i]);
                        if (rr > 1.0) {
                            SystemNoise[i] = static_cast<float>((Th - rr * Tc) / (rr - 1.0));
                            if (SystemNoise[i] > 0.0f) {
                                Gain[i] = static_cast<float>(Uh / power(SystemNoise[i] + Th, Alpha[i]));
                                if (Gain[i] > 0.0f && UhN / Gain[i] > 0.0f) {
                                    NoiseTemp[i] = static_cast<float>(power(UhN / Gain[i], 1.0 / Alpha[i]) -
                                                                      SystemNoise[i] - Th);
                                    unresolved[i] = false;
                                }
                            }
                        }
                    }
                } else {
                    if (std::fabs(Uc - Uh) <= kResponseVolts) ++cold_failures;
                    if (std::fabs(Uc - UcN) <= kResponseVolts || std::fabs(Uh - UhN) <= kResponseVolts)
                        ++noise_failures;
                }
            } else {
                if (std::fabs(Uc - Uh) <= kResponseVolts) ++cold_failures;
                unresolved[i] = true;
                const float y = Uc > 0.0f ? Uh / Uc : 1.001f;
                const float Ta = OwnC == 10 ? Th : AmbTargetTemp;
                if (y != 1.0f) {
                    SystemNoise[i] = (Ta - y * Tc) / (y - 1.0f);
                    if (SystemNoise[i] + Ta != 0.0f) {
                        Gain[i] = Uh / (SystemNoise[i] + Ta);
                        if (OwnC == 10) {
                            NoiseTemp[i] = 0.0f;
                            unresolved[i] = false;
                        } else if (Gain[i] != 0.0f) {
                            Alpha[i] = 1.0f;
                            NoiseTemp[i] = (UhN - UcN) / Gain[i];
                            if (i < kSmoothChannels) DelT[i] = UcN / Gain[i] - SystemNoise[i] - HLTemp;
                            unresolved[i] = false;
                        }
                    }
                }
                UH[i] = Uh, UHN[i] = UhN, UC[i] = Uc, UCN[i] = UcN;
            }
            if (cold_failures == visited) return 1;
            if (noise_failures == visited) return 2;
        }
    }
    return 0;
}

// ---- results --------------------------------------------------------------------------

bool finite_channel(int i) {
    return std::isfinite(Gain[i]) && std::isfinite(SystemNoise[i]) && std::isfinite(NoiseTemp[i]) &&
           std::isfinite(Alpha[i]) && (i >= kSmoothChannels || std::isfinite(DelT[i]));
}

// Every enabled channel has a complete, finite result; otherwise each
// channel that has none is named.
bool results_complete() {
    bool complete = true;
    char text[kSpoolerTextSize];
    for (int r = 0; r < 2; ++r) {
        if (!enabled(r)) continue;
        for (int c = 0; c < channels(r); ++c) {
            const int i = r * kReceiver2Index + c;
            if (!unresolved[i] && finite_channel(i)) continue;
            complete = false;
            std::snprintf(text, sizeof text, "No result for receiver %d channel %d (%.3f GHz)!", r + 1, c + 1,
                          static_cast<double>(frequencies(r)[c]));
            message(text);
        }
    }
    return complete;
}

// One line per channel: new value, and the previous one after the slash.
void post_results() {
    char text[kSpoolerTextSize];
    for (int r = 0; r < 2; ++r) {
        if (!enabled(r)) continue;
        for (int c = 0; c < channels(r); ++c) {
            const int i = r * kReceiver2Index + c;
            std::snprintf(text, sizeof text, "R%dC%d %.3f G %.6g/%.6g Ts %.2f/%.2f Tn %.2f/%.2f a %.4f/%.4f", r + 1,
                          c + 1, static_cast<double>(frequencies(r)[c]), static_cast<double>(Gain[i]),
                          static_cast<double>(before.gain[i]), static_cast<double>(SystemNoise[i]),
                          static_cast<double>(before.system_noise[i]), static_cast<double>(NoiseTemp[i]),
                          static_cast<double>(before.noise_temp[i]), static_cast<double>(Alpha[i]),
                          static_cast<double>(before.alpha[i]));
            message(text);
        }
    }
}

// Every end but an accepted one.
void end_unaccepted() {
    before.restore();
    measurementflag = 0;
    disp_meas_status();
}

// Waits while the toggle line stays at `level`, serving the host; false
// when it never changes.
bool toggle_leaves(int level) {
    for (long looks = 0; looks < kToggleWaitLimit; ++looks) {
        if (get_toggle_state() != level) return true;
        if ((looks & 63) == 0) poll_comm();
    }
    return false;
}

}  // namespace

void long_delay(int n) {
    for (int k = 0; k < n; ++k) {
        const int level = get_toggle_state();
        if (!toggle_leaves(level) || !toggle_leaves(1 - level)) {
            ndelay(100);
            poll_comm();
        }
    }
}

float nitrogen_temperature(float pressure_mbar) {
    return kNitrogenStandardK - (kStandardPressure - pressure_mbar) * kNitrogenSlope;
}

float correct_LNTemp(float frequency, int receiver) {
    float T = LNTemp + kTargetReflectivity * (kSurroundK - LNTemp);
    if (receiver == 1 && OwnC == 3) {
        for (const WindowExcess& w : kCedarKBandWindow)
            if (std::fabs(frequency - w.frequency) <= kWindowMatchGHz) T += w.kelvin;
    }
    return T;
}

float null_function(float alpha, float Th, float Tc, float Uh, float UhN, float Uc, float UcN) {
    const double a = alpha;
    const double t = Uc > 0.0f ? static_cast<double>(Uh) / Uc : 1.001;
    double r = 0.0;
    if (t > 0.0) r = std::pow(t, 1.0 / a);
    const double Tsys = r > 1.0 ? (Th - r * Tc) / (r - 1.0) : 10000.0;
    double G = 0.0;
    if (Tsys + Th > 0.0) G = Uh / std::pow(Tsys + Th, a);
    const double x = G > 0.0 ? UhN / G : 1.1;
    double Tn = 0.0;
    if (a > 0.0 && x > 0.0) Tn = std::pow(x, 1.0 / a) - Tsys - Th;
    double result = UcN;
    if (Tsys + Tc + Tn > 0.0) result = UcN - G * std::pow(Tsys + Tc + Tn, a);
    return static_cast<float>(result);
}

int AC_integration(float* UhotRec1_, float* UhotRec2_, float* UhotNoiseRec1_, float* UhotNoiseRec2_,
                   float* UcoldRec1_, float* UcoldRec2_, float* UcoldNoiseRec1_, float* UcoldNoiseRec2_) {
    if (FullDickeFlag) return AC_integration_FD();
    return AC_integration_HD(UhotRec1_, UhotRec2_, UhotNoiseRec1_, UhotNoiseRec2_, UcoldRec1_, UcoldRec2_,
                             UcoldNoiseRec1_, UcoldNoiseRec2_);
}

int calc_calibration_parameters() { return FullDickeFlag ? calc_parameters_FD() : calc_parameters_HD(); }

void absolute_calibration() {
    before.take();
    for (bool& u : unresolved) u = false;
    continueflag = 0;
    cancelflag = 0;
    if (AbsCalIntTime < 1) {
        // Nothing to average: no parameter or file may change.
        message("Integration time 0: nothing to average. Calibr. terminated!");
        end_unaccepted();
        return;
    }
    set_digital_IOs(1);
    DigFlags |= kHeaterOn;
    remembered_steppos = steppos;
    if (OwnC == 10) remembered_elevation2 = Elevation2Soll;
    set_noise_diodes(0, 0);

    get_calibration_frequencies();
    poll_comm();
    HLTemp = get_ambient_temp();
    poll_comm();
    CalEnviron = get_environmental_temp();
    poll_comm();

    if (!AC_integration(UhotRec1, UhotRec2, UhotNoiseRec1, UhotNoiseRec2, UcoldRec1, UcoldRec2, UcoldNoiseRec1,
                        UcoldNoiseRec2)) {
        set_noise_diodes(0, 0);
        end_unaccepted();
        message("Moving elevation mirror back to scene...");
        move_back();
        long_delay(10);
        cancelflag = 0;
        return;
    }

    set_noise_diodes(0, 0);
    for (int k = 0; k < 100; ++k) {
        ndelay(2);
        poll_comm();
    }
    message("Moving elevation mirror back to scene...");
    move_back();
    long_delay(10);
    message("");
    message("Now calculating calibration parameters...");

    const int e = calc_calibration_parameters();
    if (cancelflag == 1) {
        end_unaccepted();
        message("Calibration cancelled!");
        cancelflag = 0;
        return;
    }
    if (e == 1) message("No response to cold load. Calibr. terminated!");
    if (e == 2) message("No noise diode response. Calibr. terminated!");
    if (e >= 1) {
        end_unaccepted();
        return;
    }
    if (!results_complete()) {
        message("Calibration failed. Calibr. terminated!");
        end_unaccepted();
        return;
    }
    post_results();

    if (!ask("Calibration successfull! Save? (Continue / Cancel)")) {
        cancelflag = 0;
        measurementflag = 0;
        load_calibration_data();
        end_unaccepted();
        message("Calibration aborted!");
        return;
    }
    if (save_calibration_data_AC()) {
        message("Calibration saved!");
    } else {
        message("Calibration NOT saved: the calibration file cannot be written!");
    }
    measurementflag = 0;
    disp_meas_status();
}
