// The weather: the built-in day's shape, and scenario files (parsing, errors
// naming the line, interpolation between keys, fall-back to the built-in day).
#include "sim/weather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

namespace {

using sim::Weather;
using sim::WeatherState;

// 2024-06-01 00:00:00 UTC.
const double kDay0 = sim::unix_time_of(2024, 6, 1, 0, 0, 0);
constexpr double kHour = 3600.0;

// Expected values are whole seconds, which a double holds exactly, so plain equality is enough.
// The last one splits into midnight at 1717200000 plus 45015 s, which is 12 h 30 min 15 s.
TEST(WeatherCalendar, ConvertsCalendarTimes) {
    EXPECT_EQ(sim::unix_time_of(1970, 1, 1, 0, 0, 0), 0.0);
    EXPECT_EQ(sim::unix_time_of(2000, 3, 1, 0, 0, 0), 951868800.0);  // after a leap day
    EXPECT_EQ(sim::unix_time_of(2024, 6, 1, 12, 30, 15), 1717245015.0);
}

// Walks the built-in day once in 1440 one-minute samples. Range limits are checked at every
// sample, while the extremes are gathered on the way and judged after the loop, so a day that
// stays in range but hardly varies still fails.
TEST(WeatherDefaultDay, StaysWithinAPlausibleMidLatitudeDay) {
    const Weather w = Weather::default_day();
    // The starting extremes lie far outside any temperature the limits allow, so the first sample
    // replaces both and sets both humidities along with them.
    double t_min = 1e9, t_max = -1e9, rh_at_t_min = 0, rh_at_t_max = 0, lwp_max = 0;
    double raining_s = 0;
    for (double s = 0; s < 86400; s += 60) {
        const WeatherState x = w.at(kDay0 + s);
        EXPECT_GE(x.air_temperature_k, 277.5);
        EXPECT_LE(x.air_temperature_k, 290.5);
        EXPECT_GE(x.pressure_mbar, 1004.0);
        EXPECT_LE(x.pressure_mbar, 1016.0);
        EXPECT_GE(x.iwv_kg_m2, 12.0);
        EXPECT_LE(x.iwv_kg_m2, 20.0);
        EXPECT_GE(x.relative_humidity_pct, 0.0);
        EXPECT_LE(x.relative_humidity_pct, 100.0);
        // Holds for cloudless samples too: base and top must be in order even when there is no
        // cloud to place.
        EXPECT_GE(x.cloud_top_m, x.cloud_base_m);
        if (x.raining()) {
            // A rainy sample counts for the whole minute up to the next one, so the total is a
            // multiple of 60 s, and the limit of one hour below allows at most 59 such samples.
            raining_s += 60;
            EXPECT_TRUE(x.cloudy()) << "rain without cloud at " << s / kHour << " h";
        }
        // Humidity is taken from the same sample as the temperature extreme. The comparison after
        // the loop depends on that pairing; the day's own humidity extremes could fall at other
        // times.
        if (x.air_temperature_k < t_min) { t_min = x.air_temperature_k; rh_at_t_min = x.relative_humidity_pct; }
        if (x.air_temperature_k > t_max) { t_max = x.air_temperature_k; rh_at_t_max = x.relative_humidity_pct; }
        lwp_max = std::max(lwp_max, x.lwp_g_m2);
    }
    EXPECT_LT(t_min, 280.0);
    EXPECT_GT(t_max, 288.0);
    EXPECT_GT(rh_at_t_min, rh_at_t_max + 20.0) << "humidity should fall as the air warms";
    // Together with the next check this puts the day's peak above 250 and no higher than 300, so
    // the cloud has to be substantial as well as bounded.
    EXPECT_GT(lwp_max, 250.0);
    EXPECT_LE(lwp_max, 300.0);
    EXPECT_GT(raining_s, 0.0);
    EXPECT_LT(raining_s, kHour) << "a short shower";
}

TEST(WeatherDefaultDay, CloudsOnlyInTheAfternoonAndRepeatsDaily) {
    const Weather w = Weather::default_day();
    EXPECT_FALSE(w.at(kDay0 + 3 * kHour).cloudy());
    EXPECT_FALSE(w.at(kDay0 + 12 * kHour).cloudy());
    EXPECT_FALSE(w.at(kDay0 + 20 * kHour).cloudy());
    EXPECT_GT(w.at(kDay0 + 15 * kHour).lwp_g_m2, 200.0);
    // 15.2 h is 15:12, inside the cloudy part of the day, so the liquid water compared here is not
    // just zero against zero. The second sample is three whole days later, and the small tolerance
    // leaves room for rounding in the large time values.
    const WeatherState a = w.at(kDay0 + 15.2 * kHour);
    const WeatherState b = w.at(kDay0 + 15.2 * kHour + 3 * 86400.0);
    EXPECT_NEAR(a.air_temperature_k, b.air_temperature_k, 1e-6);
    EXPECT_NEAR(a.lwp_g_m2, b.lwp_g_m2, 1e-6);
    EXPECT_NEAR(a.rain_rate_mm_h, b.rain_rate_mm_h, 1e-6);
}

// Uses all three ways of writing a key time: hours and minutes, plus seconds, and a calendar time.
// With the start at 06:00 the keys fall at 0, 1, 2 and 3 h. No line sets pressure, humidity or
// iwv, and UnsetQuantitiesFollowTheDefaultDay relies on that, so adding one of them here would
// break that test.
const char* const kScenario = R"(# a test scenario
start 2024-06-01T06:00:00Z

00:00   temp=280.0 lwp=0      # clear at first
01:00   temp=290.0 lwp=100 cloud_base=800 cloud_top=1600
+7200   lwp=300 rain=2.5
2024-06-01T09:00 temp=284
)";

// Each quantity is interpolated only between the keys that name it. The key at 2 h sets no temp,
// so the temperature there runs from 290 at 1 h to 284 at 3 h and gives 287.
TEST(WeatherScenario, InterpolatesBetweenKeysAndHoldsAtTheEnds) {
    std::string error;
    const auto w = Weather::from_text(kScenario, error);
    ASSERT_TRUE(w) << error;
    EXPECT_TRUE(w->has_fixed_start());
    const double start = kDay0 + 6 * kHour;
    EXPECT_EQ(w->start(), start);

    // Between the 00:00 and 01:00 keys: halfway.
    EXPECT_NEAR(w->at(start + 1800).air_temperature_k, 285.0, 1e-9);
    // temp keys at 0, 1 h and 3 h (the calendar time): between 1 h and 3 h.
    EXPECT_NEAR(w->at(start + 2 * kHour).air_temperature_k, 287.0, 1e-9);
    // lwp keys at 0, 1 h, 2 h.
    EXPECT_NEAR(w->at(start + 1.5 * kHour).lwp_g_m2, 200.0, 1e-9);
    // Before the first and after the last key, values hold.
    EXPECT_NEAR(w->at(start - kHour).air_temperature_k, 280.0, 1e-9);
    EXPECT_NEAR(w->at(start + 10 * kHour).air_temperature_k, 284.0, 1e-9);
    // Rain and cloud base each appear in a single key, at 2 h and 1 h, and that one value holds
    // long after it.
    EXPECT_NEAR(w->at(start + 10 * kHour).rain_rate_mm_h, 2.5, 1e-9);
    EXPECT_NEAR(w->at(start + 10 * kHour).cloud_base_m, 800.0, 1e-9);
}

TEST(WeatherScenario, ProfileShapeKeysInterpolateLikeTheOthers) {
    std::string error;
    const auto w = Weather::from_text("00:00 lapse_rate=5 inversion=0 inversion_top=100 vapour_scale_height=1000\n"
                                      "01:00 lapse_rate=7 inversion=6 inversion_top=500 vapour_scale_height=3000\n",
                                      error);
    ASSERT_TRUE(w) << error;
    // Without a start line the keys count from whatever start() returns, so the sample time is
    // built from it. 1800 s is half of the hour between the keys, which makes every expected value
    // the mean of its two: 5 and 7 give 6, 100 and 500 give 300.
    const sim::WeatherState s = w->at(w->start() + 1800);
    EXPECT_NEAR(s.lapse_rate_k_km, 6.0, 1e-9);
    EXPECT_NEAR(s.inversion_k, 3.0, 1e-9);
    EXPECT_NEAR(s.inversion_top_m, 300.0, 1e-9);
    EXPECT_NEAR(s.vapour_scale_height_m, 2000.0, 1e-9);
    const auto ml = Weather::from_text("00:00 mixed_layer_top=0 capping_inversion=0\n"
                                       "01:00 mixed_layer_top=1200 capping_inversion=2\n",
                                       error);
    ASSERT_TRUE(ml) << error;
    EXPECT_NEAR(ml->at(ml->start() + 1800).mixed_layer_top_m, 600.0, 1e-9);
    EXPECT_NEAR(ml->at(ml->start() + 1800).capping_inversion_k, 1.0, 1e-9);
    // The key is well formed and stands alone, so the height itself is what gets refused.
    EXPECT_FALSE(Weather::from_text("00:00 mixed_layer_top=3500\n", error));
    // The built-in day has its night inversion before dawn and none by day.
    const double day = sim::unix_time_of(2024, 6, 1, 0, 0, 0);
    EXPECT_GT(Weather::default_at(day + 3 * 3600.0).inversion_k, 3.0);
    EXPECT_EQ(Weather::default_at(day + 13 * 3600.0).inversion_k, 0.0);
}

// Quantities without a key must equal the built-in day exactly, with no tolerance. The three times
// lie before the scenario's 06:00 start, between its keys and after its last key at 09:00, so
// holding at the ends must not affect them.
TEST(WeatherScenario, UnsetQuantitiesFollowTheDefaultDay) {
    std::string error;
    const auto w = Weather::from_text(kScenario, error);
    ASSERT_TRUE(w) << error;
    for (double t : {kDay0 + 5 * kHour, kDay0 + 7.5 * kHour, kDay0 + 15 * kHour}) {
        const WeatherState d = Weather::default_at(t);
        const WeatherState x = w->at(t);
        EXPECT_EQ(x.pressure_mbar, d.pressure_mbar);
        EXPECT_EQ(x.relative_humidity_pct, d.relative_humidity_pct);
        EXPECT_EQ(x.iwv_kg_m2, d.iwv_kg_m2);
    }
}

TEST(WeatherScenario, RelativeKeysCountFromTheSimulationStart) {
    std::string error;
    auto w = Weather::from_text("00:00 iwv=5\n02:00 iwv=25\n", error);
    ASSERT_TRUE(w) << error;
    EXPECT_FALSE(w->has_fixed_start());
    // Set after parsing, so relative keys must not be tied to a start while the text is read. One
    // hour in is halfway from 5 to 25, hence 15.
    w->set_start(kDay0);
    EXPECT_NEAR(w->at(kDay0 + kHour).iwv_kg_m2, 15.0, 1e-9);

    // A file with its own start ignores the simulation's.
    auto fixed = Weather::from_text("start 2024-06-01T00:00\n00:00 iwv=5\n02:00 iwv=25\n", error);
    ASSERT_TRUE(fixed) << error;
    // Had this call moved the keys to 10:00, the sample at 01:00 would lie before the first key
    // and hold 5 instead of 15.
    fixed->set_start(kDay0 + 10 * kHour);
    EXPECT_NEAR(fixed->at(kDay0 + kHour).iwv_kg_m2, 15.0, 1e-9);
}

// Past the last key the values run on to the first key of the next period. From 290 at 18:00 to
// 280 at 06:00 is twelve hours: midnight is six hours in and gives 285, and 03:00 is nine hours in
// and gives 290 - 7.5 = 282.5.
TEST(WeatherScenario, RepeatWrapsAroundThePeriod) {
    std::string error;
    const auto w = Weather::from_text(
        "start 2024-06-01T00:00\nrepeat 24:00\n06:00 temp=280\n18:00 temp=290\n", error);
    ASSERT_TRUE(w) << error;
    EXPECT_NEAR(w->at(kDay0 + 12 * kHour).air_temperature_k, 285.0, 1e-9);
    // From 18:00 on towards the next day's 06:00 key.
    EXPECT_NEAR(w->at(kDay0 + 24 * kHour).air_temperature_k, 285.0, 1e-9);
    EXPECT_NEAR(w->at(kDay0 + 3 * kHour).air_temperature_k, 282.5, 1e-9);
    EXPECT_NEAR(w->at(kDay0 + 5 * 86400.0 + 12 * kHour).air_temperature_k, 285.0, 1e-9);
}

struct BadCase {
    const char* text;
    // Counted from 1, with blank and comment lines included.
    int line;
    const char* message;  // part of the error
};

// GoogleTest finds this function by its name and argument type, so both must stay as they are.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* out) { *out << "line " << c.line << ", " << c.message; }

class WeatherScenarioErrors : public testing::TestWithParam<BadCase> {};

TEST_P(WeatherScenarioErrors, NameTheLineAndTheFault) {
    const BadCase& c = GetParam();
    std::string error;
    const auto w = Weather::from_text(c.text, error, "test.txt");
    ASSERT_FALSE(w);
    EXPECT_NE(error.find("test.txt:" + std::to_string(c.line) + ":"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

// Where two lines conflict, the later one is blamed: a repeated or earlier key time is reported at
// the second key, and a start line after a key at the start line itself. Values that are not
// finite, such as nan or the overflowing 1e999, count as bad numbers rather than as out of range.
INSTANTIATE_TEST_SUITE_P(
    BadInput, WeatherScenarioErrors,
    testing::Values(
        BadCase{"# ok\n00:00 temp=280\n00:10 tmp=281\n", 3, "unknown quantity 'tmp'"},
        BadCase{"00:00 temp=abc\n", 1, "bad number 'abc'"},
        BadCase{"00:00 temp=\n", 1, "bad number"},
        BadCase{"00:00 temp=280 temp=281\n", 1, "given twice"},
        BadCase{"00:00 rh=120\n", 1, "out of range"},
        BadCase{"00:00 rain=-1\n", 1, "out of range"},
        BadCase{"00:00 temp=280\n\n00:00 temp=281\n", 3, "must increase"},
        BadCase{"01:00 temp=280\n00:30 temp=281\n", 2, "must increase"},
        BadCase{"00:61 temp=280\n", 1, "bad time '00:61'"},
        BadCase{"noon temp=280\n", 1, "unknown directive or bad time 'noon'"},
        BadCase{"00:00\n", 1, "no quantities"},
        BadCase{"00:00 temp 280\n", 1, "expected name=value"},
        BadCase{"00:00 cloud_base=2000 cloud_top=1000\n", 1, "cloud_top lies below cloud_base"},
        BadCase{"start 2024-13-01T00:00\n", 1, "bad calendar time"},
        BadCase{"start 2024-02-30T00:00\n", 1, "bad calendar time"},
        BadCase{"00:00 temp=280\nstart 2024-06-01T00:00\n", 2, "before the first key"},
        BadCase{"00:00 temp=280\n2024-06-01T01:00 temp=281\n", 2, "needs a 'start' line"},
        BadCase{"start 2024-06-01T06:00\n2024-06-01T05:00 temp=281\n", 2, "before the start"},
        BadCase{"repeat 0\n", 1, "bad repetition period"},
        BadCase{"repeat 12:00\n00:00 temp=280\n13:00 temp=281\n", 3, "beyond the repetition period"},
        BadCase{"00:00 temp=nan\n", 1, "bad number"},
        BadCase{"00:00 lwp=1e999\n", 1, "bad number"},
        BadCase{"00:00 lapse_rate=12\n", 1, "'lapse_rate' 12 K/km is out of range"},
        BadCase{"00:00 inversion=5 inversion_top=0\n", 1, "'inversion_top' 0 m is out of range"}));

// Random text may be refused or may happen to parse, and both outcomes are accepted. A refusal has
// to carry an error with the source name, and a success has to give a usable temperature.
TEST(WeatherScenario, GarbageNeverCrashesAndAlwaysExplains) {
    // Lines built from the format's own characters, in random order.
    const std::string alphabet = "0123456789:+-=.#TZ \t\r\x01\xff abcdeilmnoprstuwv_";
    // The fixed seed makes every run produce the same 3000 texts, so a failure can be repeated.
    std::uint64_t state = 12345;
    auto next = [&state] {
        // Unsigned arithmetic wraps at 64 bits by definition, which this generator needs. The
        // shift keeps the upper 31 bits, because the low bits of such a generator repeat after
        // short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // One to four lines of 0 to 39 characters each, so empty lines occur too.
        const std::size_t lines = 1 + next() % 4;
        for (std::size_t l = 0; l < lines; ++l) {
            const std::size_t length = next() % 40;
            for (std::size_t k = 0; k < length; ++k) text += alphabet[next() % alphabet.size()];
            text += '\n';
        }
        std::string error;
        const auto w = Weather::from_text(text, error);
        if (!w) {
            // No source name was passed to from_text, so its default one must open the message.
            EXPECT_NE(error.find("scenario:"), std::string::npos) << error;
        } else {
            EXPECT_TRUE(std::isfinite(w->at(kDay0).air_temperature_k));
        }
    }
}

TEST(WeatherScenarioFile, ReportsAFileThatCannotBeOpened) {
    std::string error;
    EXPECT_FALSE(Weather::from_file("/nonexistent/dir/scenario.txt", error));
    EXPECT_NE(error.find("/nonexistent/dir/scenario.txt"), std::string::npos) << error;
}

TEST(WeatherScenarioFile, ReadsAFileWithCrLfLineEnds) {
    const std::string path = testing::TempDir() + "weather_crlf.txt";
    {
        // Binary mode keeps the \r\n pairs exactly as written on every platform. The enclosing
        // block closes the stream, so the whole text is in the file before it is read back.
        std::ofstream out(path, std::ios::binary);
        out << "# dos file\r\nstart 2024-06-01T00:00Z\r\n00:00 lwp=0\r\n01:00 lwp=100\r\n00:30 lwp=5\r\n";
    }
    std::string error;
    EXPECT_FALSE(Weather::from_file(path, error));
    EXPECT_NE(error.find(path + ":5:"), std::string::npos) << error;

    {
        // Opening the same path again empties it first, so nothing of the faulty scenario remains.
        std::ofstream out(path, std::ios::binary);
        out << "start 2024-06-01T00:00Z\r\n00:00 lwp=0\r\n01:00 lwp=100\r\n";
    }
    const auto w = Weather::from_file(path, error);
    ASSERT_TRUE(w) << error;
    EXPECT_NEAR(w->at(kDay0 + 1800).lwp_g_m2, 50.0, 1e-9);
    std::remove(path.c_str());
}

#ifdef RMX_SOURCE_DIR
// Built only when the build defines RMX_SOURCE_DIR as a string, since the examples are read from
// the source tree at run time. A scenario that fails to load does not stop the loop, so the others
// are still tried.
TEST(WeatherScenarioFile, ExampleScenariosLoad) {
    for (const char* name : {"clear_dry.txt", "rain_shower.txt", "one_hour.txt"}) {
        const std::string path = std::string(RMX_SOURCE_DIR) + "/examples/scenarios/" + name;
        std::string error;
        EXPECT_TRUE(Weather::from_file(path, error)) << error;
    }
}
#endif

}  // namespace
