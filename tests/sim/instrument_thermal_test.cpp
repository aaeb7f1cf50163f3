// The instrument's temperatures: the receivers' warm-up and regulation as a
// stability indicator sees them, the ambient target's lag behind the air, the
// heater, the infrared sky, the inclinometers, and repeatable noise.
#include "sim/instrument_thermal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <string>

namespace {

using sim::InstrumentThermal;
using sim::ThermalConfig;
using sim::Weather;

const double kStart = sim::unix_time_of(2024, 6, 1, 0, 0, 0);

Weather constant_air(double temperature_k) {
    std::string error;
    auto w = Weather::from_text("00:00 temp=" + std::to_string(temperature_k) +
                                    " iwv=15 lwp=0 rain=0\n",
                                error);
    EXPECT_TRUE(w) << error;
    return *w;
}

// Difference of the means of the older and the newer five minutes of the
// last ten, from one reading per second.
class StabilityWindow {
public:
    void add(double t) {
        values_.push_back(t);
        if (values_.size() > 600) values_.pop_front();
    }
    bool full() const { return values_.size() == 600; }
    double difference() const {
        const double older = std::accumulate(values_.begin(), values_.begin() + 300, 0.0) / 300.0;
        const double newer = std::accumulate(values_.begin() + 300, values_.end(), 0.0) / 300.0;
        return std::abs(older - newer);
    }

private:
    std::deque<double> values_;
};

TEST(InstrumentThermalReceivers, WarmUpUnstableThenRegulateStably) {
    const Weather air = constant_air(284.0);
    InstrumentThermal th(air, kStart);
    EXPECT_NEAR(th.receiver1_k(), 284.0, 1e-9);
    EXPECT_NEAR(th.receiver2_k(), 284.0, 1e-9);

    StabilityWindow w1, w2;
    for (int s = 1; s <= 600; ++s) {
        th.advance(s);
        w1.add(th.sensors().receiver1_k);
        w2.add(th.sensors().receiver2_k);
        if (s == 300) {
            EXPECT_LT(th.receiver1_k(), 303.15 - 3.0) << "warming takes minutes";
        }
    }
    EXPECT_GT(w1.difference(), 0.05) << "still warming after 10 minutes";
    EXPECT_GT(w2.difference(), 0.05);
    EXPECT_GT(th.receiver1_k(), 295.0);

    int first_stable = -1;
    for (int s = 601; s <= 3600; ++s) {
        th.advance(s);
        w1.add(th.sensors().receiver1_k);
        w2.add(th.sensors().receiver2_k);
        if (first_stable < 0 && w1.difference() <= 0.05 && w2.difference() <= 0.05) first_stable = s;
    }
    ASSERT_GT(first_stable, 0) << "never stable within the first hour";
    EXPECT_NEAR(th.receiver1_k(), 303.15, 0.1);
    EXPECT_GT(first_stable, 900);
    EXPECT_LT(first_stable, 1800);

    // Six hours of regulation: close to the set point, stable throughout,
    // yet not frozen.
    double lo = 1e9, hi = -1e9;
    for (int s = 3601; s <= 3600 + 6 * 3600; ++s) {
        th.advance(s);
        w1.add(th.sensors().receiver1_k);
        EXPECT_LE(w1.difference(), 0.05) << "at " << s << " s";
        lo = std::min(lo, th.receiver1_k());
        hi = std::max(hi, th.receiver1_k());
    }
    EXPECT_NEAR(lo, 303.15, 0.1);
    EXPECT_NEAR(hi, 303.15, 0.1);
    EXPECT_GT(hi - lo, 0.005) << "a slow drift of some mK";
}

TEST(InstrumentThermalReceivers, HonourTheirOwnSetPoints) {
    const Weather air = constant_air(288.0);
    ThermalConfig c;
    c.receiver1_set_point_k = 308.15;
    c.receiver2_set_point_k = 298.15;
    InstrumentThermal th(air, kStart, c);
    th.advance(2 * 3600);
    EXPECT_NEAR(th.receiver1_k(), 308.15, 0.1);
    EXPECT_NEAR(th.receiver2_k(), 298.15, 0.1);
}

TEST(InstrumentThermalAmbient, FollowsTheAirWithALagOfTensOfMinutes) {
    std::string error;
    auto air = Weather::from_text("00:00 temp=280\n00:01 temp=290\n", error);
    ASSERT_TRUE(air) << error;
    air->set_start(kStart);
    InstrumentThermal th(*air, kStart);
    EXPECT_NEAR(th.ambient_target_k(), 280.0, 1e-9);
    const double settled = 290.0 + th.config().housing_offset_k;
    th.advance(600);
    const double ten_minutes = th.ambient_target_k();
    th.advance(1800);
    const double half_hour = th.ambient_target_k();
    th.advance(4 * 3600);
    EXPECT_LT(ten_minutes, 284.0) << "no jump with the air";
    EXPECT_GT(half_hour, ten_minutes + 1.0);
    EXPECT_LT(half_hour, settled - 2.0);
    EXPECT_NEAR(th.ambient_target_k(), settled, 0.3);
    EXPECT_NEAR(th.sensors().ambient_target1_k, th.ambient_target_k(), 0.1);
    EXPECT_NEAR(th.sensors().ambient_target2_k - th.sensors().ambient_target1_k,
                th.config().ambient_sensor2_offset_k, 0.15);
}

TEST(InstrumentThermalAmbient, HeaterWarmsTheTargetByAFewKelvinOverTensOfMinutes) {
    const Weather air = constant_air(285.0);
    InstrumentThermal off(air, kStart), on(air, kStart);
    off.advance(4 * 3600);
    on.advance(4 * 3600);
    on.set_heater(true);
    EXPECT_TRUE(on.heater());
    off.advance(4 * 3600 + 600);
    on.advance(4 * 3600 + 600);
    EXPECT_LT(on.ambient_target_k() - off.ambient_target_k(), 1.5) << "not at once";
    off.advance(8 * 3600);
    on.advance(8 * 3600);
    EXPECT_GT(on.ambient_target_k() - off.ambient_target_k(), 2.5);
    EXPECT_LT(on.ambient_target_k() - off.ambient_target_k(), 6.0);
    EXPECT_GT(on.housing_k(), off.housing_k() + 2.5);
}

TEST(InstrumentThermalInfrared, ClearSkyIsColdAndCloudShowsItsBase) {
    const Weather day = Weather::default_day();
    InstrumentThermal th(day, kStart);
    th.advance(12 * 3600);  // noon: clear
    EXPECT_GT(th.ir_sky_k(), 220.0);
    EXPECT_LT(th.ir_sky_k(), 250.0);
    EXPECT_NEAR(th.sensors().ir_sky_k, th.ir_sky_k(), 2.0);

    sim::WeatherState cloudy = day.at(kStart + 12 * 3600);
    cloudy.lwp_g_m2 = 200.0;
    cloudy.cloud_base_m = 1000.0;
    const double base_k = sim::Atmosphere(cloudy).temperature_k_at(1000.0);
    // The radiometer sees the first tens of metres above the base, a little
    // colder than the base itself.
    EXPECT_LT(InstrumentThermal::infrared_sky_k(cloudy), base_k);
    EXPECT_GT(InstrumentThermal::infrared_sky_k(cloudy), base_k - 0.5);
    // A thin cloud lies between clear sky and cloud base.
    cloudy.lwp_g_m2 = 5.0;
    const double thin = InstrumentThermal::infrared_sky_k(cloudy);
    EXPECT_GT(thin, th.ir_sky_k() + 5.0);
    EXPECT_LT(thin, base_k - 5.0);
}

// Cloud bases in an atmosphere with a ground inversion of 6 K up to 600 m
// and 7 K/km above: the radiometer sees the profile's own temperature at
// each base, warmer with height inside the inversion and colder above it;
// the emissivity grows with the liquid water path, the clear sky and the
// cloud added as radiances.
TEST(InstrumentThermalInfrared, SeesTheProfilesTemperatureAtTheCloudBase) {
    sim::WeatherState w;
    w.air_temperature_k = 283.0;
    w.iwv_kg_m2 = 15.0;
    w.inversion_k = 6.0;
    w.inversion_top_m = 600.0;
    w.lapse_rate_k_km = 7.0;
    w.lwp_g_m2 = 300.0;
    const auto planck = [](double t) { return 1.0 / (std::exp(14387.77 / 10.5 / t) - 1.0); };
    const auto brightness = [](double r) { return 14387.77 / 10.5 / std::log(1.0 + 1.0 / r); };
    // The clear sky: the window's vapour (optical depth 0.02 + 0.012 IWV +
    // 0.0004 IWV^2) emitting at 8 K below the air.
    const double clear = InstrumentThermal::clear_sky_infrared_k(w);
    EXPECT_NEAR(clear, brightness((1.0 - std::exp(-(0.02 + 0.012 * 15 + 0.0004 * 225))) * planck(275.0)), 1e-9);
    EXPECT_NEAR(clear, 273.15 - 57.6, 0.1);
    struct Case {
        double base_m, base_k;  // the profile's temperature at the base
    };
    // 283 + 6 * z / 600 in the inversion, 289 - 7 (z - 600) / 1000 above.
    const Case cases[] = {{100, 284.0}, {450, 287.5}, {600, 289.0}, {1000, 286.2}, {2000, 279.2}, {3000, 272.2}};
    for (const Case& c : cases) {
        w.cloud_base_m = c.base_m;
        w.cloud_top_m = c.base_m + 1000.0;
        const sim::Atmosphere a(w);
        ASSERT_NEAR(a.temperature_k_at(c.base_m), c.base_k, 1e-9) << c.base_m;
        ASSERT_EQ(InstrumentThermal::cloud_base_m(a), c.base_m);
        const double ir = InstrumentThermal::infrared_sky_k(a);
        EXPECT_NEAR(ir, c.base_k, 0.3) << c.base_m << " m";
        // Within the inversion the cloud warms upwards, above it it cools.
        if (c.base_m < 600.0) {
            EXPECT_GT(ir, c.base_k) << c.base_m;
        } else {
            EXPECT_LT(ir, c.base_k) << c.base_m;
        }
    }

    // From clear sky to an opaque cloud with the liquid water path. The
    // cloud emits from between its base and its top, so what the radiometer
    // sees lies between the radiances of a cloud all at its top's and all
    // at its base's temperature, each with the cloud's emissivity and the
    // clear sky behind it (Planck's law at 10.5 um).
    w.cloud_base_m = 1000.0;
    w.cloud_top_m = 2000.0;
    double previous = clear;
    for (double lwp : {0.5, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0}) {
        w.lwp_g_m2 = lwp;
        const double ir = InstrumentThermal::infrared_sky_k(w);
        EXPECT_GT(ir, previous) << lwp;
        const double e = 1.0 - std::exp(-0.13 * lwp);
        EXPECT_LT(ir, brightness(e * planck(286.2) + (1.0 - e) * planck(clear))) << lwp;
        EXPECT_GT(ir, brightness(e * planck(279.2) + (1.0 - e) * planck(clear))) << lwp;
        // Radiances add: warmer than the temperatures' mix.
        if (lwp <= 5.0) {
            EXPECT_GT(ir, clear + e * (279.2 - clear)) << lwp;
        }
        previous = ir;
    }
    // A dense cloud (1 g/m3) shows its base's temperature within a few
    // hundredths of a kelvin.
    w.lwp_g_m2 = 300.0;
    w.cloud_top_m = 1300.0;
    EXPECT_NEAR(InstrumentThermal::infrared_sky_k(w), 286.2, 0.1) << "opaque";
    EXPECT_FALSE(InstrumentThermal::cloud_base_m(sim::Atmosphere([&] {
        sim::WeatherState c = w;
        c.lwp_g_m2 = 0.0;
        return c;
    }())));
}

// Under a steady cloud the radiometer's readings scatter by its 0.3 K of
// noise about the true sky temperature.
TEST(InstrumentThermalInfrared, ReadingsCarryTheRadiometersNoise) {
    std::string error;
    auto w = Weather::from_text("00:00 temp=285 iwv=15 lwp=200 cloud_base=1200 cloud_top=2000 rain=0\n", error);
    ASSERT_TRUE(w) << error;
    InstrumentThermal th(*w, kStart);
    double sum = 0.0, squares = 0.0;
    constexpr int kReadings = 2000;
    for (int s = 1; s <= kReadings; ++s) {
        th.advance(s);
        const double d = th.sensors().ir_sky_k - th.ir_sky_k();
        sum += d;
        squares += d * d;
    }
    const double mean = sum / kReadings;
    EXPECT_NEAR(mean, 0.0, 0.03);
    EXPECT_NEAR(std::sqrt(squares / kReadings - mean * mean), 0.3, 0.03);
    EXPECT_NEAR(th.ir_sky_k(), sim::Atmosphere(w->at(kStart)).temperature_k_at(1200.0), 0.5);
}

TEST(InstrumentThermalInclinometers, ShowTheFixedTiltWithSmallNoise) {
    const Weather air = constant_air(285.0);
    InstrumentThermal th(air, kStart);
    double sx = 0, sy = 0, max_dev = 0;
    for (int s = 1; s <= 200; ++s) {
        th.advance(s);
        sx += th.sensors().inclination_x_deg;
        sy += th.sensors().inclination_y_deg;
        max_dev = std::max(max_dev, std::abs(th.sensors().inclination_x_deg - 0.3));
    }
    EXPECT_NEAR(sx / 200, 0.3, 0.005);
    EXPECT_NEAR(sy / 200, -0.2, 0.005);
    EXPECT_GT(max_dev, 0.0);
    EXPECT_LT(max_dev, 0.1);
}

TEST(InstrumentThermalNoise, RepeatsForASeedWhateverTheStepping) {
    const Weather day = Weather::default_day();
    InstrumentThermal once(day, kStart), chunked(day, kStart), other(day, kStart, [] {
        ThermalConfig c;
        c.seed = 2;
        return c;
    }());
    once.advance(5000);
    for (double t = 0.3; t < 5000; t += 7.7) chunked.advance(t);
    chunked.advance(5000);
    other.advance(5000);
    EXPECT_EQ(once.now_s(), 5000.0);
    EXPECT_EQ(chunked.now_s(), 5000.0);
    EXPECT_EQ(once.sensors().receiver1_k, chunked.sensors().receiver1_k);
    EXPECT_EQ(once.sensors().ir_sky_k, chunked.sensors().ir_sky_k);
    EXPECT_EQ(once.ambient_target_k(), chunked.ambient_target_k());
    EXPECT_NE(once.sensors().receiver1_k, other.sensors().receiver1_k);
    // Time does not run backwards.
    once.advance(100);
    EXPECT_EQ(once.now_s(), 5000.0);
}

}  // namespace
