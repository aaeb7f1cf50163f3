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

// Clear sky in the window: the water vapour continuum (self-broadened, so
// growing faster than the column), ozone and the carbon dioxide wings absorb
// with a zenith optical depth of a + b IWV + c IWV^2 and emit at about the
// temperature of the lowest kilometre, where most of the vapour is.
constexpr double kWindowDepthDry = 0.02;
constexpr double kWindowDepthPerIwv = 0.012;    // per kg/m2
constexpr double kWindowDepthPerIwv2 = 0.0004;  // per (kg/m2)^2
constexpr double kMaxIwvKgM2 = 80.0;
constexpr double kVapourEmissionBelowAirK = 8.0;
// Cloud liquid's mass absorption in the window: a cloud's emissivity is
// 1 - exp(-k LWP), opaque from a few tens of g/m2 on.
constexpr double kCloudMassAbsorptionM2PerG = 0.13;
// Planck's second radiation constant over the effective wavelength (K).
constexpr double kPlanckC2UmK = 14387.77;
constexpr double kEffectiveWavelengthUm = 10.5;
constexpr double kPlanckK = kPlanckC2UmK / kEffectiveWavelengthUm;
// The cloud's emission is summed in slabs of at most a tenth of the depth
// in which it absorbs 1/e of the light, and no more than 50 to its top;
// below this fraction of light left, deeper slabs add nothing.
constexpr double kSlabsPerAbsorptionDepth = 10.0;
constexpr double kMinSlabsPerCloud = 50.0;
constexpr double kNegligibleTransmission = 1e-7;
// The thinnest cloud the atmosphere builds (m).
constexpr double kMinCloudDepthM = 50.0;

// Radiance at the effective wavelength in units of the Planck function's
// constant factor, and back.
double planck(double t_k) { return 1.0 / std::expm1(kPlanckK / std::max(t_k, 1.0)); }
double brightness_of(double radiance) { return kPlanckK / std::log1p(1.0 / std::max(radiance, 1e-300)); }

double lag_factor(double dt, double tau) { return 1.0 - std::exp(-dt / tau); }

}  // namespace

double InstrumentThermal::clear_sky_infrared_k(const WeatherState& w) {
    const double iwv = std::clamp(w.iwv_kg_m2, 0.0, kMaxIwvKgM2);
    const double depth = kWindowDepthDry + kWindowDepthPerIwv * iwv + kWindowDepthPerIwv2 * iwv * iwv;
    // Space behind it is black at 10 um.
    return brightness_of(-std::expm1(-depth) * planck(w.air_temperature_k - kVapourEmissionBelowAirK));
}

std::optional<double> InstrumentThermal::cloud_base_m(const Atmosphere& atmosphere) {
    const WeatherState& w = atmosphere.weather();
    if (!(w.lwp_g_m2 > 0.0)) return std::nullopt;
    // Where the atmosphere puts its cloud liquid.
    return std::clamp(w.cloud_base_m, 0.0, Atmosphere::kTopM - kMinCloudDepthM);
}

double InstrumentThermal::infrared_sky_k(const Atmosphere& atmosphere) {
    const WeatherState& w = atmosphere.weather();
    const double clear = clear_sky_infrared_k(w);
    const std::optional<double> base = cloud_base_m(atmosphere);
    if (!base) return clear;
    const double top = std::clamp(std::max(w.cloud_top_m, *base + kMinCloudDepthM), *base + kMinCloudDepthM,
                                  Atmosphere::kTopM);
    const double depth = top - *base;
    const double absorption = kCloudMassAbsorptionM2PerG * w.lwp_g_m2 / depth;  // 1/m
    const double slab = std::min(depth / kMinSlabsPerCloud, 1.0 / (absorption * kSlabsPerAbsorptionDepth));
    if (!(slab > 0.0)) return atmosphere.temperature_k_at(*base);  // opaque at its base
    const double slab_transmission = std::exp(-absorption * slab);
    // Each slab from the base up emits at its own temperature what it
    // absorbs, seen through the slabs below it.
    double radiance = 0.0, transmission = 1.0;
    for (double z = *base; z < top && transmission > kNegligibleTransmission; z += slab) {
        const double dz = std::min(slab, top - z);
        const double t = dz == slab ? slab_transmission : std::exp(-absorption * dz);
        radiance += transmission * (1.0 - t) * planck(atmosphere.temperature_k_at(z + 0.5 * dz));
        transmission *= t;
    }
    // The clear sky shows through what the cloud lets pass.
    radiance += std::exp(-kCloudMassAbsorptionM2PerG * w.lwp_g_m2) * planck(clear);
    return brightness_of(radiance);
}

double InstrumentThermal::infrared_sky_k(const WeatherState& w) {
    if (!w.cloudy()) return clear_sky_infrared_k(w);
    return infrared_sky_k(Atmosphere(w));
}

double InstrumentThermal::infrared_now(const WeatherState& w) {
    if (!w.cloudy()) return clear_sky_infrared_k(w);
    if (atmosphere_) atmosphere_->update(w);
    else atmosphere_.emplace(w);
    return infrared_sky_k(*atmosphere_);
}

InstrumentThermal::InstrumentThermal(const Weather& weather, double start_unix, ThermalConfig config)
    : weather_(weather), start_unix_(start_unix), config_(config),
      noise_(config.seed ^ 0x9E3779B97F4A7C15ull) {
    const WeatherState w = weather_.at(start_unix_);
    housing_k_ = target_k_ = w.air_temperature_k;
    receiver_k_[0] = receiver_k_[1] = w.air_temperature_k;
    ir_sky_k_ = infrared_now(w);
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

    ir_sky_k_ = infrared_now(w);

    sensors_.ambient_target1_k = target_k_ + kAmbientNoiseK * noise_.gaussian();
    sensors_.ambient_target2_k = target_k_ + config_.ambient_sensor2_offset_k + kAmbientNoiseK * noise_.gaussian();
    sensors_.receiver1_k = receiver_k_[0] + kReceiverNoiseK * noise_.gaussian();
    sensors_.receiver2_k = receiver_k_[1] + kReceiverNoiseK * noise_.gaussian();
    sensors_.ir_sky_k = ir_sky_k_ + kIrNoiseK * noise_.gaussian();
    sensors_.inclination_x_deg = config_.inclination_x_deg + kInclinationNoiseDeg * noise_.gaussian();
    sensors_.inclination_y_deg = config_.inclination_y_deg + kInclinationNoiseDeg * noise_.gaussian();
}


}  // namespace sim
