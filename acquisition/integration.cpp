// The one-second channel integrations: the start-up survey of the receivers
// and of the reading sweeps per toggle period, and the integration that
// turns every channel's detector readings into brightness temperatures,
// plain or with the noise diodes on throughout.
//
// An integration is 10 segments of one toggle period (6 in the short form).
// In Dicke operation the even segments inject noise and the odd ones do not:
// the "off" voltage is the scene, the step to the "on" voltage the known
// noise-diode temperature, which gives a fresh gain estimate every second.
#include <cmath>
#include <cstdio>
#include <limits>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"

int channelflag[2] = {0, 0};
int chanintcount = 1;
float HPVolts[10] = {};
float TPVolts[10] = {};
int CalibrationPeriod = 5;
int SystemNoiseCalCounter = 0;
char TBSync = 0;

namespace {

constexpr char kChannelFlagFile[] = "C:\\RMX\\RMXDATA\\CHAN.FLG";
constexpr int kStatusRow = 6;
constexpr int kCountsRow = 7;

constexpr int kChannels = 7;  // per receiver
constexpr int kIndices = 14;  // as in the calibration arrays
constexpr int kSegments = 10;
constexpr int kShortSegments = 6;
constexpr long double kCountsPerVolt = 13107.2L;

constexpr float kSignalVolts = 0.2f;      // a channel with a usable signal reads more
constexpr float kNoiseStepVolts = 0.1f;   // a working noise diode moves the detector more
constexpr float kNoiseStepShare = 0.1f;   // ... or by more than this share
constexpr int kCheckSettleMs = 10;

constexpr int kNoiseFlagA = 1 << 22;
constexpr int kNoiseFlagB = 1 << 23;
constexpr int kNoiseInjected = static_cast<int>(1u << 31);

// What the model code decides about the integrations.
enum class NoiseTest {
    kNone,
    kEveryChannel,  // any channel of receiver 1 sets flag A
    kChannelPair,   // channel 0 sets flag A, channel 1 flag B
};
struct IntegrationModel {
    int code = 0;
    bool receiver1 = false;           // probed at start
    bool receiver2 = false;
    int survey_divisor = 10;          // survey sweeps per period over the sweeps of a segment
    NoiseTest receiver1_test = NoiseTest::kNone;
    bool receiver2_test = false;      // receiver 2's channels set flag B in the check
    bool frequency_shift = false;     // receiver 2's filter shifts are corrected
    // Receiver 1's temperature straight from the noise step, its gain stored
    // at once (in full Dicke operation instead of the smoothed gains).
    bool direct_temperature = false;
    bool receiver2_smoothed = false;  // receiver 2 smoothed and converted linearly
};
constexpr NoiseTest kEvery = NoiseTest::kEveryChannel;
constexpr NoiseTest kPair = NoiseTest::kChannelPair;
constexpr IntegrationModel kModels[] = {
    {.code = 1, .receiver2 = true, .receiver1_test = kEvery, .receiver2_test = true, .frequency_shift = true},
    {.code = 2, .receiver1 = true, .receiver1_test = kEvery, .receiver2_test = true},
    {.code = 3, .receiver1 = true, .receiver2 = true, .receiver1_test = kEvery, .receiver2_test = true,
     .frequency_shift = true},
    {.code = 4, .receiver1 = true, .survey_divisor = 2, .receiver1_test = kPair, .direct_temperature = true},
    {.code = 5, .receiver1 = true, .receiver2 = true, .receiver1_test = kEvery, .receiver2_test = true,
     .frequency_shift = true},
    {.code = 6, .receiver1 = true, .survey_divisor = 2, .receiver1_test = kPair},
    {.code = 7, .receiver1 = true, .survey_divisor = 2, .receiver1_test = kPair},
    {.code = 10, .receiver1 = true, .survey_divisor = 3},
    {.code = 11, .receiver1 = true, .receiver2 = true, .receiver1_test = kEvery, .receiver2_test = true,
     .receiver2_smoothed = true},
    {.code = 12, .receiver1 = true, .receiver1_test = kEvery},
};
constexpr IntegrationModel kNoReceivers = {};

const IntegrationModel& model_rules(int code) {
    for (const IntegrationModel& m : kModels)
        if (m.code == code) return m;
    return kNoReceivers;
}

int receiver_count(int n) { return n < 0 ? 0 : (n > kChannels ? kChannels : n); }

void set_bit(int bit, bool on) {
    if (on) {
        DigFlags |= 1 << bit;
    } else {
        DigFlags &= ~(1 << bit);
    }
}

// ---- readings ------------------------------------------------------------------

// The accepted readings of one integration, per segment and channel.
struct Segments {
    SpikeRejectingSum sums[kSegments][kIndices] = {};
    int count = kSegments;

    // Mean voltage over the segments of one parity (0 even, 1 odd) or over
    // all of them (-1); 0.0 without an accepted reading.
    float mean(int index, int parity) const {
        long long sum = 0;
        long long n = 0;
        for (int k = 0; k < count; ++k) {
            if (parity >= 0 && k % 2 != parity) continue;
            sum += sums[k][index].sum;
            n += sums[k][index].count;
        }
        if (n <= 0) return 0.0f;
        return static_cast<float>(static_cast<long double>(sum) / static_cast<long double>(n) / kCountsPerVolt);
    }
};

// One sweep: serve the host, then read every channel of each answering
// receiver once into its segment.
void sweep(SpikeRejectingSum* segment) {
    poll_comm();
    int ok = 0;
    if (channelflag[0]) {
        for (int c = 0; c < receiver_count(Rec1FreqAnz); ++c) {
            const int v = chan_fb(1, c, &ok);
            if (ok) segment[c].add(v);
        }
    }
    if (channelflag[1]) {
        for (int c = 0; c < receiver_count(Rec2FreqAnz); ++c) {
            const int v = chan_fb(2, c, &ok);
            if (ok) segment[kReceiver2Index + c].add(v);
        }
    }
}

void integrate(Segments& s) {
    for (int k = 0; k < s.count; ++k)
        for (int n = 0; n < chanintcount; ++n) sweep(s.sums[k]);
}

// ---- conversions -------------------------------------------------------------------

// Brightness temperature by the detector law U = Gain (TB + SystemNoise)^Alpha,
// or linearly in full Dicke operation. A channel without voltage, gain or
// exponent is not converted.
bool convert(float U, int i, bool linear, float& TB) {
    if (!(U > 0.0f) || !(Gain[i] > 0.0f)) return false;
    const float ratio = U / Gain[i];
    if (linear) {
        TB = ratio - SystemNoise[i];
        return true;
    }
    if (!(Alpha[i] > 0.0f)) return false;
    TB = static_cast<float>(std::pow(static_cast<double>(ratio), 1.0 / static_cast<double>(Alpha[i])) -
                            static_cast<double>(SystemNoise[i]));
    return true;
}

// (Uon / Uoff)^(1 / Alpha) - 1: the injected noise over the scene plus the
// system noise, through the detector law.
bool law_ratio(float Uon, float Uoff, int i, float& x) {
    if (!(Alpha[i] > 0.0f)) return false;
    x = static_cast<float>(std::pow(static_cast<double>(Uon / Uoff), 1.0 / static_cast<double>(Alpha[i])) - 1.0);
    return true;
}

// The noise diode moves the detector by more than 0.1 V or 10 % (Uoff > 0).
bool noise_step_seen(float Uon, float Uoff) {
    const float d = Uon - Uoff;
    return std::fabs(d) > kNoiseStepVolts || std::fabs(d / Uoff) > kNoiseStepShare;
}

// ---- noise-diode check ------------------------------------------------------------------

// One successful reading of every channel of each answering receiver, in
// volts at positions as in the calibration arrays. A channel whose readings
// fail kNoiseCheckAttempts times in a row stays at 0.0 and is marked.
void check_readings(float* v, bool* failed) {
    for (int r = 0; r < 2; ++r) {
        if (!channelflag[r]) continue;
        const int n = receiver_count(r == 0 ? Rec1FreqAnz : Rec2FreqAnz);
        for (int c = 0; c < n; ++c) {
            const int p = r * kReceiver2Index + c;
            int ok = 0;
            for (int attempt = 0; attempt < kNoiseCheckAttempts && !ok; ++attempt) {
                const int reading = chan_fb(r + 1, c, &ok);
                if (ok) v[p] = static_cast<float>(reading / kCountsPerVolt);
            }
            if (!ok) failed[p] = true;
        }
    }
}

bool check_passes(float von, float voff) { return voff > 0.0f && noise_step_seen(von, voff); }

// Both noise diodes on, one reading of every channel, both off, the same
// readings again: flag A tells whether receiver 1's noise diode moves its
// channels, flag B receiver 2's (on the two-channel radiometers, channel 1).
// Each channel read off with a voltage decides the flag; later channels
// overwrite earlier ones. A channel that gives no reading is not tested.
void noise_diode_check(const IntegrationModel& m, int flagA, int flagB) {
    float on[kIndices] = {};
    float off[kIndices] = {};
    bool failed[kIndices] = {};
    set_noise_diodes(1, 1);
    ndelay(kCheckSettleMs);
    check_readings(on, failed);
    set_noise_diodes(0, 0);
    ndelay(kCheckSettleMs);
    check_readings(off, failed);

    int not_read = 0, first = -1;
    for (int p = 0; p < kIndices; ++p) {
        if (!failed[p]) continue;
        off[p] = 0.0f;
        if (not_read++ == 0) first = p;
    }
    if (not_read > 0) {
        platform::console_line_printf(1, kNoiseCheckMessageRow, platform::kScreenColumns, "Noise Diode Check: receiver %d channel %d not answering (%d channels untested)",
                                 first < kReceiver2Index ? 1 : 2, first % kReceiver2Index, not_read);
    }

    const int n1 = receiver_count(Rec1FreqAnz);
    const int n2 = receiver_count(Rec2FreqAnz);
    if (m.receiver1_test == NoiseTest::kEveryChannel) {
        for (int c = 0; c < n1; ++c)
            if (off[c] > 0.0f) flagA = (check_passes(on[c], off[c]) && channelflag[0]) ? 1 : 0;
    } else if (m.receiver1_test == NoiseTest::kChannelPair) {
        if (off[0] > 0.0f) flagA = (check_passes(on[0], off[0]) && channelflag[0]) ? 1 : 0;
        if (off[1] > 0.0f) flagB = (check_passes(on[1], off[1]) && channelflag[0]) ? 1 : 0;
    }
    if (m.receiver2_test) {
        for (int c = 0; c < n2; ++c) {
            const int p = kReceiver2Index + c;
            if (off[p] > 0.0f) flagB = (check_passes(on[p], off[p]) && channelflag[1]) ? 1 : 0;
        }
    }
    DigFlags = flagA ? (DigFlags | kNoiseFlagA) : (DigFlags & ~kNoiseFlagA);
    DigFlags = flagB ? (DigFlags | kNoiseFlagB) : (DigFlags & ~kNoiseFlagB);
}

bool noise_check_due(int short_integration) {
    return !(DickeSwitch1 && DickeSwitch2) && !FullDickeFlag && !short_integration && OwnC != 10;
}

// ---- common end of both integrations ----------------------------------------------------

// The last mean detector voltages, for the level-0 record.
void record_voltages(const bool* evaluated, const float* volts) {
    if (!DetVoltRec) return;
    for (int c = 0; c < kChannels; ++c) {
        if (evaluated[c]) HPVolts[c] = volts[c];
        if (evaluated[kReceiver2Index + c]) TPVolts[c] = volts[kReceiver2Index + c];
    }
    new_LV0_Sample(1, 1, 1, 1, 1);
}

// The master announces its integration to the slave (through the host,
// "X1"). Until the slave's temperatures of this integration arrive ("X7"),
// none of the last one's counts as measured.
void announce_to_slave(int sync, int kind) {
    if (!(SlavePresent && sync)) return;
    TBSync = static_cast<char>(kind);
    for (float& t : SLBrt) t = std::numeric_limits<float>::quiet_NaN();
}

// The other radiometer's temperatures arrive over the host link ("X7"),
// which clears TBSync.
void wait_for_slave(int sync) {
    if (!(SlavePresent && sync)) return;
    while (TBSync != 0 && (measurementflag == 1 || measurementflag == 3)) poll_comm();
}

bool receiver1_evaluated(int c) { return calibrated[c] && channelflag[0] && c < receiver_count(Rec1FreqAnz); }
bool receiver2_evaluated(int c) {
    return calibrated[kReceiver2Index + c] && channelflag[1] && c < receiver_count(Rec2FreqAnz);
}

// Waits while the toggle line stays at `level`; false when it never changes.
bool wait_while_toggle(int level) {
    for (long polls = 0; polls < kToggleWaitLimit; ++polls)
        if (get_toggle_state() != level) return true;
    return false;
}

}  // namespace

void determine_channel_integration_count() {
    const IntegrationModel& m = model_rules(OwnC);
    int ok = 0;
    channelflag[0] = 0;
    if (m.receiver1) {
        chan_fb(1, 0, &ok);
        channelflag[0] = ok;
    }
    channelflag[1] = 0;
    if (m.receiver2) {
        chan_fb(2, 0, &ok);
        channelflag[1] = ok;
    }
    if (binfile::File f = binfile::open(kChannelFlagFile, "w+b")) {
        std::fprintf(f.get(), "ChannelFlag[0]=%d   ChannelFlag[1]=%d \r\n", channelflag[0], channelflag[1]);
    }
    platform::console_line_printf(1, kStatusRow, platform::kScreenColumns, "Status Receiver 1:%d    Status Receiver 2:%d", channelflag[0], channelflag[1]);
    if (!channelflag[0] && !channelflag[1]) {
        chanintcount = 1;
        return;
    }

    // One whole toggle period, from a rising edge: sweeps of channel 0 of
    // each answering receiver while the line stays high, then while it
    // stays low.
    bool toggling = wait_while_toggle(1) && wait_while_toggle(0);
    int n = 0;
    for (int level = 1; toggling && level >= 0; --level) {
        while (get_toggle_state() == level) {
            if (channelflag[0]) chan_fb(1, 0, &ok);
            if (channelflag[1]) chan_fb(2, 0, &ok);
            if (++n >= kSurveySweepLimit) {
                toggling = false;
                break;
            }
        }
    }
    if (!toggling) {
        chanintcount = 1;
        platform::console_line_printf(1, kCountsRow, platform::kScreenColumns, "      Toggle Line: NO SIGNAL     Channel Integration/Sec: %d", chanintcount * 10);
        return;
    }
    chanintcount = n / m.survey_divisor;
    platform::console_line_printf(1, kCountsRow, platform::kScreenColumns, "      Total Counts/Sec: %d     Channel Integration/Sec: %d", n * 10, chanintcount * 10);
}

void get_1000ms_channel_integration_BTs(float* TB1, float* TB2, int short_integration, int sync) {
    // A sky tip deferred while another calibration held the instrument runs
    // now, to its end, before this second is integrated.
    if (SkyTipShift && measurementflag != 2 && measurementflag != 4) {
        SkyTipShift = 0;
        skytip_calibration();
    }
    announce_to_slave(sync, short_integration ? 2 : 1);
    const IntegrationModel& m = model_rules(OwnC);
    Segments local{};
    local.count = short_integration ? kShortSegments : kSegments;

    // Segments: noise on in the even ones, off in the odd ones, when the
    // receivers work as Dicke radiometers.
    for (int k = 0; k < local.count; ++k) {
        const int level = k % 2 == 0 ? 1 : 0;
        bool switched = false;
        if (DickeSwitch1 || FullDickeFlag) {
            set_noise_diodes(level, -1);
            switched = true;
        }
        if (DickeSwitch2 && !FullDickeFlag) {
            set_noise_diodes(-1, level);
            switched = true;
        }
        if (switched) ndelay(SwitchDelay);
        for (int n = 0; n < chanintcount; ++n) sweep(local.sums[k]);
    }

    bool evaluated[kIndices] = {};
    bool measured[kIndices] = {};    // a temperature of this integration was written
    float volts[kIndices] = {};      // U in total power, Uoff in Dicke operation
    float NewGain[kIndices] = {};
    bool estimated[kIndices] = {};
    float gain_before[kIndices];
    for (int i = 0; i < kIndices; ++i) gain_before[i] = Gain[i];
    int flagA = 0, flagB = 0;

    for (int c = 0; c < kChannels; ++c) {
        if (!receiver1_evaluated(c)) continue;
        evaluated[c] = true;
        if (!DickeSwitch1 && !FullDickeFlag) {
            const float U = local.mean(c, -1);
            volts[c] = U;
            set_bit(c, U > kSignalVolts);
            measured[c] = convert(U, c, false, TB1[c]);
            continue;
        }
        const float Uoff = local.mean(c, 1);
        const float Uon = local.mean(c, 0);
        volts[c] = Uoff;
        set_bit(c, Uoff > kSignalVolts);
        if (m.receiver1_test == NoiseTest::kEveryChannel) {
            if (std::fabs(Uon - Uoff) > kNoiseStepVolts) flagA = 1;
        } else if (m.receiver1_test == NoiseTest::kChannelPair && Uoff > 0.0f && noise_step_seen(Uon, Uoff)) {
            if (c == 0) flagA = 1;
            if (c == 1) flagB = 1;
        }
        if (!(Uoff > 0.0f)) continue;
        if (!FullDickeFlag) {
            // Through the detector law, whose exponent Alpha is.
            float x = 0.0f;
            if (law_ratio(Uon, Uoff, c, x) && x > 0.0f && NoiseTemp[c] > 0.0f) {
                NewGain[c] = static_cast<float>(
                    Uoff / std::pow(static_cast<double>(NoiseTemp[c] / x), static_cast<double>(Alpha[c])));
                estimated[c] = true;
            }
        } else if (!m.direct_temperature) {
            // Full Dicke operation: the detectors are linear and Alpha is the
            // switch's leakage, so the noise step gives the gain directly.
            const float x = Uon / Uoff - 1.0f;
            if (NoiseTemp[c] > 0.0f) {
                NewGain[c] = Uoff * x / NoiseTemp[c];
                estimated[c] = true;
            }
        }
        if (m.direct_temperature) {
            const float x = Uon / Uoff - 1.0f;
            if (x > 0.0f) {
                TB1[c] = NoiseTemp[c] / x - SystemNoise[c];
                measured[c] = true;
            }
            if (NoiseTemp[c] > 0.0f) Gain[c] = Uoff * x / NoiseTemp[c];
        }
    }

    for (int c = 0; c < kChannels; ++c) {
        if (!receiver2_evaluated(c)) continue;
        const int i = kReceiver2Index + c;
        evaluated[i] = true;
        if (!DickeSwitch2 && !FullDickeFlag) {
            const float U = local.mean(i, -1);
            volts[i] = U;
            set_bit(8 + c, U > kSignalVolts);
            measured[i] = convert(U, i, false, TB2[c]);
            continue;
        }
        const float Uoff = local.mean(i, 1);
        const float Uon = local.mean(i, 0);
        volts[i] = Uoff;
        set_bit(8 + c, Uoff > kSignalVolts);
        if (!(Uoff > 0.0f)) continue;
        if (noise_step_seen(Uon, Uoff)) flagB = 1;
        if (!FullDickeFlag) {
            float x = 0.0f;
            if (law_ratio(Uon, Uoff, i, x) && x > 0.0f) {
                TB2[c] = (NoiseTemp[i] - x * SystemNoise[i]) / x;
                measured[i] = true;
            }
            const float T = SystemNoise[i] + TB2[c];
            if (NoiseTemp[i] > 0.0f && T > 0.0f)
                Gain[i] = static_cast<float>(Uoff / std::pow(static_cast<double>(T), static_cast<double>(Alpha[i])));
        } else if (m.receiver2_smoothed) {
            const float x = Uon / Uoff - 1.0f;
            if (NoiseTemp[i] > 0.0f) {
                NewGain[i] = Uoff * x / NoiseTemp[i];
                estimated[i] = true;
            }
        } else {
            const float x = Uon / Uoff - 1.0f;
            if (x > 0.0f) {
                TB2[c] = (NoiseTemp[i] - x * SystemNoise[i]) / x;
                measured[i] = true;
            }
            if (NoiseTemp[i] > 0.0f) Gain[i] = (Uon - Uoff) / NoiseTemp[i];
        }
    }

    // Dicke conversion with the smoothed gains; in full Dicke operation
    // every model but the one whose temperatures come straight from the
    // noise step.
    if ((DickeSwitch1 || FullDickeFlag) && !(FullDickeFlag && m.direct_temperature)) {
        // A channel without a fresh estimate hands in its gain, so that its
        // mean stays where it is; a gain this integration left non-positive
        // is replaced by the one it had before.
        for (int i = 0; i < kIndices; ++i)
            if (!estimated[i]) NewGain[i] = Gain[i] > 0.0f ? Gain[i] : gain_before[i];
        Smooth_Gain(NewGain);
        for (int c = 0; c < kChannels; ++c)
            if (evaluated[c] && convert(volts[c], c, FullDickeFlag != 0, TB1[c])) measured[c] = true;
        if (m.receiver2_smoothed) {
            for (int c = 0; c < kChannels; ++c) {
                const int i = kReceiver2Index + c;
                if (evaluated[i] && convert(volts[i], i, true, TB2[c])) measured[i] = true;
            }
        }
    }

    if (m.frequency_shift) {
        for (int c = 0; c < kChannels; ++c)
            if (calibrated[kReceiver2Index + c] && channelflag[1]) frequency_shift(c, TB2);
    }

    if (FullDickeFlag) {
        if (CalibrationPeriod > 0 && SystemNoiseCalCounter % CalibrationPeriod == 0)
            calibrate_SNT(TB1, TB2, measured);
        ++SystemNoiseCalCounter;
    }

    if (noise_check_due(short_integration)) noise_diode_check(m, flagA, flagB);
    DigFlags &= ~kNoiseInjected;
    record_voltages(evaluated, volts);
    wait_for_slave(sync);
}

void get_1000ms_channel_integration_BTs_plusN(float* TB1, float* TB2, int short_integration, int sync) {
    announce_to_slave(sync, (short_integration ? 2 : 1) + 4);
    const IntegrationModel& m = model_rules(OwnC);
    Segments local{};
    local.count = short_integration ? kShortSegments : kSegments;

    if (FullDickeFlag) {
        set_noise_diodes(1, 0);
    } else {
        set_noise_diodes(1, 1);
    }
    ndelay(SwitchDelay);
    integrate(local);
    set_noise_diodes(0, 0);
    ndelay(SwitchDelay);

    bool evaluated[kIndices] = {};
    float volts[kIndices] = {};
    for (int c = 0; c < kChannels; ++c) {
        if (receiver1_evaluated(c)) {
            evaluated[c] = true;
            volts[c] = local.mean(c, -1);
            set_bit(c, volts[c] > kSignalVolts);
            convert(volts[c], c, FullDickeFlag != 0, TB1[c]);
        }
        if (receiver2_evaluated(c)) {
            const int i = kReceiver2Index + c;
            evaluated[i] = true;
            volts[i] = local.mean(i, -1);
            set_bit(8 + c, volts[i] > kSignalVolts);
            convert(volts[i], i, FullDickeFlag != 0, TB2[c]);
        }
    }

    if (noise_check_due(short_integration)) noise_diode_check(m, 0, 0);
    DigFlags |= kNoiseInjected;
    record_voltages(evaluated, volts);
    wait_for_slave(sync);
}
