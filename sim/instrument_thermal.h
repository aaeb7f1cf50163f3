// The instrument's own temperatures and attitude over virtual time.
//
// The housing follows the air temperature with a lag, kept a little above it
// by the electronics' heat and a few kelvin more while the heater runs; the
// internal ambient (hot-load) target sits inside the housing and follows it
// with a further lag. Each receiver is held at its set point by a regulator
// with limited heating power: after power on it warms from the air
// temperature over about a quarter of an hour, then stays within a few tens
// of mK, drifting slowly with the housing and on its own. The infrared
// radiometer sees the cold clear sky or, under cloud, the cloud base. The
// inclinometers show the instrument's small fixed tilt.
//
// The infrared radiometer (a 9.6-11.5 um window pyrometer looking at the
// zenith, taken at its effective wavelength of 10.5 um): the clear sky is the
// window's emission by the water vapour column (optical depth 0.02 + 0.012
// IWV + 0.0004 IWV^2, at 8 K below the air's temperature): about -90 C at
// 5 kg/m2 over 280 K air, -53 C at 15 kg/m2 over 290 K, -16 C at 30 kg/m2
// over 300 K. A cloud emits from its base upwards: its liquid
// absorbs with a mass absorption coefficient of 0.13 m2/g, so the radiometer
// sees the temperatures of the simulated atmosphere's own profile (its
// inversion included) over the first tens of metres above the base,
// weighted by how much of each reaches the ground, and through a thin cloud
// the clear sky behind it; the two are added as radiances (Planck's law),
// not as temperatures. Left out: the emission of the water vapour below the
// cloud (which on the instrument makes a low cloud look slightly warmer),
// the radiometer's field of view and its own temperature drift. Each reading
// carries 0.3 K of noise.
//
// The model steps in whole seconds of virtual time since power on; noise is
// drawn from a seeded generator, so a run repeats exactly whatever the sizes
// of the advance() calls. Nothing here reads the wall clock.
#pragma once

#include "sim/noise.h"

#include <cstdint>

#include <optional>

#include "sim/atmosphere.h"
#include "sim/weather.h"

namespace sim {

struct ThermalConfig {
    double receiver1_set_point_k = 303.15;
    double receiver2_set_point_k = 303.15;
    double housing_offset_k = 2.0;           // electronics' heat, at equilibrium
    double heater_rise_k = 4.0;              // housing warming while the heater runs
    double housing_time_constant_s = 1800.0; // housing towards the air
    double target_time_constant_s = 900.0;   // ambient target towards the housing
    double ambient_sensor2_offset_k = 0.1;   // second target sensor reads this much higher
    double inclination_x_deg = 0.3;
    double inclination_y_deg = -0.2;
    std::uint64_t seed = 1;
};

// What the housekeeping sensors read now (noise included).
struct ThermalSensors {
    double ambient_target1_k;
    double ambient_target2_k;
    double receiver1_k;
    double receiver2_k;
    double ir_sky_k;
    double inclination_x_deg;
    double inclination_y_deg;
};

class InstrumentThermal {
public:
    static constexpr double kStepS = 1.0;
    // Receivers warm at most this fast (regulator at full power) and settle
    // with this time constant once near their set point.
    static constexpr double kMaxWarmingKPerS = 2.0 / 60.0;
    static constexpr double kRegulationTimeConstantS = 120.0;

    // Power on at calendar time start_unix (seconds since 1970 UTC), virtual
    // time 0: everything at the air temperature of that moment. The weather
    // must outlive this model.
    InstrumentThermal(const Weather& weather, double start_unix, ThermalConfig config = {});

    // Moves on to virtual time to_s (seconds since power on) in whole steps;
    // an earlier time changes nothing.
    void advance(double to_s);
    double now_s() const { return now_s_; }
    double calendar_time() const { return start_unix_ + now_s_; }

    // The heater (on the instrument's digital output); takes effect from the
    // next step.
    void set_heater(bool on) { heater_ = on; }
    bool heater() const { return heater_; }

    // Physical temperatures (K).
    double housing_k() const { return housing_k_; }
    double ambient_target_k() const { return target_k_; }
    double receiver1_k() const { return receiver_k_[0]; }
    double receiver2_k() const { return receiver_k_[1]; }
    // The infrared radiometer's sky brightness temperature (K), noise-free.
    double ir_sky_k() const { return ir_sky_k_; }

    const ThermalSensors& sensors() const { return sensors_; }
    const ThermalConfig& config() const { return config_; }

    // The infrared radiometer's sky brightness temperature (K), noise-free,
    // for the atmosphere of a weather state (its weather(), its profile):
    // the clear sky, or the cloud from its base up in front of it.
    static double infrared_sky_k(const Atmosphere& atmosphere);
    // The same for a weather state, building its atmosphere.
    static double infrared_sky_k(const WeatherState& weather);
    // The clear sky alone.
    static double clear_sky_infrared_k(const WeatherState& weather);
    // The cloud base the radiometer looks at (m above the instrument): the
    // base of the atmosphere's cloud, none without cloud liquid.
    static std::optional<double> cloud_base_m(const Atmosphere& atmosphere);

private:
    void step();
    double infrared_now(const WeatherState& weather);

    const Weather& weather_;
    double start_unix_;
    ThermalConfig config_;
    double now_s_ = 0.0;
    bool heater_ = false;

    double housing_k_ = 0.0;
    double target_k_ = 0.0;
    double receiver_k_[2] = {0.0, 0.0};
    double receiver_drift_k_[2] = {0.0, 0.0};  // slow random wander of each regulator
    double ir_sky_k_ = 0.0;
    ThermalSensors sensors_{};
    // The atmosphere the infrared radiometer looks into, built when there is
    // cloud (a clear sky needs no profile).
    std::optional<Atmosphere> atmosphere_;

    NoiseSource noise_;
};

}  // namespace sim
