// What the radiometer's mirror shows its receivers.
//
// The mirror turns in the elevation plane: 90 degrees looks at the zenith, 0
// at the horizon (on either side; the sky is the same all around), below the
// horizon it looks into the instrument, where the internal ambient (hot-load)
// target sits at the nadir. While a liquid-nitrogen target is mounted it
// stands in front of the mirror's horizontal positions (the instrument's
// cold-target positions at a quarter and three quarters of a turn) and the
// mirror sees it there instead of the sky.
//
// The nitrogen target is a foam box of boiling liquid nitrogen behind a
// window: it shows the boiling point, plus the share of the warm instrument
// around it that its surface reflects (the instrument at the ambient
// target's temperature), plus, for channels near the 22 GHz water-vapour
// line, what the window itself emits (set per channel by the instrument
// that has such a window). The program corrects for the reflection with a
// fixed 305 K surround and for the window with its own table, so the
// target it assumes differs from this one by a fraction of a kelvin: the
// reflectivity times the surround's distance from 305 K (0.09 K for a
// housing 10 K cooler), plus the window table's few hundredths.
//
// The sky's brightness comes from the atmosphere of the present weather state
// along the mirror's direction, on the Rayleigh-Jeans scale as the
// calibration targets are (a black body at T shows T). The scene keeps its
// sky values per weather state and mirror elevation and recomputes them only
// when one of those changes.
//
// Broken cloud (a weather whose cloud covers less than the whole sky, see
// sim/cloud_field.h) makes the sky depend on the direction and the time: the
// atmosphere the beam looks through then holds, as its cloud, the liquid
// that the beam's slant path crosses per air mass (the zenith's while the
// mirror looks at a target), and its truth is that of the beam's path.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "sim/atmosphere.h"
#include "sim/cloud_field.h"
#include "sim/weather.h"

namespace sim {

enum class SceneView { kSky, kAmbientTarget, kColdTarget };

class Scene {
public:
    static constexpr double kZenithDeg = 90.0;
    // The cold target fills the mirror's view from the horizon up to here.
    static constexpr double kColdTargetTopDeg = 10.0;
    // Reflectivity of the nitrogen target: it shows this share of the warm
    // instrument around it on top of the boiling nitrogen.
    static constexpr double kColdTargetReflectivity = 0.00858;
    static constexpr double kColdTargetSurroundK = 305.0;  // when no surround is given

    // One channel per frequency (GHz), in the order the receivers list them.
    explicit Scene(std::vector<double> frequencies_ghz);

    // Elevation of the mirror's beam in degrees: 90 zenith, 0 horizon, -90
    // the nadir (the ambient target). Until a positioner turns the mirror it
    // stays at the zenith.
    void set_mirror_elevation(double elevation_deg);
    double mirror_elevation() const { return elevation_deg_; }
    void set_cold_target_mounted(bool mounted) { cold_target_ = mounted; }
    bool cold_target_mounted() const { return cold_target_; }
    // What the target's window adds to each channel's view of it, K (one
    // value per channel; missing ones add nothing).
    void set_cold_target_window(std::vector<double> excess_k) { window_k_ = std::move(excess_k); }
    double cold_target_window_k(std::size_t channel) const {
        return channel < window_k_.size() ? window_k_[channel] : 0.0;
    }
    SceneView view() const;

    // Azimuth of the beam, degrees from north (0 until set): where broken
    // cloud is seen.
    void set_beam_azimuth(double azimuth_deg) {
        if (std::isfinite(azimuth_deg)) azimuth_deg_ = azimuth_deg;
    }
    double beam_azimuth() const { return azimuth_deg_; }

    // Brings the scene to the present conditions: the weather (sky and the
    // nitrogen's boiling point) and the ambient target's physical temperature
    // at calendar time unix_time (s; it places a broken cloud's cells).
    void update(const WeatherState& weather, double ambient_target_k, double unix_time = 0.0);
    // The weather of the beam's path: broken cloud's liquid as the beam sees it.
    WeatherState beam_weather(const WeatherState& weather, double unix_time) const;

    // Brightness temperature of each channel's scene at the last update, K.
    std::size_t channel_count() const { return frequencies_.size(); }
    double brightness_k(std::size_t channel) const { return brightness_[channel]; }
    const std::vector<double>& brightness() const { return brightness_; }
    double frequency_ghz(std::size_t channel) const { return frequencies_[channel]; }

    // Brightness of a liquid-nitrogen target at this air pressure: the
    // boiling point plus the share of the warm surroundings it reflects.
    static double cold_target_k(double pressure_mbar, double surround_k = kColdTargetSurroundK);
    // Boiling point of liquid nitrogen at this air pressure, K.
    static double nitrogen_boiling_k(double pressure_mbar);

    // The atmosphere of the weather at the last update (none before it).
    const Atmosphere* atmosphere() const { return atmosphere_ ? &*atmosphere_ : nullptr; }

    // Sky recomputations so far (tests of the cache).
    std::size_t sky_updates() const { return sky_updates_; }

private:
    std::vector<double> frequencies_;
    std::vector<double> brightness_;
    std::vector<double> sky_;
    double elevation_deg_ = kZenithDeg;
    bool cold_target_ = false;
    double azimuth_deg_ = 0.0;
    CloudField clouds_;
    std::vector<double> window_k_;

    std::optional<Atmosphere> atmosphere_;
    bool sky_valid_ = false;
    WeatherState sky_weather_{};
    double sky_elevation_deg_ = kZenithDeg;
    std::size_t sky_updates_ = 0;
};

}  // namespace sim
