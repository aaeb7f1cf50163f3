// The cloud base search and the combined temperature profile against values
// worked out by hand: the limits of the infrared temperature, interpolation
// with its odd mark, the inversion rule with its even mark, a layer of
// constant temperature, the natural spline of the transition between
// 1200 m and 2000 m and a cloud base found in it; and profiles that break
// the expected shape, which give the limiting values and never a number
// that is not one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "retrieval/retrieval.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A profile of levels (altitude m, temperature K).
struct Profile {
    std::vector<int> z;
    std::vector<float> t;
};

// 290 K at the ground falling by 6.5 K/km, on a 500 m grid up to 10 km.
Profile standard_profile() {
    Profile p;
    for (int i = 0; i <= 20; ++i) {
        p.z.push_back(500 * i);
        p.t.push_back(290.0f - 6.5f * static_cast<float>(i) * 0.5f);
    }
    return p;
}

float search(float ir_c, Profile p) {
    return Calc_Cloud_Base_Height(ir_c, p.t.data(), p.z.data(), static_cast<int>(p.z.size()));
}

struct SearchCase {
    const char* what;
    float ir_c;
    Profile profile;
    float expected;
};

TEST(CloudBaseHeight, FindsTheCloudBaseAsWorkedOutByHand) {
    const Profile inversion{{0, 500, 1000, 1200, 1500, 2000, 3000}, {280, 275, 270, 271, 268, 265, 258}};
    const SearchCase cases[] = {
        // Tb 273.15 K in the layer 2500..3000 m (273.75 .. 270.5 K):
        // 2500 + 500 * (273.15 - 273.75) / (270.5 - 273.75) = 2592.3, made odd.
        {"interpolation, even made odd", 0.0f, standard_profile(), 2593.001f},
        // The layer 0..1000 m (280 .. 270 K) holds Tb; 1000 * 6.85 / 10 = 685, odd.
        {"interpolation in the first layer holding Tb", 0.0f, {{0, 1000, 2000, 3000}, {280, 270, 278, 265}}, 685.001f},
        {"warmer than every level: cloud on the ground", 20.0f, standard_profile(), 0.0f},
        {"as warm as the warmest level", 0.0f, {{0, 1000}, {0.0f + 273.15f, 265}}, 0.0f},
        {"colder than every level: no cloud", -70.0f, standard_profile(), 10000.0f},
        {"below -80.5 C: no cloud", -81.0f, {{0, 1000}, {200, 190}}, 10000.0f},
        // -80.5 C = 192.65 K is searched: 1000 * (192.65 - 200) / (190 - 200) = 735.
        {"-80.5 C is searched", -80.5f, {{0, 1000}, {200, 190}}, 735.001f},
        {"not a number: no cloud", kNaN, standard_profile(), 10000.0f},
        // Rising only from 1000 m (270 K) to 1200 m; Tb 269 K is 1 K below:
        // half way up the inversion, (1000 + 1200) / 2 = 1100, even.
        {"inversion rule", -4.15f, inversion, 1100.001f},
        // (1000 + 1250) / 2 = 1125, made even.
        {"inversion rule, odd made even", -4.15f,
         {{0, 500, 1000, 1250, 2000}, {280, 275, 270, 271, 265}}, 1126.001f},
        // Rising from 300 m (270 K) and again from 600 m: the top moves up one
        // level for the later rise, (300 + 900) / 2 = 600.
        {"inversion with two rising steps", -4.15f,
         {{0, 300, 600, 900, 1500}, {275, 270, 272, 274, 268}}, 600.001f},
        // Tb 2 K or more below the inversion's base: interpolation in the first
        // layer holding Tb, 0..500 m (280 .. 275 K) holds no 266.65 K, 1500..2000 m
        // does: 1500 + 500 * (266.65 - 268) / (265 - 268) = 1725, odd.
        {"more than 2 K below the inversion", -6.5f, inversion, 1725.001f},
        // Tb warmer than the inversion's base: interpolation, 500..1000 m:
        // 500 + 500 * (272.15 - 275) / (270 - 275) = 785, odd.
        {"warmer than the inversion's base", -1.0f, inversion, 785.001f},
        // The first layer holding Tb has the same temperature at both ends:
        // its lower altitude exactly, without the mark.
        {"layer of constant temperature", 0.0f,
         {{100, 400, 800, 1200, 2000}, {273.15f, 273.15f, 268, 278, 260}}, 100.0f},
    };
    for (const SearchCase& c : cases) EXPECT_FLOAT_EQ(search(c.ir_c, c.profile), c.expected) << c.what;
}

// Profiles that break the expected shape give a value the cycle can average
// (one of the limits, or a height), never one that is not a number.
TEST(CloudBaseHeight, BadProfilesGiveNoNumberThatIsNotOne) {
    const SearchCase cases[] = {
        {"no levels", 0.0f, {{}, {}}, 10000.0f},
        {"one level, the infrared colder", 0.0f, {{0}, {280}}, 10000.0f},
        {"one level, the infrared warmer", 20.0f, {{0}, {280}}, 0.0f},
        {"every level not a number", 0.0f, {{0, 1000, 2000}, {kNaN, kNaN, kNaN}}, 10000.0f},
        // The level that is not a number is skipped in the extremes; the
        // layers around it hold no Tb, so the last layer (NaN .. 260) is
        // taken and gives no height: no cloud.
        {"a level not a number in the last layer", -10.0f, {{0, 1000, 2000}, {280, kNaN, 260}}, 10000.0f},
        // A grid with a repeated altitude: the zero-height layer holding Tb
        // gives its altitude, made odd.
        {"repeated altitude", 0.0f, {{0, 1000, 1000, 2000}, {280, 274, 273, 265}}, 1001.001f},
    };
    for (const SearchCase& c : cases) EXPECT_FLOAT_EQ(search(c.ir_c, c.profile), c.expected) << c.what;

    // Zig-zag profiles and every infrared temperature between: always a
    // number, 0.0 to 10000.0 or an altitude within the grid's reach.
    const Profile zigzag{{0, 200, 400, 600, 800, 1000, 1500, 2000, 3000},
                         {280, 283, 279, 281, 276, 277, 271, 272, 262}};
    for (float ir = -90.0f; ir <= 20.0f; ir += 0.25f) {
        const float h = search(ir, zigzag);
        ASSERT_TRUE(std::isfinite(h)) << ir;
        EXPECT_TRUE(h >= 0.0f && (h <= 3001.001f || h == 10000.0f)) << ir << " C gives " << h;
    }
    // The count is bounded by the arrays' size.
    std::vector<float> t(kCombinedLevels, 270.0f);
    std::vector<int> z(kCombinedLevels, 0);
    EXPECT_FLOAT_EQ(Calc_Cloud_Base_Height(0.0f, t.data(), z.data(), -3), 10000.0f);
}

// ---- the combined profile ------------------------------------------------------

struct Joined {
    std::vector<float> t;
    std::vector<int> z;
};

Joined join(Profile trop, Profile bl) {
    Joined j{std::vector<float>(kCombinedLevels, -1.0f), std::vector<int>(kCombinedLevels, -1)};
    int n = -1;
    cubic_spline(trop.t.data(), trop.z.data(), static_cast<int>(trop.z.size()), bl.t.data(), bl.z.data(),
                 static_cast<int>(bl.z.size()), j.t.data(), j.z.data(), &n);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, kCombinedLevels);
    j.t.resize(static_cast<std::size_t>(n));
    j.z.resize(static_cast<std::size_t>(n));
    return j;
}

// Boundary-layer levels 0..1600 m, tropospheric 0..3000 m: the grid
// 0, 400, 800, 1200, 1600, 2000, 3000 m, of which only 1600 m is the
// spline's. Its value by hand: the natural spline through (0, 288),
// (400, 286), (800, 284), (1200, 282), (2000, 275), (3000, 268) has the
// second derivatives M = 0, -149/190400000, 149/47600000, -447/38080000,
// 263/47600000, 0 (the tridiagonal system solved in fractions), and at
// 1600 m (a = b = 1/2 on 1200..2000 m)
// (282 + 275) / 2 - (3/8) (M3 + M4) 800^2 / 6 = 189549/680 = 278.748529.
TEST(CombinedProfile, JoinsTheProfilesWithTheSplineWorkedOutByHand) {
    const Profile trop{{0, 1000, 2000, 3000}, {290, 280, 275, 268}};
    const Profile bl{{0, 400, 800, 1200, 1600}, {288, 286, 284, 282, 999}};
    const Joined j = join(trop, bl);
    EXPECT_EQ(j.z, (std::vector<int>{0, 400, 800, 1200, 1600, 2000, 3000}));
    const std::vector<float> kept{288, 286, 284, 282};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(j.t[i], kept[i]) << "boundary-layer level " << j.z[i];
    EXPECT_NEAR(j.t[4], 278.748529f, 2e-4f);
    EXPECT_FLOAT_EQ(j.t[5], 275.0f);
    EXPECT_FLOAT_EQ(j.t[6], 268.0f);

    // A cloud base at 278 K lies in the spline's region, in 1600..2000 m:
    // 1600 + 400 * (278 - 278.748529) / (275 - 278.748529)
    //      = 1600 + 400 * 509/2549 = 1679.87, odd.
    Joined c = j;
    EXPECT_FLOAT_EQ(Calc_Cloud_Base_Height(4.85f, c.t.data(), c.z.data(), static_cast<int>(c.z.size())), 1679.001f);

    // Knots on a straight line: the natural spline is that line, on every
    // boundary-layer level between 1200 m and 2000 m.
    Profile line_bl{{0, 300, 600, 900, 1200, 1400, 1700, 1900}, {}};
    for (int z : line_bl.z) line_bl.t.push_back(300.0f - 0.01f * static_cast<float>(z) + (z > 1200 ? 50.0f : 0.0f));
    const Profile line_trop{{0, 2000, 2500, 4000}, {0, 280, 275, 260}};
    const Joined l = join(line_trop, line_bl);
    ASSERT_EQ(l.z.size(), 11u);
    for (std::size_t i = 0; i < l.z.size(); ++i)
        EXPECT_NEAR(l.t[i], 300.0f - 0.01f * static_cast<float>(l.z[i]), 1e-3f) << l.z[i] << " m";
}

// Profiles that break the expected shape: no crash, no level that is not a
// number where there was none, and the joined profile unsmoothed where no
// spline can be made.
TEST(CombinedProfile, ProfilesOfAnotherShape) {
    struct Case {
        const char* what;
        Profile trop, bl;
        std::vector<int> z;
        std::vector<float> t;
    };
    const std::vector<Case> cases = {
        {"no tropospheric level at or above 2000 m", {{0, 1000, 1500}, {290, 280, 277}},
         {{0, 800, 1600}, {288, 284, 279}}, {0, 800, 1600}, {288, 284, 279}},
        {"no boundary-layer level at or below 1200 m", {{0, 2000, 3000}, {290, 275, 268}},
         {{1300, 1600}, {280, 279}}, {1300, 1600, 2000, 3000}, {280, 279, 275, 268}},
        {"no boundary-layer profile", {{0, 2000, 3000}, {290, 275, 268}}, {{}, {}}, {2000, 3000}, {275, 268}},
        // A repeated altitude below 1200 m is one knot: the spline through
        // (0, 290), (1200, 278), (2000, 270) is the line, 274 at 1600 m.
        {"repeated altitude", {{0, 2000}, {290, 270}}, {{0, 0, 1200, 1600}, {290, 290, 278, 0}},
         {0, 0, 1200, 1600, 2000}, {290, 290, 278, 274, 270}},
        // Only two knots: the spline is the straight line between them.
        {"two knots", {{2000}, {270}}, {{1200, 1600}, {278, 0}}, {1200, 1600, 2000}, {278, 274, 270}},
    };
    for (const Case& c : cases) {
        const Joined j = join(c.trop, c.bl);
        EXPECT_EQ(j.z, c.z) << c.what;
        ASSERT_EQ(j.t.size(), c.t.size()) << c.what;
        for (std::size_t i = 0; i < c.t.size(); ++i) EXPECT_NEAR(j.t[i], c.t[i], 1e-3f) << c.what << " level " << i;
    }

    // A knot that is not a number leaves the transition as it was rather
    // than spreading into it.
    const Joined nan = join({{0, 2000, 3000}, {290, kNaN, 268}}, {{0, 1200, 1600}, {288, 282, 279}});
    ASSERT_EQ(nan.t.size(), 5u);
    EXPECT_FLOAT_EQ(nan.t[2], 279.0f);

    // More levels than the combined profile has room for: it is full, no more.
    Profile many_bl, many_trop;
    for (int i = 0; i < 80; ++i) {
        many_bl.z.push_back(20 * i);  // 0 .. 1580 m
        many_bl.t.push_back(290.0f - 0.005f * static_cast<float>(20 * i));
        many_trop.z.push_back(2000 + 100 * i);
        many_trop.t.push_back(280.0f - 0.0065f * static_cast<float>(100 * i));
    }
    const Joined full = join(many_trop, many_bl);
    EXPECT_EQ(full.z.size(), static_cast<std::size_t>(kCombinedLevels));
    EXPECT_EQ(full.z.back(), 2000 + 100 * 19);
    for (float v : full.t) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
