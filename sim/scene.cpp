#include "sim/scene.h"

#include <cmath>
#include <utility>

namespace sim {

Scene::Scene(std::vector<double> frequencies_ghz)
    : frequencies_(std::move(frequencies_ghz)),
      brightness_(frequencies_.size(), 0.0),
      sky_(frequencies_.size(), 0.0) {}

void Scene::set_mirror_elevation(double elevation_deg) {
    if (std::isfinite(elevation_deg)) elevation_deg_ = elevation_deg;
}

SceneView Scene::view() const {
    if (cold_target_ && elevation_deg_ <= kColdTargetTopDeg && elevation_deg_ >= -kColdTargetTopDeg)
        return SceneView::kColdTarget;
    if (elevation_deg_ < 0.0) return SceneView::kAmbientTarget;
    return SceneView::kSky;
}

double Scene::nitrogen_boiling_k(double pressure_mbar) {
    // About 8.25 mK per mbar around the standard boiling point.
    return 77.36 - 0.0082507 * (1013.25 - pressure_mbar);
}

double Scene::cold_target_k(double pressure_mbar, double surround_k) {
    const double boiling = nitrogen_boiling_k(pressure_mbar);
    return boiling + kColdTargetReflectivity * (surround_k - boiling);
}

WeatherState Scene::beam_weather(const WeatherState& weather, double unix_time) const {
    if (!CloudField::broken(weather)) return weather;
    WeatherState w = weather;
    const double elevation = view() == SceneView::kSky ? elevation_deg_ : kZenithDeg;
    w.lwp_g_m2 = clouds_.slant_liquid_g_m2(weather, elevation, azimuth_deg_, unix_time);
    return w;
}

void Scene::update(const WeatherState& sky_weather, double ambient_target_k, double unix_time) {
    const WeatherState weather = beam_weather(sky_weather, unix_time);
    // The atmosphere follows the weather whatever the mirror looks at, so
    // that its truth is at hand; the sky's brightness is computed only
    // while the mirror looks at the sky.
    if (atmosphere_) {
        atmosphere_->update(weather);
    } else {
        atmosphere_.emplace(weather);
    }
    switch (view()) {
    case SceneView::kAmbientTarget:
        for (double& t : brightness_) t = ambient_target_k;
        return;
    case SceneView::kColdTarget: {
        // The target reflects the instrument around it, which is at the
        // ambient target's temperature.
        const double t = cold_target_k(weather.pressure_mbar, ambient_target_k);
        for (std::size_t i = 0; i < brightness_.size(); ++i) brightness_[i] = t + cold_target_window_k(i);
        return;
    }
    case SceneView::kSky:
        break;
    }
    if (!sky_valid_ || !(weather == sky_weather_) || elevation_deg_ != sky_elevation_deg_) {
        for (std::size_t i = 0; i < frequencies_.size(); ++i)
            sky_[i] = atmosphere_->brightness_temperature(frequencies_[i], elevation_deg_);
        sky_weather_ = weather;
        sky_elevation_deg_ = elevation_deg_;
        sky_valid_ = true;
        ++sky_updates_;
    }
    brightness_ = sky_;
}

}  // namespace sim
