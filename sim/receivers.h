// The radiometer's receivers: the detector voltage of every channel.
//
// Each channel's detector puts out
//
//   U = G · (T_in + T_sys)^α  plus white detector noise,
//
// T_in being what its antenna input sees: the scene's brightness temperature,
// plus the noise diode's temperature while the channel's noise diode is on;
// while the channel's Dicke switch views the internal reference load, the
// reference load takes the scene's place. G drifts with the temperature of
// the receiver the channel sits in (relative drift per kelvin away from the
// receiver's set point) and slowly with time; T_sys drifts with the
// receiver's temperature and with time; the noise diodes age, their
// temperature falling slowly; α stays put. Time is the receivers' age since
// the simulated power on, when their parameters are the nominal ones (those
// the calibration files of the simulated instrument hold). ReceiverDrift
// holds the rates.
//
// Two kinds of instrument:
// - Total power and noise-injection Dicke operation: the first noise-diode
//   latch line (bit 0) switches the noise diode of receiver 1, which feeds
//   all its channels (also the second channel of the two-channel
//   radiometers, which sits in a receiver housing of its own), the second
//   line (bit 1) that of receiver 2. The detectors are slightly non-linear
//   (α about 0.97 to 1.03), except those of the JUNIPER-KV's (model 11)
//   temperature receiver, which are linear: the instrument converts that
//   receiver's voltages linearly in Dicke operation, and those of the
//   three-channel radiometer (model 10) and of the 183 GHz humidity profiler
//   (model 12), which the instrument calibrates with the exponent 1.
// - Full Dicke operation: every receiver has a Dicke switch to an internal
//   reference load, thrown by the second latch line (bit 1); the first line
//   (bit 0) switches the noise diodes of both receivers. These receivers'
//   detectors are linear (α = 1); the reference load radiates at the
//   receiver's physical temperature plus a small offset, and the switch lets
//   a small share of the scene through while it views the load.
//
// Which controller detector address carries which channel is the
// instrument's wiring: receiver-2 channel c is index c, receiver-1 channel c
// an index by model code (the inverse order of the filter bank), and the
// address is 2 · index for receiver 1 and 2 · index + 1 for receiver 2. Each
// model has its channels at its default frequencies.
//
// Noise comes from a seeded generator, so a run repeats exactly.
#pragma once

#include "sim/noise.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DetectorChannel {
    int receiver;             // 1 or 2: the receiver the program reads it from
    int channel;              // 0-based channel of that receiver
    int address;              // controller detector address
    int housing;              // receiver (1 or 2) whose physical temperature it follows
    double frequency_ghz;
    double gain;              // G at the receiver's set point, V per K^α
    double gain_drift_per_k;  // relative change of G per kelvin above the set point
    double system_noise_k;    // T_sys
    double alpha;             // detector exponent
    double noise_diode_k;     // added to T_in while its noise diode is on; 0: no noise diode
    unsigned noise_diode_line;// latch bit (mask) that switches its noise diode
    // Full Dicke operation only:
    double reference_offset_k;  // reference load = receiver temperature + this
    double switch_leakage;      // share of the scene seen while viewing the load
};

// How the receivers drift. The defaults are those of a well stabilised
// instrument: without calibrations the brightness temperatures are off by
// about 0.4 K (K band) to 1.3 K (V band) after six hours, by less than
// 0.25 K within the first hour.
struct ReceiverDrift {
    double gain_pct_per_hour = -0.02;         // every gain, with time
    // Replaces every channel's own gain coefficient (%/K) when set.
    std::optional<double> gain_pct_per_k;
    double system_noise_k_per_hour = 0.02;    // T_sys, with time
    double system_noise_k_per_k = 0.5;        // T_sys, per kelvin above the set point
    double noise_diode_pct_per_day = -0.01;   // noise-diode temperature, with age

    // No drift at all: constant gains, T_sys and noise diodes.
    static ReceiverDrift none();
    // "none", or comma-separated name=value pairs of gain (%/h), gain_tc
    // (%/K), tsys (K/h), tsys_tc (K/K), diode (%/day); names not given keep
    // their defaults. The empty spec gives the defaults. On a bad spec:
    // nothing, with the reason in error.
    static std::optional<ReceiverDrift> parse(const std::string& spec, std::string& error);
};

class Receivers {
public:
    static constexpr double kDetectorNoiseV = 0.0005; // one sigma, per reading
    static constexpr double kSetPointK = 303.15;      // receivers' default set point
    static constexpr unsigned kLine1 = 0x1;           // first noise-diode latch line
    static constexpr unsigned kLine2 = 0x2;           // second line
    static constexpr int kAddresses = 16;             // detector addresses of the controller

    // The receivers of a model code (none for codes without receivers). With
    // full_dicke the receivers are built for full Dicke operation.
    // set_point_k: receiver 1 and receiver 2 set points, the temperatures at
    // which the gains are the channels' nominal ones.
    explicit Receivers(int model_code, bool full_dicke = false, std::uint64_t seed = 1,
                       double set_point1_k = kSetPointK, double set_point2_k = kSetPointK);

    int model_code() const { return model_code_; }
    bool full_dicke() const { return full_dicke_; }

    // Receiver 1's channels in order, then receiver 2's.
    const std::vector<DetectorChannel>& channels() const { return channels_; }
    // For tests that give a channel other properties; the address stays.
    DetectorChannel& channel_at(int position) { return channels_.at(static_cast<std::size_t>(position)); }
    int channel_count(int receiver) const;
    // Position in channels() of a receiver's channel, or of the channel at a
    // detector address; -1 when there is none.
    int position(int receiver, int channel) const;
    int position_at_address(int address) const;
    std::vector<double> frequencies() const;
    double set_point_k(int housing) const { return housing == 2 ? set_point_k_[1] : set_point_k_[0]; }

    // Drift rates; set_drift with gain_pct_per_k gives every channel that
    // coefficient.
    void set_drift(const ReceiverDrift& drift);
    const ReceiverDrift& drift() const { return drift_; }
    // The receivers' age: virtual seconds since power on.
    void set_age_s(double age_s) { age_s_ = age_s; }
    double age_s() const { return age_s_; }

    // The channel's gain, system noise and noise-diode temperature now, at
    // this physical receiver temperature.
    double gain_at(const DetectorChannel& c, double receiver_k) const;
    double system_noise_at(const DetectorChannel& c, double receiver_k) const;
    double noise_diode_at(const DetectorChannel& c) const;
    // What the channel's input sees, K, with the scene at scene_k, the
    // channel's receiver at receiver_k and the noise-diode latch in `latch`.
    double input_temperature_k(const DetectorChannel& c, double scene_k, double receiver_k,
                               unsigned latch) const;
    // The noise-free detector voltage.
    double ideal_volts(const DetectorChannel& c, double scene_k, double receiver_k, unsigned latch) const;
    // One reading: the noise-free voltage plus the next detector noise sample.
    double volts(const DetectorChannel& c, double scene_k, double receiver_k, unsigned latch);

private:

    int model_code_;
    bool full_dicke_;
    double set_point_k_[2];
    std::vector<DetectorChannel> channels_;
    int by_address_[kAddresses];
    ReceiverDrift drift_;
    double age_s_ = 0.0;

    NoiseSource noise_;
};

}  // namespace sim
