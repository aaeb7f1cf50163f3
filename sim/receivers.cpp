/*
 * Builds the channel table of one radiometer model and computes detector voltages from it. The
 * constructor finds the model's bands, expands them into channel records with make_channel() and
 * maps detector addresses to positions. A reading runs from volts() through ideal_volts(), which
 * adds the input temperature and the system noise, raises the sum to the detector exponent and
 * scales it by the gain. Drift is not accumulated: it is worked out at each call from the nominal
 * values, the rates and age_s_, so the age must be set before reading. Each volts() call draws one
 * noise sample, so the order of calls decides which reading gets which noise.
 */
#include "sim/receivers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

// One receiver band of a model: its channels and the typical system noise
// and noise-diode temperatures of its front end.
struct Band {
    int count;
    // Only the first count entries are channels; shorter lists leave the rest at zero.
    std::array<double, 7> frequencies_ghz;
    double system_noise_k;
    double noise_diode_k;
    bool linear = false;  // detectors with the exponent 1
};

// Receiver 1's channel c sits at controller index below + step · c' while
// c' = c + shift is under split, else at above + step · c'.
struct Wiring {
    int shift;
    int split;
    int below;
    int above;
    int step;
};

struct ModelReceivers {
    int code;
    Band receiver1;
    Band receiver2;
    Wiring wiring;
    bool second_channel_own_housing;  // the two-channel radiometers
};

constexpr std::array<double, 7> kKBand = {22.24, 23.04, 23.84, 25.44, 26.24, 27.84, 31.4};
constexpr std::array<double, 7> kVBand = {51.26, 52.28, 53.86, 54.94, 56.66, 57.3, 58.0};
constexpr std::array<double, 7> kVBandShort = {50.3, 51.76, 52.8, 53.75};
constexpr std::array<double, 7> kG6 = {183.91, 184.81, 185.81, 186.81, 188.31, 190.81};
constexpr std::array<double, 7> kG7 = {183.91, 184.81, 185.81, 186.81, 188.31, 190.81, 195.96};
constexpr Band kNone = {0, {}, 0.0, 0.0};
// Lies above any channel number, so such a wiring stays on its below branch.
constexpr int kNoSplit = 1 << 20;
constexpr Wiring kFilterBank7 = {0, 4, 3, 10, -1};  // 3, 2, 1, 0, 6, 5, 4

constexpr ModelReceivers kModels[] = {
    {1, kNone, {7, kVBand, 800.0, 200.0}, kFilterBank7, false},
    {2, {7, kKBand, 300.0, 200.0}, kNone, kFilterBank7, false},
    {3, {7, kKBand, 300.0, 250.0}, {7, kVBand, 800.0, 250.0}, kFilterBank7, false},
    {4, {2, {15.3, 90.0}, 600.0, 200.0}, kNone, kFilterBank7, true},
    {5, {6, kG6, 300.0, 250.0}, {7, kVBand, 800.0, 250.0}, {1, 4, 3, 10, -1}, false},
    {6, {2, {90.0, 150.0}, 600.0, 500.0}, kNone, {0, kNoSplit, 1, 1, -1}, true},
    {7, {2, {36.5, 90.0}, 600.0, 500.0}, kNone, {0, kNoSplit, 0, 0, 1}, true},
    {10, {3, {90.0, 149.9, 150.1}, 600.0, 0.0, true}, kNone, {0, kNoSplit, 2, 2, -1}, false},
    {11, {7, kKBand, 500.0, 450.0}, {4, kVBandShort, 500.0, 450.0, true}, kFilterBank7, false},
    {12, {7, kG7, 500.0, 450.0, true}, kNone, {0, 3, 2, 10, -1}, false},
};

// Models are matched by code, not by table position, since the codes have gaps: 8 and 9 give null.
const ModelReceivers* find_model(int code) {
    for (const ModelReceivers& m : kModels)
        if (m.code == code) return &m;
    return nullptr;
}

int receiver1_index(const Wiring& w, int channel) {
    // Channels 0 to 5 of model 5 are shifted by one and give 2, 1, 0, 6, 5, 4. Model 12 splits at
    // 3 and gives 2, 1, 0, 7, 6, 5, 4, leaving index 3 unused.
    const int c = channel + w.shift;
    return (c < w.split ? w.below : w.above) + w.step * c;
}

// Detector voltage of a channel at the ambient temperature: its gain is set
// so that the ambient target reads about this, which leaves the ambient
// target plus the noise diode below the 5 V input range.
constexpr double kAmbientReferenceK = 300.0;

// The channel's parameters: the band's values with a small spread between
// channels (fixed per model and channel index, so every instance of a model
// has the same receivers).
DetectorChannel make_channel(const ModelReceivers& m, const Band& band, int receiver, int channel,
                             bool full_dicke) {
    const double k = receiver == 1 ? channel : 7 + channel;  // index as in the calibration arrays
    const double code = m.code;
    DetectorChannel c{};
    c.receiver = receiver;
    c.channel = channel;
    const int index = receiver == 1 ? receiver1_index(m.wiring, channel) : channel;
    // Receiver 1 gets even addresses and receiver 2 odd ones, so the two cannot collide: index 3
    // is address 6 or 7.
    c.address = 2 * index + receiver - 1;
    c.housing = (receiver == 2 || (m.second_channel_own_housing && channel == 1)) ? 2 : 1;
    c.frequency_ghz = band.frequencies_ghz[static_cast<std::size_t>(channel)];
    c.alpha = (full_dicke || band.linear) ? 1.0 : 1.0 + 0.03 * std::sin(1.3 * k + 0.7 * code);
    c.system_noise_k = band.system_noise_k * (1.0 + 0.06 * std::sin(2.1 * k + code));
    c.noise_diode_k = band.noise_diode_k * (1.0 + 0.08 * std::cos(1.7 * k + code));
    // Lies between 2.0 and 2.6 V. The next line solves the detector equation for G, so alpha and
    // system_noise_k must already be set.
    const double ambient_volts = 2.3 + 0.3 * std::sin(0.9 * k + 2.0 * code);
    c.gain = ambient_volts / std::pow(kAmbientReferenceK + c.system_noise_k, c.alpha);
    // Gives -0.002, -0.0025 or -0.003 per kelvin in turn, so the gain falls as the receiver warms.
    c.gain_drift_per_k = -(0.002 + 0.0005 * static_cast<double>(static_cast<int>(k) % 3));
    if (full_dicke) {
        c.noise_diode_line = Receivers::kLine1;
        // Offsets on a 0.1 K grid, as the instrument keeps them.
        c.reference_offset_k = std::round(10.0 * (0.5 + 0.75 * (1.0 + std::sin(0.8 * k + code)))) / 10.0;
        c.switch_leakage = 0.015 + 0.005 * (1.0 + std::cos(1.1 * k + code));
    } else {
        c.noise_diode_line = receiver == 1 ? Receivers::kLine1 : Receivers::kLine2;
        c.reference_offset_k = 0.0;
        c.switch_leakage = 0.0;
    }
    return c;
}

}  // namespace

Receivers::Receivers(int model_code, bool full_dicke, std::uint64_t seed, double set_point1_k,
                     double set_point2_k)
    : model_code_(model_code),
      full_dicke_(full_dicke),
      set_point_k_{set_point1_k, set_point2_k},
      noise_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
    // Filled before the early return, so that an unknown model gives an object without channels
    // whose lookups still answer -1.
    for (int& p : by_address_) p = -1;
    const ModelReceivers* m = find_model(model_code);
    if (!m) return;
    // Receiver 1 goes in first; positions, frequencies() and the address map all follow this
    // order.
    for (int c = 0; c < m->receiver1.count; ++c) channels_.push_back(make_channel(*m, m->receiver1, 1, c, full_dicke));
    for (int c = 0; c < m->receiver2.count; ++c) channels_.push_back(make_channel(*m, m->receiver2, 2, c, full_dicke));
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const int a = channels_[i].address;
        if (a >= 0 && a < kAddresses) by_address_[a] = static_cast<int>(i);
    }
}

int Receivers::channel_count(int receiver) const {
    int n = 0;
    for (const DetectorChannel& c : channels_) n += c.receiver == receiver ? 1 : 0;
    return n;
}

int Receivers::position(int receiver, int channel) const {
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i].receiver == receiver && channels_[i].channel == channel) return static_cast<int>(i);
    return -1;
}

int Receivers::position_at_address(int address) const {
    if (address < 0 || address >= kAddresses) return -1;
    return by_address_[address];
}

std::vector<double> Receivers::frequencies() const {
    std::vector<double> f;
    f.reserve(channels_.size());
    for (const DetectorChannel& c : channels_) f.push_back(c.frequency_ghz);
    return f;
}

ReceiverDrift ReceiverDrift::none() {
    ReceiverDrift d;
    d.gain_pct_per_hour = 0.0;
    // An explicit zero, not an empty optional: empty would leave the channels their own
    // temperature coefficients.
    d.gain_pct_per_k = 0.0;
    d.system_noise_k_per_hour = 0.0;
    d.system_noise_k_per_k = 0.0;
    d.noise_diode_pct_per_day = 0.0;
    return d;
}

std::optional<ReceiverDrift> ReceiverDrift::parse(const std::string& spec, std::string& error) {
    ReceiverDrift d;
    if (spec == "none") return none();
    std::size_t at = 0;
    // An empty spec skips the loop and keeps the defaults, and a trailing comma is accepted. An
    // empty item in the middle fails for lack of a value. If a name is repeated, the last value
    // wins.
    while (at < spec.size()) {
        std::size_t end = spec.find(',', at);
        if (end == std::string::npos) end = spec.size();
        const std::string item = spec.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        char* stop = nullptr;
        const double v = std::strtod(value.c_str(), &stop);
        // The empty test is needed because strtod stops at the terminator of an empty string as it
        // does after a full number. Checking *stop rejects "0.5x", and isfinite rejects the "inf"
        // and "nan" that strtod accepts.
        if (value.empty() || *stop != '\0' || !std::isfinite(v) || std::fabs(v) > 100.0) {
            error = "--sim-drift '" + item + "': give name=value with a value from -100 to 100";
            return std::nullopt;
        }
        if (name == "gain") {
            d.gain_pct_per_hour = v;
        } else if (name == "gain_tc") {
            d.gain_pct_per_k = v;
        } else if (name == "tsys") {
            d.system_noise_k_per_hour = v;
        } else if (name == "tsys_tc") {
            d.system_noise_k_per_k = v;
        } else if (name == "diode") {
            d.noise_diode_pct_per_day = v;
        } else {
            error = "--sim-drift '" + item + "': no rate '" + name + "' (gain, gain_tc, tsys, tsys_tc, diode)";
            return std::nullopt;
        }
    }
    return d;
}

void Receivers::set_drift(const ReceiverDrift& drift) {
    drift_ = drift;
    // Percent becomes a fraction: -0.2 is stored as -0.002. This overwrites the channels' own
    // coefficients, so a later drift without the rate keeps the values set here.
    if (drift.gain_pct_per_k)
        for (DetectorChannel& c : channels_) c.gain_drift_per_k = *drift.gain_pct_per_k / 100.0;
}

// Drift factors never turn a parameter negative, however long the run.
double Receivers::gain_at(const DetectorChannel& c, double receiver_k) const {
    // At -0.002 per kelvin, 5 K above the set point gives 0.99; six hours at -0.02 % per hour give
    // 0.9988. The factors are clamped separately, since two negative ones would multiply to a
    // positive gain.
    const double temperature = 1.0 + c.gain_drift_per_k * (receiver_k - set_point_k(c.housing));
    const double ageing = 1.0 + drift_.gain_pct_per_hour / 100.0 * age_s_ / 3600.0;
    return c.gain * std::max(0.0, temperature) * std::max(0.0, ageing);
}

double Receivers::system_noise_at(const DetectorChannel& c, double receiver_k) const {
    // With the default rates, 2 K above the set point and six hours of age add 1.0 + 0.12 K.
    const double t = c.system_noise_k + drift_.system_noise_k_per_k * (receiver_k - set_point_k(c.housing)) +
                     drift_.system_noise_k_per_hour * age_s_ / 3600.0;
    return std::max(0.0, t);
}

double Receivers::noise_diode_at(const DetectorChannel& c) const {
    return c.noise_diode_k * std::max(0.0, 1.0 + drift_.noise_diode_pct_per_day / 100.0 * age_s_ / 86400.0);
}

double Receivers::input_temperature_k(const DetectorChannel& c, double scene_k, double receiver_k,
                                      unsigned latch) const {
    double t = scene_k;
    if (full_dicke_ && (latch & kLine2)) {
        const double load = receiver_k + c.reference_offset_k;
        // With the load at 304.15 K, a leakage of 0.02 and a scene of 100 K this gives 298.067 + 2
        // = 300.067 K.
        t = (1.0 - c.switch_leakage) * load + c.switch_leakage * scene_k;
    }
    // Added after the switch, so the diode counts in full whether the input sees the scene or the
    // load.
    if (latch & c.noise_diode_line) t += noise_diode_at(c);
    return t;
}

double Receivers::ideal_volts(const DetectorChannel& c, double scene_k, double receiver_k, unsigned latch) const {
    const double t = input_temperature_k(c, scene_k, receiver_k, latch) + system_noise_at(c, receiver_k);
    // Written as a negation so that NaN ends here too; pow() of a negative base with a fractional
    // exponent would yield NaN.
    if (!(t > 0.0)) return 0.0;
    return gain_at(c, receiver_k) * std::pow(t, c.alpha);
}

double Receivers::volts(const DetectorChannel& c, double scene_k, double receiver_k, unsigned latch) {
    // The sum is not clamped, so a reading near 0 V can come out slightly negative.
    return ideal_volts(c, scene_k, receiver_k, latch) + kDetectorNoiseV * noise_.gaussian();
}


}  // namespace sim
