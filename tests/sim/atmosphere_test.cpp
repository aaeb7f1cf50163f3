// The sky's brightness from the simple atmosphere: plausible zenith values
// for a mid-latitude clear sky, responses to water vapour, cloud liquid and
// elevation, the profile's columns, and the evaluation speed the instrument's
// one-second cycle needs.
#include "sim/atmosphere.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>

namespace {

using sim::Atmosphere;
using sim::WeatherState;

WeatherState mid_latitude(double iwv = 15.0, double lwp = 0.0) {
    WeatherState w;
    w.air_temperature_k = 288.15;
    w.pressure_mbar = 1013.0;
    w.relative_humidity_pct = 60.0;
    w.iwv_kg_m2 = iwv;
    w.lwp_g_m2 = lwp;
    w.cloud_base_m = 1000.0;
    w.cloud_top_m = 2000.0;
    return w;
}

struct ZenithCase {
    double frequency_ghz;
    double min_k;
    double max_k;
};

void PrintTo(const ZenithCase& c, std::ostream* out) { *out << c.frequency_ghz << " GHz"; }

class AtmosphereZenith : public testing::TestWithParam<ZenithCase> {};

TEST_P(AtmosphereZenith, ClearSkyBrightnessIsPlausible) {
    const ZenithCase& c = GetParam();
    const Atmosphere a(mid_latitude());
    const double tb = a.brightness_temperature(c.frequency_ghz, 90.0);
    EXPECT_GE(tb, c.min_k) << c.frequency_ghz << " GHz";
    EXPECT_LE(tb, c.max_k) << c.frequency_ghz << " GHz";
}

INSTANTIATE_TEST_SUITE_P(
    MidLatitudeClear, AtmosphereZenith,
    testing::Values(ZenithCase{22.24, 25, 40}, ZenithCase{31.4, 12, 20},
                    ZenithCase{51.26, 100, 150}, ZenithCase{54.94, 260, 285},
                    ZenithCase{58.0, 270, 290}, ZenithCase{90.0, 25, 50},
                    ZenithCase{150.0, 40, 90}, ZenithCase{183.31, 283, 289}));

TEST(AtmosphereSpectrum, OpaqueChannelsShowTheAirAndTheLineWingIsLower) {
    const Atmosphere a(mid_latitude());
    EXPECT_NEAR(a.brightness_temperature(58.0, 90.0), 288.15, 4.0);
    EXPECT_NEAR(a.brightness_temperature(183.31, 90.0), 288.15, 3.0);
    EXPECT_LT(a.brightness_temperature(190.81, 90.0), a.brightness_temperature(183.31, 90.0) - 10.0);
    // The 22 GHz line stands above its wings, and the 60 GHz band's slope
    // climbs from 51 to 55 GHz.
    EXPECT_GT(a.brightness_temperature(22.24, 90.0), a.brightness_temperature(27.84, 90.0) + 8.0);
    double previous = 0.0;
    for (double f : {51.26, 52.28, 53.86, 54.94, 56.66, 57.30, 58.00}) {
        const double tb = a.brightness_temperature(f, 90.0);
        EXPECT_GT(tb, previous) << f << " GHz";
        previous = tb;
    }
}

TEST(AtmosphereResponse, WaterVapourRaisesTheWaterLineChannels) {
    double previous[2] = {0.0, 0.0};
    for (double iwv : {2.0, 8.0, 15.0, 25.0, 40.0}) {
        const Atmosphere a(mid_latitude(iwv));
        const double tb22 = a.brightness_temperature(22.24, 90.0);
        const double tb190 = a.brightness_temperature(190.81, 90.0);
        EXPECT_GT(tb22, previous[0] + 1.0) << "IWV " << iwv;
        EXPECT_GT(tb190, previous[1]) << "IWV " << iwv;
        previous[0] = tb22;
        previous[1] = tb190;
    }
}

TEST(AtmosphereResponse, CloudLiquidRaisesTheWindowChannels) {
    for (double f : {31.4, 36.5, 90.0, 150.0}) {
        double previous = 0.0;
        for (double lwp : {0.0, 50.0, 100.0, 200.0, 400.0}) {
            const double tb = Atmosphere(mid_latitude(15.0, lwp)).brightness_temperature(f, 90.0);
            EXPECT_GT(tb, previous) << f << " GHz, LWP " << lwp;
            previous = tb;
        }
    }
    // A 200 g/m2 cloud adds several tens of kelvin at 90 GHz, more than at 31 GHz.
    const double clear90 = Atmosphere(mid_latitude()).brightness_temperature(90.0, 90.0);
    const double cloud90 = Atmosphere(mid_latitude(15.0, 200.0)).brightness_temperature(90.0, 90.0);
    const double clear31 = Atmosphere(mid_latitude()).brightness_temperature(31.4, 90.0);
    const double cloud31 = Atmosphere(mid_latitude(15.0, 200.0)).brightness_temperature(31.4, 90.0);
    EXPECT_GT(cloud90 - clear90, 20.0);
    EXPECT_LT(cloud90 - clear90, 80.0);
    EXPECT_GT(cloud90 - clear90, cloud31 - clear31);
}

TEST(AtmosphereResponse, TransparentChannelsBrightenTowardsTheHorizon) {
    const Atmosphere a(mid_latitude());
    for (double f : {22.24, 31.4, 51.26, 90.0, 150.0}) {
        double previous = 0.0;
        for (double el : {90.0, 60.0, 42.0, 30.0, 19.2, 10.0}) {
            const double tb = a.brightness_temperature(f, el);
            EXPECT_GT(tb, previous) << f << " GHz at " << el << " deg";
            previous = tb;
        }
        EXPECT_LT(a.brightness_temperature(f, 10.0), 288.15) << f << " GHz";
    }
    // The sky is the same on the far side of the zenith.
    EXPECT_DOUBLE_EQ(a.brightness_temperature(31.4, 150.0), a.brightness_temperature(31.4, 30.0));
    // The opaque channel sees the air next to the instrument at any angle.
    EXPECT_NEAR(a.brightness_temperature(58.0, 10.0), a.brightness_temperature(58.0, 90.0), 2.0);
}

TEST(AtmosphereResponse, OpacityFollowsTheAirMassAndTheRadiatingTemperatureIsTropospheric) {
    const Atmosphere a(mid_latitude());
    for (double f : {22.24, 31.4, 90.0, 150.0}) {
        const double zenith = a.opacity(f, 90.0);
        EXPECT_GT(zenith, 0.0);
        EXPECT_NEAR(a.opacity(f, 30.0), 2.0 * zenith, 1e-9 * zenith) << f << " GHz";
        const double tmr = a.mean_radiating_temperature(f, 90.0);
        EXPECT_GT(tmr, 250.0) << f << " GHz";
        EXPECT_LT(tmr, 288.15) << f << " GHz";
    }
}

TEST(AtmosphereProfile, HoldsTheWeathersColumnsWhereTheyBelong) {
    const Atmosphere a(mid_latitude(15.0, 250.0));
    ASSERT_GE(a.layers().size(), 50u);
    ASSERT_LE(a.layers().size(), 100u);
    EXPECT_NEAR(a.integrated_water_vapour_kg_m2(), 15.0, 1e-6);
    EXPECT_NEAR(a.liquid_water_path_g_m2(), 250.0, 1e-6);
    double top = 0.0;
    for (const auto& l : a.layers()) {
        const double mid = l.bottom_m + 0.5 * l.thickness_m;
        if (l.liquid_density_g_m3 > 0.0) {
            EXPECT_GE(l.bottom_m + l.thickness_m, 1000.0);
            EXPECT_LE(l.bottom_m, 2000.0);
        }
        if (mid > 15000.0) {
            EXPECT_NEAR(l.temperature_k, 288.15 - 6.5 * 11.0, 1e-9);
        }
        top = l.bottom_m + l.thickness_m;
    }
    EXPECT_GE(top, 30000.0);
    // Hydrostatic: about half the surface pressure near 5.5 km.
    for (const auto& l : a.layers()) {
        if (std::abs(l.bottom_m + 0.5 * l.thickness_m - 5500.0) < 250.0) {
            EXPECT_NEAR(l.pressure_mbar / 1013.0, 0.5, 0.04);
        }
    }
}

TEST(AtmosphereProfile, FollowsTheWeathersLapseRateInversionAndVapourScaleHeight) {
    WeatherState w = mid_latitude(15.0);
    w.lapse_rate_k_km = 5.0;
    w.inversion_k = 4.0;
    w.inversion_top_m = 400.0;
    const Atmosphere a(w);
    EXPECT_DOUBLE_EQ(a.temperature_k_at(0.0), 288.15);
    EXPECT_NEAR(a.temperature_k_at(200.0), 290.15, 1e-9);
    EXPECT_NEAR(a.temperature_k_at(400.0), 292.15, 1e-9);
    EXPECT_NEAR(a.temperature_k_at(2400.0), 282.15, 1e-9);
    EXPECT_NEAR(a.temperature_k_at(20000.0), 292.15 - 5.0 * 10.6, 1e-9);
    for (const auto& l : a.layers()) {
        EXPECT_NEAR(l.temperature_k, a.temperature_k_at(l.bottom_m + 0.5 * l.thickness_m), 1e-9);
    }
    // The scale height puts the surface humidity's vapour under the column,
    // and the point profile integrates to the column.
    const double rho0 = 0.6 * sim::saturation_vapour_density(288.15);
    EXPECT_NEAR(a.vapour_scale_height_m(), 15000.0 / rho0, 1e-6);
    EXPECT_NEAR(a.vapour_density_g_m3_at(0.0), rho0, 0.01 * rho0);
    double column = 0.0;
    for (double z = 5.0; z < 20000.0; z += 10.0) column += a.vapour_density_g_m3_at(z) * 10.0;
    EXPECT_NEAR(column / 1000.0, 15.0, 0.1);
    // A scale height of the weather's own overrides it; a steeper lapse rate
    // cools the 53.86 GHz channel, which sees the lowest kilometres.
    w.vapour_scale_height_m = 3000.0;
    EXPECT_NEAR(Atmosphere(w).vapour_density_g_m3_at(0.0), 5.0, 0.1);
    WeatherState steep = mid_latitude(15.0);
    steep.lapse_rate_k_km = 8.0;
    EXPECT_LT(Atmosphere(steep).brightness_temperature(53.86, 90.0),
              Atmosphere(mid_latitude(15.0)).brightness_temperature(53.86, 90.0) - 2.0);
}

// A mixed layer falls dry-adiabatically to its top, its capping inversion
// warms the 100 m above, and the lapse rate takes over from there; above a
// ground inversion the mixed layer starts at the inversion's top. Elevation
// scans of an opaque oxygen channel see the difference.
TEST(AtmosphereProfile, MixedLayerAndItsCappingInversion) {
    WeatherState w = mid_latitude(15.0);
    w.lapse_rate_k_km = 6.0;
    w.mixed_layer_top_m = 1000.0;
    w.capping_inversion_k = 2.0;
    const Atmosphere a(w);
    EXPECT_NEAR(a.temperature_k_at(500.0), 288.15 - 4.9, 1e-9);
    EXPECT_NEAR(a.temperature_k_at(1000.0), 288.15 - 9.8, 1e-9);
    EXPECT_NEAR(a.temperature_k_at(1050.0), 288.15 - 9.8 + 1.0, 1e-9);
    EXPECT_NEAR(a.temperature_k_at(1100.0), 288.15 - 7.8, 1e-9);
    EXPECT_NEAR(a.temperature_k_at(2100.0), 288.15 - 13.8, 1e-9);
    for (const auto& l : a.layers())
        EXPECT_NEAR(l.temperature_k, a.temperature_k_at(l.bottom_m + 0.5 * l.thickness_m), 1e-9);

    WeatherState residual = w;
    residual.inversion_k = 3.0;
    residual.inversion_top_m = 200.0;
    const Atmosphere r(residual);
    EXPECT_NEAR(r.temperature_k_at(200.0), 291.15, 1e-9);
    EXPECT_NEAR(r.temperature_k_at(1000.0), 291.15 - 0.8 * 9.8, 1e-9);
    // A mixed layer below the inversion top is none, its cap with it.
    residual.mixed_layer_top_m = 150.0;
    EXPECT_NEAR(Atmosphere(residual).temperature_k_at(1200.0), 291.15 - 6.0, 1e-9);

    // The cooler mixed layer darkens an opaque oxygen channel, and a less
    // opaque one, which sees deeper into the layer, more.
    WeatherState plain_weather = mid_latitude(15.0);
    plain_weather.lapse_rate_k_km = 6.0;
    const Atmosphere plain(plain_weather);
    const double opaque = plain.brightness_temperature(56.66, 10.2) - a.brightness_temperature(56.66, 10.2);
    const double deeper = plain.brightness_temperature(54.94, 10.2) - a.brightness_temperature(54.94, 10.2);
    EXPECT_GT(opaque, 0.2);
    EXPECT_GT(deeper, opaque + 0.3);
}

TEST(AtmosphereProfile, CapsWaterVapourAtSaturation) {
    WeatherState w = mid_latitude(80.0);
    w.air_temperature_k = 278.0;
    const Atmosphere a(w);
    EXPECT_LT(a.integrated_water_vapour_kg_m2(), 80.0);
    for (const auto& l : a.layers()) {
        EXPECT_LE(l.vapour_density_g_m3, sim::saturation_vapour_density(l.temperature_k) * (1 + 1e-9));
    }
}

TEST(AtmosphereProfile, RainAddsLiquidBelowTheCloud) {
    WeatherState w = mid_latitude(15.0, 200.0);
    const double dry = Atmosphere(w).brightness_temperature(90.0, 90.0);
    w.rain_rate_mm_h = 4.0;
    const Atmosphere a(w);
    EXPECT_GT(a.liquid_water_path_g_m2(), 250.0);
    EXPECT_GT(a.brightness_temperature(90.0, 90.0), dry + 5.0);
}

TEST(AtmosphereProfile, UpdateReplacesThePreviousState) {
    Atmosphere a(mid_latitude(10.0));
    const double before = a.brightness_temperature(22.24, 90.0);
    a.update(mid_latitude(20.0));
    EXPECT_GT(a.brightness_temperature(22.24, 90.0), before + 5.0);
    EXPECT_NEAR(a.brightness_temperature(22.24, 90.0),
                Atmosphere(mid_latitude(20.0)).brightness_temperature(22.24, 90.0), 1e-9);
}

TEST(AtmosphereProfile, ExtremeWeatherAndAnglesGiveFiniteBoundedBrightness) {
    for (double t : {150.0, 230.0, 350.0}) {
        for (double iwv : {0.0, 100.0}) {
            for (double lwp : {0.0, 5000.0}) {
                WeatherState w = mid_latitude(iwv, lwp);
                w.air_temperature_k = t;
                w.pressure_mbar = lwp > 0.0 ? 300.0 : 1100.0;
                w.rain_rate_mm_h = lwp > 0.0 ? 300.0 : 0.0;
                w.cloud_base_m = w.cloud_top_m = 0.0;
                const Atmosphere a(w);
                for (double f : {1.0, 22.24, 60.0, 183.31, 400.0}) {
                    for (double el : {-10.0, 0.0, 5.0, 90.0, 120.0}) {
                        const auto s = a.sky(f, el);
                        ASSERT_TRUE(std::isfinite(s.brightness_temperature_k));
                        ASSERT_TRUE(std::isfinite(s.mean_radiating_temperature_k));
                        EXPECT_GE(s.brightness_temperature_k, Atmosphere::kCosmicBackgroundK - 1e-9);
                        EXPECT_LE(s.brightness_temperature_k, t + 1e-9);
                    }
                }
            }
        }
    }
}

TEST(AtmosphereAbsorption, LiquidWaterFollowsTheDoubleDebyePermittivity) {
    // Static permittivity near 80 at 20 C, falling with frequency.
    const auto low = sim::water_permittivity(0.001, 293.15);
    EXPECT_NEAR(low.real(), 80.2, 1.5);
    const auto high = sim::water_permittivity(90.0, 293.15);
    EXPECT_LT(high.real(), 15.0);
    EXPECT_GT(high.imag(), 5.0);
    // Rayleigh absorption grows with frequency, and cold drops absorb more at 31 GHz.
    double previous = 0.0;
    for (double f : {10.0, 22.0, 31.4, 50.0, 90.0, 150.0, 190.0}) {
        const double a = sim::liquid_water_absorption(f, 283.0, 0.2);
        EXPECT_GT(a, previous) << f << " GHz";
        previous = a;
    }
    EXPECT_GT(sim::liquid_water_absorption(31.4, 263.0, 0.2), sim::liquid_water_absorption(31.4, 293.0, 0.2));
    // About 1 dB/km per g/m3 at 90 GHz near 10 C.
    EXPECT_NEAR(sim::liquid_water_absorption(90.0, 283.0, 1.0) * 4.343, 4.0, 1.5);
}

TEST(AtmosphereAbsorption, GasesPeakAtTheirLines) {
    // Water: the 22 GHz line over its neighbourhood, 183 GHz far stronger.
    const double wv22 = sim::water_vapour_absorption(22.235, 288.0, 1013.0, 7.5);
    EXPECT_GT(wv22, sim::water_vapour_absorption(18.0, 288.0, 1013.0, 7.5));
    EXPECT_GT(wv22, sim::water_vapour_absorption(27.0, 288.0, 1013.0, 7.5));
    EXPECT_GT(sim::water_vapour_absorption(183.31, 288.0, 1013.0, 7.5), 20.0 * wv22);
    // Dry air: about 15 dB/km at the 60 GHz peak, far less in the windows.
    EXPECT_NEAR(sim::dry_air_absorption(60.0, 288.0, 1013.0, 0.0) * 4.343, 14.5, 3.0);
    EXPECT_GT(sim::dry_air_absorption(118.75, 288.0, 1013.0, 0.0),
              20.0 * sim::dry_air_absorption(90.0, 288.0, 1013.0, 0.0));
    EXPECT_LT(sim::dry_air_absorption(31.4, 288.0, 1013.0, 0.0) * 4.343, 0.05);
}

TEST(AtmosphereSpeed, FourteenChannelsOfANewWeatherStateTakeWellUnderAMillisecondEach) {
    const double channels[14] = {22.24, 23.04, 23.84, 25.44, 26.24, 27.84, 31.40,
                                 51.26, 52.28, 53.86, 54.94, 56.66, 57.30, 58.00};
    Atmosphere a(mid_latitude());
    constexpr int kSeconds = 200;
    double sum = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < kSeconds; ++s) {
        WeatherState w = mid_latitude(15.0 + 0.01 * s);
        a.update(w);  // a new state every second: profile and spectra rebuilt
        for (double f : channels) sum += a.brightness_temperature(f, 90.0);
    }
    const double per_channel_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
        (kSeconds * 14.0);
    EXPECT_GT(sum, 0.0);
    EXPECT_LT(per_channel_us, 1000.0);
    RecordProperty("per_channel_us", std::to_string(per_channel_us));
}

}  // namespace
