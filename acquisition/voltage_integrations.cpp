// The integrations that deliver mean detector voltages instead of
// brightness temperatures: for the absolute, noise and relative
// calibrations, the sky tipping, and the host's continuous display of the
// channel voltages.
//
// They share the reading sweep, the spike rejection and the noise-diode
// phase scheme of the brightness integration and differ in how many sweeps
// they make, which receivers they read, whether they split the on and off
// phases, and what they publish.
#include <cmath>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"

float DeltaNoiseU1[7] = {};
float DeltaNoiseU2[7] = {};
int StartDickeU1 = 0, StartDickeU2 = 0;
int DickeU1 = 0, DickeU2 = 0;
float Channel1Volts[10] = {};
float Channel2Volts[10] = {};

namespace {

constexpr int kChannels = 7;  // per receiver
constexpr int kIndices = 14;  // receiver 1 at 0..6, receiver 2 at 7..13
constexpr int kSegments = 10;
constexpr int kNoiseCycles = 8;
constexpr long double kCountsPerVolt = 13107.2L;

constexpr float kSignalVolts = 0.2f;
constexpr float kNoiseStepVolts = 0.1f;
constexpr float kNoiseStepShare = 0.1f;

constexpr int kNoiseFlagA = 1 << 22;
constexpr int kNoiseFlagB = 1 << 23;

int receiver_count(int n) { return n < 0 ? 0 : (n > kChannels ? kChannels : n); }
int channels_of(int receiver) { return receiver_count(receiver == 0 ? Rec1FreqAnz : Rec2FreqAnz); }

void set_bit(int bit, bool on) {
    if (on) {
        DigFlags |= 1 << bit;
    } else {
        DigFlags &= ~(1 << bit);
    }
}

// The two-channel radiometers test their channel 0 for noise diode A and
// channel 1 for B; the models with seven-channel receivers any channel of
// receiver 1 for A; the three-channel radiometer (no noise diode) none.
bool channel_pair_model() { return OwnC == 4 || OwnC == 6 || OwnC == 7; }
bool every_channel_model() { return OwnC == 1 || OwnC == 2 || OwnC == 3 || OwnC == 5 || OwnC == 11 || OwnC == 12; }

// The noise diode moves the detector by more than 0.1 V or 10 % (Uoff > 0).
bool noise_step_seen(float Uon, float Uoff) {
    const float d = Uon - Uoff;
    return std::fabs(d) > kNoiseStepVolts || std::fabs(d / Uoff) > kNoiseStepShare;
}

// Mean voltage of a set of plain sums; false when nothing was accepted.
bool mean_of(long long sum, long long n, float& U) {
    if (n <= 0) return false;
    U = static_cast<float>(static_cast<long double>(sum) / static_cast<long double>(n) / kCountsPerVolt);
    return true;
}

// Accepted readings per segment and channel; one segment for the
// integrations that reject spikes over the whole integration.
struct Readings {
    SpikeRejectingSum sums[kSegments][kIndices] = {};

    // Mean over the segments of one parity (0 even, 1 odd) or all (-1).
    bool mean(int index, int parity, float& U, int segments = kSegments) const {
        long long sum = 0, n = 0;
        for (int k = 0; k < segments; ++k) {
            if (parity >= 0 && k % 2 != parity) continue;
            sum += sums[k][index].sum;
            n += sums[k][index].count;
        }
        return mean_of(sum, n, U);
    }
};

// One receiver's channels read once into `into` (index as in the
// calibration arrays).
void read_receiver(int receiver, SpikeRejectingSum* into) {
    if (!channelflag[receiver]) return;
    int ok = 0;
    for (int c = 0; c < channels_of(receiver); ++c) {
        const int v = chan_fb(receiver + 1, c, &ok);
        if (ok) into[receiver * kReceiver2Index + c].add(v);
    }
}

// One sweep: the readings, then the host is served.
void sweep(SpikeRejectingSum* into, bool receiver2 = true) {
    read_receiver(0, into);
    if (receiver2) read_receiver(1, into);
    poll_comm();
}

void publish_voltages(const float* U1, const float* U2) {
    if (!DetVoltRec) return;
    for (int c = 0; c < receiver_count(Rec1FreqAnz); ++c) HPVolts[c] = U1[c];
    if (U2) {
        for (int c = 0; c < receiver_count(Rec2FreqAnz); ++c) TPVolts[c] = U2[c];
    }
    new_LV0_Sample(0, 0, 0, 0, 0);
}

// Ten segments of chanintcount sweeps, each after the switching of
// `switching`'s noise diodes for its phase (even on, odd off).
struct Switching {
    bool diode1 = false;  // diode 1 follows the phase
    bool diode2 = false;
};
void integrate_segments(Readings& r, Switching s) {
    for (int k = 0; k < kSegments; ++k) {
        const int level = k % 2 == 0 ? 1 : 0;
        if (s.diode1) set_noise_diodes(level, -1);
        if (s.diode2) set_noise_diodes(-1, level);
        if (s.diode1 || s.diode2) ndelay(SwitchDelay);
        for (int n = 0; n < chanintcount; ++n) sweep(r.sums[k]);
    }
}

// Ten times chanintcount sweeps into one window.
void integrate_plain(Readings& r, int blocks, bool receiver2) {
    for (int b = 0; b < blocks; ++b)
        for (int n = 0; n < chanintcount; ++n) sweep(r.sums[0], receiver2);
}

bool in_monitoring = false;

}  // namespace

void get_1000ms_channel_integration_RC(float* U1off, float* U1on, float* U2off, float* U2on) {
    Readings r;
    const bool dicke1 = DickeSwitch1 || FullDickeFlag;
    const bool dicke2 = DickeSwitch2 || FullDickeFlag;
    integrate_segments(r, {.diode1 = dicke1, .diode2 = DickeSwitch2 && !FullDickeFlag});

    int flagA = 0, flagB = 0;
    for (int c = 0; c < kChannels; ++c) {
        if (channelflag[0] && c < receiver_count(Rec1FreqAnz)) {
            float off = 0.0f, on = 0.0f;
            if (dicke1) {
                const bool have_off = r.mean(c, 1, off);
                const bool have_on = r.mean(c, 0, on);
                if (have_off) U1off[c] = off;
                if (have_on) U1on[c] = on;
                if (have_off && have_on && off > 0.0f && noise_step_seen(on, off)) {
                    if (every_channel_model()) flagA = 1;
                    if (channel_pair_model() && c == 0) flagA = 1;
                    if (channel_pair_model() && c == 1) flagB = 1;
                }
            } else if (r.mean(c, -1, off)) {
                U1off[c] = off;
            }
            // A channel without readings has no signal, whatever the caller held.
            set_bit(c, off > kSignalVolts);
        }
        if (channelflag[1] && c < receiver_count(Rec2FreqAnz)) {
            const int i = kReceiver2Index + c;
            float off = 0.0f, on = 0.0f;
            if (dicke2) {
                const bool have_off = r.mean(i, 1, off);
                const bool have_on = r.mean(i, 0, on);
                if (have_off) U2off[c] = off;
                if (have_on) U2on[c] = on;
                if (have_off && have_on && off > 0.0f && noise_step_seen(on, off)) flagB = 1;
            } else if (r.mean(i, -1, off)) {
                U2off[c] = off;
            }
            set_bit(8 + c, off > kSignalVolts);
        }
    }
    if (dicke1 && channelflag[0]) DigFlags = flagA ? (DigFlags | kNoiseFlagA) : (DigFlags & ~kNoiseFlagA);
    if ((dicke2 && channelflag[1]) || channel_pair_model())
        DigFlags = flagB ? (DigFlags | kNoiseFlagB) : (DigFlags & ~kNoiseFlagB);
    publish_voltages(U1off, U2off);
}

void get_1000ms_channel_integration_DetU(float* U1, float* U2) {
    Readings r;
    integrate_plain(r, kSegments, true);
    for (int c = 0; c < kChannels; ++c) {
        float U = 0.0f;
        if (channelflag[0] && c < receiver_count(Rec1FreqAnz) && r.mean(c, -1, U, 1)) U1[c] = U;
        if (channelflag[1] && c < receiver_count(Rec2FreqAnz) && r.mean(kReceiver2Index + c, -1, U, 1)) U2[c] = U;
    }
    publish_voltages(U1, U2);
}

void get_1000ms_channel_integration_Dicke_DetU(float* U1, float* U2) {
    Readings r;
    integrate_segments(r, {.diode1 = DickeSwitch1 != 0, .diode2 = DickeSwitch2 && !FullDickeFlag});
    const bool split[2] = {DickeSwitch1 != 0, DickeSwitch2 || (FullDickeFlag && DickeSwitch1)};
    float* out[2] = {U1, U2};
    float* reference[2] = {DeltaNoiseU1, DeltaNoiseU2};
    int* start[2] = {&StartDickeU1, &StartDickeU2};

    for (int rec = 0; rec < 2; ++rec) {
        if (!channelflag[rec]) continue;
        const int n = channels_of(rec);
        float factor[kChannels];
        for (int c = 0; c < kChannels; ++c) factor[c] = 1.0f;
        for (int c = 0; c < n; ++c) {
            const int i = rec * kReceiver2Index + c;
            float off = 0.0f, on = 0.0f;
            if (!split[rec]) {
                if (r.mean(i, -1, off)) out[rec][c] = off;
                continue;
            }
            const bool have_off = r.mean(i, 1, off);
            const bool have_on = r.mean(i, 0, on);
            if (!have_off) continue;
            out[rec][c] = off;
            const float d = on - off;
            if (!have_on || !(d > 0.0f)) continue;
            if (*start[rec]) {
                reference[rec][c] = d;
            } else if (reference[rec][c] > 0.0f) {
                // A channel that never gave a reference step stays unscaled.
                factor[c] = reference[rec][c] / d;
            }
        }
        if (!split[rec]) continue;
        if (*start[rec]) {
            *start[rec] = 0;
        } else {
            for (int c = 0; c < n; ++c) out[rec][c] *= factor[c];
        }
    }
    publish_voltages(U1, U2);
}

void get_1000ms_channel_integration(float* U1) {
    for (int c = 0; c < kChannels; ++c) U1[c] = 0.0f;
    Readings r;
    integrate_plain(r, 2 * kSegments, false);
    for (int c = 0; c < receiver_count(Rec1FreqAnz); ++c) {
        float U = 0.0f;
        if (channelflag[0] && r.mean(c, -1, U, 1)) U1[c] = U;
        set_bit(c, U1[c] > kSignalVolts);
    }
    publish_voltages(U1, nullptr);
}

void get_noise_difference(float* D1, float* D2) {
    long long on_sum[kIndices] = {}, on_n[kIndices] = {};
    long long off_sum[kIndices] = {}, off_n[kIndices] = {};
    auto read_into = [](long long* sum, long long* n) {
        for (int rec = 0; rec < 2; ++rec) {
            if (!channelflag[rec]) continue;
            for (int s = 0; s < chanintcount; ++s) {
                int ok = 0;
                for (int c = 0; c < channels_of(rec); ++c) {
                    const int v = chan_fb(rec + 1, c, &ok);
                    if (!ok) continue;
                    sum[rec * kReceiver2Index + c] += v;
                    ++n[rec * kReceiver2Index + c];
                }
                poll_comm();
            }
        }
    };
    for (int cycle = 0; cycle < kNoiseCycles; ++cycle) {
        set_noise_diodes(1, 0);
        ndelay(SwitchDelay);
        read_into(on_sum, on_n);
        set_noise_diodes(0, 0);
        ndelay(SwitchDelay);
        read_into(off_sum, off_n);
    }
    float* out[2] = {D1, D2};
    for (int rec = 0; rec < 2; ++rec) {
        for (int c = 0; c < kChannels; ++c) {
            const int i = rec * kReceiver2Index + c;
            float on = 0.0f, off = 0.0f;
            if (mean_of(on_sum[i], on_n[i], on) && mean_of(off_sum[i], off_n[i], off)) out[rec][c] = on - off;
        }
    }
}

void channel_voltages_loop() {
    // "VA1" served by the host polling inside the loop finds it running.
    if (in_monitoring) return;
    in_monitoring = true;
    const int saved1 = DickeSwitch1;
    const int saved2 = DickeSwitch2;
    while (channel_monitoring) {
        float V1[kChannels], V2[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            V1[c] = Channel1Volts[c];
            V2[c] = Channel2Volts[c];
        }
        if (DickeU1 == 0 && DickeU2 == 0) {
            get_1000ms_channel_integration_DetU(V1, V2);
        } else {
            DickeSwitch1 = DickeU1;
            DickeSwitch2 = DickeU2;
            get_1000ms_channel_integration_Dicke_DetU(V1, V2);
        }
        for (int c = 0; c < kChannels; ++c) {
            Channel1Volts[c] = V1[c];
            Channel2Volts[c] = V2[c];
        }
    }
    DickeSwitch1 = saved1;
    DickeSwitch2 = saved2;
    in_monitoring = false;
}
