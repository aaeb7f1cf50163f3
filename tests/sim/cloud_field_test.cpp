// Broken cloud in the simulated sky: the liquid a beam crosses depends on
// where it looks and when, the cloudy share of the sky follows the cover,
// and an even layer (cover 1) is the plane-parallel sky of before; the
// scene and the scenario keys that carry it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "sim/cloud_field.h"
#include "sim/scene.h"
#include "sim/weather.h"

namespace {

sim::WeatherState cumulus(double cover, double scale_m = 1500.0) {
    sim::WeatherState w;
    w.lwp_g_m2 = 300.0;
    w.cloud_base_m = 1200.0;
    w.cloud_top_m = 2000.0;
    w.cloud_cover = cover;
    w.cloud_scale_m = scale_m;
    return w;
}

TEST(CloudField, CloudySkyShareFollowsTheCover) {
    const sim::CloudField field;
    for (double cover : {0.2, 0.5, 0.8}) {
        int cloudy = 0, n = 0;
        for (int x = 0; x < 120; ++x)
            for (int y = 0; y < 120; ++y, ++n)
                if (field.liquid_share(x * 250.0, y * 250.0, 0.0, cover, 1500.0) > 0.0) ++cloudy;
        EXPECT_NEAR(static_cast<double>(cloudy) / n, cover, 0.08) << cover;
    }
    EXPECT_EQ(field.liquid_share(100.0, 200.0, 0.0, 1.0, 1500.0), 1.0);
    EXPECT_EQ(field.liquid_share(100.0, 200.0, 0.0, 0.0, 1500.0), 0.0);
}

TEST(CloudField, EvenLayerIsTheSameInEveryDirection) {
    const sim::CloudField field;
    const sim::WeatherState w = cumulus(1.0);
    for (double el : {5.0, 30.0, 90.0, 150.0})
        for (double az : {0.0, 90.0, 233.0}) EXPECT_EQ(field.slant_liquid_g_m2(w, el, az, 1000.0), 300.0);
    sim::WeatherState clear = cumulus(0.5);
    clear.lwp_g_m2 = 0.0;
    EXPECT_EQ(field.slant_liquid_g_m2(clear, 30.0, 0.0, 0.0), 0.0);
}

// Along a sky tip's angles the beam meets other cells at every elevation,
// on the mirror's two sides, and later as the field drifts over.
TEST(CloudField, BrokenCloudDependsOnDirectionAndTime) {
    const sim::CloudField field;
    const sim::WeatherState w = cumulus(0.5);
    double lo = 1e9, hi = -1e9;
    std::printf("slant liquid (g/m2) at 19.5 ... 90 degrees:");
    for (double el : {19.5, 23.6, 30.0, 41.8, 56.4, 90.0}) {
        const double l = field.slant_liquid_g_m2(w, el, 0.0, 0.0);
        std::printf(" %.1f", l);
        EXPECT_GE(l, 0.0);
        EXPECT_LE(l, 300.0);
        lo = std::min(lo, l), hi = std::max(hi, l);
    }
    std::printf("\n");
    EXPECT_GT(hi - lo, 50.0) << "the cells differ along the sweep";
    int differ_side = 0, differ_time = 0;
    for (double el : {19.5, 30.0, 41.8}) {
        if (std::fabs(field.slant_liquid_g_m2(w, el, 0.0, 0.0) - field.slant_liquid_g_m2(w, 180.0 - el, 0.0, 0.0)) >
            1.0)
            ++differ_side;
        if (std::fabs(field.slant_liquid_g_m2(w, el, 0.0, 0.0) - field.slant_liquid_g_m2(w, el, 0.0, 600.0)) > 1.0)
            ++differ_time;
    }
    EXPECT_GT(differ_side, 0);
    EXPECT_GT(differ_time, 0);
    // The same field for the same seed: a run repeats.
    EXPECT_EQ(sim::CloudField(7).slant_liquid_g_m2(w, 30.0, 10.0, 5.0),
              sim::CloudField(7).slant_liquid_g_m2(w, 30.0, 10.0, 5.0));
}

// The scene looks through the cells along the mirror's direction; in an
// even layer its sky is the plane-parallel one.
TEST(CloudField, SceneSeesTheCellsAlongTheBeam) {
    sim::Scene even({31.4}), broken({31.4});
    std::vector<double> even_tb, broken_tb;
    for (double el : {19.5, 30.0, 41.8, 90.0}) {
        even.set_mirror_elevation(el);
        broken.set_mirror_elevation(el);
        even.update(cumulus(1.0), 290.0, 1000.0);
        broken.update(cumulus(0.5), 290.0, 1000.0);
        sim::Atmosphere plane(cumulus(1.0));
        EXPECT_DOUBLE_EQ(even.brightness_k(0), plane.brightness_temperature(31.4, el));
        const sim::CloudField field;
        sim::WeatherState seen = cumulus(0.5);
        seen.lwp_g_m2 = field.slant_liquid_g_m2(cumulus(0.5), el, 0.0, 1000.0);
        EXPECT_DOUBLE_EQ(broken.brightness_k(0), sim::Atmosphere(seen).brightness_temperature(31.4, el)) << el;
        EXPECT_DOUBLE_EQ(broken.atmosphere()->liquid_water_path_g_m2(), seen.lwp_g_m2);
    }
}

TEST(CloudField, ScenarioKeysAndTheirRange) {
    std::string error;
    auto w = sim::Weather::from_text("00:00 lwp=200 cloud_cover=0.4 cloud_scale=900\n+600 cloud_cover=0.8\n", error);
    ASSERT_TRUE(w) << error;
    w->set_start(0.0);
    EXPECT_DOUBLE_EQ(w->at(0.0).cloud_cover, 0.4);
    EXPECT_DOUBLE_EQ(w->at(300.0).cloud_cover, 0.6);
    EXPECT_DOUBLE_EQ(w->at(300.0).cloud_scale_m, 900.0);
    EXPECT_DOUBLE_EQ(sim::Weather::from_text("00:00 temp=280\n", error)->at(0.0).cloud_cover, 1.0);
    EXPECT_FALSE(sim::Weather::from_text("00:00 cloud_cover=1.5\n", error));
    EXPECT_NE(error.find("'cloud_cover' 1.5 of the sky is out of range (0 to 1)"), std::string::npos) << error;
    EXPECT_FALSE(sim::Weather::from_text("00:00 cloud_scale=10\n", error));
}

}  // namespace
