#include "sim/cloud_field.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/noise.h"

namespace sim {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
// The liquid rises from a cell's edge to the full value at its core over
// this much of the field's spread (its standard deviation is 1).
constexpr double kCoreDepth = 1.0;

// Standard normal: P(X > x).
double upper_tail(double x) { return 0.5 * std::erfc(x / std::numbers::sqrt2); }

}  // namespace

CloudField::CloudField(std::uint64_t seed) {
    NoiseSource random(seed);
    for (Wave& w : waves_) {
        const double direction = 2.0 * std::numbers::pi * random.uniform();
        // Wavelengths from half to twice the cell scale, even in log.
        const double wavelength = std::exp2(2.0 * random.uniform() - 1.0);
        const double k = 2.0 * std::numbers::pi / wavelength;
        w.kx = k * std::sin(direction);
        w.ky = k * std::cos(direction);
        w.phase = 2.0 * std::numbers::pi * random.uniform();
    }
}

double CloudField::level_for_cover(double cover) {
    // The cloudy share of a Gaussian field above level x is upper_tail(x).
    const double target = std::clamp(cover, 0.0, 1.0);
    double lo = -6.0, hi = 6.0;
    for (int k = 0; k < 48; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (upper_tail(mid) > target) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

double CloudField::liquid_share(double east_m, double north_m, double t, double cover, double scale_m) const {
    if (cover >= 1.0) return 1.0;
    if (cover <= 0.0) return 0.0;
    const double scale = std::max(scale_m, 1.0);
    // The field drifts with the wind: what is here now was upwind before.
    const double drift = kWindSpeed * t;
    const double x = (east_m - drift * std::sin(kWindToward * kDegree)) / scale;
    const double y = (north_m - drift * std::cos(kWindToward * kDegree)) / scale;
    double field = 0.0;
    for (const Wave& w : waves_) field += std::cos(w.kx * x + w.ky * y + w.phase);
    field *= std::sqrt(2.0 / kWaves);  // unit variance
    return std::clamp((field - level_for_cover(cover)) / kCoreDepth, 0.0, 1.0);
}

double CloudField::slant_liquid_g_m2(const WeatherState& w, double elevation_deg, double azimuth_deg, double t) const {
    if (!(w.lwp_g_m2 > 0.0)) return 0.0;
    if (!broken(w)) return w.lwp_g_m2;
    // Beyond the zenith the beam looks to the other side.
    double el = elevation_deg, az = azimuth_deg;
    if (el > 90.0) {
        el = 180.0 - el;
        az += 180.0;
    }
    el = std::clamp(el, kMinElevationDeg, 90.0);
    const double reach = 1.0 / std::tan(el * kDegree);  // horizontal metres per metre of height
    const double east = std::sin(az * kDegree), north = std::cos(az * kDegree);
    const double base = std::max(0.0, w.cloud_base_m);
    const double top = std::max(base, w.cloud_top_m);
    double share = 0.0;
    for (int k = 0; k < kPathSamples; ++k) {
        const double h = base + (top - base) * (k + 0.5) / kPathSamples;
        const double d = h * reach;
        share += liquid_share(d * east, d * north, t, w.cloud_cover, w.cloud_scale_m);
    }
    return w.lwp_g_m2 * share / kPathSamples;
}

}  // namespace sim
