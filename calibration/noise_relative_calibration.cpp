// The calibrations that keep the receiver parameters current while a
// measurement runs, both against the internal ambient target:
//
// - the noise calibration views the target with and without the noise
//   diodes and re-determines every total-power channel's system noise
//   temperature and gain (GAIN.DAT, TSYS.DAT);
// - the relative calibration views it alone and re-determines the gain
//   (total power), the system noise temperature (Dicke operation), or, in
//   full Dicke operation, the offsets DelT of the internal reference loads
//   (DELT.DAT);
// - the boundary-layer scan's form of the relative calibration leaves the
//   mirror where the scan wants it.
//
// While one runs the measurement waits (state 2), the status word carries
// its bit, CalibrationFlag its code for the host, and row 19 its progress;
// at its end a master/slave pair may hold it with CalSync until the other
// instrument has finished too. A stop from the host ends the views at the
// next integration: nothing is then computed or stored, and the stop stays.
//
// A channel is recalibrated only from views that gave readings and, where
// the noise diode counts, from a noise step above the detector's noise; a
// new gain or system noise temperature is taken only when it is a finite
// number within what a stored calibration may hold (an offset only when
// finite). A channel that gets nothing keeps its parameters, and the fault
// row says how many did.
#include <cmath>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

namespace {

constexpr int kChannels = 7;  // per receiver
constexpr int kNoiseIntegrations = 5;
constexpr int kProgressRow = 19;
constexpr int kFaultRow = 23;
constexpr int kRelativeRunning = 1 << 20;
constexpr int kNoiseRunning = 1 << 21;
constexpr int kCalibratingState = 2;
// Models 5 and 12 view the target with and without the noise diode of
// receiver 1 in two halves; it then settles for 60 waits of 50 ms.
constexpr int kDiodeSettleWaits = 60;
constexpr int kDiodeSettleMs = 50;
constexpr int kDiodeOffMs = 20;

int receiver_count(int n) { return n < 0 ? 0 : (n > kChannels ? kChannels : n); }
int channels_of(int receiver) { return receiver_count(receiver == 0 ? Rec1FreqAnz : Rec2FreqAnz); }
bool in_dicke(int receiver) { return receiver == 0 ? DickeSwitch1 != 0 : DickeSwitch2 != 0; }
int gain_index(int receiver, int c) { return receiver * kReceiver2Index + c; }
bool halves_model() { return OwnC == 5 || OwnC == 12; }

// One calibration at a time: the host link served inside one must not
// start another (the scheduler keeps the host's requests for later).
bool g_running = false;
struct RunningMark {
    RunningMark() { g_running = true; }
    ~RunningMark() { g_running = false; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

// The measurement state the calibration found, given back at its end
// unless the host has changed it meanwhile (a stop stays a stop).
struct SuspendedRun {
    int state = 0;
    void begin() {
        state = measurementflag;
        measurementflag = kCalibratingState;
        disp_meas_status();
    }
    void end() const {
        if (measurementflag == kCalibratingState) measurementflag = state;
        disp_meas_status();
    }
};

bool stopped() { return measurementflag == 0; }

// Mean detector voltages of every channel over the integrations that gave
// it a reading (a channel without one reads 0 V and is left out).
struct VoltageSums {
    double sum[2][kChannels] = {};
    int count[2][kChannels] = {};

    void add(int r, int c, float U) {
        if (!(U > 0.0f) || !std::isfinite(U)) return;
        sum[r][c] += U;
        ++count[r][c];
    }
    bool mean(int r, int c, float& U) const {
        if (count[r][c] <= 0) return false;
        U = static_cast<float>(sum[r][c] / count[r][c]);
        return true;
    }
    // The means into the caller's arrays (channel c at index c); a channel
    // without readings leaves its entry as it was.
    void store(float* U1, float* U2) const {
        float* out[2] = {U1, U2};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < channels_of(r); ++c) mean(r, c, out[r][c]);
    }
};

// The ambient target's mean temperature over the integrations.
struct TemperatureSum {
    double sum = 0.0;
    int n = 0;
    void add(float T) {
        sum += T;
        ++n;
    }
    float mean() const { return n > 0 ? static_cast<float>(sum / n) : 0.0f; }
};

// The channels a calibration left as they were, for one line on the fault row.
struct KeptChannels {
    const char* calibration;
    int count = 0;
    int first_receiver = 0, first_channel = 0;

    void keep(int r, int c) {
        if (count++ == 0) {
            first_receiver = r + 1;
            first_channel = c + 1;
        }
    }
    void report() const {
        if (count == 0) return;
        platform::console_line_printf(1, kFaultRow, platform::kScreenColumns,
                                      "%s: %d channel(s) kept, first receiver %d channel %d",
                                      calibration, count, first_receiver, first_channel);
    }
};

// A new parameter must be one a stored calibration may hold (the limits
// the calibration file is checked against at startup).
constexpr double kGainMax = 0.1;
constexpr double kSystemNoiseMax = 100000.0;
bool usable_gain(double g) { return std::isfinite(g) && g > 0.0 && g <= kGainMax; }
bool usable_system_noise(double t) { return std::isfinite(t) && t > 0.0 && t <= kSystemNoiseMax; }

// A noise diode shows when it lifts the detector by more than this share;
// below it the step is the detector's noise, not the diode.
constexpr double kNoiseStepShare = 0.01;
bool noise_step(double on, double off) { return off > 0.0 && on - off > kNoiseStepShare * off; }

// ---- mirror ------------------------------------------------------------------------

void to_ambient_target() {
    // Without a working elevation stepper the mirror stays where it is; its
    // zero-mark search would otherwise put the position at the target.
    if (!StepperError) return;
    if (EncoderFlag) {
        elevation_goto(StepperCount / 2);
    } else {
        calibrate_elevation_stepper();
    }
}

// Models 10 and 12 measure from a fixed position of their own; the others
// from where the calibration found the mirror.
void back_to_scene(int remembered) {
    if (OwnC == 10) {
        elevation_goto(0);
    } else if (OwnC == 12) {
        elevation_goto(StepperCount / 4);
    } else {
        elevation_goto(remembered);
    }
}

// A finished calibration waits while the host holds it for the other
// instrument of a pair. The host stopping the run, or a key at the
// instrument (which stays for the main loop), ends the wait as well: an
// instrument whose host has gone must not hang here.
void wait_for_sync() {
    while (CalSync) {
        poll_comm();
        if (stopped() || platform::key_waiting()) break;
    }
}

// One integration of the calibration views: the readings of both phases of
// every channel (0 V where a channel gave none or has no phase of that
// kind), with the ambient target's temperature read first when asked.
struct Views {
    float off[2][kChannels] = {};
    float on[2][kChannels] = {};
};
Views integrate_views(TemperatureSum* ambient) {
    if (ambient) ambient->add(get_ambient_temp());
    Views v;
    get_1000ms_channel_integration_RC(v.off[0], v.on[0], v.off[1], v.on[1]);
    HKD_loop();
    return v;
}

// ---- noise calibration ---------------------------------------------------------------

// Per total-power channel c (index i) of receiver r: the plain and noise
// means U and UN with the target at Th give the system noise temperature
// through the noise-diode temperature, and from it the gain.
void noise_parameters(int r, int c, const VoltageSums& plain, const VoltageSums& noise, float Th,
                      KeptChannels& kept) {
    const int i = gain_index(r, c);
    float U = 0.0f, UN = 0.0f;
    const double a = Alpha[i];
    if (!plain.mean(r, c, U) || !noise.mean(r, c, UN) || !noise_step(UN, U) || !(a > 0.0)) {
        kept.keep(r, c);
        return;
    }
    const double ratio = std::pow(static_cast<double>(UN) / U, 1.0 / a);
    const double tsys = ratio > 1.0 ? (Th + NoiseTemp[i] - ratio * Th) / (ratio - 1.0) : NAN;
    if (!usable_system_noise(tsys)) {
        kept.keep(r, c);
        return;
    }
    const double gain = U / std::pow(tsys + Th, a);
    if (!usable_gain(gain)) {
        kept.keep(r, c);
        return;
    }
    SystemNoise[i] = static_cast<float>(tsys);
    Gain[i] = static_cast<float>(gain);
}

}  // namespace

void NC_integration(float* UhotRec1_, float* UhotRec2_, float* UhotNoiseRec1_, float* UhotNoiseRec2_) {
    if (FullDickeFlag) return;
    VoltageSums plain, noise;
    TemperatureSum ambient;
    set_noise_diodes(0, 0);
    long_delay(10);

    // A receiver in Dicke operation sums both phases of every integration;
    // one without sums its plain views, then those with its diode on.
    auto integrate = [&](bool injected) {
        for (int n = 0; n < kNoiseIntegrations; ++n) {
            if (stopped()) return false;
            const Views v = integrate_views(&ambient);
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < channels_of(r); ++c) {
                    if (in_dicke(r)) {
                        noise.add(r, c, v.on[r][c]);
                        plain.add(r, c, v.off[r][c]);
                    } else {
                        (injected ? noise : plain).add(r, c, v.off[r][c]);
                    }
                }
            }
        }
        return true;
    };
    if (!integrate(false)) return;
    const bool diode1 = !in_dicke(0), diode2 = !in_dicke(1);
    if (diode1) set_noise_diodes(1, -1);
    if (diode2) set_noise_diodes(-1, 1);
    if (diode1 || diode2) long_delay(10);
    const bool complete = integrate(true);
    set_noise_diodes(0, 0);
    long_delay(1);
    if (!complete) return;

    HLTemp = ambient.mean();
    plain.store(UhotRec1_, UhotRec2_);
    noise.store(UhotNoiseRec1_, UhotNoiseRec2_);

    KeptChannels kept{"Noise Calibration"};
    const bool applies[2] = {calibrated[0] && NoiseCalHumProf && !in_dicke(0),
                             calibrated[kReceiver2Index] && NoiseCalTempProf && !in_dicke(1)};
    for (int r = 0; r < 2; ++r) {
        if (!applies[r]) continue;
        for (int c = 0; c < channels_of(r); ++c) noise_parameters(r, c, plain, noise, HLTemp, kept);
    }
    kept.report();
    save_Gain();
    save_Tsys();
}

void noise_calibration() {
    // Nothing to calibrate: a receiver left out while the other one is in
    // Dicke operation, or both in Dicke operation.
    if ((!NoiseCalHumProf && DickeSwitch2) || (!NoiseCalTempProf && DickeSwitch1) || (DickeSwitch1 && DickeSwitch2))
        return;
    if (g_running) return;
    const RunningMark mark;
    NoiseCalActive = 1;
    const int remembered = steppos;
    SuspendedRun run;
    run.begin();
    DigFlags |= kNoiseRunning;
    CalibrationFlag = 2;
    platform::console_line(1, kProgressRow, "Noise Calibration active...        ");

    to_ambient_target();
    long_delay(10);
    NC_integration(UhotRec1, UhotRec2, UhotNoiseRec1, UhotNoiseRec2);
    elevation_goto(remembered);
    long_delay(10);

    NoiseCalActive = 0;
    platform::console_line(1, kProgressRow, "Noise Calibration finished!        ");
    DigFlags &= ~kNoiseRunning;
    CalibrationFlag = 0;
    wait_for_sync();
    run.end();
}

// ---- relative calibration -------------------------------------------------------------

namespace {

// Receiver-1 channel c from its plain (off) and noise (on) means.
void relative_parameters_receiver1(int c, bool have_off, float off, bool have_on, float on, KeptChannels& kept) {
    const int i = gain_index(0, c);
    const double a = Alpha[i];
    const double Th = HLTemp;
    if (!have_off) {
        kept.keep(0, c);
        return;
    }
    if (DickeSwitch1 && off > 0.0f) {
        // The noise step against the known diode gives the system noise.
        const bool step = have_on && a > 0.0 && noise_step(on, off);
        const double x = step ? std::pow(static_cast<double>(on) / off, 1.0 / a) - 1.0 : 0.0;
        const double tsys = x > 0.0 ? (NoiseTemp[i] - x * Th) / x : NAN;
        if (usable_system_noise(tsys)) {
            SystemNoise[i] = static_cast<float>(tsys);
        } else {
            kept.keep(0, c);
        }
        return;
    }
    if (!halves_model()) {
        // The target's voltage through the known system noise gives the gain.
        const double p = a > 0.0 ? std::pow(SystemNoise[i] + Th, a) : 0.0;
        const double gain = (p > 0.0 && off > 0.0) ? off / p : NAN;
        if (usable_gain(gain)) {
            Gain[i] = static_cast<float>(gain);
        } else {
            kept.keep(0, c);
        }
        return;
    }
    // Models 5 and 12: the diode's step gives the gain, and the target's
    // voltage then the system noise.
    double gain = NAN, tsys = NAN;
    if (a > 0.0 && have_on && NoiseTemp[i] > 0.0f && noise_step(on, off)) {
        if (OwnC == 12) {
            gain = (on - off) / NoiseTemp[i];
            if (usable_gain(gain)) tsys = off / gain - Th - DelT[c];
        } else {
            const double x = std::pow(static_cast<double>(on) / off, 1.0 / a) - 1.0;
            if (x > 0.0) gain = off / std::pow(NoiseTemp[i] / x, a);
            if (usable_gain(gain)) tsys = std::pow(off / gain, 1.0 / a) - Th;
        }
    }
    if (usable_gain(gain)) Gain[i] = static_cast<float>(gain);
    if (usable_system_noise(tsys)) {
        SystemNoise[i] = static_cast<float>(tsys);
    } else {
        kept.keep(0, c);
    }
}

void relative_parameters_receiver2(int c, bool have_off, float off, bool have_on, float on, KeptChannels& kept) {
    const int i = gain_index(1, c);
    const double a = Alpha[i];
    const double Th = HLTemp;
    if (!have_off || !(a > 0.0) || !(off > 0.0f)) {
        kept.keep(1, c);
        return;
    }
    if (DickeSwitch2) {
        const double x = have_on && noise_step(on, off) ? std::pow(static_cast<double>(on) / off, 1.0 / a) - 1.0 : 0.0;
        const double tsys = x > 0.0 ? (NoiseTemp[i] - x * Th) / x : NAN;
        if (usable_system_noise(tsys)) {
            SystemNoise[i] = static_cast<float>(tsys);
        } else {
            kept.keep(1, c);
        }
        return;
    }
    const double p = std::pow(SystemNoise[i] + Th, a);
    const double gain = p > 0.0 ? off / p : NAN;
    if (usable_gain(gain)) {
        Gain[i] = static_cast<float>(gain);
    } else {
        kept.keep(1, c);
    }
}

// Full Dicke operation: the ambient target, then the reference loads, each
// over N plain integrations. False when the run was stopped meanwhile.
bool RC_integration_FD() {
    const int N = RelCalIntTime;
    float tb1[kChannels], tb2[kChannels];
    for (int k = 0; k < 2; ++k) get_1000ms_channel_integration_BTs(tb1, tb2, 0, 0);

    VoltageSums scene, reference;
    TemperatureSum ambient;
    auto integrate = [&](VoltageSums& into, TemperatureSum* temperature) {
        for (int n = 0; n < N; ++n) {
            if (stopped()) return false;
            if (temperature) temperature->add(get_ambient_temp());
            HKD_loop();
            float U[2][kChannels] = {};
            get_1000ms_channel_integration_DetU(U[0], U[1]);
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < channels_of(r); ++c) into.add(r, c, U[r][c]);
        }
        return true;
    };
    if (!integrate(scene, &ambient)) return false;
    set_noise_diodes(0, 1);
    ndelay(SwitchDelay);
    const bool complete = integrate(reference, nullptr);
    set_noise_diodes(0, 0);
    if (!complete) return false;

    const float Ta = ambient.mean();
    HLTemp = Ta;
    const float Trec1 = get_receiver1_temp();
    const float Trec2 = get_receiver2_temp();
    scene.store(UhotRec1, UhotRec2);

    // The reference load radiates at its receiver's temperature plus DelT;
    // through the switch a share Alpha of the target leaks in:
    //   R / Gain = Tsys + (1 - Alpha) (Trec + DelT) + Alpha Ta,
    // with Tsys = S / Gain - Ta from the target's own view.
    KeptChannels kept{"Relative Calibration"};
    auto offset = [&](int r, int c, float Trec) {
        const int i = gain_index(r, c);
        const int k = r == 0 ? c : Rec1FreqAnz + c;
        float S = 0.0f, R = 0.0f;
        const double a = Alpha[i];
        if (k < 0 || k >= kSmoothChannels || !(Gain[i] > 0.0f) || !(a >= 0.0 && a < 1.0) ||
            !scene.mean(r, c, S) || !reference.mean(r, c, R)) {
            kept.keep(r, c);
            return;
        }
        const double tsys = S / Gain[i] - Ta;
        const double load = (R / Gain[i] - tsys - a * Ta) / (1.0 - a);
        const double delt = load - Trec;
        if (std::isfinite(delt)) {
            DelT[k] = static_cast<float>(delt);
        } else {
            kept.keep(r, c);
        }
    };
    if (OwnC == 3) {
        for (int c = 0; c < channels_of(0); ++c) offset(0, c, Trec1);
        for (int c = 0; c < channels_of(1); ++c) offset(1, c, Trec2);
    } else if (OwnC == 6 || OwnC == 7) {
        // The second channel sits in the second receiver housing.
        if (channels_of(0) > 0) offset(0, 0, Trec1);
        if (channels_of(0) > 1) offset(0, 1, Trec2);
    }
    kept.report();
    store_DelT();
    return true;
}

// One plain integration on the scene after the views; its temperatures
// are not used.
void settle_on_scene() {
    float tb1[kChannels], tb2[kChannels];
    get_1000ms_channel_integration_BTs(tb1, tb2, 0, 0);
}

// An integration time below 1 leaves nothing to average: refused.
bool refused_integration_time() {
    if (RelCalIntTime >= 1) return false;
    platform::console_line_printf(1, kFaultRow, platform::kScreenColumns, "Relative Calibration Int Time %d: NOT RUN",
                                  RelCalIntTime);
    return true;
}

// The views and parameters of either form of the relative calibration.
struct RelativeRun {
    SuspendedRun run;
    void begin() {
        run.begin();
        DigFlags |= kRelativeRunning;
        CalibrationFlag = 1;
        RelCalActive = 1;
    }
    void end_marks() {
        RelCalActive = 0;
        DigFlags &= ~kRelativeRunning;
        CalibrationFlag = 0;
    }
};

}  // namespace

void RC_integration(float* UhotRec1_, float* UhotRec2_) {
    if (FullDickeFlag) {
        RC_integration_FD();
        return;
    }
    if (RelCalIntTime < 1) return;
    set_noise_diodes(0, 0);
    VoltageSums plain, noise;
    TemperatureSum ambient;

    // Each integration sends a receiver's off voltages to the plain sums and
    // its on voltages to the noise sums; in the diode half of models 5 and
    // 12 receiver 1's off voltages go to its noise sums.
    auto integrate = [&](int n, bool receiver1_injected) {
        for (int k = 0; k < n; ++k) {
            if (stopped()) return false;
            const Views v = integrate_views(&ambient);
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < channels_of(r); ++c) {
                    if (r == 0 && receiver1_injected) {
                        noise.add(r, c, v.off[r][c]);
                        continue;
                    }
                    plain.add(r, c, v.off[r][c]);
                    if (!(r == 0 && halves_model())) noise.add(r, c, v.on[r][c]);
                }
            }
        }
        return true;
    };
    bool complete;
    if (halves_model()) {
        // Rounded up to an even number, half without and half with diode 1.
        const int half = RelCalIntTime / 2 + RelCalIntTime % 2;
        complete = integrate(half, false);
        if (complete) {
            set_noise_diodes(1, -1);
            for (int k = 0; k < kDiodeSettleWaits; ++k) {
                ndelay(kDiodeSettleMs);
                poll_comm();
            }
            complete = integrate(half, true);
            set_noise_diodes(0, -1);
            ndelay(kDiodeOffMs);
        }
    } else {
        complete = integrate(RelCalIntTime, false);
    }
    if (!complete) {
        set_noise_diodes(0, 0);
        return;
    }

    HLTemp = ambient.mean();
    plain.store(UhotRec1_, UhotRec2_);
    KeptChannels kept{"Relative Calibration"};
    float off = 0.0f, on = 0.0f;
    if (calibrated[0]) {
        for (int c = 0; c < channels_of(0); ++c) {
            const bool have_off = plain.mean(0, c, off), have_on = noise.mean(0, c, on);
            relative_parameters_receiver1(c, have_off, off, have_on, on, kept);
        }
    }
    if (calibrated[kReceiver2Index]) {
        for (int c = 0; c < channels_of(1); ++c) {
            const bool have_off = plain.mean(1, c, off), have_on = noise.mean(1, c, on);
            relative_parameters_receiver2(c, have_off, off, have_on, on, kept);
        }
    }
    kept.report();
    save_Gain();
    save_Tsys();
}

void relative_calibration() {
    if (g_running || refused_integration_time()) return;
    const RunningMark mark;
    RelativeRun rel;
    rel.begin();
    const int remembered = steppos;
    platform::console_line(1, kProgressRow, "Relative Calibration active:      ");

    to_ambient_target();
    RC_integration(UhotRec1, UhotRec2);
    back_to_scene(remembered);
    settle_on_scene();

    rel.end_marks();
    platform::console_line(1, kProgressRow, "Relative Calibration finished.      ");
    wait_for_sync();
    rel.run.end();
}

void relative_calibration_BL() {
    if (FullDickeFlag || g_running || refused_integration_time()) return;
    const RunningMark mark;
    RelativeRun rel;
    rel.begin();
    to_ambient_target();
    RC_integration(UhotRec1, UhotRec2);
    settle_on_scene();
    rel.end_marks();
    rel.run.end();
}
