// The weather at the instrument's site over calendar time.
//
// The surface quantities the instrument's weather sensors see (air
// temperature, humidity, pressure, rain) and the column quantities that make
// the sky's microwave brightness (water vapour, cloud liquid and where the
// cloud sits). Either a built-in day that repeats every 24 hours, or a
// scenario read from a small text file whose keyed values are interpolated
// linearly in time; quantities a scenario never sets follow the built-in day.
// The text format is described in docs/scenario.md.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct WeatherState {
    double air_temperature_k = 288.0;       // at the surface
    double relative_humidity_pct = 70.0;    // at the surface
    double pressure_mbar = 1010.0;          // at the surface
    double rain_rate_mm_h = 0.0;            // raining when > 0
    double iwv_kg_m2 = 15.0;                // integrated water vapour
    double lwp_g_m2 = 0.0;                  // cloud liquid water path
    double cloud_base_m = 1500.0;           // above the surface; matters only with liquid
    double cloud_top_m = 2300.0;
    // The shape of the column's temperature and vapour profiles.
    double lapse_rate_k_km = 6.5;           // temperature fall with height above any inversion
    double inversion_k = 0.0;               // warming from the surface to the inversion top (0: none)
    double inversion_top_m = 300.0;         // above the surface; matters only with an inversion
    double vapour_scale_height_m = 0.0;     // 0: the column over the surface humidity's density
    // Broken cloud (sim/cloud_field.h): the share of the sky the cloud covers
    // (1: an even layer over the whole sky) and the size of its cells.
    double cloud_cover = 1.0;
    double cloud_scale_m = 2000.0;
    // A convective mixed layer: dry-adiabatic from the surface (or from the
    // inversion top, a residual layer) to its top, capped by a warming over
    // the entrainment zone above it.
    double mixed_layer_top_m = 0.0;         // above the surface (0: none)
    double capping_inversion_k = 0.0;       // warming over the entrainment zone above the mixed layer

    bool raining() const { return rain_rate_mm_h > 0.0; }
    bool cloudy() const { return lwp_g_m2 > 0.0; }
    bool operator==(const WeatherState&) const = default;
};

class Weather {
public:
    // The quantities a scenario can set, in the order of WeatherState.
    enum Quantity {
        kAirTemperature, kRelativeHumidity, kPressure, kRainRate,
        kIwv, kLwp, kCloudBase, kCloudTop, kLapseRate, kInversion, kInversionTop,
        kVapourScaleHeight,
        kCloudCover, kCloudScale,
        kMixedLayerTop, kCappingInversion,
        kQuantityCount
    };

    // A plausible mid-latitude day, repeating every 24 hours of UTC: air
    // temperature 278 K before dawn to 290 K in the afternoon, humidity the
    // other way round, pressure 1005 to 1013 mbar, IWV 12 to 20 kg/m2, a cloud
    // from 12:30 to 17:30 (LWP up to 300 g/m2 at 15:00) with a shower of up to
    // 4 mm/h from 14:45 to 15:15. Noon is clear.
    static Weather default_day();

    // Reads a scenario file. On bad input returns nothing and sets `error` to
    // "<path>:<line>: <what is wrong>" (or "<path>: <why it cannot be read>").
    static std::optional<Weather> from_file(const std::string& path, std::string& error);
    // The same from text; `name` prefixes the error messages.
    static std::optional<Weather> from_text(std::string_view text, std::string& error,
                                            std::string_view name = "scenario");

    // Calendar time (seconds since 1970 UTC) from which a scenario's relative
    // key times count, for a scenario that sets no start of its own: the
    // simulation's start. Until set, relative keys count from 0.
    void set_start(double unix_time);
    // The calendar time relative keys count from now.
    double start() const;
    // Whether the scenario file fixed its own start (a 'start' line or an
    // absolute first key); set_start then changes nothing.
    bool has_fixed_start() const { return fixed_start_; }

    // The weather at a calendar time, seconds since 1970 UTC.
    WeatherState at(double unix_time) const;

    // The built-in day alone, whatever a scenario sets.
    static WeatherState default_at(double unix_time);

private:
    // One quantity's keys: offsets from the scenario's start, increasing.
    struct Keys {
        std::vector<double> offset_s;
        std::vector<double> value;
    };

    double start_ = 0.0;
    bool fixed_start_ = false;
    double repeat_s_ = 0.0;  // 0: no repetition, values hold after the last key
    std::array<Keys, kQuantityCount> keys_{};
};

// Seconds since 1970 UTC of a proleptic Gregorian calendar date and time.
double unix_time_of(int year, int month, int day, int hour, int minute, double second);

}  // namespace sim
