// A field of broken cloud drifting over the instrument.
//
// A cloud layer that covers the whole sky evenly (cover 1) is what the
// atmosphere's plane-parallel layers hold: every direction sees the same
// liquid per air mass. Broken cloud does not: looking up at elevation e
// towards azimuth a, the beam crosses the cloud layer at horizontal
// distances from base / tan(e) to top / tan(e) in that direction, and sees
// the liquid of the cells that happen to be there. So the liquid along a
// slant path depends on the direction and, as the field drifts with the
// wind, on time; the opacity of a sky tip's angles then departs from the
// straight line in air mass that clear or evenly overcast sky gives.
//
// The field is a sum of plane waves of random direction and phase whose
// wavelengths spread around the cell scale (0.5 to 2 times it), roughly
// Gaussian in value; where it exceeds the level that leaves the cloudy
// share of the sky equal to the cover, there is cloud, its liquid rising
// from the cell's edge to the weather's liquid water path at the cell's
// core (one standard deviation of the field above the edge): cumulus cells,
// thin at their edges and thickest in their middle. The whole field drifts at kWindSpeed towards
// kWindToward. The field is fixed by its seed, so a run repeats exactly.
//
// Limits: one layer, no vertical structure within it beyond base and top,
// no change of the cells as they drift (frozen field), no drift of the rain
// below the cloud (rain stays horizontally uniform).
#pragma once

#include <array>
#include <cstdint>

#include "sim/weather.h"

namespace sim {

class CloudField {
public:
    static constexpr double kWindSpeed = 8.0;       // m/s
    static constexpr double kWindToward = 90.0;     // degrees from north: the field drifts eastward
    static constexpr double kMinElevationDeg = 2.0;  // lower beams are taken as this
    static constexpr int kWaves = 16;
    static constexpr int kPathSamples = 8;  // points of the beam within the layer

    explicit CloudField(std::uint64_t seed = 0x5EED5C1Dull);

    // Broken: the weather has liquid and covers less than the whole sky.
    static bool broken(const WeatherState& w) { return w.lwp_g_m2 > 0.0 && w.cloud_cover < 1.0; }

    // Liquid water (g/m2) the beam crosses per air mass, looking at elevation
    // (degrees, 90 the zenith, beyond 90 the other side) and azimuth (degrees
    // from north) at calendar time t (s): the weather's liquid water path
    // through a cell's core, less towards its edge, none in the gaps. Evenly
    // overcast sky (cover 1) gives the weather's liquid water path.
    double slant_liquid_g_m2(const WeatherState& w, double elevation_deg, double azimuth_deg, double t) const;

    // Share (0 to 1) of the in-cloud liquid at a point of the layer (metres
    // east and north of the instrument) at time t, for a cover and cell scale.
    double liquid_share(double east_m, double north_m, double t, double cover, double scale_m) const;

private:
    // The field's level above which a share `cover` of the sky is cloudy.
    static double level_for_cover(double cover);

    struct Wave {
        double kx, ky;  // per metre of cell scale: wavenumber of a field of scale 1 m
        double phase;
    };
    std::array<Wave, kWaves> waves_{};
};

}  // namespace sim
