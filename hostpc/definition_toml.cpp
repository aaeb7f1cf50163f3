// Measurement definitions as TOML, read with Debian's toml++ and written as
// plain text in the order of the sections a person reads them in.
//
// Values keep the file's exact codes: a switch that the file stores as 0 or 1
// is a boolean, any other value of it an integer; a product code is
// "enabled" (with its mode keys) when it is one of the usual codes and
// "code = N" otherwise; floats are written with the fewest digits that read
// back to the same single-precision value.
#include "hostpc/definition_toml.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <toml++/toml.h>

namespace hostpc {

namespace {

using namespace mdf;

std::string num(std::size_t v) { return std::to_string(v); }

// ---------------------------------------------------------------------------
// Calendar: seconds since 2001-01-01 00:00:00 as a TOML local date-time.
// ---------------------------------------------------------------------------

long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day is the last day of its year and the month
    // lengths follow one formula. January and February belong to the year before: 2001-01-01 is
    // handled as month 10 of 2000, with March as month 0.
    y -= m <= 2;
    // An era is 400 years, which is 146097 days. The division is arranged to round down for
    // negative years as well, which keeps yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // For 2001-01-01 this is (153 * 10 + 2) / 5 + 1 - 1 = 306, and with yoe 0 doe is 306 too. For
    // March and later the -3 is added in unsigned arithmetic, which wraps round to the right
    // month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day zero from 0000-03-01 to 1970-01-01. For 2001-01-01 the result is 5 * 146097
    // + 306 - 719468 = 11323.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based years; the date comes back through the
// three references. Day 11323 becomes 730791 after the shift, which is era 5 and doe 306.
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days passed so far are taken out before dividing by 365. Without that, the last day
    // of a leap year, and of the whole era, would be counted into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp is the month counted from March as 0. A doy of 306 gives 1532 / 153 = 10, which is
    // January, and the day is then 306 - 306 + 1 = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Gives January and February back to the calendar year that begins with them, so the 2000 of
    // the example becomes 2001.
    y += m <= 2;
}

// Day 11323 on the scale of days_from_civil. Table::seconds subtracts it and fmt_seconds adds it,
// so the two directions agree only as long as both use this constant.
const long long kEpochDays = days_from_civil(2001, 1, 1);

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

class Source {
public:
    explicit Source(std::string name) : name_(std::move(name)) {}

    // Messages read "source:line: key.path: what". The line is left out when there is no node or
    // the node has no position. Callers use the value they have just checked right after a call to
    // this, so it must never return.
    [[noreturn]] void fail(const toml::node* at, const std::string& path, const std::string& what) const {
        std::string where = name_;
        if (at && at->source().begin.line > 0) where += ":" + std::to_string(at->source().begin.line);
        throw DefinitionError(where + ": " + path + ": " + what);
    }

private:
    std::string name_;
};

const char* type_name(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a float";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        default: return "nothing";
    }
}

// A table of the definition and where it sits; every key read or allowed is
// remembered, so that unknown keys (typing errors) are reported.
class Table {
public:
    // Holds references to the parsed table and to the Source, not copies. Both have to outlive
    // every Table made from them; parse_definition_toml keeps them as locals for the whole of the
    // reading.
    Table(const toml::table& table, std::string path, const Source& source)
        : table_(table), path_(std::move(path)), source_(source) {}

    // The keys that may appear; others are an error.
    void allow(const std::vector<const char*>& keys) const {
        // Walks the keys that are in the file, not the list, so the check does not depend on which
        // keys are read later. A key added to the format has to be added to the caller's list too,
        // or files that use it are refused.
        for (const auto& [key, node] : table_) {
            bool known = false;
            for (const char* k : keys) known = known || key.str() == k;
            if (!known) source_.fail(&node, path(key.str()), "unknown key");
        }
    }

    // Builds the dotted path used in messages: "start" in the table "pointing.scan[0].elevation"
    // becomes "pointing.scan[0].elevation.start". The top level has an empty path and adds no dot.
    std::string path(std::string_view key) const {
        return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }

    const toml::node* find(std::string_view key) const { return table_.get(key); }

    // Keys that the values before them make unused are errors: the file
    // would not say what the instrument does.
    void unused(std::initializer_list<const char*> keys, const std::string& why) const {
        // Only the presence of a key counts, so one that is set to false or 0 is refused as well.
        for (const char* k : keys) {
            if (has(k)) fail(k, "not used: " + why);
        }
    }
    // Every key but the ones named.
    void unused_except(std::initializer_list<const char*> kept, const std::string& why) const {
        // Serves the sections that are switched off: settings left beside enabled = false are an
        // error, so whoever switches a section off must also take its settings out.
        for (const auto& [key, node] : table_) {
            bool keep = false;
            for (const char* k : kept) keep = keep || key.str() == k;
            if (!keep) source_.fail(&node, path(key.str()), "not used: " + why);
        }
    }
    bool has(std::string_view key) const { return find(key) != nullptr; }

    // A missing key is reported at its table's header; the top level has none.
    [[noreturn]] void missing(std::string_view key, const std::string& why) const {
        source_.fail(path_.empty() ? nullptr : &table_, path(key),
                     why.empty() ? "missing" : "missing (required " + why + ")");
    }
    [[noreturn]] void fail(std::string_view key, const std::string& what) const {
        // A key that is absent has no position of its own, so the message then points at the table
        // it belongs to.
        source_.fail(find(key) ? find(key) : &table_, path(key), what);
    }

    const toml::node& required(std::string_view key, const std::string& why) const {
        const toml::node* n = find(key);
        if (!n) missing(key, why);
        return *n;
    }

    // ---- scalars ----------------------------------------------------------

    std::int32_t integer(const toml::node& n, const std::string& at) const {
        const auto* v = n.as_integer();
        if (!v) source_.fail(&n, at, std::string("expected an integer, found ") + type_name(n));
        // The parser holds 64-bit integers, so the range is tested before narrowing: 2147483648 is
        // refused instead of wrapping to a negative number. A float such as 3.0 does not count as
        // an integer and has already failed above.
        const std::int64_t x = v->get();
        if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max())
            source_.fail(&n, at, std::to_string(x) + " does not fit a 32-bit integer");
        return static_cast<std::int32_t>(x);
    }
    std::int32_t integer(std::string_view key, const std::string& why = {}) const {
        return integer(required(key, why), path(key));
    }
    std::int32_t integer_or(std::string_view key, std::int32_t otherwise) const {
        // The fallback stands in for a missing key only. A key that is there with the wrong type
        // still fails, and the other "_or" methods work the same way.
        return has(key) ? integer(key) : otherwise;
    }

    bool boolean(std::string_view key, const std::string& why = {}) const {
        const toml::node& n = required(key, why);
        const auto* v = n.as_boolean();
        if (!v) source_.fail(&n, path(key), std::string("expected true or false, found ") + type_name(n));
        return v->get();
    }
    bool boolean_or(std::string_view key, bool otherwise) const { return has(key) ? boolean(key) : otherwise; }

    // A switch: true/false for 1/0, or the integer the file holds.
    std::int32_t flag(std::string_view key, const std::string& why = {}) const {
        const toml::node& n = required(key, why);
        // Both forms give the same stored value, so true and 1 cannot be told apart afterwards.
        // Integers other than 0 and 1 pass through unchanged, and fmt_flag writes them back as
        // integers.
        if (const auto* b = n.as_boolean()) return b->get() ? 1 : 0;
        if (n.is_integer()) return integer(n, path(key));
        source_.fail(&n, path(key), std::string("expected true, false or an integer, found ") + type_name(n));
    }
    std::int32_t flag_or(std::string_view key, std::int32_t otherwise) const {
        return has(key) ? flag(key) : otherwise;
    }

    float number(const toml::node& n, const std::string& at) const {
        double x;
        if (const auto* f = n.as_floating_point()) {
            x = f->get();
        } else if (const auto* i = n.as_integer()) {
            // Integers are taken for floats, so that 30 can be written for 30.0.
            x = static_cast<double>(i->get());
        } else if (const auto* text = n.as_string()) {
            // A float given by its bit pattern, "0x" and eight hex digits
            // (how a NaN keeps its sign and payload).
            const std::string& t = text->get();
            std::uint32_t bits = 0;
            // from_chars knows no "0x" prefix, so it starts behind it, and it has to stop exactly
            // at the tenth character. "0x7FC0000G" has the right length but stops one digit early
            // and is refused.
            const bool hex = t.size() == 10 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') &&
                             std::from_chars(t.data() + 2, t.data() + 10, bits, 16).ptr == t.data() + 10;
            if (!hex)
                source_.fail(&n, at, "expected a number, found a string (a float given by its bit pattern is "
                                     "\"0x\" and eight hex digits, such as \"0x7FC00001\")");
            float v;
            // The bits are copied into the float and returned at once. Going through the double
            // below could change the payload of a NaN.
            std::memcpy(&v, &bits, sizeof v);
            return v;
        } else {
            source_.fail(&n, at, std::string("expected a number, found ") + type_name(n));
        }
        // Infinity and NaN are let through, as a float can hold them. A finite value beyond the
        // float range is refused before the cast, whose result would not be defined.
        if (std::isfinite(x) && std::fabs(x) > static_cast<double>(std::numeric_limits<float>::max()))
            source_.fail(&n, at, "does not fit a single-precision float");
        return static_cast<float>(x);
    }
    float number(std::string_view key, const std::string& why = {}) const {
        return number(required(key, why), path(key));
    }
    float number_or(std::string_view key, float otherwise) const { return has(key) ? number(key) : otherwise; }

    std::string string(std::string_view key, const std::string& why = {}) const {
        const toml::node& n = required(key, why);
        const auto* v = n.as_string();
        if (!v) source_.fail(&n, path(key), std::string("expected a string, found ") + type_name(n));
        return v->get();
    }

    // Seconds since 2001-01-01: a local date-time or the integer itself.
    std::int32_t seconds(std::string_view key, const std::string& why = {}) const {
        const toml::node& n = required(key, why);
        // The integer form gets no range check beyond 32 bits, so a negative value passes here
        // although no date-time can express it. fmt_seconds writes negative values in this form.
        if (n.is_integer()) return integer(n, path(key));
        const auto* v = n.as_date_time();
        if (!v) source_.fail(&n, path(key), std::string("expected a date-time or seconds since 2001-01-01, found ") + type_name(n));
        const toml::date_time& t = v->get();
        if (t.offset)
            source_.fail(&n, path(key), "give the date-time without a time zone: clock.utc says whether it is UTC");
        if (t.time.nanosecond != 0) source_.fail(&n, path(key), "whole seconds only");
        // Worked out in 64 bits, so that a date far in the future reaches the range test below
        // instead of overflowing. 2001-01-02T01:01:01 gives 1 * 86400 + 3600 + 60 + 1 = 90061.
        const long long s = (days_from_civil(t.date.year, t.date.month, t.date.day) - kEpochDays) * 86400LL +
                            t.time.hour * 3600LL + t.time.minute * 60LL + t.time.second;
        // The last moment that fits is 2069-01-19T03:14:07; anything before 2001 comes out
        // negative.
        if (s < 0 || s > std::numeric_limits<std::int32_t>::max())
            source_.fail(&n, path(key), "outside the instrument's time base (2001-01-01 to 2069)");
        return static_cast<std::int32_t>(s);
    }

    // A code by name or as the integer the file holds.
    std::int32_t named(std::string_view key, std::initializer_list<const char*> names, const std::string& why = {}) const {
        const toml::node& n = required(key, why);
        // An integer is not compared with the names, so a code without a name can still be given
        // and is kept as it stands.
        if (n.is_integer()) return integer(n, path(key));
        const auto* s = n.as_string();
        std::string list;
        std::int32_t code = 0;
        // The position of a name is its code, so the order of the caller's list is part of the
        // format: among "none", "daily", "hourly" the last one is 2. The loop also collects the
        // names for the message, which is complete only when none has matched. A node that is not
        // a string matches nothing and ends in the same message.
        for (const char* name : names) {
            if (s && s->get() == name) return code;
            list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
            ++code;
        }
        source_.fail(&n, path(key), "expected one of " + list + " or an integer");
    }

    // ---- arrays -----------------------------------------------------------

    const toml::array& array(const toml::node& n, const std::string& at) const {
        const auto* a = n.as_array();
        if (!a) source_.fail(&n, at, std::string("expected an array, found ") + type_name(n));
        return *a;
    }

    std::vector<float> numbers(const toml::node& n, const std::string& at) const {
        std::vector<float> values;
        const toml::array& a = array(n, at);
        for (std::size_t i = 0; i < a.size(); ++i) values.push_back(number(a[i], at + "[" + num(i) + "]"));
        return values;
    }
    std::vector<float> numbers(std::string_view key, const std::string& why = {}) const {
        return numbers(required(key, why), path(key));
    }

    std::vector<std::int32_t> integers(std::string_view key, const std::string& why = {}) const {
        std::vector<std::int32_t> values;
        const std::string at = path(key);
        const toml::array& a = array(required(key, why), at);
        for (std::size_t i = 0; i < a.size(); ++i) values.push_back(integer(a[i], at + "[" + num(i) + "]"));
        return values;
    }

    Rows rows(const toml::node& n, const std::string& at) const {
        Rows values;
        const toml::array& a = array(n, at);
        // The lengths of the rows are not compared here, so uneven rows get through. Checking them
        // is left to the caller or to the encoding step in parse_definition_toml.
        for (std::size_t i = 0; i < a.size(); ++i) values.push_back(numbers(a[i], at + "[" + num(i) + "]"));
        return values;
    }
    Rows rows(std::string_view key, const std::string& why = {}) const { return rows(required(key, why), path(key)); }

    // Rows of rows, flattened; each inner list must have `inner` rows.
    Rows nested_rows(std::string_view key, std::size_t outer, std::size_t inner, const char* outer_what,
                     const char* inner_what, const std::string& why = {}) const {
        // Row z of block i ends up at i * inner + z: with 2 frequencies and 3 altitudes, frequency
        // 1 and altitude 2 is row 5. write_set cuts the flat rows apart by the same rule. Both
        // counts are checked here because a block with a row too many or too few would move all
        // later rows to another frequency or altitude.
        const std::string at = path(key);
        const toml::node& n = required(key, why);
        const toml::array& a = array(n, at);
        if (a.size() != outer)
            source_.fail(&n, at, num(a.size()) + " entries, needs " + num(outer) + " (one per " + outer_what + ")");
        Rows flat;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::string item = at + "[" + num(i) + "]";
            Rows block = rows(a[i], item);
            if (block.size() != inner)
                source_.fail(&a[i], item, num(block.size()) + " rows, needs " + num(inner) + " (one per " + inner_what + ")");
            for (auto& row : block) flat.push_back(std::move(row));
        }
        return flat;
    }

    // ---- sub-tables -------------------------------------------------------

    std::optional<Table> table(std::string_view key) const {
        const toml::node* n = find(key);
        // Absent and wrong type are kept apart: only a missing key gives an empty result, while a
        // key that holds something other than a table fails.
        if (!n) return std::nullopt;
        const auto* t = n->as_table();
        if (!t) source_.fail(n, path(key), std::string("expected a table, found ") + type_name(*n));
        return Table(*t, path(key), source_);
    }
    Table required_table(std::string_view key, const std::string& why = {}) const {
        auto t = table(key);
        if (!t) missing(key, why);
        return *t;
    }

    // An array of tables ([[key]]); none given is an empty list.
    std::vector<Table> tables(std::string_view key, const std::string& why) const {
        const toml::node* n = find(key);
        // The key itself has to be there. An empty list must be written out as [], which
        // format_definition_toml does for a definition without scans or frames.
        if (!n) missing(key, why);
        std::vector<Table> list;
        const toml::array& a = array(*n, path(key));
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto* t = a[i].as_table();
            const std::string at = path(key) + "[" + num(i) + "]";
            if (!t) source_.fail(&a[i], at, std::string("expected a table, found ") + type_name(a[i]));
            list.emplace_back(*t, at, source_);
        }
        return list;
    }

    const toml::table& raw() const { return table_; }
    const Source& source() const { return source_; }

private:
    const toml::table& table_;
    std::string path_;
    const Source& source_;
};

// The name's bytes in the file are single-byte characters (U+0000 to
// U+00FF, as the instrument's own texts use them): the text's UTF-8 is
// taken back to them.
std::string latin1(const Table& t, std::string_view key, const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        // Taken as unsigned, because a plain char may be negative for bytes from 0x80 on and the
        // comparisons below would then go wrong.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            // U+00E9 arrives as C3 A9 and becomes (3 << 6) | 0x29 = 0xE9. The lead bytes C2 and C3
            // cover exactly U+0080 to U+00FF; a higher lead byte means a character that does not
            // fit one byte.
            bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        } else {
            t.fail(key, "only characters up to U+00FF can be stored (one byte each)");
        }
    }
    return bytes;
}

// Packs a fixed direction: sign(e) x (a x 1000 + |e|).
float pack_direction(double azimuth, double elevation) {
    // Azimuth 123.4 with elevation 45 packs to 123445, and with elevation -30 to -123430. The sign
    // of the whole number belongs to the elevation alone, and an elevation of 0 counts as
    // positive.
    const double s = elevation >= 0.0 ? 1.0 : -1.0;
    return static_cast<float>(s * (azimuth * 1000.0 + std::fabs(elevation)));
}

// How the instrument unpacks a fixed direction: the azimuth from the
// hundreds, truncated to tenths of a degree, the elevation from the rest.
void unpack_direction(float c, double& azimuth, double& elevation) {
    // 123445 gives 1234.45 + 0.001, truncated to 1234: azimuth 123.4, and 45 is left. The 0.001
    // also sets the elevation limit, as 99.9 / 100 + 0.001 reaches the next whole step. It is
    // added for negative values too: azimuth 123.4 with elevation -0.05 truncates to -1233 and
    // reads as azimuth 123.3, elevation about -100.05. direction_fault finds such pairs by
    // unpacking what it has packed.
    const double t = std::trunc(static_cast<double>(c / 100.0f) + 0.001);
    const float a = std::fabs(static_cast<float>(t) / 10.0f);
    azimuth = a;
    elevation = static_cast<double>((std::fabs(c) - a * 1000.0f) * (c < 0.0f ? -1.0f : 1.0f));
}

constexpr double kMaxDirectionAzimuth = 360.0;
// The instrument takes an elevation of 99.9 or more for a tenth of azimuth.
constexpr double kMaxDirectionElevation = 99.9;

// Why an azimuth and elevation cannot be the fixed direction; empty when
// they can, with the packed value in packed.
std::string direction_fault(double azimuth, double elevation, float& packed, const char*& key) {
    char text[1200];
    key = "azimuth";
    // Written as a negated range so that NaN fails as well. key names the entry that the message
    // is about; it is azimuth until the azimuth has passed its checks.
    if (!(azimuth >= 0.0 && azimuth <= kMaxDirectionAzimuth)) {
        std::snprintf(text, sizeof text, "%g is out of range: 0 to %g degrees, in steps of 0.1", azimuth,
                      kMaxDirectionAzimuth);
        return text;
    }
    // The values come from single-precision numbers, so 123.4 arrives as about 123.4000015. The
    // tolerance, a thousandth of a step, lets that through but refuses 123.45.
    if (std::fabs(azimuth * 10.0 - std::round(azimuth * 10.0)) > 1e-3)
        return "the fixed direction keeps the azimuth in steps of 0.1 degree (0 to 360)";
    key = "elevation";
    if (!(std::fabs(elevation) < kMaxDirectionElevation)) {
        std::snprintf(text, sizeof text, "%g is out of range: above -%g and below %g degrees", elevation,
                      kMaxDirectionElevation, kMaxDirectionElevation);
        return text;
    }
    // Snapped to the tenth, so that the rounding error of the float does not get multiplied by
    // 1000 into the elevation part.
    const double tenths = std::round(azimuth * 10.0) / 10.0;
    packed = pack_direction(tenths, elevation);
    double back_azimuth, back_elevation;
    unpack_direction(packed, back_azimuth, back_elevation);
    // The azimuths are compared as whole tenths, free of float noise. Near 360000 floats are 1/32
    // apart, so packing alone moves the elevation by about 0.016 at most, well within the 0.05. A
    // larger difference means that one part has spilled into the other.
    if (std::round(back_azimuth * 10.0) != std::round(tenths * 10.0) || std::fabs(back_elevation - elevation) > 0.05) {
        std::snprintf(text, sizeof text,
                      "azimuth %g and elevation %g pack to %.2f, which the instrument reads as azimuth %.1f, "
                      "elevation %.2f; give an elevation nearer 0 or the packed value as direction",
                      tenths, elevation, static_cast<double>(packed), back_azimuth, back_elevation);
        return text;
    }
    return {};
}

// The packed fixed direction of an azimuth and elevation, refused unless
// the instrument unpacks it to the same direction (the azimuth to its
// tenth, the elevation within 0.05 degree).
float read_direction(const Table& pointing, double azimuth, double elevation) {
    float packed = 0.0f;
    const char* key = nullptr;
    const std::string fault = direction_fault(azimuth, elevation, packed, key);
    // key is the entry at fault, so the message carries the line of the azimuth or of the
    // elevation, whichever has to change.
    if (!fault.empty()) pointing.fail(key, fault);
    return packed;
}

std::int32_t read_product_code(const Table& t, int product) {
    const bool atn = product == kAtn;
    const bool side = product == kTpb || product == kBlb;
    const bool hkd = product == kHkd;
    // A raw code excludes the named options, as the two could contradict each other. It is passed
    // on without a check, so codes that have no named form can be given; write_product uses it for
    // those.
    if (t.has("code")) {
        for (const char* k : {"enabled", "via_tmr", "side_mode", "content"}) {
            if (t.has(k)) t.fail(k, "give either code or enabled (with its options), not both");
        }
        return t.integer("code");
    }
    // Options beside enabled = false are not looked at here. read_definition refuses them as
    // unused when it sees the code 0.
    if (!t.boolean("enabled", "unless code is given")) return 0;
    if (atn && t.boolean_or("via_tmr", false)) return kAtnViaTmr;
    if (side) {
        // The mode is added to the plain "on" code, so side_mode = 0 is the same as leaving it
        // out, and modes 1 to 3 give the three codes above kProductOn.
        const std::int32_t mode = t.integer_or("side_mode", 0);
        if (mode < 0 || mode > 3) t.fail("side_mode", "allowed 0 to 3");
        return kProductOn + mode;
    }
    if (hkd) {
        // For this product the content is itself the product code. That is why it has no default
        // and why 0, the code for off, is refused.
        const std::int32_t content = t.integer("content", "when the housekeeping product is enabled");
        if (content == 0) t.fail("content", "0 would switch the product off; give enabled = false");
        return content;
    }
    return kProductOn;
}

RetrievalSet read_set(const Table& r, int set) {
    r.allow({"type", "rb", "predictors", "frequencies_ghz", "elevations", "altitudes_m", "offset", "surface_linear",
             "surface_quadratic", "linear", "quadratic", "input_weights", "output_weights"});
    RetrievalSet s;
    // The order of reading follows what depends on what: the type decides which coefficient keys
    // may appear, the predictors whether there are surface terms, and the set with its number of
    // elevations the shape of the linear and quadratic terms. Keys that are ruled out by the
    // values before them are errors.
    s.type = r.named("type", {"linear", "quadratic", "network"});
    s.rb = r.integer_or("rb", 0);
    if (auto p = r.table("predictors")) {
        p->allow({"surface_temperature", "surface_humidity", "surface_pressure", "infrared_temperature"});
        s.surface_temperature = p->flag_or("surface_temperature", 0);
        s.surface_humidity = p->flag_or("surface_humidity", 0);
        s.surface_pressure = p->flag_or("surface_pressure", 0);
        s.infrared_temperature = p->flag_or("infrared_temperature", 0);
    }
    s.frequencies = r.numbers("frequencies_ghz");
    s.elevations = r.numbers("elevations");
    if (has_altitudes(set))
        s.altitudes = r.integers("altitudes_m", "for a profile set");
    else
        r.unused({"altitudes_m"}, "only the profile sets have altitudes");
    // A network is finished here and leaves the regression fields untouched. Every other type code
    // goes on as a regression, and only kQuadratic brings quadratic terms.
    if (s.type == kNetwork) {
        r.unused({"offset", "surface_linear", "surface_quadratic", "linear", "quadratic"},
                 "a network has input_weights and output_weights, not regression coefficients");
        s.input_weights = r.rows("input_weights", "for a network");
        s.output_weights = r.rows("output_weights", "for a network");
        return s;
    }
    const bool quadratic = s.type == kQuadratic;
    r.unused({"input_weights", "output_weights"}, "a regression has no network weights");
    if (!quadratic) r.unused({"surface_quadratic", "quadratic"}, "only a quadratic regression has quadratic terms");
    s.offset = r.numbers("offset", "for a regression");
    // The surface terms hang on the predictor switches read above. With none switched on their
    // keys are refused, so a file cannot carry coefficients that have no effect.
    if (s.predictor_count() > 0) {
        s.surface_linear = r.rows("surface_linear", "when predictors are used");
        if (quadratic) s.surface_quadratic = r.rows("surface_quadratic", "for a quadratic regression with predictors");
    } else {
        r.unused({"surface_linear", "surface_quadratic"}, "no surface predictor is used");
    }
    // The shape depends on the number of elevations as well as on the set, so the elevations have
    // to be read before this point. write_set makes the same test, and the two must stay alike for
    // a written file to be readable.
    if (set_form(set, s.elevations.size()) == SetForm::kBoundaryLayer) {
        // Per frequency, per altitude, one value per elevation.
        const std::size_t nf = s.frequencies.size(), nz = s.altitudes.size();
        s.linear = r.nested_rows("linear", nf, nz, "frequency", "altitude", "for a regression");
        if (quadratic)
            s.quadratic = r.nested_rows("quadratic", nf, nz, "frequency", "altitude", "for a quadratic regression");
    } else {
        s.linear = r.rows("linear", "for a regression");
        if (quadratic) s.quadratic = r.rows("quadratic", "for a quadratic regression");
    }
    return s;
}

// Tables of the Tmr model: one row per elevation, one value per frequency.
std::vector<float> read_tmr_table(const Table& t, std::string_view key, std::size_t angles, std::size_t freqs,
                                  const std::string& why) {
    const std::string at = t.path(key);
    const toml::node& n = t.required(key, why);
    // The result is one flat list, elevation by elevation: the value of frequency f at elevation a
    // is at a * freqs + f. With 3 frequencies, elevation 1 and frequency 2 is entry 5. Both counts
    // are checked because one missing value would shift everything after it.
    Rows rows = t.rows(n, at);
    if (rows.size() != angles)
        t.source().fail(&n, at, num(rows.size()) + " rows, needs " + num(angles) + " (one per elevation)");
    std::vector<float> flat;
    for (std::size_t a = 0; a < rows.size(); ++a) {
        if (rows[a].size() != freqs)
            t.source().fail(&n, at + "[" + num(a) + "]",
                            num(rows[a].size()) + " values, needs " + num(freqs) + " (one per frequency)");
        flat.insert(flat.end(), rows[a].begin(), rows[a].end());
    }
    return flat;
}

void read_thresholds(const Table& t, SkyTipThresholds& out) {
    t.allow({"zenith", "variance", "chi_square", "correlation"});
    for (auto [key, pair] : {std::pair{"zenith", &out.zenith}, std::pair{"variance", &out.variance},
                             std::pair{"chi_square", &out.chi_square}, std::pair{"correlation", &out.correlation}}) {
        // All four thresholds are required, each with both bands, since numbers() fails on a
        // missing key.
        const std::vector<float> v = t.numbers(key);
        if (v.size() != 2) t.fail(key, num(v.size()) + " values, needs 2 (first and second band)");
        (*pair)[0] = v[0];
        (*pair)[1] = v[1];
    }
}

// The instrument keeps the kind of a scan in codes: negative samples for a
// sweep (below -1000000 for a sweep whose first run takes the zenith at
// every pass), a start elevation above 1000 (the elevation + 2000) for the
// noise diodes on. The text may name them instead.
constexpr std::int64_t kZenithEveryPass = 1000000;
// A start elevation of 30 with the noise diodes on is stored as 2030. The offset is larger than
// the limit, so that elevations down to just above -1000 still land above 1000, where the code is
// recognised.
constexpr float kNoiseDiodeCode = 1000.0f, kNoiseDiodeOffset = 2000.0f;

void read_scan_codes(const Table& s, const Table& elevation, ScanDefinition& scan) {
    const bool sweep = s.boolean_or("sweep", false);
    const bool every_pass = s.boolean_or("zenith_every_pass", false);
    if (every_pass && !sweep) s.fail("zenith_every_pass", "only a sweep skips the zenith (give sweep = true)");
    if (sweep) {
        // The sign is set here, so the count has to come in positive. Without sweep = true this
        // function leaves samples alone, and a negative code written directly in the file stays as
        // it is.
        if (scan.samples <= 0) s.fail("samples", "give the samples of a sweep as a positive count");
        // 500 samples become -500 for a plain sweep and -1000500 with the zenith at every pass.
        // The sum is made in 64 bits so that the test below can see a value that no longer fits
        // 32.
        const std::int64_t code = -static_cast<std::int64_t>(scan.samples) - (every_pass ? kZenithEveryPass : 0);
        if (code < std::numeric_limits<std::int32_t>::min()) s.fail("samples", "too many for a sweep of this kind");
        scan.samples = static_cast<std::int32_t>(code);
    }
    if (s.boolean_or("noise_diodes", false)) {
        // Refuses a value that already carries the code: 2030 with noise_diodes = true would
        // otherwise become 4030. The lower bound is exclusive because -1000 + 2000 = 1000 is not
        // above the limit and would read as an ordinary elevation.
        if (!(scan.start_elevation > kNoiseDiodeCode - kNoiseDiodeOffset && scan.start_elevation <= kNoiseDiodeCode))
            elevation.fail("start", "with noise_diodes the elevation itself, above -1000 and at most 1000");
        scan.start_elevation += kNoiseDiodeOffset;
    }
}

MeasurementDefinition read_definition(const toml::table& root, const Source& source) {
    MeasurementDefinition d;
    Table top(root, "", source);
    std::vector<const char*> top_keys = {"name", "heater_humidity_threshold", "reserved", "boundary_layer_period_s",
                                         "detector_voltage_recording", "clock", "start", "repetition", "files",
                                         "stop", "smoothing", "pointing", "relative_calibration",
                                         "noise_calibration", "sky_tipping", "tmr", "satellite_tracking",
                                         kRelativeHumidityKey, kLiquidWaterKey};
    // The product sections come from the shared key array, which the loop further down and the
    // writer use as well, so their names are kept in one place.
    top_keys.insert(top_keys.end(), kProductKeys.begin(), kProductKeys.end());
    top.allow(top_keys);
    // The name is the one text that is stored byte by byte, so it is taken back to single bytes
    // here; fmt_string does the opposite when writing.
    d.name = latin1(top, "name", top.string("name"));
    // These settings have their defaults here. Where a whole optional table is missing further
    // down, the fields keep the values that MeasurementDefinition starts with.
    d.humidity_threshold = top.number_or("heater_humidity_threshold", 0.7f);
    d.reserved = top.integer_or("reserved", 0);
    d.boundary_layer_period = top.integer_or("boundary_layer_period_s", 0);
    d.detector_voltage_recording = top.flag_or("detector_voltage_recording", 0);

    const Table clock = top.required_table("clock");
    clock.allow({"utc", "local_time_shift_s"});
    d.utc = clock.flag("utc");
    // Any value of utc other than 0 counts as UTC. The shift is required in the one case and
    // refused in the other, so a file cannot state a shift that is not applied.
    if (d.utc == 0)
        d.local_time_shift = clock.integer("local_time_shift_s", "when utc is false");
    else
        clock.unused({"local_time_shift_s"}, "the time base is UTC (utc), the clock is not shifted");

    if (auto start = top.table("start")) {
        start->allow({"wait", "time", "repeat"});
        d.start_flag = start->flag_or("wait", 0);
        // The time is tied to the value 1 exactly, not to any value other than 0. Another integer
        // in wait is kept but goes without a time, and format_definition_toml makes the same test.
        if (d.start_flag == 1)
            d.start_time = start->seconds("time", "when wait is true");
        else
            start->unused({"time"}, "the run waits for its start time only when wait is true");
        if (start->has("repeat")) d.ignore_date = start->named("repeat", {"none", "daily", "hourly"});
    }
    if (auto rep = top.table("repetition")) {
        rep->allow({"trigger", "period_s"});
        d.repetition_trigger = rep->flag_or("trigger", 0);
        d.repetition_period = rep->integer_or("period_s", 0);
    }
    const Table files = top.required_table("files");
    files.allow({"write", "continuous", "interval_s", "name_mode"});
    d.file_backup = files.flag("write");
    d.termination = files.flag("continuous");
    // Continuous runs and runs with an end exclude each other: the first need the file interval
    // and name mode and refuse [stop], the second need [stop] and refuse the other two.
    if (d.termination != 0) {
        d.file_interval = files.integer("interval_s", "when continuous");
        d.file_name_mode = files.integer("name_mode", "when continuous");
        top.unused({"stop"}, "a continuous run (files.continuous) has no stop");
    } else {
        files.unused({"interval_s", "name_mode"}, "only a continuous run (continuous) is written in file intervals");
        const Table stop = top.required_table("stop", "when files.continuous is false");
        stop.allow({"at_time", "duration_s", "time"});
        d.stop_mode = stop.flag_or("at_time", 0);
        if (d.stop_mode == 0)
            stop.unused({"time"}, "the run stops after duration_s unless at_time is true");
        else
            stop.unused({"duration_s"}, "the run stops at its time (at_time)");
        // One field holds either a duration in seconds or an end time in seconds since 2001-01-01.
        // stop_mode is all that tells them apart, so it must not be changed without this value.
        d.duration_or_stop = d.stop_mode == 0 ? stop.integer("duration_s", "when at_time is false")
                                              : stop.seconds("time", "when at_time is true");
    }
    if (auto smoothing = top.table("smoothing")) {
        smoothing->allow({"surface_temperature", "surface_humidity"});
        d.smoothing_ts = smoothing->flag_or("surface_temperature", 0);
        d.smoothing_hs = smoothing->flag_or("surface_humidity", 0);
    }

    const Table pointing = top.required_table("pointing");
    pointing.allow({"scanning", "azimuth", "elevation", "direction", "scan", "frame"});
    d.scan_enable = pointing.flag("scanning");
    // The keys of the other mode are refused before anything is read. A file changed from scanning
    // to a fixed direction must therefore lose its scans and frames.
    if (d.scan_enable != 0)
        pointing.unused({"azimuth", "elevation", "direction"}, "a scanning definition has no fixed direction");
    else
        pointing.unused({"scan", "frame"}, "scans and frames are used only when scanning");
    if (d.scan_enable != 0) {
        for (const Table& s : pointing.tables("scan", "when scanning")) {
            s.allow({"elevation", "azimuth", "samples", "sweep", "zenith_every_pass", "noise_diodes"});
            ScanDefinition scan;
            const Table el = s.required_table("elevation");
            el.allow({"start", "stop", "step"});
            scan.start_elevation = el.number("start");
            scan.stop_elevation = el.number("stop");
            scan.elevation_step = el.number("step");
            const Table az = s.required_table("azimuth");
            az.allow({"start", "stop", "step"});
            scan.start_azimuth = az.number("start");
            scan.stop_azimuth = az.number("stop");
            scan.azimuth_step = az.number("step");
            scan.samples = s.integer("samples");
            // Comes last because it needs samples and start_elevation as read and then rewrites
            // both in place with their codes. el is passed along so that a message about the start
            // points into the elevation table.
            read_scan_codes(s, el, scan);
            d.scans.push_back(scan);
        }
        for (const Table& f : pointing.tables("frame", "when scanning")) {
            f.allow({"first_scan", "last_scan", "repetitions"});
            d.frames.push_back({f.integer("first_scan"), f.integer("last_scan"), f.integer("repetitions")});
        }
    } else if (pointing.has("direction")) {
        if (pointing.has("azimuth") || pointing.has("elevation"))
            pointing.fail("direction", "give either direction or azimuth and elevation");
        // The packed number is taken without a check. It is the way to give a direction that does
        // not come back the same as an azimuth and elevation, and write_direction falls back on it
        // for those.
        d.constant_direction = pointing.number("direction");
    } else {
        const double azimuth = pointing.number("azimuth", "when not scanning, unless direction is given");
        const double elevation = pointing.number("elevation", "when not scanning, unless direction is given");
        d.constant_direction = read_direction(pointing, azimuth, elevation);
    }

    if (auto rc = top.table("relative_calibration")) {
        rc->allow({"enabled", "period_s", "trigger_mode", "integration_time_s"});
        auto& c = d.relative_calibration;
        c.enable = rc->flag("enabled");
        // Settings of a calibration that is switched off are refused, not ignored. When it is on,
        // all of them are required and none has a default; the noise calibration below follows the
        // same rule.
        if (c.enable == 0) rc->unused_except({"enabled"}, "the relative calibration is not enabled");
        if (c.enable != 0) {
            c.period = rc->integer("period_s", "when enabled");
            c.trigger = rc->integer("trigger_mode", "when enabled");
            c.integration_time = rc->integer("integration_time_s", "when enabled");
        }
    }
    if (auto nc = top.table("noise_calibration")) {
        nc->allow({"enabled", "period_s", "trigger_mode", "log", "receiver1", "receiver2"});
        auto& c = d.noise_calibration;
        c.enable = nc->flag("enabled");
        if (c.enable == 0) nc->unused_except({"enabled"}, "the noise calibration is not enabled");
        if (c.enable != 0) {
            c.period = nc->integer("period_s", "when enabled");
            c.trigger = nc->integer("trigger_mode", "when enabled");
            c.log = nc->flag("log", "when enabled");
            c.receiver1 = nc->flag("receiver1", "when enabled");
            c.receiver2 = nc->flag("receiver2", "when enabled");
        }
    }
    if (auto st = top.table("sky_tipping")) {
        std::vector<const char*> keys = {"enabled", "band1", "band2", "elevations", "azimuth", "period_s",
                                         "period_code", "clock_aligned", "master_thresholds", "slave_thresholds"};
        auto& s = d.sky_tipping;
        s.enable = st->flag("enabled");
        // The switch names come from a shared array. The loop below and the writer walk it by
        // index, so the position of a name is the number of its switch, and reordering the array
        // would change the meaning of stored files.
        keys.insert(keys.end(), kSkyTipSwitchKeys.begin(), kSkyTipSwitchKeys.end());
        st->allow(keys);
        if (s.enable == 0) st->unused_except({"enabled"}, "sky tipping is not enabled");
        if (s.enable != 0) {
            const std::string when = "when enabled";
            s.band1 = st->flag("band1", when);
            s.band2 = st->flag("band2", when);
            s.elevations = st->numbers("elevations", when);
            s.azimuth = st->number("azimuth", when);
            if (st->has("period_code")) {
                if (st->has("period_s")) st->fail("period_code", "give either period_s or period_code");
                s.period_code = st->integer("period_code");
            } else {
                const std::int32_t seconds = st->integer("period_s", "when enabled, unless period_code is given");
                std::int32_t code = -1;
                // What is stored is the position in kSkyTipPeriods, so the period has to match an
                // entry exactly: 900 s is refused, not rounded. The message below spells the
                // periods out and has to follow any change of the array.
                for (std::size_t i = 0; i < kSkyTipPeriods.size(); ++i) {
                    if (kSkyTipPeriods[i] == seconds) code = static_cast<std::int32_t>(i);
                }
                if (code < 0)
                    st->fail("period_s", "the instrument knows the periods 600, 1200, 1800, 3600, 7200, 21600, "
                                         "43200 and 86400 s");
                s.period_code = code;
            }
            s.reference = st->flag("clock_aligned", when);
            // The switches are the optional part of this section: one that is not named is stored
            // as 0.
            for (int i = 0; i < kSkyTipSwitchCount; ++i) s.switches[i] = st->flag_or(kSkyTipSwitchKeys[i], 0);
            read_thresholds(st->required_table("master_thresholds", when), s.master);
            read_thresholds(st->required_table("slave_thresholds", when), s.slave);
        }
    }
    if (auto tmr = top.table("tmr")) {
        tmr->allow({"enabled", "flag", "model", "frequencies_ghz", "elevations", "offset", "linear", "quadratic"});
        auto& m = d.tmr;
        if (tmr->has("flag")) {
            if (tmr->has("enabled")) tmr->fail("flag", "give either enabled or flag");
            m.flag = tmr->integer("flag");
        } else {
            // enabled covers the two usual values, 0 and kTmrModel. Any other value has to come
            // through flag, and then the model's keys are refused, because only kTmrModel brings a
            // model with it.
            m.flag = tmr->boolean("enabled", "unless flag is given") ? kTmrModel : 0;
        }
        if (m.flag != kTmrModel) tmr->unused_except({"enabled", "flag"}, "no Tmr model is in the definition");
        if (m.flag == kTmrModel) {
            const std::string when = "when enabled";
            m.type = tmr->named("model", {"linear", "quadratic"}, when);
            m.frequencies = tmr->numbers("frequencies_ghz", when);
            m.elevations = tmr->numbers("elevations", when);
            // The two lists set the size of every table that follows, so they are read first. Each
            // table must then have as rows of fs values.
            const std::size_t fs = m.frequencies.size(), as = m.elevations.size();
            m.offset = read_tmr_table(*tmr, "offset", as, fs, when);
            // The index of a name is the index in m.linear and m.quadratic. format_definition_toml
            // has its own copy of this list, and the two must keep the same order.
            static constexpr const char* kRows[3] = {"air_temperature", "relative_humidity", "pressure"};
            const Table linear = tmr->required_table("linear", when);
            linear.allow({kRows[0], kRows[1], kRows[2]});
            for (int r = 0; r < 3; ++r) m.linear[r] = read_tmr_table(linear, kRows[r], as, fs, "");
            // Only type 1 has quadratic tables. Any other integer given for the model is therefore
            // read like the linear one.
            if (m.type != 1) tmr->unused({"quadratic"}, "only the quadratic model has quadratic terms");
            if (m.type == 1) {
                const Table quadratic = tmr->required_table("quadratic", "for the quadratic model");
                quadratic.allow({kRows[0], kRows[1], kRows[2]});
                for (int r = 0; r < 3; ++r) m.quadratic[r] = read_tmr_table(quadratic, kRows[r], as, fs, "");
            }
        }
    }
    if (auto tr = top.table("satellite_tracking")) {
        tr->allow({"enabled", "period", "first", "satellite", "all", "elevation_min", "azimuth_min", "azimuth_max",
                   "radiometer_altitude"});
        auto& t = d.tracking;
        t.enable = tr->flag("enabled");
        // As with the calibrations, nothing may stand beside enabled = false, and once tracking is
        // on every setting below has to be given.
        if (t.enable == 0) tr->unused_except({"enabled"}, "satellite tracking is not enabled");
        if (t.enable != 0) {
            const std::string when = "when enabled";
            t.period = tr->integer("period", when);
            t.first = tr->integer("first", when);
            t.satellite = tr->integer("satellite", when);
            t.all = tr->integer("all", when);
            t.elevation_min = tr->number("elevation_min", when);
            t.azimuth_min = tr->number("azimuth_min", when);
            t.azimuth_max = tr->number("azimuth_max", when);
            t.radiometer_altitude = tr->number("radiometer_altitude", when);
        }
    }

    for (int p = 0; p < kProductCount; ++p) {
        auto t = top.table(kProductKeys[p]);
        // A product without a section is skipped, so its code and integration time keep the values
        // the definition starts with. format_definition_toml writes a section for each product,
        // including those that are off.
        if (!t) continue;
        std::vector<const char*> keys = {"enabled", "code", "integration_time_s", "retrieval"};
        // The options are allowed per product, so side_mode under a product that has none is
        // reported as an unknown key.
        if (p == kAtn) keys.push_back("via_tmr");
        if (p == kTpb || p == kBlb) keys.push_back("side_mode");
        if (p == kHkd) keys.push_back("content");
        t->allow(keys);
        const std::int32_t code = read_product_code(*t, p);
        d.product_codes[p] = code;
        const std::string off = "the product is off";
        if (code == 0) t->unused({"via_tmr", "side_mode", "content"}, off);
        // The code, not just on or off, decides whether there is an integration time.
        // write_product asks the same function, which keeps the written keys equal to those
        // required here.
        if (integration_time_present(p, code))
            d.integration_times[p] = t->integer("integration_time_s", "when the product is on");
        else
            t->unused({"integration_time_s"}, code == 0 ? off : "code " + std::to_string(code) + " has no integration time");
        bool has_set = false;
        for (int set = 0; set < kProductSets; ++set) {
            // kSetProduct says which product a retrieval set belongs to, and retrieval_present
            // whether this code uses it. Both have to hold before the [retrieval] table becomes
            // required; if no set passes, the table is refused below.
            if (kSetProduct[set] != p || !retrieval_present(set, code)) continue;
            d.retrievals[set] = read_set(t->required_table("retrieval", "when the product is on"), set);
            has_set = true;
        }
        if (!has_set) {
            std::string why = code == 0 ? off : "code " + std::to_string(code) + " has no retrieval set";
            // The general wording would name only a number here, so attenuation through the Tmr
            // model gets its own reason.
            if (p == kAtn && code == kAtnViaTmr) why = "attenuation via the Tmr model has no retrieval set";
            t->unused({"retrieval"}, why);
        }
    }
    // The two retrievals outside the product list are read by the same steps. The tuples carry
    // pointers into d, so flag and target write straight into the definition, and set tells
    // read_set which shape to expect.
    for (auto [key, set, flag, target] :
         {std::tuple{kRelativeHumidityKey, kRelativeHumiditySet, &d.relative_humidity_flag, &d.relative_humidity},
          std::tuple{kLiquidWaterKey, kLiquidWaterSet, &d.liquid_water_flag, &d.liquid_water}}) {
        auto t = top.table(key);
        if (!t) continue;
        t->allow({"enabled", "retrieval"});
        *flag = t->flag("enabled");
        if (*flag != 0)
            *target = read_set(t->required_table("retrieval", "when enabled"), set);
        else
            t->unused({"retrieval"}, "the retrieval is not enabled");
    }
    return d;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

std::string fmt(std::int32_t v) { return std::to_string(v); }

// The shortest decimal that reads back (through a double, as TOML readers
// do) to the same float.
std::string fmt(float v) {
    if (std::isnan(v)) {
        // Sign and payload survive only as the bit pattern.
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        char buf[16];
        // Written with quotes, because Table::number accepts a bit pattern only as a string. The
        // bits 7FC00001 come out as "0x7FC00001".
        std::snprintf(buf, sizeof buf, "\"0x%08X\"", bits);
        return buf;
    }
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    // Gives the fewest digits that identify the float among floats, so 0.1f is written as 0.1 and
    // not as 0.10000000149011612.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    double back = 0.0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    // The short form is meant for a direct conversion to float. Read as a double and then
    // narrowed, it can in rare cases round to the neighbouring float; then the digits of the exact
    // double are written, which narrow back without rounding.
    if (static_cast<float>(back) != v) {
        r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v));
        s.assign(buf, r.ptr);
    }
    // A whole number such as 600 comes out without a point, and TOML would take it for an integer.
    // The ".0" keeps it a float and also keeps the sign of -0, which an integer would lose.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string fmt_flag(std::int32_t v) {
    if (v == 0) return "false";
    if (v == 1) return "true";
    return fmt(v);
}

std::string fmt(const std::vector<float>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + fmt(v[i]);
    return s + "]";
}

std::string fmt(const std::vector<std::int32_t>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + fmt(v[i]);
    return s + "]";
}

std::string fmt_rows(const Rows& rows, const std::string& indent = "    ") {
    // An empty list is written in one piece; the layout below would give an opening and a closing
    // bracket on separate lines.
    if (rows.empty()) return "[]";
    std::string s = "[\n";
    for (const auto& row : rows) s += indent + fmt(row) + ",\n";
    // The closing bracket stands four columns left of the rows. indent must therefore have at
    // least four characters, as substr throws beyond the end of the string.
    return s + indent.substr(4) + "]";
}

std::string fmt_string(const std::string& text) {
    std::string s = "\"";
    // Unsigned, so that bytes from 0x80 on compare as 128 to 255 and are printed as two hex
    // digits, not as a sign-extended number.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

std::string fmt_seconds(std::int32_t seconds) {
    // A moment before 2001 has no date-time that Table::seconds would accept, so it is written as
    // the plain integer, which it does accept.
    if (seconds < 0) return fmt(seconds);
    long long y;
    unsigned m, d;
    civil_from_days(kEpochDays + seconds / 86400, y, m, d);
    const int s = seconds % 86400;
    char buf[64];
    // 90061 is one day and 3661 seconds, written as 2001-01-02T01:01:01. The result has no quotes
    // and no zone, which makes it a TOML local date-time.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", y, m, d, s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string fmt_named(std::int32_t v, std::initializer_list<const char*> names) {
    std::int32_t code = 0;
    for (const char* name : names) {
        // The count moves on with every comparison, so the list must have the same order as the
        // one given to Table::named. A value beyond the list falls through and is written as an
        // integer.
        if (v == code++) return std::string("\"") + name + "\"";
    }
    return fmt(v);
}

// Collects the lines of the file in the order of the calls. A key belongs to the last header
// written, so all keys of a table have to come before the header of the next. Values are put in as
// they are and must already be valid TOML, which is what the fmt functions make.
class Text {
public:
    void comment(const std::string& c) { out_ += "# " + c + "\n"; }
    void table(const std::string& name) { out_ += "\n[" + name + "]\n"; }
    void array_table(const std::string& name) { out_ += "\n[[" + name + "]]\n"; }
    void key(const std::string& k, const std::string& v) { out_ += k + " = " + v + "\n"; }
    // May be called only on an object that is given up, as it moves the text out.
    std::string str() && { return std::move(out_); }

private:
    std::string out_;
};

void write_set(Text& t, const std::string& table, int set, const RetrievalSet& r) {
    // Writes exactly the keys that read_set accepts for the same type, predictors and shape. A key
    // too many would be refused there as unused and a key too few as missing, so the two functions
    // have to be changed together.
    t.table(table);
    t.key("type", fmt_named(r.type, {"linear", "quadratic", "network"}));
    t.key("rb", fmt(r.rb));
    // Written as an inline table. A header of its own would draw the keys that follow out of the
    // retrieval table.
    t.key("predictors", "{ surface_temperature = " + fmt_flag(r.surface_temperature) +
                            ", surface_humidity = " + fmt_flag(r.surface_humidity) +
                            ", surface_pressure = " + fmt_flag(r.surface_pressure) +
                            ", infrared_temperature = " + fmt_flag(r.infrared_temperature) + " }");
    t.key("frequencies_ghz", fmt(r.frequencies));
    t.key("elevations", fmt(r.elevations));
    if (has_altitudes(set)) t.key("altitudes_m", fmt(r.altitudes));
    if (r.type == kNetwork) {
        t.key("input_weights", fmt_rows(r.input_weights));
        t.key("output_weights", fmt_rows(r.output_weights));
        return;
    }
    const bool quadratic = r.type == kQuadratic;
    t.key("offset", fmt(r.offset));
    if (r.predictor_count() > 0) {
        t.key("surface_linear", fmt_rows(r.surface_linear));
        if (quadratic) t.key("surface_quadratic", fmt_rows(r.surface_quadratic));
    }
    if (set_form(set, r.elevations.size()) == SetForm::kBoundaryLayer) {
        // Per frequency a block of altitude rows.
        const std::size_t nz = r.altitudes.size();
        auto nested = [&](const Rows& rows) {
            if (r.frequencies.empty()) return std::string("[]");
            std::string s = "[\n";
            for (std::size_t f = 0; f < r.frequencies.size(); ++f) {
                // Cuts the rows f * nz to (f + 1) * nz out of the flat list, the reverse of
                // Table::nested_rows: with 3 altitudes, frequency 1 gets rows 3 to 5. This counts
                // on the list holding nz rows for each frequency; with fewer the iterators would
                // run past its end. format_definition_toml encodes the definition first, which
                // checks such counts.
                Rows block(rows.begin() + static_cast<std::ptrdiff_t>(f * nz),
                           rows.begin() + static_cast<std::ptrdiff_t>((f + 1) * nz));
                // The inner rows are set in by eight columns, so that the closing bracket of a
                // block lines up with its opening one at four.
                s += "    " + fmt_rows(block, "        ") + ",\n";
            }
            return s + "]";
        };
        t.key("linear", nested(r.linear));
        if (quadratic) t.key("quadratic", nested(r.quadratic));
    } else {
        t.key("linear", fmt_rows(r.linear));
        if (quadratic) t.key("quadratic", fmt_rows(r.quadratic));
    }
}

// Rows of the Tmr tables: one per elevation.
std::string fmt_tmr_table(const std::vector<float>& flat, std::size_t angles, std::size_t freqs) {
    // Cuts the flat list back into rows of freqs values, the reverse of read_tmr_table. flat must
    // hold angles * freqs values.
    Rows rows;
    for (std::size_t a = 0; a < angles; ++a)
        rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(a * freqs),
                          flat.begin() + static_cast<std::ptrdiff_t>((a + 1) * freqs));
    return fmt_rows(rows);
}

std::string fmt_thresholds(const SkyTipThresholds& t) {
    auto pair = [](const std::array<float, 2>& p) { return "[" + fmt(p[0]) + ", " + fmt(p[1]) + "]"; };
    return "{ zenith = " + pair(t.zenith) + ", variance = " + pair(t.variance) +
           ", chi_square = " + pair(t.chi_square) + ", correlation = " + pair(t.correlation) + " }";
}

void write_product(Text& t, const MeasurementDefinition& d, int p) {
    const std::int32_t code = d.product_codes[p];
    t.table(kProductKeys[p]);
    // The order of the tests matters. The housekeeping product comes before the plain "on" case
    // because its code is its content: if that equals kProductOn it still has to be written as
    // content, which read_product_code requires.
    if (code == 0) {
        t.key("enabled", "false");
    } else if (p == kHkd) {
        t.key("enabled", "true");
        t.key("content", fmt(code));
    } else if (code == kProductOn) {
        t.key("enabled", "true");
    } else if (p == kAtn && code == kAtnViaTmr) {
        t.key("enabled", "true");
        t.key("via_tmr", "true");
    } else if ((p == kTpb || p == kBlb) && code > kProductOn && code <= kProductOn + 3) {
        t.key("enabled", "true");
        // Modes 1 to 3 only; mode 0 is the plain "on" code and was written above without a
        // side_mode.
        t.key("side_mode", fmt(code - kProductOn));
    } else {
        // Codes that none of the named forms can express are written as numbers, so they are kept
        // and not replaced by a similar one.
        t.key("code", fmt(code));
    }
    if (integration_time_present(p, code)) t.key("integration_time_s", fmt(d.integration_times[p]));
    for (int set = 0; set < kProductSets; ++set) {
        if (kSetProduct[set] == p && retrieval_present(set, code))
            write_set(t, std::string(kProductKeys[p]) + ".retrieval", set, d.retrievals[set]);
    }
}

// The fixed direction as azimuth and elevation when they pack back to the
// same float, else as the packed value.
void write_direction(Text& t, float c) {
    // Infinity, NaN and very large numbers cannot come from an azimuth and an elevation, so they
    // go straight to the packed form.
    if (std::isfinite(c) && std::fabs(c) < 1e9f) {
        double azimuth, elevation;
        unpack_direction(c, azimuth, elevation);
        // What the text will say, and what reading it gives.
        const float a = static_cast<float>(std::round(azimuth * 10.0) / 10.0);
        // Rounding to a tenth gives short numbers in the text but may change the value: 123445.25
        // unpacks to elevation 45.25, which becomes 45.3 and packs to something else. The test
        // below sees that, and the direction is written packed.
        const float e = static_cast<float>(std::round(elevation * 10.0) / 10.0);
        float packed = 0.0f;
        const char* key = nullptr;
        // Tries the rounded pair exactly as the reader would. The bits are compared, not the
        // values, because 0.0 and -0.0 are equal as numbers: a stored -0.0 would otherwise be
        // written as azimuth 0 and elevation 0 and read back as +0.0.
        if (direction_fault(a, e, packed, key).empty() && std::memcmp(&packed, &c, sizeof c) == 0) {
            t.key("azimuth", fmt(a));
            t.key("elevation", fmt(e));
            return;
        }
    }
    t.key("direction", fmt(c));
}

}  // namespace

MeasurementDefinition parse_definition_toml(std::string_view text, std::string_view source) {
    // Both src and root are referred to by every Table that read_definition makes, so they have to
    // live until it returns. The definition itself owns its data.
    const Source src{std::string(source)};
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        // Brings syntax errors into the same form as errors in the content, so callers have one
        // exception type and one message layout to handle.
        throw DefinitionError(std::string(source) + ":" + std::to_string(e.source().begin.line) + ": " +
                              std::string(e.description()));
    }
    MeasurementDefinition d = read_definition(root, src);
    // The binary layout checks the counts and the array lengths; its
    // messages begin with the key path, which locates the line.
    try {
        (void)encode_definition(d);
    } catch (const DefinitionError& e) {
        const std::string what = e.what();
        // The path is what stands before the first ": ". A message without that separator is taken
        // whole; it then normally matches no key, and the error is reported without a line.
        const std::string path = what.substr(0, what.find(": "));
        // Looks the path up in the parsed text to find its line. An array that the file leaves
        // out, for instance, has no node, and the message then begins with the source name alone.
        toml::node_view<const toml::node> at = toml::at_path(std::as_const(root), path);
        std::string where(source);
        if (at && at.node()->source().begin.line > 0) where += ":" + std::to_string(at.node()->source().begin.line);
        throw DefinitionError(where + ": " + what);
    }
    return d;
}

MeasurementDefinition load_definition_toml(const std::string& path) {
    // Opened in binary mode, so that the parser sees the bytes of the file without any translation
    // of line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DefinitionError(path + ": cannot be read: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return parse_definition_toml(text.str(), path);
}

std::string format_definition_toml(const MeasurementDefinition& d) {
    (void)encode_definition(d);  // only a definition the instrument can take is written
    // The keys directly below belong to the top level and must all be written before the first
    // table header, or they would become part of that table.
    Text t;
    t.comment("Measurement definition");
    t.key("name", fmt_string(d.name));
    t.key("heater_humidity_threshold", fmt(d.humidity_threshold));
    t.key("boundary_layer_period_s", fmt(d.boundary_layer_period));
    t.key("detector_voltage_recording", fmt_flag(d.detector_voltage_recording));
    // Written only when it says something: the reader takes 0 for a missing reserved.
    if (d.reserved != 0) t.key("reserved", fmt(d.reserved));

    t.table("clock");
    t.key("utc", fmt_flag(d.utc));
    if (d.utc == 0) t.key("local_time_shift_s", fmt(d.local_time_shift));
    t.table("start");
    t.key("wait", fmt_flag(d.start_flag));
    // The same test as in read_definition, where a time beside any other value of wait is an
    // error.
    if (d.start_flag == 1) t.key("time", fmt_seconds(d.start_time));
    t.key("repeat", fmt_named(d.ignore_date, {"none", "daily", "hourly"}));
    t.table("repetition");
    t.key("trigger", fmt_flag(d.repetition_trigger));
    t.key("period_s", fmt(d.repetition_period));
    t.table("files");
    t.key("write", fmt_flag(d.file_backup));
    t.key("continuous", fmt_flag(d.termination));
    if (d.termination != 0) {
        t.key("interval_s", fmt(d.file_interval));
        t.key("name_mode", fmt(d.file_name_mode));
    } else {
        // [stop] appears only for a run that is not continuous, because read_definition refuses it
        // otherwise. It is opened after the last key of [files].
        t.table("stop");
        t.key("at_time", fmt_flag(d.stop_mode));
        if (d.stop_mode == 0)
            t.key("duration_s", fmt(d.duration_or_stop));
        else
            t.key("time", fmt_seconds(d.duration_or_stop));
    }
    t.table("smoothing");
    t.key("surface_temperature", fmt_flag(d.smoothing_ts));
    t.key("surface_humidity", fmt_flag(d.smoothing_hs));

    t.table("pointing");
    t.key("scanning", fmt_flag(d.scan_enable));
    if (d.scan_enable != 0) {
        // The reader requires both keys when scanning, so an empty list is written out as []. This
        // has to happen directly under [pointing]: after the first [[pointing.scan]] header the
        // key would belong to that scan.
        if (d.scans.empty()) t.key("scan", "[]");
        if (d.frames.empty()) t.key("frame", "[]");
        for (const ScanDefinition& s : d.scans) {
            t.array_table("pointing.scan");
            // The codes of the kind of scan by name where they read back
            // exactly (the elevation less 2000 is exact up to 3000).
            const bool noise = s.start_elevation > kNoiseDiodeCode && s.start_elevation <= 3000.0f;
            // 2030 becomes start = 30 with noise_diodes = true. The upper limit of 3000 matches
            // the highest elevation that read_scan_codes accepts, 1000; higher codes are written
            // as they are and read back unchanged.
            const float start = noise ? s.start_elevation - kNoiseDiodeOffset : s.start_elevation;
            t.key("elevation", "{ start = " + fmt(start) + ", stop = " + fmt(s.stop_elevation) +
                                   ", step = " + fmt(s.elevation_step) + " }");
            t.key("azimuth", "{ start = " + fmt(s.start_azimuth) + ", stop = " + fmt(s.stop_azimuth) +
                                 ", step = " + fmt(s.azimuth_step) + " }");
            // Widened to 64 bits, because the smallest 32-bit integer has no positive counterpart
            // and could not be negated.
            const std::int64_t samples = s.samples;
            if (samples > 0) {
                t.key("samples", fmt(s.samples));
            } else if (samples < 0 && samples >= -kZenithEveryPass) {
                // -500 becomes samples = 500 with sweep = true. The limit itself, -1000000, still
                // counts as a plain sweep of 1000000 samples.
                t.key("samples", std::to_string(-samples));
                t.key("sweep", "true");
            } else if (samples < -kZenithEveryPass) {
                // Takes the offset out again: -1000500 becomes 500 samples with both switches on.
                t.key("samples", std::to_string(-(samples + kZenithEveryPass)));
                t.key("sweep", "true");
                t.key("zenith_every_pass", "true");
            } else {
                // Only 0 is left for this branch. It is written without sweep, as the reader
                // refuses a sweep that has no samples.
                t.key("samples", fmt(s.samples));
            }
            // Still part of the scan begun above, because elevation and azimuth were written as
            // inline tables and opened no header of their own.
            if (noise) t.key("noise_diodes", "true");
        }
        for (const FrameDefinition& f : d.frames) {
            t.array_table("pointing.frame");
            t.key("first_scan", fmt(f.first_scan));
            t.key("last_scan", fmt(f.last_scan));
            t.key("repetitions", fmt(f.repetitions));
        }
    } else {
        write_direction(t, d.constant_direction);
    }

    const auto& rc = d.relative_calibration;
    t.table("relative_calibration");
    t.key("enabled", fmt_flag(rc.enable));
    if (rc.enable != 0) {
        t.key("period_s", fmt(rc.period));
        t.key("trigger_mode", fmt(rc.trigger));
        t.key("integration_time_s", fmt(rc.integration_time));
    }
    const auto& nc = d.noise_calibration;
    t.table("noise_calibration");
    t.key("enabled", fmt_flag(nc.enable));
    if (nc.enable != 0) {
        t.key("period_s", fmt(nc.period));
        t.key("trigger_mode", fmt(nc.trigger));
        t.key("log", fmt_flag(nc.log));
        t.key("receiver1", fmt_flag(nc.receiver1));
        t.key("receiver2", fmt_flag(nc.receiver2));
    }
    const auto& st = d.sky_tipping;
    t.table("sky_tipping");
    t.key("enabled", fmt_flag(st.enable));
    if (st.enable != 0) {
        t.key("band1", fmt_flag(st.band1));
        t.key("band2", fmt_flag(st.band2));
        t.key("elevations", fmt(st.elevations));
        t.key("azimuth", fmt(st.azimuth));
        // The code is an index into kSkyTipPeriods. Inside the array it is written as seconds,
        // which the reader looks up again; outside it only the raw period_code can carry the
        // value.
        if (st.period_code >= 0 && st.period_code < static_cast<std::int32_t>(kSkyTipPeriods.size()))
            t.key("period_s", fmt(kSkyTipPeriods[static_cast<std::size_t>(st.period_code)]));
        else
            t.key("period_code", fmt(st.period_code));
        t.key("clock_aligned", fmt_flag(st.reference));
        for (int i = 0; i < kSkyTipSwitchCount; ++i) t.key(kSkyTipSwitchKeys[i], fmt_flag(st.switches[i]));
        t.key("master_thresholds", fmt_thresholds(st.master));
        t.key("slave_thresholds", fmt_thresholds(st.slave));
    }

    const auto& m = d.tmr;
    t.table("tmr");
    // The two usual values become enabled; any other is written as flag, since the reader takes
    // enabled here only as true or false.
    if (m.flag == 0 || m.flag == kTmrModel)
        t.key("enabled", m.flag == kTmrModel ? "true" : "false");
    else
        t.key("flag", fmt(m.flag));
    if (m.flag == kTmrModel) {
        const std::size_t fs = m.frequencies.size();
        t.key("model", fmt_named(m.type, {"linear", "quadratic"}));
        t.key("frequencies_ghz", fmt(m.frequencies));
        t.key("elevations", fmt(m.elevations));
        const std::size_t as = m.elevations.size();
        t.key("offset", fmt_tmr_table(m.offset, as, fs));
        static constexpr const char* kRows[3] = {"air_temperature", "relative_humidity", "pressure"};
        // The header comes after all plain keys of [tmr], as anything written later would fall
        // into this table.
        t.table("tmr.linear");
        for (int r = 0; r < 3; ++r) t.key(kRows[r], fmt_tmr_table(m.linear[r], as, fs));
        if (m.type == 1) {
            t.table("tmr.quadratic");
            for (int r = 0; r < 3; ++r) t.key(kRows[r], fmt_tmr_table(m.quadratic[r], as, fs));
        }
    }

    const auto& tr = d.tracking;
    t.table("satellite_tracking");
    t.key("enabled", fmt_flag(tr.enable));
    if (tr.enable != 0) {
        t.key("period", fmt(tr.period));
        t.key("first", fmt(tr.first));
        t.key("satellite", fmt(tr.satellite));
        t.key("all", fmt(tr.all));
        t.key("elevation_min", fmt(tr.elevation_min));
        t.key("azimuth_min", fmt(tr.azimuth_min));
        t.key("azimuth_max", fmt(tr.azimuth_max));
        t.key("radiometer_altitude", fmt(tr.radiometer_altitude));
    }

    // Every product gets a section, those that are off with enabled = false, so the text does not
    // rely on defaults for the product codes.
    for (int p = 0; p < kProductCount; ++p) write_product(t, d, p);

    t.table(kRelativeHumidityKey);
    t.key("enabled", fmt_flag(d.relative_humidity_flag));
    // The retrieval follows for any flag other than 0, as the reader then requires it.
    if (d.relative_humidity_flag != 0)
        write_set(t, std::string(kRelativeHumidityKey) + ".retrieval", kRelativeHumiditySet, d.relative_humidity);
    t.table(kLiquidWaterKey);
    t.key("enabled", fmt_flag(d.liquid_water_flag));
    if (d.liquid_water_flag != 0)
        write_set(t, std::string(kLiquidWaterKey) + ".retrieval", kLiquidWaterSet, d.liquid_water);
    // The text is moved out of t, which is not used again.
    return std::move(t).str();
}

}  // namespace hostpc
