#include "sim/instrument_thermal.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Regulation: the receivers' set point shifts slightly with the housing
// temperature (the regulator's finite gain) and wanders on its own with
// about this size and correlation time.
constexpr double kHousingCouplingKPerK = 0.004;
constexpr double kHousingReferenceK = 290.0;
constexpr double kDriftSigmaK = 0.015;
constexpr double kDriftTimeS = 3600.0;
// A receiver cannot be held below its surroundings: its own dissipation
// keeps it this much above the housing.
constexpr double kSelfHeatingK = 1.0;
constexpr double kMaxCoolingKPerS = 1.0 / 60.0;

// Sensor noise (one sigma).
constexpr double kAmbientNoiseK = 0.02;
constexpr double kReceiverNoiseK = 0.003;
constexpr double kIrNoiseK = 0.3;
constexpr double kInclinationNoiseDeg = 0.01;

// Infrared sky: a clear sky this much colder than the air when dry, less by
// this much per kg/m2 of water vapour, within these bounds.
constexpr double kClearSkyDepressionK = 70.0;
constexpr double kClearSkyPerIwvK = 1.5;
constexpr double kMinDepressionK = 15.0;
// Cloud emissivity in the infrared, 1 - exp(-k LWP): opaque from a few tens
// of g/m2 on.
constexpr double kCloudMassAbsorptionM2PerG = 0.13;
constexpr double kLapseRateKPerM = 6.5e-3;

double lag_factor(double dt, double tau) { return 1.0 - std::exp(-dt / tau); }

}  // namespace

double InstrumentThermal::infrared_sky_k(const WeatherState& w) {
    const double depression = std::clamp(kClearSkyDepressionK - kClearSkyPerIwvK * w.iwv_kg_m2,
                                         kMinDepressionK, kClearSkyDepressionK);
    const double clear = w.air_temperature_k - depression;
    if (w.lwp_g_m2 <= 0.0) return clear;
    const double cloud_base = w.air_temperature_k - kLapseRateKPerM * std::max(0.0, w.cloud_base_m);
    const double emissivity = 1.0 - std::exp(-kCloudMassAbsorptionM2PerG * w.lwp_g_m2);
    return emissivity * cloud_base + (1.0 - emissivity) * clear;
}

InstrumentThermal::InstrumentThermal(const Weather& weather, double start_unix, ThermalConfig config)
    : weather_(weather), start_unix_(start_unix), config_(config),
      noise_(config.seed ^ 0x9E3779B97F4A7C15ull) {
    const WeatherState w = weather_.at(start_unix_);
    housing_k_ = target_k_ = w.air_temperature_k;
    receiver_k_[0] = receiver_k_[1] = w.air_temperature_k;
    ir_sky_k_ = infrared_sky_k(w);
    sensors_ = {target_k_, target_k_ + config_.ambient_sensor2_offset_k, receiver_k_[0],
                receiver_k_[1], ir_sky_k_, config_.inclination_x_deg, config_.inclination_y_deg};
}

void InstrumentThermal::advance(double to_s) {
    while (now_s_ + kStepS <= to_s + 1e-9) step();
}

void InstrumentThermal::step() {
    const double dt = kStepS;
    now_s_ += dt;
    const WeatherState w = weather_.at(start_unix_ + now_s_);

    // Housing and the ambient target inside it: first-order lags.
    const double housing_goal =
        w.air_temperature_k + config_.housing_offset_k + (heater_ ? config_.heater_rise_k : 0.0);
    housing_k_ += (housing_goal - housing_k_) * lag_factor(dt, config_.housing_time_constant_s);
    target_k_ += (housing_k_ - target_k_) * lag_factor(dt, config_.target_time_constant_s);

    // Receivers: proportional regulation towards the (slightly wandering)
    // set point, the warming rate limited by the heater power.
    const double set_points[2] = {config_.receiver1_set_point_k, config_.receiver2_set_point_k};
    const double keep = std::exp(-dt / kDriftTimeS);
    const double kick = kDriftSigmaK * std::sqrt(1.0 - keep * keep);
    for (int r = 0; r < 2; ++r) {
        receiver_drift_k_[r] = receiver_drift_k_[r] * keep + kick * noise_.gaussian();
        double goal = set_points[r] + receiver_drift_k_[r] +
                      kHousingCouplingKPerK * (housing_k_ - kHousingReferenceK);
        goal = std::max(goal, housing_k_ + kSelfHeatingK);
        const double rate = std::clamp((goal - receiver_k_[r]) / kRegulationTimeConstantS,
                                       -kMaxCoolingKPerS, kMaxWarmingKPerS);
        receiver_k_[r] += rate * dt;
    }

    ir_sky_k_ = infrared_sky_k(w);

    sensors_.ambient_target1_k = target_k_ + kAmbientNoiseK * noise_.gaussian();
    sensors_.ambient_target2_k = target_k_ + config_.ambient_sensor2_offset_k + kAmbientNoiseK * noise_.gaussian();
    sensors_.receiver1_k = receiver_k_[0] + kReceiverNoiseK * noise_.gaussian();
    sensors_.receiver2_k = receiver_k_[1] + kReceiverNoiseK * noise_.gaussian();
    sensors_.ir_sky_k = ir_sky_k_ + kIrNoiseK * noise_.gaussian();
    sensors_.inclination_x_deg = config_.inclination_x_deg + kInclinationNoiseDeg * noise_.gaussian();
    sensors_.inclination_y_deg = config_.inclination_y_deg + kInclinationNoiseDeg * noise_.gaussian();
}


}  // namespace sim
