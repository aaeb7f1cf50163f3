// Running means of the calibration parameters that the integrations keep
// re-estimating, the full-Dicke system-noise calibration against the
// internal reference load, and the reference-load offsets with their file
// C:\RMX\DELT.DAT.
//
// A gain or system-noise estimate of one integration is too noisy to be used
// alone: each channel keeps a window of its last estimates, and its
// parameter is the window's mean. While the window fills, the mean is over
// the estimates received so far. The sum is carried from step to step, so a
// step costs one addition, one subtraction and one division whatever the
// window's length.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sensors/sensors.h"

int GSmoothLauf[kSmoothChannels] = {};
int GFirstLoop[kSmoothChannels] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
float GSmoothSum[kSmoothChannels] = {};
float GSmoothing[kSmoothChannels][kMaxSmoothWindow] = {};
int SNSmoothLauf[kSmoothChannels] = {};
int SNFirstLoop[kSmoothChannels] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
float SNSmoothSum[kSmoothChannels] = {};
float SNSmoothing[kSmoothChannels][kMaxSmoothWindow] = {};
int TPSmoothFactor = kMaxProfileWindow;
int TPSmoothLauf = 0;
int TPFirstLoop = 1;
float TPSmoothSum[kMaxProfileValues] = {};
float TPSmoothing[kMaxProfileValues][kMaxProfileWindow] = {};

float DelT[kSmoothChannels] = {};

namespace {

constexpr const char kOffsetFile[] = "C:\\RMX\\DELT.DAT";

constexpr double kDetectorCountsPerVolt = 13107.2;

// A failure to write the offsets is shown at column 1 of this row, padded so
// that it replaces an earlier notice.
constexpr int kNoticeRow = 23;

// The longest offset a line of DELT.DAT can sensibly hold.
constexpr int kMaxOffsetText = 31;

// Window lengths the windows can hold. A gain or system-noise factor of 0
// (or below) means the channel is not smoothed; a profile window is at least
// one profile long.
int channel_window(int factor) {
    return factor <= 0 ? 0 : (factor > kMaxSmoothWindow ? kMaxSmoothWindow : factor);
}

int profile_window(int factor) {
    return factor < 1 ? 1 : (factor > kMaxProfileWindow ? kMaxProfileWindow : factor);
}

// The window length each window was filled with. When a factor changes the
// window starts again, so that the carried sum always holds exactly the
// values its divisor counts and the slot stays inside the window.
int g_window[kSmoothChannels] = {};
int sn_window[kSmoothChannels] = {};
int tp_window = 0;

// One channel's window: its slot, filling flag, sum and the values in it.
struct ChannelWindow {
    int& slot;
    int& filling;
    float& sum;
    float* values;
    int& length;

    float add(int factor, float v) {
        if (factor != length) {
            length = factor;
            slot = 0;
            filling = 1;
            sum = 0.0f;
        }
        if (slot >= factor) {
            slot = 0;
            filling = 0;
        }
        sum += v;
        float mean;
        if (filling) {
            values[slot] = v;
            mean = sum / static_cast<float>(slot + 1);
        } else {
            sum -= values[slot];
            values[slot] = v;
            mean = sum / static_cast<float>(factor);
        }
        ++slot;
        return mean;
    }
};

void smooth_channels(const float* values, const int* factors, int* slots, int* filling, float* sums,
                     float (*windows)[kMaxSmoothWindow], int* lengths, float* parameter) {
    for (int i = 0; i < kSmoothChannels; ++i) {
        const int factor = channel_window(factors[i]);
        if (factor == 0) continue;
        ChannelWindow w{slots[i], filling[i], sums[i], windows[i], lengths[i]};
        parameter[i] = w.add(factor, values[i]);
    }
}

// ---- System-noise calibration ------------------------------------------------

constexpr bool second_channel_on_receiver2(int model) { return model == 4 || model == 6 || model == 7; }

int receiver_channels(int n) { return n < 0 ? 0 : (n > 7 ? 7 : n); }

// ---- DELT.DAT ---------------------------------------------------------------

bool line_end(int ch) { return ch == '\r' || ch == '\n'; }

// A decimal number, optionally signed, with optional fraction and exponent,
// with blanks around it: what "%5.1f" writes and a person would type.
bool parse_decimal(const char* text, float& value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') return false;
    const float v = static_cast<float>(std::strtod(start, nullptr));
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

// Reads up to `count` offsets, one per line, into values: each line that
// holds a number sets its channel; a line that does not (or is too long to
// be one) leaves its channel as it is, and so does a file that ends before
// the last channel.
void read_offsets(std::FILE* f, float* values, int count) {
    for (int k = 0; k < count; ++k) {
        int ch = std::fgetc(f);
        while (line_end(ch)) ch = std::fgetc(f);
        if (ch == EOF) return;
        char text[kMaxOffsetText + 1];
        int n = 0;
        bool fits = true;
        for (; ch != EOF && !line_end(ch); ch = std::fgetc(f)) {
            if (n == kMaxOffsetText) {
                fits = false;
                continue;
            }
            text[n++] = static_cast<char>(ch);
        }
        text[n] = '\0';
        float v;
        if (fits && parse_decimal(text, v)) values[k] = v;
        if (ch == EOF) return;
    }
}

int offset_count() { return MyFreqAnz < 0 ? 0 : (MyFreqAnz > kSmoothChannels ? kSmoothChannels : MyFreqAnz); }

}  // namespace

// ---- Running means ----------------------------------------------------------------

void init_smoothing() {
    for (int i = 0; i < kSmoothChannels; ++i) {
        GSmoothLauf[i] = SNSmoothLauf[i] = 0;
        GFirstLoop[i] = SNFirstLoop[i] = 1;
        GSmoothSum[i] = SNSmoothSum[i] = 0.0f;
        g_window[i] = sn_window[i] = 0;
        for (int s = 0; s < kMaxSmoothWindow; ++s) GSmoothing[i][s] = SNSmoothing[i][s] = 0.0f;
    }
    TPSmoothLauf = 0;
    TPFirstLoop = 1;
    tp_window = 0;
    for (int k = 0; k < kMaxProfileValues; ++k) {
        TPSmoothSum[k] = 0.0f;
        for (int s = 0; s < kMaxProfileWindow; ++s) TPSmoothing[k][s] = 0.0f;
    }
}

void Smooth_Gain(float* values) {
    smooth_channels(values, GSmoothFactor, GSmoothLauf, GFirstLoop, GSmoothSum, GSmoothing, g_window, Gain);
}

void Smooth_SystemNoise(float* values) {
    smooth_channels(values, SNSmoothFactor, SNSmoothLauf, SNFirstLoop, SNSmoothSum, SNSmoothing, sn_window,
                    SystemNoise);
}

void Smooth_TP(float* values, int n) {
    if (n > kMaxProfileValues) n = kMaxProfileValues;
    const int factor = profile_window(TPSmoothFactor);
    if (factor != tp_window) {
        tp_window = factor;
        TPSmoothLauf = 0;
        TPFirstLoop = 1;
        for (float& sum : TPSmoothSum) sum = 0.0f;
    }
    if (TPSmoothLauf >= factor) {
        TPSmoothLauf = 0;
        TPFirstLoop = 0;
    }
    const int s = TPSmoothLauf;
    for (int k = 0; k < n; ++k) {
        TPSmoothSum[k] += values[k];
        if (TPFirstLoop) {
            TPSmoothing[k][s] = values[k];
            values[k] = TPSmoothSum[k] / static_cast<float>(s + 1);
        } else {
            TPSmoothSum[k] -= TPSmoothing[k][s];
            TPSmoothing[k][s] = values[k];
            values[k] = TPSmoothSum[k] / static_cast<float>(factor);
        }
    }
    ++TPSmoothLauf;
}

// ---- System-noise calibration ---------------------------------------------------------

float mean_volts(const SpikeRejectingSum& s) {
    if (s.count <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(s.sum) / s.count / kDetectorCountsPerVolt);
}

void calibrate_SNT(float* TB1, float* TB2, const bool* measured) {
    const int n1 = receiver_channels(Rec1FreqAnz);
    const int n2 = receiver_channels(Rec2FreqAnz);
    float Trec1 = 0.0f, Trec2 = 0.0f;
    if (channelflag[0]) Trec1 = get_receiver1_temp();
    if (channelflag[1] || second_channel_on_receiver2(OwnC)) Trec2 = get_receiver2_temp();
    SpikeRejectingSum sums[kSmoothChannels] = {};

    // The second latch line turns the receivers to their reference load.
    set_noise_diodes(0, 1);
    ndelay(SwitchDelay);
    for (int sweep = 0; sweep < 2 * chanintcount; ++sweep) {
        if (channelflag[0]) {
            for (int c = 0; c < n1; ++c) {
                int ok = 0;
                const int reading = chan_fb(1, c, &ok);
                if (ok) sums[c].add(reading);
            }
        }
        if (channelflag[1]) {
            for (int c = 0; c < n2; ++c) {
                int ok = 0;
                const int reading = chan_fb(2, c, &ok);
                if (ok) sums[kReceiver2Index + c].add(reading);
            }
        }
        poll_comm();
    }
    set_noise_diodes(0, 0);
    ndelay(SwitchDelay);

    float U[kSmoothChannels] = {};
    int counts[kSmoothChannels] = {};
    for (int i = 0; i < kSmoothChannels; ++i) {
        counts[i] = sums[i].count;
        U[i] = mean_volts(sums[i]);
    }
    reference_load_system_noise(U, counts, Trec1, Trec2, TB1, TB2, measured);
}

void reference_load_system_noise(const float* U, const int* counts, float Trec1, float Trec2,
                                 const float* TB1, const float* TB2, const bool* measured) {
    const int n1 = receiver_channels(Rec1FreqAnz);
    const int n2 = receiver_channels(Rec2FreqAnz);

    // Reference-load temperatures of receiver 1 (index c) and receiver 2
    // (index 7 + c); the offsets use the compact index.
    float Tref[kSmoothChannels] = {};
    for (int c = 0; c < n1; ++c) Tref[c] = Trec1 + DelT[c];
    // The second channel of these models sits on the second receiver.
    if (second_channel_on_receiver2(OwnC)) Tref[1] = Trec2 + DelT[1];
    for (int c = 0; c < n2 && n1 + c < kSmoothChannels; ++c) Tref[kReceiver2Index + c] = Trec2 + DelT[n1 + c];

    float fresh[kSmoothChannels];
    for (int i = 0; i < kSmoothChannels; ++i) {
        fresh[i] = SystemNoise[i];
        if (counts[i] <= 0 || !(Gain[i] > 0.0f)) continue;
        if (measured && !measured[i]) continue;
        const float TB = i < kReceiver2Index ? TB1[i] : TB2[i - kReceiver2Index];
        fresh[i] = U[i] / Gain[i] - Tref[i] + Alpha[i] * (Tref[i] - TB);
    }
    Smooth_SystemNoise(fresh);
}

// ---- Reference-load offsets --------------------------------------------------------------

void get_DelT() {
    const int n = offset_count();
    binfile::File f = binfile::open(kOffsetFile, "rb");
    if (!f) {
        for (int k = 0; k < n; ++k) DelT[k] = 0.0f;
        return;
    }
    read_offsets(f.get(), DelT, n);
}

void store_DelT() {
    if (check_for_DelT_Blocking()) return;
    bool ok = false;
    {
        binfile::File f = binfile::open(kOffsetFile, "w+b");
        if (f) {
            ok = true;
            for (int k = 0; k < offset_count(); ++k) {
                ok = std::fprintf(f.get(), "%5.1f\r\n", static_cast<double>(DelT[k])) > 0 && ok;
            }
            ok = (std::fclose(f.release()) == 0) && ok;
        }
    }
    if (!ok) {
        platform::console_goto(1, kNoticeRow);
        platform::console_printf("%-60s", "Offsets File DELT.DAT: NOT SAVED");
    }
}
