#include "sim/atmosphere.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

constexpr double kDbPerNeper = 4.342944819;  // 10 log10(e)
constexpr double kGravity = 9.80665;         // m/s2
constexpr double kDryGasConstant = 287.05;   // J/(kg K)
constexpr double kVapourGasConstant = 461.5; // J/(kg K)
constexpr double kReferenceK = 300.0;        // spectroscopic reference temperature

// ---- water vapour ----

// The strongest rotational lines of H2O below 1 THz: centre (GHz), strength
// at 300 K per kPa of vapour (kHz/kPa), lower-state energy in units of k
// times 300 K, dry-air broadening (MHz/kPa) and its temperature exponent,
// self-broadening relative to dry air and its temperature exponent. The two
// lines the instrument observes are 22.235 and 183.31 GHz; the lines above
// reach the window channels through their far wings.
struct WaterLine {
    double f0, strength, energy, width, width_exp, self, self_exp;
};
constexpr std::array<WaterLine, 8> kWaterLines{{
    {22.235080, 0.1090, 2.143, 28.11, 0.69, 4.80, 1.00},
    {183.310074, 2.3000, 0.668, 28.13, 0.64, 5.30, 0.85},
    {325.152919, 1.5400, 1.540, 27.83, 0.68, 4.85, 0.74},
    {380.197372, 11.900, 1.048, 28.73, 0.69, 5.38, 0.84},
    {448.001075, 10.600, 1.405, 26.32, 0.66, 4.84, 0.67},
    {556.936002, 510.00, 0.159, 32.10, 0.69, 4.11, 1.00},
    {752.033227, 250.00, 0.396, 30.60, 0.68, 4.09, 0.84},
    {987.926764, 138.00, 0.258, 29.85, 0.68, 4.55, 0.90},
}};

// The continuum: what the far wings of all water lines add beyond the lines
// above, growing with the square of frequency, from collisions with dry air
// (foreign) and with other water molecules (self, rising steeply as the air
// cools). Its coefficients are empirical, set so that the window channels'
// clear-sky brightness (31, 90 and 150 GHz) comes out as observed.
constexpr double kWaterForeignContinuum = 0.70e-6;  // per kPa dry air, per kPa vapour
constexpr double kWaterSelfContinuum = 2.70e-5;     // per kPa vapour squared

// ---- oxygen ----

// Fine-structure lines of O2 in its ground state: each odd rotational level N
// splits into J = N-1, N, N+1; the magnetic dipole transitions N+ (J = N+1 to
// N) and N- (J = N-1 to N) lie between 50 and 70 GHz, except 1- at 118.75 GHz.
struct OxygenLine {
    int n;
    bool plus;
    double f0;  // GHz
};
constexpr std::array<OxygenLine, 40> kOxygenLines{{
    {1, false, 118.7503}, {1, true, 56.2648},  {3, false, 62.4863}, {3, true, 58.4466},
    {5, false, 60.3061},  {5, true, 59.5910},  {7, false, 59.1642}, {7, true, 60.4348},
    {9, false, 58.3239},  {9, true, 61.1506},  {11, false, 57.6125}, {11, true, 61.8002},
    {13, false, 56.9682}, {13, true, 62.4112}, {15, false, 56.3634}, {15, true, 62.9980},
    {17, false, 55.7838}, {17, true, 63.5685}, {19, false, 55.2214}, {19, true, 64.1278},
    {21, false, 54.6711}, {21, true, 64.6789}, {23, false, 54.1300}, {23, true, 65.2241},
    {25, false, 53.5957}, {25, true, 65.7648}, {27, false, 53.0668}, {27, true, 66.3021},
    {29, false, 52.5424}, {29, true, 66.8368}, {31, false, 52.0214}, {31, true, 67.3696},
    {33, false, 51.5034}, {33, true, 67.9009}, {35, false, 50.9877}, {35, true, 68.4310},
    {37, false, 50.4742}, {37, true, 68.9603}, {39, false, 49.9624}, {39, true, 69.4890},
}};
constexpr double kO2RotationalConstantK = 2.0686;   // B/k: E_N = B N (N+1)
// An effective pressure broadening for all lines of the band at 300 K, below
// the ~1.1 MHz/hPa of single lines: it stands in for the line coupling that
// narrows the blended band at surface pressures.
constexpr double kO2WidthGhzPerHpa = 0.80e-3;
constexpr double kO2WidthExp = 0.8;
constexpr double kO2WaterBroadening = 1.1;          // relative to dry air
// The band's strength is set by its peak: about 14.8 dB/km of dry air at sea
// level and 15 C near 60 GHz.
constexpr double kO2BandPeakDbPerKm = 14.8;
constexpr double kO2BandPeakGhz = 60.3;
// The non-resonant (Debye) spectrum of the O2 magnetic dipole: a relaxation
// with width 5.6 MHz/hPa, flat above a few GHz at about 0.0055 dB/km at sea level.
constexpr double kO2DebyeWidthGhzPerHpa = 5.6e-4;
constexpr double kO2DebyeDbPerKm = 0.0055;
// Collision-induced absorption of N2 (and O2) pairs, with the square of
// density and of frequency; small except in the highest channels.
constexpr double kN2DbPerKmPerGhz2 = 2.2e-7;

constexpr double kSeaLevelHpa = 1013.25;

// The Van Vleck-Weisskopf shape without its f^2 factor: both the resonance
// at f0 and its mirror at -f0, each a Lorentzian of half width g.
inline double vvw(double f, double f0, double g) {
    const double dm = f - f0, dp = f + f0;
    return g / (dm * dm + g * g) + g / (dp * dp + g * g);
}

// The O2 band: the lines take the kinetic (Gross) shape, in which
// collisions couple each resonance with its mirror at -f0. Near a line it is
// the Lorentzian of the Van Vleck-Weisskopf shape; far above the band it
// falls faster and below it slightly slower, as the band's observed wings do
// (the window channels at 90 and 150 GHz see far less oxygen than the
// Lorentzian wings of the 60 GHz lines would give).
inline double kinetic(double f, double f0, double g) {
    const double d = f0 * f0 - f * f;
    return 4.0 * g * f0 * f0 / (d * d + 4.0 * f * f * g * g);
}

double o2_strength_factor(const OxygenLine& line) {
    const double n = line.n;
    // Squared magnetic dipole matrix elements summed over the sublevels.
    return line.plus ? n * (2.0 * n + 3.0) / (n + 1.0) : (n + 1.0) * (2.0 * n - 1.0) / n;
}

// Per-line factors of the O2 band at a temperature, before the overall
// strength: squared dipole moment times the Boltzmann population of N.
double o2_population(const OxygenLine& line, double temperature_k) {
    const double e = kO2RotationalConstantK * line.n * (line.n + 1.0);
    return o2_strength_factor(line) * std::exp(-e / temperature_k);
}

double o2_width(double dry_hpa, double vapour_hpa, double theta) {
    return kO2WidthGhzPerHpa *
           (dry_hpa * std::pow(theta, kO2WidthExp) + kO2WaterBroadening * vapour_hpa * theta);
}

// Band strength (Np/km per GHz^2 per hPa of dry air, at theta = 1 and unit
// population) such that the band peaks at kO2BandPeakDbPerKm at sea level.
double o2_band_constant() {
    static const double constant = [] {
        const double t = 288.15, theta = kReferenceK / t;
        const double g = o2_width(kSeaLevelHpa, 0.0, theta);
        const double f = kO2BandPeakGhz;
        double sum = 0.0;
        for (const auto& line : kOxygenLines) sum += o2_population(line, t) * kinetic(f, line.f0, g);
        const double unit = kSeaLevelHpa * theta * theta * theta * f * f * sum;
        return kO2BandPeakDbPerKm / kDbPerNeper / unit;
    }();
    return constant;
}

double vapour_pressure_hpa(double density_g_m3, double temperature_k) {
    return density_g_m3 * 1e-3 * kVapourGasConstant * temperature_k / 100.0;
}

using detail::ParcelSpectrum;
static_assert(detail::kWaterLineCount == kWaterLines.size());
static_assert(detail::kOxygenLineCount == kOxygenLines.size());
constexpr std::size_t kDebye = kWaterLines.size();  // its slot among the lines

double o2_band(const ParcelSpectrum& s, double f) {
    if (s.o2_strength <= 0.0) return 0.0;
    double sum = 0.0;
    for (std::size_t k = 0; k < kOxygenLines.size(); ++k) {
        sum += s.o2_weight[k] * kinetic(f, kOxygenLines[k].f0, s.o2_width);
    }
    return s.o2_strength * sum;
}

// alpha(f) = f^2 (continuum + sum_k strength_k vvw(f, f0_k, width_k) + O2 band),
// f in GHz, alpha in Np/km.
double gas_absorption(const ParcelSpectrum& s, double f) {
    double sum = s.continuum;
    for (std::size_t k = 0; k < kWaterLines.size(); ++k) {
        sum += s.strength[k] * vvw(f, kWaterLines[k].f0, s.width[k]);
    }
    sum += s.strength[kDebye] * vvw(f, 0.0, s.width[kDebye]);
    sum += o2_band(s, f);
    return f * f * sum;
}

ParcelSpectrum parcel_spectrum(double temperature_k, double pressure_mbar, double vapour_g_m3,
                               bool water, bool dry) {
    ParcelSpectrum s;
    const double theta = kReferenceK / temperature_k;
    const double e_hpa = vapour_pressure_hpa(vapour_g_m3, temperature_k);
    const double pd_hpa = std::max(0.0, pressure_mbar - e_hpa);
    const double e_kpa = e_hpa / 10.0, pd_kpa = pd_hpa / 10.0;

    if (water && e_kpa > 0.0) {
        // N'' in ppm is the strength (kHz) times the shape (1/GHz); the power
        // absorption is 0.182 f N'' dB/km.
        constexpr double kToNp = 0.1820 / kDbPerNeper;
        for (std::size_t k = 0; k < kWaterLines.size(); ++k) {
            const auto& l = kWaterLines[k];
            const double strength = l.strength * e_kpa * std::pow(theta, 3.5) *
                                    std::exp(l.energy * (1.0 - theta));
            s.strength[k] = kToNp * strength / l.f0;
            s.width[k] = l.width * 1e-3 *
                         (pd_kpa * std::pow(theta, l.width_exp) +
                          l.self * e_kpa * std::pow(theta, l.self_exp));
        }
        s.continuum += kToNp * e_kpa * std::pow(theta, 2.5) *
                       (kWaterForeignContinuum * pd_kpa +
                        kWaterSelfContinuum * e_kpa * theta * theta * theta);
    }
    if (dry && pd_hpa > 0.0) {
        // Number density over temperature (p/T), the partition function
        // (1/T) and the microwave population difference (1/T): theta^3.
        double total = 0.0;
        for (std::size_t k = 0; k < kOxygenLines.size(); ++k) {
            s.o2_weight[k] = o2_population(kOxygenLines[k], temperature_k);
            total += s.o2_weight[k];
        }
        for (auto& w : s.o2_weight) w /= total;
        s.o2_strength = o2_band_constant() * pd_hpa * theta * theta * theta * total;
        s.o2_width = o2_width(pd_hpa, e_hpa, theta);
        // Debye: alpha = D f^2 g0 / (f^2 + g0^2), flat at D g0 above g0.
        const double g_sea = kO2DebyeWidthGhzPerHpa * kSeaLevelHpa;
        const double debye =
            kO2DebyeDbPerKm / kDbPerNeper / g_sea * (pd_hpa / kSeaLevelHpa) * theta * theta;
        s.strength[kDebye] = 0.5 * debye;
        s.width[kDebye] = kO2DebyeWidthGhzPerHpa * (pd_hpa + e_hpa) * std::pow(theta, 0.8);
        const double r = pd_hpa / kSeaLevelHpa;
        s.continuum += kN2DbPerKmPerGhz2 / kDbPerNeper * r * r * std::pow(theta, 3.5);
    }
    return s;
}

// The layer boundaries: fine near the surface where most water and the
// opaque channels' emission sit, coarse in the stratosphere.
std::vector<double> layer_boundaries() {
    std::vector<double> z;
    auto run = [&](double to, double step) {
        double h = z.empty() ? 0.0 : z.back();
        while (h < to - 1e-6) {
            if (z.empty()) z.push_back(h);
            h += step;
            z.push_back(h);
        }
    };
    run(1000.0, 50.0);
    run(3000.0, 100.0);
    run(11000.0, 400.0);
    run(20000.0, 1000.0);
    run(Atmosphere::kTopM, 2000.0);
    return z;
}

// Liquid water of a raining column below the cloud: the Marshall-Palmer drop
// spectrum holds about 0.072 R^0.88 g/m3 at a rain rate R (mm/h).
double rain_water_g_m3(double rain_mm_h) {
    return rain_mm_h > 0.0 ? 0.072 * std::pow(rain_mm_h, 0.88) : 0.0;
}

}  // namespace

double saturation_vapour_density(double temperature_k) {
    const double tc = temperature_k - 273.15;
    const double es_hpa = 6.112 * std::exp(17.67 * tc / (tc + 243.5));
    return es_hpa * 100.0 / (kVapourGasConstant * temperature_k) * 1e3;
}

double water_vapour_absorption(double frequency_ghz, double temperature_k, double pressure_mbar,
                               double vapour_density_g_m3) {
    return gas_absorption(
        parcel_spectrum(temperature_k, pressure_mbar, vapour_density_g_m3, true, false), frequency_ghz);
}

double dry_air_absorption(double frequency_ghz, double temperature_k, double pressure_mbar,
                          double vapour_density_g_m3) {
    return gas_absorption(
        parcel_spectrum(temperature_k, pressure_mbar, vapour_density_g_m3, false, true), frequency_ghz);
}

std::complex<double> water_permittivity(double frequency_ghz, double temperature_k) {
    // Two Debye relaxations of liquid water: the main one (static permittivity
    // eps0, relaxation frequency g1 of some 10-20 GHz, slowing as the water
    // cools) and a faster second one near 0.5-0.8 THz.
    const double t = std::max(temperature_k, 230.0);  // no liquid colder than that
    const double theta = kReferenceK / t - 1.0;
    const double eps0 = 77.66 + 103.3 * theta;
    const double eps1 = 0.0671 * eps0;
    const double eps2 = 3.52;
    const double g1 = 20.20 - 146.4 * theta + 316.0 * theta * theta;
    const double g2 = 39.8 * g1;
    const std::complex<double> f(frequency_ghz, 0.0);
    const std::complex<double> i(0.0, 1.0);
    return eps0 - f * ((eps0 - eps1) / (f + i * g1) + (eps1 - eps2) / (f + i * g2));
}

double liquid_water_absorption(double frequency_ghz, double temperature_k,
                               double liquid_density_g_m3) {
    if (liquid_density_g_m3 <= 0.0) return 0.0;
    // Drops far smaller than the wavelength absorb by their volume:
    // alpha = 6 pi / lambda Im((eps - 1) / (eps + 2)) times the volume
    // fraction of water (density 1e6 g/m3).
    const std::complex<double> eps = water_permittivity(frequency_ghz, temperature_k);
    const double im_k = std::imag((eps - 1.0) / (eps + 2.0));
    constexpr double kSpeedOfLight = 299792458.0;
    const double per_m = 6.0 * std::numbers::pi * frequency_ghz * 1e9 / kSpeedOfLight * im_k *
                         liquid_density_g_m3 * 1e-6;
    return per_m * 1e3;
}

// ---- the profile ----

Atmosphere::Atmosphere(const WeatherState& weather) : weather_(weather) { build(); }

void Atmosphere::update(const WeatherState& weather) {
    if (weather == weather_) return;
    weather_ = weather;
    build();
}

double Atmosphere::temperature_k_at(double height_m) const {
    const double z = std::max(0.0, height_m);
    if (z < inversion_top_m_) return surface_k_ + inversion_k_ * z / inversion_top_m_;
    double t = surface_k_ + inversion_k_;
    double base = inversion_top_m_;
    if (mixed_top_m_ > base) {
        // The mixed layer (a residual layer above a ground inversion), then
        // the warming of its entrainment zone.
        if (z < mixed_top_m_) return t - kDryAdiabaticK_m * (z - base);
        t -= kDryAdiabaticK_m * (mixed_top_m_ - base);
        const double cap_top = mixed_top_m_ + kEntrainmentZoneM;
        if (z < cap_top) return t + capping_k_ * (z - mixed_top_m_) / kEntrainmentZoneM;
        t += capping_k_;
        base = cap_top;
    }
    const double above = std::min(z, kTropopauseM) - base;
    return t - lapse_k_m_ * std::max(0.0, above);
}

double Atmosphere::vapour_density_g_m3_at(double height_m) const {
    const double z = std::max(0.0, height_m);
    return std::min(vapour_scale_ * std::exp(-z / scale_height_m_),
                    saturation_vapour_density(temperature_k_at(z)));
}

void Atmosphere::build() {
    cache_.clear();
    const std::vector<double> z = layer_boundaries();
    const std::size_t n = z.size() - 1;
    layers_.assign(n, {});

    surface_k_ = std::clamp(weather_.air_temperature_k, 150.0, 350.0);
    lapse_k_m_ = std::clamp(weather_.lapse_rate_k_km, 0.0, 10.0) * 1e-3;
    inversion_k_ = std::clamp(weather_.inversion_k, 0.0, 30.0);
    inversion_top_m_ = inversion_k_ > 0.0 ? std::clamp(weather_.inversion_top_m, 10.0, 3000.0) : 0.0;
    mixed_top_m_ = std::clamp(weather_.mixed_layer_top_m, 0.0, 3000.0);
    capping_k_ = mixed_top_m_ > inversion_top_m_ ? std::clamp(weather_.capping_inversion_k, 0.0, 10.0) : 0.0;
    const double p0 = std::clamp(weather_.pressure_mbar, 100.0, 1200.0);
    // Hydrostatic pressure, layer by layer with each half layer's temperature
    // (the profile's kinks fall on layer boundaries or inside thin layers).
    double p_bottom = p0;
    for (std::size_t i = 0; i < n; ++i) {
        auto& l = layers_[i];
        l.bottom_m = z[i];
        l.thickness_m = z[i + 1] - z[i];
        const double mid = 0.5 * (z[i] + z[i + 1]);
        l.temperature_k = temperature_k_at(mid);
        const double lower = 0.5 * (temperature_k_at(z[i]) + l.temperature_k);
        const double upper = 0.5 * (l.temperature_k + temperature_k_at(z[i + 1]));
        const double half = 0.5 * l.thickness_m * kGravity / kDryGasConstant;
        l.pressure_mbar = p_bottom * std::exp(-half / lower);
        p_bottom = l.pressure_mbar * std::exp(-half / upper);
    }

    // Water vapour: the exponential shape's mean over each layer, scaled to
    // the column. Layers where that would exceed saturation are held at
    // saturation and the rest is rescaled, so the column stays as given
    // unless the whole troposphere is saturated. The scale height is what
    // puts the surface humidity's vapour density under the column.
    const double target = std::max(0.0, weather_.iwv_kg_m2) * 1000.0;  // g/m2
    double h = weather_.vapour_scale_height_m;
    if (!(h > 0.0)) {
        const double rho0 = std::clamp(weather_.relative_humidity_pct, 0.0, 100.0) / 100.0 *
                            saturation_vapour_density(surface_k_);
        h = rho0 > 0.0 ? target / rho0 : kMaxVapourScaleHeightM;
    }
    scale_height_m_ = std::clamp(h, kMinVapourScaleHeightM, kMaxVapourScaleHeightM);
    std::vector<double> shape(n), cap(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double hs = scale_height_m_;
        shape[i] = hs * (std::exp(-z[i] / hs) - std::exp(-z[i + 1] / hs)) / layers_[i].thickness_m;
        cap[i] = saturation_vapour_density(layers_[i].temperature_k);
    }
    std::vector<bool> capped(n, false);
    double scale = 0.0;
    for (int iteration = 0; iteration < 20; ++iteration) {
        double fixed = 0.0, free = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (capped[i]) fixed += cap[i] * layers_[i].thickness_m;
            else free += shape[i] * layers_[i].thickness_m;
        }
        scale = free > 0.0 ? std::max(0.0, target - fixed) / free : 0.0;
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!capped[i] && shape[i] * scale > cap[i]) {
                capped[i] = true;
                changed = true;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            layers_[i].vapour_density_g_m3 = capped[i] ? cap[i] : shape[i] * scale;
        }
        if (!changed) break;
    }
    vapour_scale_ = scale;

    // Cloud liquid evenly between base and top (at least 50 m deep), and
    // rain water from the surface to the cloud base.
    const double base = std::clamp(weather_.cloud_base_m, 0.0, kTopM - 50.0);
    const double top = std::clamp(std::max(weather_.cloud_top_m, base + 50.0), base + 50.0, kTopM);
    const double lwc = std::max(0.0, weather_.lwp_g_m2) / (top - base);
    const double rain = rain_water_g_m3(weather_.rain_rate_mm_h);
    for (std::size_t i = 0; i < n; ++i) {
        auto& l = layers_[i];
        const double lo = z[i], hi = z[i + 1];
        const double in_cloud = std::max(0.0, std::min(hi, top) - std::max(lo, base));
        const double below = std::max(0.0, std::min(hi, base) - lo);
        l.liquid_density_g_m3 = (lwc * in_cloud + rain * below) / l.thickness_m;
    }

    spectra_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& l = layers_[i];
        spectra_[i] = parcel_spectrum(l.temperature_k, l.pressure_mbar, l.vapour_density_g_m3, true, true);
    }
}

double Atmosphere::integrated_water_vapour_kg_m2() const {
    double sum = 0.0;
    for (const auto& l : layers_) sum += l.vapour_density_g_m3 * l.thickness_m;
    return sum / 1000.0;
}

double Atmosphere::liquid_water_path_g_m2() const {
    double sum = 0.0;
    for (const auto& l : layers_) sum += l.liquid_density_g_m3 * l.thickness_m;
    return sum;
}

const std::vector<double>& Atmosphere::zenith_opacities(double frequency_ghz) const {
    for (const auto& c : cache_) {
        if (c.frequency_ghz == frequency_ghz) return c.zenith_opacity;
    }
    constexpr std::size_t kMaxCached = 64;
    if (cache_.size() >= kMaxCached) cache_.clear();

    const double f = std::max(frequency_ghz, 0.1);
    Cached c{frequency_ghz, std::vector<double>(layers_.size())};
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        double alpha = gas_absorption(spectra_[i], f);  // Np/km
        const auto& l = layers_[i];
        alpha += liquid_water_absorption(f, l.temperature_k, l.liquid_density_g_m3);
        c.zenith_opacity[i] = alpha * l.thickness_m * 1e-3;
    }
    cache_.push_back(std::move(c));
    return cache_.back().zenith_opacity;
}

SkyBrightness Atmosphere::sky(double frequency_ghz, double elevation_deg) const {
    const std::vector<double>& tau = zenith_opacities(frequency_ghz);
    // The layers are horizontally uniform: beyond the zenith the sky
    // mirrors; below the minimum elevation the plane-parallel air mass is
    // held (the ground is not part of the sky).
    const double mirrored = elevation_deg > 90.0 ? 180.0 - elevation_deg : elevation_deg;
    const double el = std::clamp(mirrored, kMinElevationDeg, 90.0);
    const double air_mass = 1.0 / std::sin(el * std::numbers::pi / 180.0);

    // From the instrument upwards: each layer emits at its temperature what
    // it absorbs, attenuated by the layers below it.
    double tb = 0.0, total = 0.0, transmission = 1.0, weighted = 0.0;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        const double t = tau[i] * air_mass;
        const double layer_transmission = std::exp(-t);
        tb += layers_[i].temperature_k * (1.0 - layer_transmission) * transmission;
        weighted += layers_[i].temperature_k * t;
        transmission *= layer_transmission;
        total += t;
    }
    tb += kCosmicBackgroundK * transmission;

    SkyBrightness out{};
    out.brightness_temperature_k = tb;
    out.opacity_np = total;
    const double emissivity = 1.0 - transmission;
    // For a nearly transparent path the mean radiating temperature tends to
    // the opacity-weighted mean temperature.
    out.mean_radiating_temperature_k = emissivity > 1e-9
        ? (tb - kCosmicBackgroundK * transmission) / emissivity
        : (total > 0.0 ? weighted / total : layers_.front().temperature_k);
    return out;
}

double Atmosphere::brightness_temperature(double frequency_ghz, double elevation_deg) const {
    return sky(frequency_ghz, elevation_deg).brightness_temperature_k;
}

double Atmosphere::opacity(double frequency_ghz, double elevation_deg) const {
    return sky(frequency_ghz, elevation_deg).opacity_np;
}

double Atmosphere::mean_radiating_temperature(double frequency_ghz, double elevation_deg) const {
    return sky(frequency_ghz, elevation_deg).mean_radiating_temperature_k;
}

}  // namespace sim
