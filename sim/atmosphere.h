// The sky's microwave brightness from a simple atmosphere.
//
// A weather state becomes a vertical profile of layers from the surface to
// 30 km: temperature rising through an optional low inversion, falling
// dry-adiabatically through an optional mixed layer above it and rising
// through the mixed layer's capping inversion, then falling at the weather's
// lapse rate to the tropopause at 11 km and constant above;
// hydrostatic pressure integrated layer by layer; water vapour decaying
// exponentially, its scale height the column's integrated water vapour over
// the surface humidity's vapour density (or the weather's own scale height),
// scaled to the column and never above saturation; cloud liquid spread
// evenly from cloud base to cloud top and, while it rains, rain water below
// the cloud base.
//
// Absorption: the water vapour lines at 22.235 and 183.31 GHz and the wings
// of the stronger lines above (Van Vleck-Weisskopf shapes, pressure broadened
// by dry air and by water vapour itself) with a continuum for the far wings;
// oxygen's 60 GHz band of fine-structure lines and its 118.75 GHz line, with
// strengths from the rotational populations and the kinetic (Gross) line
// shape, its non-resonant (Debye) spectrum and the collision-induced
// absorption of N2 pairs; liquid water as Rayleigh absorbers with the
// temperature-dependent double-Debye permittivity of water.
//
// Radiative transfer: no scattering, plane-parallel layers (air mass
// 1 / sin(elevation)), the cosmic background behind. Brightness temperatures
// are on the Rayleigh-Jeans scale: linear in radiance, so a black body at
// physical temperature T shows T (as the calibration targets do) and the
// cosmic background enters as 2.73 K.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

#include "sim/weather.h"

namespace sim {

// One layer of the profile; values at its middle height.
struct AtmosphereLayer {
    double bottom_m;               // above the surface
    double thickness_m;
    double temperature_k;
    double pressure_mbar;          // total
    double vapour_density_g_m3;
    double liquid_density_g_m3;    // cloud and rain water
};

// Brightness of the sky along one direction at one frequency.
struct SkyBrightness {
    double brightness_temperature_k;
    double opacity_np;                   // along the path
    double mean_radiating_temperature_k; // TB = Tmr (1 - e^-opacity) + Tcosmic e^-opacity
};

namespace detail {
// Everything of one air parcel's gaseous absorption that does not depend on
// frequency (how it is used: atmosphere.cpp).
constexpr std::size_t kWaterLineCount = 8;
constexpr std::size_t kOxygenLineCount = 40;
struct ParcelSpectrum {
    double continuum = 0.0;  // times f^2: water continuum and N2 pairs
    // Water lines, then the O2 Debye spectrum as a line at 0 GHz.
    std::array<double, kWaterLineCount + 1> strength{};
    std::array<double, kWaterLineCount + 1> width{};  // GHz
    // The O2 band: total strength, common width and each line's share.
    double o2_strength = 0.0;
    double o2_width = 0.0;
    std::array<double, kOxygenLineCount> o2_weight{};
};
}  // namespace detail

class Atmosphere {
public:
    static constexpr double kCosmicBackgroundK = 2.73;
    static constexpr double kTopM = 30000.0;
    static constexpr double kTropopauseM = 11000.0;
    // The vapour scale height is held within these bounds (the surface
    // humidity and the column of a scenario need not agree).
    static constexpr double kMinVapourScaleHeightM = 800.0;
    static constexpr double kMaxVapourScaleHeightM = 4000.0;
    // Elevations below this are treated as this (plane-parallel air mass);
    // elevations beyond 90 degrees look at the sky on the other side.
    static constexpr double kMinElevationDeg = 2.0;
    // The mixed layer's temperature falls at the dry-adiabatic lapse rate;
    // its capping inversion spans the entrainment zone above its top.
    static constexpr double kDryAdiabaticK_m = 9.8e-3;
    static constexpr double kEntrainmentZoneM = 100.0;

    explicit Atmosphere(const WeatherState& weather);

    // Rebuilds the profile for a new weather state; keeps everything (also
    // the per-frequency results) when the state is the one already built.
    void update(const WeatherState& weather);
    const WeatherState& weather() const { return weather_; }

    const std::vector<AtmosphereLayer>& layers() const { return layers_; }
    // Columns of the profile as built (vapour kg/m2, liquid g/m2 including
    // rain water); the vapour column falls short of the weather's IWV only
    // where saturation caps it.
    double integrated_water_vapour_kg_m2() const;
    double liquid_water_path_g_m2() const;
    // The true profile at a height above the surface (metres; the surface
    // at 0): temperature (K) and water vapour density (g/m3), of the same
    // shape the layers are built from.
    double temperature_k_at(double height_m) const;
    double vapour_density_g_m3_at(double height_m) const;
    double vapour_scale_height_m() const { return scale_height_m_; }

    // Sky brightness at frequency (GHz) and elevation (degrees, 90 zenith).
    // The per-layer absorption of a frequency is computed once per weather
    // state and kept; a repeated frequency costs one pass over the layers.
    // Not thread-safe (the cache is filled on use).
    SkyBrightness sky(double frequency_ghz, double elevation_deg) const;
    double brightness_temperature(double frequency_ghz, double elevation_deg) const;
    double opacity(double frequency_ghz, double elevation_deg = 90.0) const;
    double mean_radiating_temperature(double frequency_ghz, double elevation_deg = 90.0) const;

private:
    struct Cached {
        double frequency_ghz;
        std::vector<double> zenith_opacity;  // per layer, Np
    };

    void build();
    const std::vector<double>& zenith_opacities(double frequency_ghz) const;

    WeatherState weather_;
    // The profile's shape as built.
    double surface_k_ = 288.0;
    double lapse_k_m_ = 6.5e-3;
    double inversion_k_ = 0.0;
    double inversion_top_m_ = 0.0;
    double mixed_top_m_ = 0.0;         // 0: no mixed layer
    double capping_k_ = 0.0;
    double scale_height_m_ = 2000.0;
    double vapour_scale_ = 0.0;        // g/m3 at the surface before the saturation cap
    std::vector<AtmosphereLayer> layers_;
    std::vector<detail::ParcelSpectrum> spectra_;
    mutable std::vector<Cached> cache_;
};

// ---- absorption of one parcel of air (Np/km), for tests and other models ----
// temperature K, pressure mbar (total), vapour density g/m3, liquid g/m3.
double water_vapour_absorption(double frequency_ghz, double temperature_k, double pressure_mbar,
                               double vapour_density_g_m3);
double dry_air_absorption(double frequency_ghz, double temperature_k, double pressure_mbar,
                          double vapour_density_g_m3);
double liquid_water_absorption(double frequency_ghz, double temperature_k,
                               double liquid_density_g_m3);
// Relative permittivity of liquid water, with positive imaginary part for loss.
std::complex<double> water_permittivity(double frequency_ghz, double temperature_k);
// Saturation water vapour density over liquid water, g/m3.
double saturation_vapour_density(double temperature_k);

}  // namespace sim
