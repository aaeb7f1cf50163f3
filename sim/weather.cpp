/*
 * Gives the weather at any Unix time by laying keyed quantities from a scenario text over a
 * built-in synthetic day. Reading a file just loads its text and passes it to the parser, which
 * checks it line by line, stops at the first error and stores, for each quantity given, a list of
 * offsets and values. A query starts from the synthetic day and replaces only the quantities that
 * have keys, interpolating between them. Keys are held as seconds from a shared start time, which
 * a calendar time in the scenario fixes and the caller sets otherwise, so it must be set before
 * relative keys are queried.
 */
#include "sim/weather.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

namespace sim {

namespace {

constexpr double kDay = 86400.0;

// How a scenario names each quantity, its unit and the values it accepts.
struct QuantityInfo {
    std::string_view name;
    std::string_view unit;
    // Both bounds are accepted values: rh=100 passes and rh=100.1 is refused.
    double min;
    double max;
};
// A row's position is the quantity's index into keys_, field() and the parsed values, so the rows
// must stand in the order of the Weather constants. A row left out would still compile, since the
// array fills up with empty entries.
constexpr std::array<QuantityInfo, Weather::kQuantityCount> kQuantities{{
    {"temp", "K", 150.0, 350.0},
    {"rh", "%", 0.0, 100.0},
    {"pressure", "mbar", 300.0, 1100.0},
    {"rain", "mm/h", 0.0, 300.0},
    {"iwv", "kg/m2", 0.0, 100.0},
    {"lwp", "g/m2", 0.0, 5000.0},
    {"cloud_base", "m", 0.0, 20000.0},
    {"cloud_top", "m", 0.0, 20000.0},
    {"lapse_rate", "K/km", 0.0, 10.0},
    {"inversion", "K", 0.0, 30.0},
    {"inversion_top", "m", 10.0, 3000.0},
    {"vapour_scale_height", "m", 0.0, 10000.0},
    // Broken cloud.
    {"cloud_cover", "of the sky", 0.0, 1.0},
    {"cloud_scale", "m", 100.0, 100000.0},
    // The convective boundary layer.
    {"mixed_layer_top", "m", 0.0, 3000.0},
    {"capping_inversion", "K", 0.0, 10.0},
}};

// Turns a quantity index into the member it stands for, so that at() can overwrite it. An index
// without a case of its own lands on the vapour scale height, so a new quantity needs a case here
// as well as a table row.
double& field(WeatherState& s, int q) {
    switch (q) {
    case Weather::kAirTemperature: return s.air_temperature_k;
    case Weather::kRelativeHumidity: return s.relative_humidity_pct;
    case Weather::kPressure: return s.pressure_mbar;
    case Weather::kRainRate: return s.rain_rate_mm_h;
    case Weather::kIwv: return s.iwv_kg_m2;
    case Weather::kLwp: return s.lwp_g_m2;
    case Weather::kCloudBase: return s.cloud_base_m;
    case Weather::kCloudTop: return s.cloud_top_m;
    case Weather::kLapseRate: return s.lapse_rate_k_km;
    case Weather::kInversion: return s.inversion_k;
    case Weather::kInversionTop: return s.inversion_top_m;
    case Weather::kCloudCover: return s.cloud_cover;
    case Weather::kCloudScale: return s.cloud_scale_m;
    case Weather::kMixedLayerTop: return s.mixed_layer_top_m;
    case Weather::kCappingInversion: return s.capping_inversion_k;
    default: return s.vapour_scale_height_m;
    }
}

// A bump rising from 0 at `from` to 1 halfway and back to 0 at `to` (hours).
double episode(double hour, double from, double to) {
    // The squared sine has zero slope at both ends, so the quantities built on it start and stop
    // changing without a kink. For the span 12.5 to 17.5, hour 13.75 is a quarter of the way in
    // and gives sin(pi/4) squared, 0.5.
    if (hour <= from || hour >= to) return 0.0;
    const double s = std::sin(std::numbers::pi * (hour - from) / (to - from));
    return s * s;
}

// ---- text parsing helpers ----

std::string_view trim(std::string_view s) {
    // The carriage return is in the set because from_file opens in binary mode, so CRLF line ends
    // reach the parser intact.
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The words are views into the given text, not copies, so that text must outlive them. A line that
// is not blank after trim() gives at least one word, which is why from_text can take words[0]
// unchecked.
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) words.push_back(s.substr(i, j - i));
        i = j;
    }
    return words;
}

// A whole-word decimal number; rejects trailing characters, inf and nan.
std::optional<double> parse_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // std::from_chars does not accept a leading plus sign, so one is dropped first.
    if (s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Accepts exactly count decimal digits, with no sign or blank. The callers ask for at most four,
// which keeps the sum far inside an int.
std::optional<int> parse_digits(std::string_view s, std::size_t count) {
    if (s.size() != count) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "HH:MM" or "HH:MM:SS" (hours may exceed 23) or "+SECONDS": an offset.
std::optional<double> parse_offset(std::string_view s) {
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') {
        const auto v = parse_number(s.substr(1));
        // The sign after the plus is tested here because parse_number would itself take a second
        // plus, and "+-0" would pass the test for negative values.
        if (!v || *v < 0.0 || s.size() < 2 || s[1] == '+' || s[1] == '-') return std::nullopt;
        return v;
    }
    const auto c1 = s.find(':');
    // One to four digits of hours are allowed, so an offset may run over many days: "26:15" gives
    // 26 * 3600 + 15 * 60 = 94500 s.
    if (c1 == std::string_view::npos || c1 == 0 || c1 > 4) return std::nullopt;
    const auto hours = parse_digits(s.substr(0, c1), c1);
    const auto rest = s.substr(c1 + 1);
    const auto c2 = rest.find(':');
    const auto minutes = parse_digits(rest.substr(0, c2), 2);
    // Starts at zero so that left-out seconds count as 0, while malformed ones turn it empty and
    // fail the test below.
    std::optional<int> seconds = 0;
    if (c2 != std::string_view::npos) seconds = parse_digits(rest.substr(c2 + 1), 2);
    if (!hours || !minutes || !seconds || *minutes > 59 || *seconds > 59) return std::nullopt;
    return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// "YYYY-MM-DDTHH:MM[:SS][Z]", UTC: a calendar time.
std::optional<double> parse_iso(std::string_view s) {
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.remove_suffix(1);
    // Sixteen characters is the form without seconds, nineteen the one with them. This test must
    // come before the fixed positions below are indexed.
    if (s.size() != 16 && s.size() != 19) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':') {
        return std::nullopt;
    }
    if (s.size() == 19 && s[16] != ':') return std::nullopt;
    const auto year = parse_digits(s.substr(0, 4), 4);
    const auto month = parse_digits(s.substr(5, 2), 2);
    const auto day = parse_digits(s.substr(8, 2), 2);
    const auto hour = parse_digits(s.substr(11, 2), 2);
    const auto minute = parse_digits(s.substr(14, 2), 2);
    const auto second = s.size() == 19 ? parse_digits(s.substr(17, 2), 2) : std::optional<int>(0);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month is checked before days_in_month() is called, because that function indexes its
    // table with it.
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    return unix_time_of(*year, *month, *day, *hour, *minute, *second);
}

// Looks only at the shape, to choose between the two time parsers and their error messages;
// parse_iso does the real check. A month of 13 is thus reported as a bad calendar time and not as
// an unknown directive.
bool looks_absolute(std::string_view s) { return s.size() >= 10 && s[4] == '-'; }

std::string known_names() {
    std::string names;
    for (const auto& q : kQuantities) {
        if (!names.empty()) names += ", ";
        names += q.name;
    }
    return names;
}

std::string format_value(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Linear interpolation in one quantity's keys at an offset from the start;
// with a repetition period the keys wrap around, else the ends hold.
double interpolate(const std::vector<double>& t, const std::vector<double>& v, double x,
                   double period) {
    // Needs at least one key, times that strictly increase and, with a period, x folded into it,
    // as at() does.
    const std::size_t n = t.size();
    if (n == 1) return v[0];
    // Finds the first key later than x, so an x exactly on a key starts from that key with weight
    // 0.
    const auto upper = std::upper_bound(t.begin(), t.end(), x);
    const std::size_t i = static_cast<std::size_t>(upper - t.begin());
    double t0, t1, v0, v1;
    if (i == 0) {
        if (period <= 0.0) return v[0];
        // Before the first key, the last one is used as if it lay one period earlier. With 10 at 6
        // h, 20 at 18 h and a period of 24 h, x = 3 h lies between -6 h and 6 h, so the weight is
        // 0.75 and the result 12.5.
        t0 = t[n - 1] - period; v0 = v[n - 1]; t1 = t[0]; v1 = v[0];
    } else if (i == n) {
        if (period <= 0.0) return v[n - 1];
        t0 = t[n - 1]; v0 = v[n - 1]; t1 = t[0] + period; v1 = v[0];
    } else {
        t0 = t[i - 1]; v0 = v[i - 1]; t1 = t[i]; v1 = v[i];
    }
    // The interval cannot be zero: from_text demands increasing key times and refuses a key at or
    // beyond the period.
    const double w = (x - t0) / (t1 - t0);
    return v0 + (v1 - v0) * w;
}

}  // namespace

// Checks no ranges; parse_iso does so before calling. A day past the end of its month runs on into
// the next, so January 32 is February 1.
double unix_time_of(int year, int month, int day, int hour, int minute, double second) {
    // Days from 1970-01-01 in the proleptic Gregorian calendar, counting
    // years from March so that the leap day falls at the end.
    const int y = year - (month <= 2 ? 1 : 0);
    // Rounds down for negative years too, so that the year within the 400-year cycle stays in 0 to
    // 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    // March is month 0 here, and the fraction gives the days before each month: 0 for March, 155 /
    // 5 = 31 for April, 308 / 5 = 61 for May.
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year cycle has 146097 days. For 1970-01-01 the cycle is 4 and the day within it
    // 135080, so 584388 + 135080 - 719468 = 0.
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    return static_cast<double>(days) * kDay + hour * 3600.0 + minute * 60.0 + second;
}

WeatherState Weather::default_at(double unix_time) {
    double day_s = std::fmod(unix_time, kDay);
    // std::fmod keeps the sign of its first argument: one hour before the epoch gives -3600, which
    // becomes 82800, or 23:00.
    if (day_s < 0.0) day_s += kDay;
    const double h = day_s / 3600.0;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    // The diurnal cycle peaks at 15:00 and bottoms out at 03:00.
    const double diurnal = std::cos(kTwoPi * (h - 15.0) / 24.0);
    // The cloud lasts from 12:30 to 17:30 and the shower from 14:45 to 15:15. Both peak at 15:00
    // together with the diurnal cycle, so the temperature then is 284 + 6 - 1.5 = 288.5 K.
    const double cloud = episode(h, 12.5, 17.5);
    const double shower = episode(h, 14.75, 15.25);

    // Members not assigned below, such as the cloud cover and the vapour scale height, keep the
    // values WeatherState starts with.
    WeatherState s;
    // Sunshine heats the air by day; the cloud shades and the shower cools it.
    s.air_temperature_k = 284.0 + 6.0 * diurnal - 1.5 * cloud;
    // About the same water in the air, so the relative humidity falls as the
    // air warms; under the cloud and in the shower the air moistens.
    s.relative_humidity_pct = std::min(100.0, 75.0 - 18.0 * diurnal + 18.0 * cloud + 5.0 * shower);
    // A semi-diurnal pressure tide (highs near 10:00 and 22:00) and the dip
    // of the passing disturbance that brings the cloud.
    s.pressure_mbar = 1010.0 + 3.0 * std::cos(2.0 * kTwoPi * (h - 10.0) / 24.0) - 2.0 * cloud;
    s.rain_rate_mm_h = 4.0 * shower;
    // Evaporation lifts the water vapour column in the afternoon; the moist
    // air that comes with the cloud adds more.
    s.iwv_kg_m2 = 15.0 + 2.5 * std::cos(kTwoPi * (h - 17.0) / 24.0) + 2.5 * cloud;
    // Without cloud this is 0, while the base and top still read 1500 m and 2300 m, so a clear sky
    // shows here and not in the heights.
    s.lwp_g_m2 = 300.0 * cloud;
    // The cloud base lowers and the cloud deepens as it matures.
    s.cloud_base_m = 1500.0 - 500.0 * cloud;
    // Built on the base just set, so the order matters: at 15:00 the base is 1000 m and the top
    // 2500 m.
    s.cloud_top_m = s.cloud_base_m + 800.0 + 700.0 * cloud;
    // The ground cools the air above it by night: an inversion of up to 4 K
    // over the lowest 250 m before dawn, gone by mid-morning. The sunny
    // afternoon mixes the air to a steeper lapse rate; the moist air of the
    // cloud falls off more slowly.
    s.inversion_k = 4.0 * std::max(0.0, -diurnal);
    s.inversion_top_m = 250.0;
    s.lapse_rate_k_km = 6.5 + 0.8 * diurnal - 1.0 * cloud;
    return s;
}

Weather Weather::default_day() { return Weather{}; }

// Moves all keys at once, since they are stored as offsets. It has no effect once the scenario has
// named a calendar time.
void Weather::set_start(double unix_time) {
    if (!fixed_start_) start_ = unix_time;
}

double Weather::start() const { return start_; }

WeatherState Weather::at(double unix_time) const {
    WeatherState s = default_at(unix_time);
    double x = unix_time - start_;
    if (repeat_s_ > 0.0) {
        // Folds times before the start as well: with a period of 24 h, one hour before the start
        // reads the keys at 23 h. Only the keys repeat; quantities without keys go on following
        // the real time of day.
        x = std::fmod(x, repeat_s_);
        if (x < 0.0) x += repeat_s_;
    }
    for (int q = 0; q < kQuantityCount; ++q) {
        const auto& keys = keys_[static_cast<std::size_t>(q)];
        if (keys.offset_s.empty()) continue;
        field(s, q) = interpolate(keys.offset_s, keys.value, x, repeat_s_);
    }
    // A scenario may key the base alone, or move base and top on different lines. A base keyed at
    // 3000 m over the default top of 2300 m would otherwise give a cloud of negative depth.
    s.cloud_top_m = std::max(s.cloud_top_m, s.cloud_base_m);
    return s;
}

std::optional<Weather> Weather::from_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the scenario file";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot read the scenario file";
        return std::nullopt;
    }
    // The path serves as the name in front of each error message. An empty file is accepted and
    // gives a scenario without keys.
    return from_text(text.str(), error, path);
}

// Works in one pass over the lines. On failure it returns nothing and sets error to the name, line
// and reason; on success error is left as it was.
std::optional<Weather> Weather::from_text(std::string_view text, std::string& error,
                                          std::string_view name) {
    Weather w;
    int line_no = 0;
    bool start_known = false;       // key times can be resolved to calendar time
    bool seen_key = false;
    bool seen_repeat = false;
    int repeat_line = 0;
    double last_key = 0.0;
    int last_key_line = 0;
    std::vector<int> key_lines;     // line of each key line, in order
    std::vector<double> key_offsets;

    auto fail = [&](const std::string& message) -> std::optional<Weather> {
        error = std::string(name) + ":" + std::to_string(line_no) + ": " + message;
        return std::nullopt;
    };

    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        // The last line needs no newline; its end is the end of the text.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // A hash starts a comment even inside a word, so "temp=280#x" reads as temp=280. Comment
        // and blank lines still count towards the line number.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        line = trim(line);
        if (line.empty()) {
            if (end == text.size()) break;
            continue;
        }
        const auto words = split_words(line);
        const std::string_view head = words[0];

        if (head == "start") {
            if (words.size() != 2) return fail("'start' takes one calendar time, YYYY-MM-DDTHH:MM[:SS]");
            // Calendar keys are turned into offsets from the start as they are read, so a start
            // given later would leave them tied to the old one.
            if (seen_key) return fail("'start' must come before the first key time");
            if (start_known) return fail("the start is set twice");
            const auto t = parse_iso(words[1]);
            if (!t) return fail("bad calendar time '" + std::string(words[1]) +
                                "' (expected YYYY-MM-DDTHH:MM[:SS], UTC)");
            w.start_ = *t;
            w.fixed_start_ = true;
            start_known = true;
        } else if (head == "repeat") {
            if (words.size() != 2) return fail("'repeat' takes one period, HH:MM[:SS] or +SECONDS");
            if (seen_repeat) return fail("the repetition period is set twice");
            const auto period = parse_offset(words[1]);
            // parse_offset accepts zero, but at() takes a zero period as no repetition.
            if (!period || *period <= 0.0) {
                return fail("bad repetition period '" + std::string(words[1]) +
                            "' (expected HH:MM[:SS] or +SECONDS, above zero)");
            }
            w.repeat_s_ = *period;
            seen_repeat = true;
            repeat_line = line_no;
        } else {
            // A key line: a time and the quantities that take their values then.
            double offset = 0.0;
            if (looks_absolute(head)) {
                const auto t = parse_iso(head);
                if (!t) return fail("bad calendar time '" + std::string(head) +
                                    "' (expected YYYY-MM-DDTHH:MM[:SS], UTC)");
                if (!start_known) {
                    if (seen_key) {
                        return fail("a calendar time after relative key times needs a 'start' line");
                    }
                    // The first calendar key becomes the start when no line has set one: keys at
                    // 06:00 and 09:00 of the same date are stored as 0 and 10800 s. A relative key
                    // after them still counts from that start, so "03:00" would mean 09:00 that
                    // day.
                    w.start_ = *t;
                    w.fixed_start_ = true;
                    start_known = true;
                }
                offset = *t - w.start_;
                if (offset < 0.0) return fail("key time '" + std::string(head) + "' lies before the start");
            } else {
                const auto o = parse_offset(head);
                if (!o) {
                    return fail("unknown directive or bad time '" + std::string(head) +
                                "' (expected HH:MM[:SS], +SECONDS, YYYY-MM-DDTHH:MM[:SS], "
                                "'start' or 'repeat')");
                }
                offset = *o;
            }
            // The order holds across all key lines, even those with different quantities, and
            // equal times are refused too. The search and the division in interpolate() rely on
            // it.
            if (seen_key && offset <= last_key) {
                return fail("key times must increase (line " + std::to_string(last_key_line) +
                            " is at the same time or later)");
            }
            if (words.size() < 2) return fail("no quantities after the key time");

            // The line's values are gathered first, so that duplicates and the two cloud heights
            // can be checked before anything is stored.
            std::array<std::optional<double>, kQuantityCount> values{};
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string_view word = words[i];
                // No blanks may stand around the equals sign: "temp = 280" splits into three words
                // and fails on the first.
                const auto eq = word.find('=');
                if (eq == std::string_view::npos || eq == 0) {
                    return fail("expected name=value, got '" + std::string(word) + "'");
                }
                const std::string_view qname = word.substr(0, eq);
                const auto it = std::find_if(kQuantities.begin(), kQuantities.end(),
                                             [&](const QuantityInfo& q) { return q.name == qname; });
                if (it == kQuantities.end()) {
                    return fail("unknown quantity '" + std::string(qname) + "' (known: " +
                                known_names() + ")");
                }
                const auto q = static_cast<std::size_t>(it - kQuantities.begin());
                if (values[q]) return fail("'" + std::string(qname) + "' is given twice");
                const auto v = parse_number(word.substr(eq + 1));
                if (!v) {
                    return fail("bad number '" + std::string(word.substr(eq + 1)) + "' for '" +
                                std::string(qname) + "'");
                }
                if (*v < it->min || *v > it->max) {
                    return fail("'" + std::string(qname) + "' " + format_value(*v) + " " +
                                std::string(it->unit) + " is out of range (" +
                                format_value(it->min) + " to " + format_value(it->max) + ")");
                }
                values[q] = v;
            }
            if (values[kCloudBase] && values[kCloudTop] && *values[kCloudTop] < *values[kCloudBase]) {
                return fail("cloud_top lies below cloud_base");
            }
            // Each quantity has its own list of times. One left out of this line gets no key here
            // and is interpolated straight across it.
            for (std::size_t q = 0; q < values.size(); ++q) {
                if (!values[q]) continue;
                w.keys_[q].offset_s.push_back(offset);
                w.keys_[q].value.push_back(*values[q]);
            }
            seen_key = true;
            last_key = offset;
            last_key_line = line_no;
            key_lines.push_back(line_no);
            key_offsets.push_back(offset);
        }
        if (end == text.size()) break;
    }

    // Waits until all lines are read, because 'repeat' may stand before or after the keys. A key
    // exactly at the period would coincide with offset 0 of the next round.
    if (seen_repeat) {
        for (std::size_t i = 0; i < key_offsets.size(); ++i) {
            if (key_offsets[i] >= w.repeat_s_) {
                // fail() reports the current line number, so it is set back to the line of the
                // offending key.
                line_no = key_lines[i];
                return fail("key time lies at or beyond the repetition period (line " +
                            std::to_string(repeat_line) + ")");
            }
        }
    }
    return w;
}

}  // namespace sim
