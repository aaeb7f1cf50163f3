/*
 * Asks the instrument for its state, samples, settings, calibration, channel lists, clock and
 * spooler entries, and turns the answers into text or JSON for the rmxctl commands. A request goes
 * out as a short code through Instrument::raw, the reply frame is taken apart by a Reader in wire
 * order, and the result lands in a plain struct that a command prints. The write functions do the
 * reverse with put_int and put_float. The commands check their arguments before they connect, so a
 * mistyped command line never touches the link. The settings and frequency writes replace a whole
 * group of values, so their commands read the current state first, change what was asked for,
 * write, and read again to show the outcome.
 */
#include "hostpc/status_commands.h"
#include "hostpc/rmxctl_link.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "hostpc/json_text.h"
#include "hostpc/product_decoder.h"

namespace hostpc {

namespace {

// The instrument counts seconds from 2001-01-01 00:00:00.
constexpr std::time_t kInstrumentEpoch = 978307200;
// Limits the lists that write_frequencies() and rmxctl_frequencies() accept. The error texts and
// the channel loop in status_bits() carry their own 7, so a change here has to be made there too.
constexpr int kReceiverChannels = 7;

// Reads the values of a reply in order; a reply shorter than its layout
// is a protocol error naming the command.
class Reader {
public:
    // The payload is copied into the Reader, so it may be built straight from the temporary frame
    // that one() returns.
    Reader(const Frame& frame, std::string code) : p_(frame.payload), code_(std::move(code)) {}
    std::int32_t i32() {
        need(4);
        // The value is taken before the position moves on, and need() has already made sure that
        // four bytes are there.
        const std::int32_t v = le(at_);
        at_ += 4;
        return v;
    }
    float f32() {
        // The four bytes are put together as an integer first and then copied bit for bit into the
        // float. A cast would convert the number instead: the bits 0x3F800000 must become 1.0, not
        // 1065353216.
        const std::int32_t v = i32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // Gives 0 to 255, never a negative value, since the payload byte is widened to int.
    int byte() {
        need(1);
        return p_[at_++];
    }
    std::vector<float> floats(int n) {
        // The count often comes from the reply itself. A misread layout can yield a huge or
        // negative number, which is reported as such here before the loop starts.
        if (n < 0 || n > 1000) protocol(code_ + ": impossible count " + std::to_string(n));
        std::vector<float> out;
        for (int i = 0; i < n; ++i) out.push_back(f32());
        return out;
    }
    // Cannot wrap below zero, because need() runs before each advance and so keeps at_ at or below
    // the payload size.
    std::size_t left() const { return p_.size() - at_; }
    // Called once the whole layout is read. Leftover bytes mean that the layout here and the
    // instrument's differ, so the values already read cannot be relied on either. Replies with a
    // part that is deliberately left unread must not call it.
    void end() const {
        if (left() != 0) protocol(code_ + ": " + std::to_string(left()) + " bytes more than expected");
    }

private:
    // Least significant byte first, whatever the byte order of the host: 58 02 00 00 gives 0x258,
    // or 600. The bytes are widened to unsigned before the shift, so a top byte of 0x80 or more
    // does not shift into the sign of an int.
    std::int32_t le(std::size_t at) const {
        return static_cast<std::int32_t>(std::uint32_t{p_[at]} | std::uint32_t{p_[at + 1]} << 8 |
                                         std::uint32_t{p_[at + 2]} << 16 | std::uint32_t{p_[at + 3]} << 24);
    }
    // Every read passes through here first; le() and byte() index the payload without a check of
    // their own.
    void need(std::size_t n) const {
        if (at_ + n > p_.size())
            protocol(code_ + ": reply of " + std::to_string(p_.size()) + " bytes is shorter than its layout");
    }
    Bytes p_;
    std::string code_;
    // Offset of the next unread byte. It only grows, so the order of the calls on a Reader is the
    // order of the fields on the wire.
    std::size_t at_ = 0;
};

// Sends a command without parameters and asks for a single reply frame. With no frame in the
// result, at(0) throws instead of reading past the end.
Frame one(Instrument& instrument, const char* code) { return instrument.raw(code, {}, 1).at(0); }
// For replies that are exactly one 32-bit integer, such as the sample counters and the state. A
// longer reply is refused by end().
int single_int(Instrument& instrument, const char* code) {
    Reader r(one(instrument, code), code);
    const int v = r.i32();
    r.end();
    return v;
}

// The counterpart of Reader::le(), low byte first: 600 is appended as 58 02 00 00. The shifts work
// on the unsigned value, so negative numbers keep their two's complement bits.
void put_int(Bytes& b, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}
// Sends the bits of the float unchanged, so a value that is read and written back arrives
// identical.
void put_float(Bytes& b, float f) {
    std::int32_t v;
    std::memcpy(&v, &f, 4);
    put_int(b, v);
}
// A frame whose payload is one integer; write_frequencies() uses it for the length that precedes a
// list.
Frame int_frame(int v) {
    Frame f;
    put_int(f.payload, v);
    return f;
}

// Formats only, with no shift between local time and UTC here. The text carries no zone suffix.
std::string utc_text(int seconds) { return format_instrument_time(seconds, "%Y-%m-%dT%H:%M:%S"); }

// The shortest text that reads back as the same float.
std::string number(float v) {
    // JSON has no literal for infinity or NaN, so both become null. The plain text output shows
    // the same word.
    if (!std::isfinite(v)) return "null";
    char buf[32];
    // Nine significant digits are enough to tell any two floats apart, so the last round leaves a
    // faithful text even when the shorter ones did not. 0.1f stops at six digits with "0.1" and
    // does not show the tail it has as a double.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

// A value of a sample: an int of the reply exactly, a float as above.
std::string number(double v) {
    // Whole numbers up to this size are exact in a double and are printed without an exponent. A
    // status word of 16777217 stays as it is, while the float path below would turn it into
    // 16777216. Infinity fails the size test and NaN the comparison, so both reach the float
    // version and print as null.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    // Fractions in a sample began as floats and were widened, so narrowing brings back the
    // original value and 1.1 is not printed as 1.10000002384.
    return number(static_cast<float>(v));
}

// The separate overload for doubles matters: it selects number(double), which keeps status words
// and counters exact. Converting the list to floats first would lose their low digits.
std::string float_list(const std::vector<double>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + number(v[i]);
    return out + "]";
}

// For values held as floats, such as frequencies and angles. An empty list gives "[]", which is
// still valid JSON.
std::string float_list(const std::vector<float>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + number(v[i]);
    return out + "]";
}

// The strings go through json_string(), which supplies their quotes, so none are added here.
std::string text_list(const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + json_string(v[i]);
    return out + "]";
}

// The same numbers as float_list() but separated by blanks and without brackets; an empty list
// prints as nothing at all.
std::string human_floats(const std::vector<float>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + number(v[i]);
    return out;
}

// Parses "a,b,c" as floats; "none" is the empty list.
std::vector<float> parse_floats(const std::string& option, const std::string& text) {
    // An empty result is a legal answer here, for "none" and for an empty text alike. Callers that
    // need a certain count check the size themselves, as parse_float() and pair_option() do.
    std::vector<float> out;
    if (text == "none") return out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        char* end = nullptr;
        // strtof() sets errno on a range error but does not clear it on success, so an old value
        // would make a good number look bad.
        errno = 0;
        const float v = std::strtof(item.c_str(), &end);
        // The end pointer catches trailing text such as "1.5x", the empty test catches "1,,2", and
        // isfinite() refuses "nan" and "inf", which strtof() would otherwise accept as numbers.
        if (item.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
            usage(option + " needs numbers separated by commas, not '" + text + "'");
        out.push_back(v);
    }
    return out;
}

// Base 10 is fixed, so "010" is ten and "0x10" is refused at the x. The explicit 32-bit limits are
// needed where long is wider than int, since the cast below would otherwise cut the number
// silently.
int parse_int(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        usage(option + " needs a whole number, not '" + text + "'");
    return static_cast<int>(v);
}

// Shares the checks of parse_floats(); "1,2" and "none" fail on the count. The access to v[0]
// depends on usage() not returning.
float parse_float(const std::string& option, const std::string& text) {
    const std::vector<float> v = parse_floats(option, text);
    if (v.size() != 1) usage(option + " needs one number, not '" + text + "'");
    return v[0];
}

// Removes the flag wherever it stands, so the commands can afterwards treat args[0] as their verb
// and the rest as option and value pairs. Given twice, it counts once.
bool take_json(std::vector<std::string>& args) {
    bool json = false;
    std::vector<std::string> rest;
    for (const std::string& a : args) {
        if (a == "--json") json = true;
        else rest.push_back(a);
    }
    args = rest;
    return json;
}

// Ends the parsing of commands that take no further arguments. Only the first leftover is named.
void no_more(const char* command, const std::vector<std::string>& args) {
    if (!args.empty()) usage(std::string(command) + ": unexpected argument '" + args[0] + "'");
}

// The meaning of each bit of the status word.
struct StatusBit {
    // Position counted from the least significant bit, 0 to 31, not a mask.
    int bit;
    const char* meaning;
};
// Holds the bits from 16 up that have a text. The channel bits 0 to 6 and 8 to 14 are handled by
// the loop in status_bits(). Bits 7, 15 and 30 appear in neither place, so they produce no line
// and show only in the raw status word.
constexpr StatusBit kStatusBits[] = {
    {16, "rain"},
    {17, "heater on"},
    {18, "boundary-layer scan running"},
    {19, "sky tipping running"},
    {20, "relative calibration running"},
    {21, "noise calibration running"},
    {22, "noise diode check 1"},
    {23, "noise diode check 2"},
    {24, "receiver 1 thermally stable"},
    {25, "receiver 1 thermally unstable"},
    {26, "receiver 2 thermally stable"},
    {27, "receiver 2 thermally unstable"},
    {28, "measurement resumed after a power failure"},
    {29, "ambient target temperature implausible"},
    {31, "the last integration injected noise"},
};

}  // namespace

// ---- Housekeeping and status ----------------------------------------------------

Housekeeping read_housekeeping(Instrument& instrument) {
    // The reply has a variable layout: time, alarm and the group mask are always there, then only
    // the values of the groups whose bit is set. Each test must therefore stay in this order and
    // read exactly its own values, or all later ones shift. With a mask of 0x09, for example, two
    // position floats are followed directly by the free space.
    Reader r(one(instrument, "GB1"), "GB1");
    Housekeeping h;
    h.time = r.i32();
    h.alarm = r.byte();
    h.groups = r.i32();
    // The single equals sign is meant: it stores the flag and tests it at once. The comma operator
    // runs left to right, which fixes longitude before latitude on the wire.
    if ((h.has_position = h.groups & 0x01)) h.longitude = r.f32(), h.latitude = r.f32();
    if ((h.has_temperatures = h.groups & 0x02))
        h.ambient1 = r.f32(), h.ambient2 = r.f32(), h.receiver1 = r.f32(), h.receiver2 = r.f32();
    if ((h.has_stability = h.groups & 0x04)) h.stability1 = r.f32(), h.stability2 = r.f32();
    if ((h.has_free_space = h.groups & 0x08)) h.free_kb = r.i32();
    if ((h.has_quality = h.groups & 0x10)) h.quality = r.i32();
    if ((h.has_status = h.groups & 0x20)) h.status = r.i32();
    // Also catches a group bit that is not handled above, if it brings bytes with it.
    r.end();
    return h;
}

// Gives the texts in ascending order only within the table; the channels come first, with the two
// receivers alternating. A status of 0x01010001 yields receiver 1 channel 1, rain, and receiver 1
// thermally stable.
std::vector<std::string> status_bits(int status) {
    std::vector<std::string> out;
    // Unsigned, because bit 31 is one of the meanings and the shifts should bring in zeros.
    const auto u = static_cast<std::uint32_t>(status);
    for (int c = 0; c < 7; ++c) {
        if (u >> c & 1u) out.push_back("receiver 1 channel " + std::to_string(c + 1) + " has a signal");
        if (u >> (8 + c) & 1u) out.push_back("receiver 2 channel " + std::to_string(c + 1) + " has a signal");
    }
    for (const StatusBit& b : kStatusBits)
        if (u >> b.bit & 1u) out.push_back(b.meaning);
    return out;
}

// ---- Samples ------------------------------------------------------------------

namespace {

// Ties together what the option, the output and the two requests of a product are called. The
// names need not match: the option "o2l" appears as "OLC" in the samples.
struct FollowedProduct {
    const char* name;     // as the option names it
    const char* product;  // as the files name it
    const char* counter;  // "Q" code
    const char* sample;   // "G" code
};
// A new product needs a row here and a branch for its value names in SampleFollower::read().
// Without the branch no values are expected, and the reply is refused for its extra bytes.
constexpr FollowedProduct kFollowed[] = {
    {"hkd", "HKD", "Q1", "GB1"}, {"lwp", "LWP", "Q5", "G2"},  {"iwv", "IWV", "Q4", "GI2"},
    {"brt", "BRT", "QH", "GW6"}, {"atn", "ATN", "QC", "GB3"}, {"met", "MET", "Q7", "G6"},
    {"irt", "IRT", "Q3", "GI1"}, {"tpc", "TPC", "QA", "GT2"}, {"hpc", "HPC", "QB", "GH2"},
    {"lv0", "LV0", "QG", "G7"},  {"o2l", "OLC", "Q6", "G3"},  {"wvl", "WVL", "Q9", "GW1"},
};

// The comparison is exact, so "HKD" is not found. The reference points into the constant table and
// stays valid for the whole run; a failed search ends in usage(), which must not return.
const FollowedProduct& followed(const std::string& name) {
    for (const FollowedProduct& p : kFollowed)
        if (name == p.name) return p;
    usage("follow: no product '" + name + "' (hkd, lwp, iwv, brt, atn, met, irt, tpc, hpc, lv0, o2l, wvl)");
}

// An axis of the product: its count and values ("GW5" frequencies, ...).
std::vector<float> float_axis(Instrument& instrument, const char* code) {
    // A count followed by that many floats. Bytes after the list are tolerated, as end() is not
    // called.
    Reader r(one(instrument, code), code);
    const int n = r.i32();
    std::vector<float> v = r.floats(n);
    return v;
}
// The integers are turned into floats so that labelled() can serve both kinds of axis. Whole
// numbers up to 16777216 survive this exactly.
std::vector<float> int_axis(Instrument& instrument, const char* code) {
    Reader r(one(instrument, code), code);
    const int n = r.i32();
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<float>(r.i32()));
    return v;
}

// Builds one value name per axis entry, in axis order, since the reply lists its values in the
// same order: 22.24 with "tb_" and "GHz" becomes "tb_22.24GHz".
std::vector<std::string> labelled(const char* prefix, const std::vector<float>& axis, const char* unit) {
    std::vector<std::string> out;
    for (float a : axis) out.push_back(std::string(prefix) + number(a) + unit);
    return out;
}

}  // namespace

std::vector<std::string> follow_products(const std::string& list) {
    // Each name is looked up at once, so a wrong one is reported before a connection is made. The
    // order given is the order of polling. A name given twice is followed twice, as each entry has
    // its own counter.
    std::vector<std::string> out;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(followed(item).name);
    if (out.empty()) usage("follow: --products needs names");
    return out;
}

// The length of last_ is taken from products_, as the parameter has been moved from by then; this
// needs products_ to be declared before last_ in the class. The start value -2 differs from every
// non-negative counter, so a sample that already exists is delivered by the first poll.
SampleFollower::SampleFollower(Instrument& instrument, std::vector<std::string> products)
    : instrument_(instrument), products_(std::move(products)), last_(products_.size(), -2) {}

// One round over all products, with at most one sample for each. If a counter goes from 5 to 8
// between rounds, only sample 8 is returned and 6 and 7 are passed over. The test is for a change,
// not an increase, so a counter that starts again from a lower number is noticed as well.
std::vector<Sample> SampleFollower::poll() {
    std::vector<Sample> out;
    for (std::size_t i = 0; i < products_.size(); ++i) {
        const FollowedProduct& p = followed(products_[i]);
        const int counter = single_int(instrument_, p.counter);
        if (counter == last_[i]) continue;
        // Stored before the test for negative values, so the sequence 5, -1, 5 counts as a new
        // sample at the end. A negative counter itself means there is nothing to fetch.
        last_[i] = counter;
        if (counter < 0) continue;
        out.push_back(read(products_[i], counter));
    }
    return out;
}

// Fetches the newest sample of one product and pairs each value with a name, so names and values
// must end up equally long. The parameter number hides the formatting functions of the same name
// inside this method.
Sample SampleFollower::read(const std::string& name, int number) {
    const FollowedProduct& p = followed(name);
    Sample s;
    s.product = p.product;
    s.number = number;
    if (name == "hkd") {
        // The reply depends on the group mask, so the names are collected from what is present and
        // can differ from one sample to the next.
        const Housekeeping h = read_housekeeping(instrument_);
        s.time = h.time;
        // Adds name and value together, which keeps the two lists in step. Integers pass through a
        // double here without loss.
        auto add = [&](const char* n, double v) {
            s.names.push_back(n);
            s.values.push_back(v);
        };
        if (h.has_position) add("longitude", h.longitude), add("latitude", h.latitude);
        if (h.has_temperatures)
            add("ambient1_K", h.ambient1), add("ambient2_K", h.ambient2), add("receiver1_K", h.receiver1),
                add("receiver2_K", h.receiver2);
        if (h.has_stability) add("stability1_K", h.stability1), add("stability2_K", h.stability2);
        if (h.has_free_space) add("free_kB", h.free_kb);
        if (h.has_quality) add("quality", h.quality);
        if (h.has_status) add("status", h.status);
        return s;
    }
    if (name == "lv0") {
        // The voltages of both receivers, then the pointing and ambient
        // temperature, the status word and the block selection.
        const std::vector<Frame> first = instrument_.raw("G7", {}, 1);
        Reader r(first.at(0), "G7");
        if (first[0].payload.size() < 21) protocol("G7: reply too short");
        // The fixed part takes 21 bytes: time 4, three floats 12, status 4 and the block byte 1.
        // The rest is voltages, so a reply of 77 bytes holds (77 - 21) / 4 = 14 of them. The check
        // above keeps the unsigned subtraction from wrapping.
        const int volts = static_cast<int>((first[0].payload.size() - 21) / 4);
        s.time = r.i32();
        for (int c = 0; c < volts; ++c) s.names.push_back("volts_" + std::to_string(c + 1));
        for (float v : r.floats(volts)) s.values.push_back(v);
        // The name goes in and its value is read in the same step, so the order of this list is
        // the wire order.
        for (const char* n : {"elevation", "azimuth", "ambient1_K"}) s.names.push_back(n), s.values.push_back(r.f32());
        s.names.push_back("status");
        s.values.push_back(r.i32());
        const int blocks = r.byte();
        // The calibration blocks follow in a frame of their own.
        if (blocks != 0) instrument_.link().receive();
        return s;
    }
    // From here on the names decide how many floats are read from the sample. They have to be
    // complete, including the angle, before the sample is requested.
    std::vector<std::string> names;
    int extra = 0;  // values after the axis: the combined angle
    if (name == "lwp") names = {"lwp_g_m2", "angle"};
    else if (name == "iwv") names = {"iwv_kg_m2", "angle"};
    else if (name == "met") names = {"pressure_mbar", "air_temperature_K", "humidity_percent"};
    else if (name == "irt") names = {"irt_C"};
    else if (name == "brt") names = labelled("tb_", float_axis(instrument_, "GW5"), "GHz"), extra = 1;
    else if (name == "o2l") names = labelled("tb_", float_axis(instrument_, "G4"), "GHz"), extra = 1;
    else if (name == "wvl") names = labelled("tb_", float_axis(instrument_, "GW2"), "GHz"), extra = 1;
    else if (name == "atn") {
        Reader h(one(instrument_, "GEB"), "GEB");
        // Three integers come before the axis count and are read only to move past them.
        h.i32(), h.i32(), h.i32();
        const int n = h.i32();
        names = labelled("atn_", h.floats(n), "GHz"), extra = 1;
    } else if (name == "tpc") names = labelled("t_", int_axis(instrument_, "GT1"), "m");
    else if (name == "hpc") names = labelled("ah_", int_axis(instrument_, "GH1"), "m");
    // The products with a frequency axis get the angle appended here, while lwp and iwv have it in
    // their fixed lists. In both cases it must be last, because the split at the end looks only at
    // the last name.
    if (extra) names.push_back("angle");

    if (name == "hpc") {
        const Frame f = one(instrument_, p.sample);
        Reader r(f, p.sample);
        s.time = r.i32();
        s.rain = r.byte();
        for (float v : r.floats(static_cast<int>(names.size()))) s.values.push_back(v);
        const int with_rh = r.i32();
        // A non-zero value announces a second frame. It is taken off the link and dropped, so that
        // it does not stay there in front of later replies.
        if (with_rh != 0) instrument_.link().receive();
        s.names = names;
        return s;
    }
    const Frame f = one(instrument_, p.sample);
    Reader r(f, p.sample);
    s.time = r.i32();
    s.rain = r.byte();
    // With 14 frequencies and the angle there are 15 names, so the reply must be 4 + 1 + 15 * 4 =
    // 65 bytes. Any other length is reported, which also catches an axis that does not fit the
    // sample.
    for (float v : r.floats(static_cast<int>(names.size()))) s.values.push_back(v);
    r.end();
    s.names = names;
    // The pointing of the sample, one combined angle in the reply, as its
    // elevation and azimuth.
    if (!s.names.empty() && s.names.back() == "angle") {
        double elevation = 0.0, azimuth = 0.0;
        split_combined_angle(static_cast<float>(s.values.back()), elevation, azimuth);
        // The last entry is reused for the elevation and one more is added for the azimuth, so
        // both lists grow by one together. The brt example above ends with 16 names and 16 values.
        s.names.back() = "elevation";
        s.values.back() = elevation;
        s.names.push_back("azimuth");
        s.values.push_back(azimuth);
    }
    return s;
}

// ---- Settings -----------------------------------------------------------------

Settings read_settings(Instrument& instrument) {
    // The fields are read in the order of the reply, so the lists in the loops below are part of
    // the protocol and must not be sorted or regrouped.
    Reader r(one(instrument, "A6"), "A6");
    Settings s;
    for (int i = 0; i < 14; ++i) s.products.push_back(r.i32());
    s.humidity_threshold = r.f32();
    // Each threshold is a pair that lies together on the wire: both zenith values, then both
    // variance values, and so on. The array names turn into pointers, so the loop fills the struct
    // directly.
    for (float* pair : {s.zenith, s.variance, s.chi, s.correlation}) pair[0] = r.f32(), pair[1] = r.f32();
    s.skytip_chi_test = r.i32();
    s.skytip_correlation_test = r.i32();
    s.skytip_zenith_test = r.i32();
    // The inner call reads the count and has to finish before floats() starts, which gives count
    // first, then the angles.
    s.skytip_angles = r.floats(r.i32());
    for (int* v : {&s.local_time_shift, &s.utc, &s.hkd_interval, &s.detector_voltages, &s.file_backup,
                   &s.relcal_time, &s.satellite_tracking, &s.liquid_water_profile})
        *v = r.i32();
    // The eight tracking values are in the reply only while tracking is switched on; otherwise the
    // reply ends here and reading them would run past it.
    if ((s.has_tracking = s.satellite_tracking != 0)) {
        s.track_period = r.i32(), s.track_first = r.i32(), s.track_satellite = r.i32(), s.track_all = r.i32();
        s.track_elevation_min = r.f32(), s.track_azimuth_min = r.f32(), s.track_azimuth_max = r.f32();
        s.track_altitude = r.f32();
    }
    r.end();
    // "A6" leaves out the housekeeping groups: the housekeeping reply has them.
    s.hkd_groups = read_housekeeping(instrument).groups;
    return s;
}

// The layout is not that of "A6": the product list and the satellite and liquid water fields are
// missing, and the housekeeping groups stand after the housekeeping interval. The payload is 80
// bytes plus 4 for each angle, or 160 with 20 angles. All fields are always sent, so the struct
// should come from read_settings() first.
void write_settings(Instrument& instrument, const Settings& s) {
    if (s.skytip_angles.size() > 20) usage("settings: at most 20 sky tip angles");
    Frame f;
    put_float(f.payload, s.humidity_threshold);
    for (const float* pair : {s.zenith, s.variance, s.chi, s.correlation}) put_float(f.payload, pair[0]), put_float(f.payload, pair[1]);
    for (int v : {s.skytip_chi_test, s.skytip_correlation_test, s.skytip_zenith_test}) put_int(f.payload, v);
    put_int(f.payload, static_cast<int>(s.skytip_angles.size()));
    for (float a : s.skytip_angles) put_float(f.payload, a);
    for (int v : {s.local_time_shift, s.utc, s.hkd_interval, s.hkd_groups, s.detector_voltages, s.file_backup,
                  s.relcal_time})
        put_int(f.payload, v);
    // The last argument asks for no reply frame, so whether the values were taken shows only when
    // they are read again.
    instrument.raw("A8", {f}, 0);
}

// ---- Frequencies and calibration -------------------------------------------------

FrequencyLists read_frequencies(Instrument& instrument) {
    // Without a file the reply is not read past its first integer, and end() is skipped. Otherwise
    // each receiver's list follows as a count and its values.
    Reader r(one(instrument, "VX4"), "VX4");
    FrequencyLists lists;
    lists.present = r.i32() == 1;
    if (!lists.present) return lists;
    for (auto& list : lists.receiver) list = r.floats(r.i32());
    r.end();
    return lists;
}

// Each list is sent as a frame with its length and then a frame with its values, the second being
// left out when the list is empty. Lists of 7 and 0 entries give three frames: the integer 7, 28
// bytes of floats, the integer 0.
void write_frequencies(Instrument& instrument, const FrequencyLists& lists) {
    std::vector<Frame> frames;
    for (const auto& list : lists.receiver) {
        if (list.size() > kReceiverChannels) usage("frequencies: a receiver has at most 7 channels");
        frames.push_back(int_frame(static_cast<int>(list.size())));
        if (list.empty()) continue;
        Frame f;
        for (float v : list) put_float(f.payload, v);
        frames.push_back(f);
    }
    // Sent only after both lists have passed the length check, so a list that is too long leaves
    // the instrument untouched.
    instrument.raw("V4", frames, 0);
}

// Combines two requests. The first frame of "VZ5" holds the data per receiver and the channel
// frequencies, the second the values per channel without any counts. The frequency lists must
// therefore be read first, as their lengths say how to divide the rest.
CalibrationRecord read_calibration(Instrument& instrument) {
    const std::vector<Frame> frames = instrument.raw("VZ5", {}, 2);
    Reader r(frames.at(0), "VZ5");
    CalibrationRecord c;
    c.model = r.i32();
    c.type[0] = r.i32(), c.type[1] = r.i32(), c.time[0] = r.i32(), c.time[1] = r.i32();
    for (float* pair : {c.air_temperature, c.pressure, c.hot, c.cold}) pair[0] = r.f32(), pair[1] = r.f32();
    c.frequency[0] = r.floats(r.i32());
    c.frequency[1] = r.floats(r.i32());
    r.end();
    Reader values(frames.at(1), "VZ5");
    const int n1 = static_cast<int>(c.frequency[0].size()), n2 = static_cast<int>(c.frequency[1].size());
    // Each quantity is stored for receiver 1 and then receiver 2 before the next one begins. With
    // 7 channels each, this is 4 * 14 floats, or 224 bytes.
    for (auto* block : {c.gain, c.noise_diode, c.system_noise, c.alpha}) block[0] = values.floats(n1), block[1] = values.floats(n2);
    values.end();
    Reader v6(one(instrument, "V6"), "V6");
    // The first n1 + n2 values of the reply are read only to get past them; the delta-T values are
    // the second set of the same length.
    v6.floats(n1 + n2);
    c.delta_t = v6.floats(n1 + n2);
    v6.end();
    return c;
}

// ---- Clock --------------------------------------------------------------------

int parse_instrument_time(const std::string& text) {
    // Accepts exactly one form, with a T or a blank between date and time. Each refusal returns
    // -1; the caller writes the message.
    int y, mo, d, h, mi, s;
    char sep, tail;
    // The last %c is there to fail: seven conversions mean that the text ended after the seconds,
    // while an eighth means that something follows, as in a trailing Z. The widths do not exclude
    // signs, which is why negative hours, minutes and seconds are tested below.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &sep, &h, &mi, &s, &tail) != 7)
        return -1;
    if (sep != 'T' && sep != ' ') return -1;
    if (y < 2001 || y > 2099 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
        return -1;
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    // timegm() takes the fields as UTC, whatever the time zone of the host, and carries impossible
    // days over: 31 February 2023 becomes 3 March. Converting back and comparing day and month
    // exposes this.
    const std::time_t t = timegm(&tm);
    std::tm back{};
    gmtime_r(&t, &back);
    if (back.tm_mday != d || back.tm_mon != mo - 1) return -1;  // 31 February and the like
    return static_cast<int>(t - kInstrumentEpoch);
}

// Takes seconds of the instrument's count and sends six single bytes: year less 2000, month from
// 1, day, hour, minute, second. 2024-05-06 07:08:09 goes out as 24, 5, 6, 7, 8, 9.
void set_clock(Instrument& instrument, int seconds) {
    const std::time_t t = kInstrumentEpoch + static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    Frame f;
    for (int v : {tm.tm_year + 1900 - 2000, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec})
        f.payload.push_back(static_cast<std::uint8_t>(v));
    instrument.raw("C6", {f}, 0);
}

// ---- Spooler ------------------------------------------------------------------

std::vector<SpoolerEntry> read_spooler(Instrument& instrument) {
    // The limit is tested before the question to the instrument, so after the hundredth entry
    // nothing more is asked. Entries beyond that are left for the next call.
    std::vector<SpoolerEntry> out;
    // The ring holds 100 entries: more than that in one read means the
    // instrument keeps adding while we read.
    for (int k = 0; k < 100 && spooler_has_entries(instrument); ++k) out.push_back(next_spooler_entry(instrument));
    return out;
}

// ---- rmxctl ---------------------------------------------------------------------

const char kStatusHelp[] =
    "usage: rmxctl --port PORT status [--json]\n"
    "\n"
    "Shows the instrument's state (\"V3\"), the label and pass of the run (\"VC1\"),\n"
    "its times and switches (\"A1\"), and the housekeeping values (\"GB1\"): the\n"
    "groups the definition's housekeeping product selects (position, temperatures,\n"
    "stability, free disk space, quality word, status word decoded bit by bit).\n"
    "\n"
    "  --json   one JSON object: state, state_name, label, pass, passes, now, utc,\n"
    "           start, stop, duration, file_backup, housekeeping {time, alarm, groups,\n"
    "           longitude, latitude, ambient1_K, ..., free_kB, quality, status,\n"
    "           status_bits}\n";

const char kFollowHelp[] =
    "usage: rmxctl --port PORT follow [--products LIST] [--interval SECONDS]\n"
    "                                 [--count N] [--seconds S] [--until-standby] [--json]\n"
    "\n"
    "Prints each new sample of the products as it appears: polls their sample\n"
    "counters (\"Q1\", \"Q5\", ...) and reads the newest sample when a counter\n"
    "changes (\"GB1\", \"G2\", ...). Samples that come faster than the polling are\n"
    "passed over; every sample printed is the one the product file holds. The\n"
    "samples of lwp, iwv, brt, o2l and wvl carry the elevation and azimuth they\n"
    "were measured at (atn: the pointing when it is fetched). While a scanning\n"
    "definition runs, each sample fetched counts as the host's download: the\n"
    "instrument waits at every position (at most 2 s) until the samples of the\n"
    "one before are fetched, so follow every product of the definition with\n"
    "--interval 0 to pace the scans.\n"
    "\n"
    "  --products LIST   comma-separated: hkd, lwp, iwv, brt, atn, met, irt, tpc, hpc,\n"
    "                    lv0, o2l, wvl (default hkd,lwp,iwv,brt)\n"
    "  --interval S      seconds between polls (default 0.5)\n"
    "  --count N         end after N samples\n"
    "  --seconds S       end after S seconds\n"
    "  --until-standby   end when the instrument is in standby after a run\n"
    "  --json            one JSON object per sample: product, sample, time, utc, rain,\n"
    "                    names, values\n";

const char kClockHelp[] =
    "usage: rmxctl --port PORT clock get [--gps] [--json]\n"
    "       rmxctl --port PORT clock set TIME|--now\n"
    "\n"
    "get: the instrument's time (\"A3\", in UTC or local time as its definition\n"
    "says, \"A1\") and its difference to this computer's clock; with --gps also the\n"
    "GPS receiver's time (\"C9\").\n"
    "set: sets the instrument's real-time clock (\"C6\") to TIME (UTC,\n"
    "YYYY-MM-DDTHH:MM:SS, 2001 to 2099) or to this computer's UTC time.\n";

const char kSettingsHelp[] =
    "usage: rmxctl --port PORT settings show [--json]\n"
    "       rmxctl --port PORT settings set [OPTIONS]\n"
    "\n"
    "show: the measurement settings (\"A6\") and the housekeeping groups (\"GB1\").\n"
    "set: changes the settings \"A8\" carries; the others keep the values \"show\"\n"
    "reads. The instrument reports the slave's sky tip thresholds and sets the\n"
    "master's: thresholds not given are set to the reported ones.\n"
    "\n"
    "  --humidity-threshold F   --zenith-threshold A,B   --variance-threshold A,B\n"
    "  --chi-threshold A,B      --correlation-threshold A,B\n"
    "  --skytip-tests CHI,CORR,ZENITH (0 or 1 each)      --skytip-angles A,B,...\n"
    "  --local-time-shift S     --utc 0|1                --hkd-interval S\n"
    "  --hkd-groups N           --detector-voltages 0|1  --file-backup 0|1\n"
    "  --relcal-time S\n";

const char kCalibrationHelp[] =
    "usage: rmxctl --port PORT calibration show [--json]\n"
    "\n"
    "The absolute calibration record (\"VZ5\"): per receiver its type, time, air\n"
    "temperature and pressure, hot and cold target temperatures, and per channel\n"
    "frequency, gain, noise diode temperature, system noise and alpha; and the\n"
    "delta-T values (\"V6\").\n";

const char kFrequenciesHelp[] =
    "usage: rmxctl --port PORT frequencies get [--json]\n"
    "       rmxctl --port PORT frequencies set [--rec1 F,F,...|none] [--rec2 F,F,...|none]\n"
    "\n"
    "get: the channel lists of FREQU.DAT (\"VX4\").\n"
    "set: writes new lists (\"V4\", at most 7 per receiver, GHz); a receiver not\n"
    "given keeps its list. The instrument reads the file at its next start or\n"
    "settings reload.\n";

const char kSpoolerHelp[] =
    "usage: rmxctl --port PORT spooler [--json]\n"
    "\n"
    "Fetches the absolute calibration's progress entries the host has not seen\n"
    "(\"VY1\", \"VY3\"): texts, measured values and requests for the operator.\n"
    "\n"
    "  --json   one JSON object per entry: code, text, value\n";

// Gathers everything first and prints afterwards, so a link error in the middle leaves no
// half-written JSON object behind.
int rmxctl_status(const LinkOptions& link, const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    const bool json = take_json(args);
    no_more("status", args);
    Instrument instrument = connect(link);
    const int state = single_int(instrument, "V3");
    const std::vector<Frame> label = instrument.raw("VC1", {}, 2);
    Reader a1(one(instrument, "A1"), "A1");
    // "A1" is twelve integers addressed by position: 3 is the current time, 4 the UTC flag, 5 the
    // duration, 6 and 7 start and stop, 8 the file switch, 11 the number of passes; 0, 1, 2 and 10
    // are the calibration switches. rmxctl_clock() relies on position 4 as well.
    int t[12];
    for (int& v : t) v = a1.i32();
    a1.end();
    const Housekeeping h = read_housekeeping(instrument);
    const std::vector<std::string> bits = status_bits(h.status);
    // The second frame of "VC1" carries the pass; the first is the label text.
    const int pass = payload_int(label.at(1).payload, 0);
    if (json) {
        std::printf("{\"state\": %d, \"state_name\": %s, \"label\": %s, \"pass\": %d, \"passes\": %d, \"now\": %d, "
                    "\"utc\": %d, \"start\": %d, \"stop\": %d, \"duration\": %d, \"file_backup\": %d, "
                    "\"housekeeping\": {\"time\": %d, \"alarm\": %d, \"groups\": %d",
                    state, json_string(state_name(state)).c_str(), json_string(label[0].text()).c_str(), pass, t[11],
                    t[3], t[4], t[6], t[7], t[5], t[8], h.time, h.alarm, h.groups);
        // Each optional part brings its own leading comma, so any combination of groups leaves the
        // object well formed. The two closing braces at the end belong to the housekeeping object
        // and the outer one.
        if (h.has_position) std::printf(", \"longitude\": %s, \"latitude\": %s", number(h.longitude).c_str(), number(h.latitude).c_str());
        if (h.has_temperatures)
            std::printf(", \"ambient1_K\": %s, \"ambient2_K\": %s, \"receiver1_K\": %s, \"receiver2_K\": %s",
                        number(h.ambient1).c_str(), number(h.ambient2).c_str(), number(h.receiver1).c_str(),
                        number(h.receiver2).c_str());
        if (h.has_stability) std::printf(", \"stability1_K\": %s, \"stability2_K\": %s", number(h.stability1).c_str(), number(h.stability2).c_str());
        if (h.has_free_space) std::printf(", \"free_kB\": %d", h.free_kb);
        if (h.has_quality) std::printf(", \"quality\": %d", h.quality);
        if (h.has_status) std::printf(", \"status\": %d, \"status_bits\": %s", h.status, text_list(bits).c_str());
        std::printf("}}\n");
        return 0;
    }
    const char* base = t[4] ? "UTC" : "local";
    std::printf("state:          %s (%d)\n", state_name(state).c_str(), state);
    // The text is fetched again for the output; even a temporary string would live until printf()
    // has returned.
    std::printf("label:          %s\n", label[0].text().empty() ? "(none)" : label[0].text().c_str());
    std::printf("pass:           %d of %d\n", pass, t[11]);
    std::printf("now:            %s %s\n", format_instrument_time(t[3]).c_str(), base);
    std::printf("start:          %s\n", format_instrument_time(t[6]).c_str());
    // -1 marks a run without an end and must not be formatted as a time. The JSON output passes
    // the -1 on as it is.
    std::printf("stop:           %s\n", t[7] == -1 ? "none (continuous)" : format_instrument_time(t[7]).c_str());
    std::printf("files:          %s\n", t[8] ? "written" : "not written");
    std::printf("calibrations:   relative %d, noise %d, sky tip %d, boundary-layer scan %d\n", t[0], t[1], t[2], t[10]);
    std::printf("housekeeping:   %s, alarm %d, groups %d\n", format_instrument_time(h.time).c_str(), h.alarm, h.groups);
    if (h.has_position) std::printf("  position:     longitude %s, latitude %s\n", number(h.longitude).c_str(), number(h.latitude).c_str());
    if (h.has_temperatures)
        std::printf("  temperatures: ambient %s K / %s K, receivers %s K / %s K\n", number(h.ambient1).c_str(),
                    number(h.ambient2).c_str(), number(h.receiver1).c_str(), number(h.receiver2).c_str());
    if (h.has_stability) std::printf("  stability:    %s K / %s K\n", number(h.stability1).c_str(), number(h.stability2).c_str());
    if (h.has_free_space) std::printf("  free space:   %d kB\n", h.free_kb);
    if (h.has_quality) std::printf("  quality:      %d\n", h.quality);
    if (h.has_status) {
        std::printf("  status word:  0x%08X\n", static_cast<unsigned>(h.status));
        for (const std::string& b : bits) std::printf("    %s\n", b.c_str());
    }
    if (h.groups == 0) std::printf("  (the definition's housekeeping product selects no groups)\n");
    return 0;
}

namespace {
// Set by the signal handler and read by the loop in rmxctl_follow(). This type is one that a
// handler may write to without interfering with the interrupted code.
volatile std::sig_atomic_t follow_interrupted = 0;
// Only raises the flag, since printing or closing the link is not allowed inside a handler. The
// loop looks at it between rounds, so lines are not cut off in the middle by this.
void on_interrupt(int) { follow_interrupted = 1; }
}  // namespace

// Repeats the poll until one of the limits, standby or a signal ends it; these endings all return
// 0. Limits can be combined, and the first one reached counts.
int rmxctl_follow(const LinkOptions& link, const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    const bool json = take_json(args);
    std::vector<std::string> products = follow_products("hkd,lwp,iwv,brt");
    // A negative limit means none. Both limits must be positive when given, so the start values
    // cannot be confused with a real choice.
    double interval = 0.5, seconds = -1.0;
    long count = -1;
    bool until_standby = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps over the value by advancing i. The reference a was bound before that and still
        // names the option, so it can be used in the same call as value().
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage("follow: " + a + " needs a value");
            return args[++i];
        };
        if (a == "--products") products = follow_products(value());
        else if (a == "--interval") {
            interval = parse_float(a, value());
            // Written as a negated comparison so that a NaN would be refused too.
            if (!(interval >= 0.0) || interval > 3600.0) usage("follow: --interval needs 0 to 3600 seconds");
        } else if (a == "--seconds") {
            seconds = parse_float(a, value());
            if (!(seconds > 0.0)) usage("follow: --seconds needs a positive number");
        } else if (a == "--count") {
            count = parse_int(a, value());
            if (count < 1) usage("follow: --count needs a positive count");
        } else if (a == "--until-standby") until_standby = true;
        else usage("follow: unexpected argument '" + a + "'");
    }
    Instrument instrument = connect(link);
    SampleFollower follower(instrument, products);
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    const auto begin = std::chrono::steady_clock::now();
    long printed = 0;
    // Standby ends the command only after another state has been seen. With states 0, 0, 2, 0 it
    // ends at the last one, so it can be started before the run begins.
    bool ran = false;
    while (!follow_interrupted) {
        for (const Sample& s : follower.poll()) {
            if (json) {
                std::printf("{\"product\": %s, \"sample\": %d, \"time\": %d, \"utc\": %s, \"rain\": %d, \"names\": %s, "
                            "\"values\": %s}\n",
                            json_string(s.product).c_str(), s.number, s.time, json_string(utc_text(s.time)).c_str(),
                            s.rain, text_list(s.names).c_str(), float_list(s.values).c_str());
            } else {
                std::printf("%s  %s #%d%s ", format_instrument_time(s.time).c_str(), s.product.c_str(), s.number,
                            s.rain ? " rain" : "");
                for (std::size_t k = 0; k < s.values.size(); ++k)
                    std::printf(" %s=%s", s.names[k].c_str(), number(s.values[k]).c_str());
                std::printf("\n");
            }
            // Output to a pipe or file is normally buffered in blocks; flushing lets a reader get
            // each sample as it appears.
            std::fflush(stdout);
            // The samples are counted only when there is a limit. The return can come in the
            // middle of a round; the samples of that round not yet printed are dropped.
            if (count > 0 && ++printed >= count) return 0;
        }
        // Tested after the poll, so even a very short limit gives one full round. The steady clock
        // keeps the measure independent of changes to the computer's time.
        if (seconds > 0.0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() >= seconds)
            return 0;
        if (until_standby) {
            const int state = single_int(instrument, "V3");
            // The state is asked after the samples were fetched, so the samples of this round are
            // already printed when standby ends the loop.
            if (state != 0) ran = true;
            else if (ran) return 0;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(interval));
    }
    return 0;
}

// For set the time is worked out before connecting. With --now it is the time of the command, and
// the time the link needs is not added.
int rmxctl_clock(const LinkOptions& link, const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    const bool json = take_json(args);
    if (args.empty()) usage("clock: get or set");
    const std::string what = args[0];
    args.erase(args.begin());
    if (what == "set") {
        if (args.size() != 1) usage("clock set: TIME or --now");
        int seconds;
        if (args[0] == "--now") {
            seconds = static_cast<int>(std::time(nullptr) - kInstrumentEpoch);
        } else {
            seconds = parse_instrument_time(args[0]);
            if (seconds < 0) usage("clock set: '" + args[0] + "' is no time YYYY-MM-DDTHH:MM:SS of 2001 to 2099");
        }
        Instrument instrument = connect(link);
        set_clock(instrument, seconds);
        std::printf("clock set to %s UTC\n", format_instrument_time(seconds).c_str());
        return 0;
    }
    if (what != "get") usage("clock: get or set, not '" + what + "'");
    bool gps = false;
    for (const std::string& a : args) {
        if (a == "--gps") gps = true;
        else usage("clock get: unexpected argument '" + a + "'");
    }
    Instrument instrument = connect(link);
    // Taken before the host's time below, so the answers' way over the link makes the difference
    // slightly smaller.
    const int now = single_int(instrument, "A3");
    Reader a1(one(instrument, "A1"), "A1");
    // Skips the first four integers of "A1" to reach the UTC flag. The rest of the reply is left
    // unread on purpose, hence no end().
    for (int k = 0; k < 4; ++k) a1.i32();
    const int utc = a1.i32();
    // Always UTC. If the instrument runs on local time, the difference printed contains its offset
    // as well.
    const long host = static_cast<long>(std::time(nullptr) - kInstrumentEpoch);
    int g[6] = {};
    if (gps) {
        const Frame f = one(instrument, "C9");
        // The bytes are used by fixed position, so the length has to match exactly. The order is
        // the one set_clock() sends, with the year counted from 2000.
        if (f.payload.size() != 6) protocol("C9: expected 6 bytes, got " + std::to_string(f.payload.size()));
        for (int k = 0; k < 6; ++k) g[k] = f.payload[k];
    }
    if (json) {
        // Positive when the instrument is ahead: 1000 on the instrument against 990 here gives 10.
        std::printf("{\"time\": %d, \"text\": %s, \"utc\": %d, \"host_difference_s\": %ld", now,
                    json_string(utc_text(now)).c_str(), utc, static_cast<long>(now) - host);
        if (gps)
            std::printf(", \"gps\": \"%04d-%02d-%02dT%02d:%02d:%02d\"", 2000 + g[0], g[1], g[2], g[3], g[4], g[5]);
        std::printf("}\n");
        return 0;
    }
    std::printf("instrument: %s %s\n", format_instrument_time(now).c_str(), utc ? "UTC" : "local");
    std::printf("difference: %+ld s to this computer's UTC\n", static_cast<long>(now) - host);
    if (gps) std::printf("gps:        %04d-%02d-%02d %02d:%02d:%02d\n", 2000 + g[0], g[1], g[2], g[3], g[4], g[5]);
    return 0;
}

namespace {

// Used by both show and set, so the two report in the same form. In JSON the tracking object is
// left out when tracking is off, while the text says so in a line.
void print_settings(const Settings& s, bool json) {
    if (json) {
        std::string products = "[";
        for (std::size_t i = 0; i < s.products.size(); ++i) products += (i ? ", " : "") + std::to_string(s.products[i]);
        products += "]";
        std::printf("{\"products\": %s, \"humidity_threshold\": %s, \"zenith_threshold\": [%s, %s], "
                    "\"variance_threshold\": [%s, %s], \"chi_threshold\": [%s, %s], \"correlation_threshold\": [%s, %s], "
                    "\"skytip_tests\": [%d, %d, %d], \"skytip_angles\": %s, \"local_time_shift\": %d, \"utc\": %d, "
                    "\"hkd_interval\": %d, \"hkd_groups\": %d, \"detector_voltages\": %d, \"file_backup\": %d, "
                    "\"relcal_time\": %d, \"satellite_tracking\": %d, \"liquid_water_profile\": %d",
                    products.c_str(), number(s.humidity_threshold).c_str(), number(s.zenith[0]).c_str(),
                    number(s.zenith[1]).c_str(), number(s.variance[0]).c_str(), number(s.variance[1]).c_str(),
                    number(s.chi[0]).c_str(), number(s.chi[1]).c_str(), number(s.correlation[0]).c_str(),
                    number(s.correlation[1]).c_str(), s.skytip_chi_test, s.skytip_correlation_test,
                    s.skytip_zenith_test, float_list(s.skytip_angles).c_str(), s.local_time_shift, s.utc,
                    s.hkd_interval, s.hkd_groups, s.detector_voltages, s.file_backup, s.relcal_time,
                    s.satellite_tracking, s.liquid_water_profile);
        if (s.has_tracking)
            std::printf(", \"tracking\": {\"period\": %d, \"first\": %d, \"satellite\": %d, \"all\": %d, "
                        "\"elevation_min\": %s, \"azimuth_min\": %s, \"azimuth_max\": %s, \"altitude\": %s}",
                        s.track_period, s.track_first, s.track_satellite, s.track_all,
                        number(s.track_elevation_min).c_str(), number(s.track_azimuth_min).c_str(),
                        number(s.track_azimuth_max).c_str(), number(s.track_altitude).c_str());
        std::printf("}\n");
        return;
    }
    std::printf("products:              ");
    for (int p : s.products) std::printf(" %d", p);
    std::printf("\nhumidity threshold:     %s\n", number(s.humidity_threshold).c_str());
    std::printf("sky tip thresholds:     zenith %s %s, variance %s %s, chi %s %s, correlation %s %s\n",
                number(s.zenith[0]).c_str(), number(s.zenith[1]).c_str(), number(s.variance[0]).c_str(),
                number(s.variance[1]).c_str(), number(s.chi[0]).c_str(), number(s.chi[1]).c_str(),
                number(s.correlation[0]).c_str(), number(s.correlation[1]).c_str());
    std::printf("sky tip tests:          chi %d, correlation %d, zenith %d\n", s.skytip_chi_test,
                s.skytip_correlation_test, s.skytip_zenith_test);
    std::printf("sky tip angles:         %s\n", human_floats(s.skytip_angles).c_str());
    std::printf("time:                   %s, local shift %d s\n", s.utc ? "UTC" : "local", s.local_time_shift);
    std::printf("housekeeping:           every %d s, groups %d\n", s.hkd_interval, s.hkd_groups);
    std::printf("detector voltages:      %s\n", s.detector_voltages ? "recorded" : "not recorded");
    std::printf("files:                  %s\n", s.file_backup ? "written" : "not written");
    std::printf("relative calibration:   %d s\n", s.relcal_time);
    std::printf("liquid water profile:   %d\n", s.liquid_water_profile);
    if (s.has_tracking)
        std::printf("satellite tracking:     period %d, first %d, satellite %d, all %d, elevation >= %s, azimuth %s..%s, "
                    "altitude %s\n",
                    s.track_period, s.track_first, s.track_satellite, s.track_all, number(s.track_elevation_min).c_str(),
                    number(s.track_azimuth_min).c_str(), number(s.track_azimuth_max).c_str(),
                    number(s.track_altitude).c_str());
    else
        std::printf("satellite tracking:     off\n");
}

// Both numbers are checked before the first is stored, so a refused option leaves the pair
// unchanged.
void pair_option(const std::string& option, const std::string& text, float* pair) {
    const std::vector<float> v = parse_floats(option, text);
    if (v.size() != 2) usage(option + " needs two numbers A,B");
    pair[0] = v[0], pair[1] = v[1];
}

}  // namespace

// A change is read, modify, write: "A8" always carries the full group, so the values not named on
// the command line must first be fetched from the instrument.
int rmxctl_settings(const LinkOptions& link, const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    const bool json = take_json(args);
    if (args.empty()) usage("settings: show or set");
    const std::string what = args[0];
    args.erase(args.begin());
    if (what == "show") {
        no_more("settings show", args);
        Instrument instrument = connect(link);
        print_settings(read_settings(instrument), json);
        return 0;
    }
    if (what != "set") usage("settings: show or set, not '" + what + "'");
    if (args.empty()) usage("settings set: no setting given");
    // Check the whole command line before the instrument is asked.
    struct Change {
        std::string option, value;
    };
    std::vector<Change> changes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i + 1 >= args.size()) usage("settings set: " + args[i] + " needs a value");
        changes.push_back({args[i], args[i + 1]});
        ++i;
    }
    // A throwaway copy that takes the changes once, just so that bad options and numbers are
    // reported before connecting. Its contents are never sent.
    Settings probe;
    // Used for both the trial and the real pass, so the two cannot differ in what they accept. The
    // changes run in the order given, and a setting named twice keeps the last value.
    auto apply = [](Settings& s, const Change& c) {
        const std::string& o = c.option;
        if (o == "--humidity-threshold") s.humidity_threshold = parse_float(o, c.value);
        else if (o == "--zenith-threshold") pair_option(o, c.value, s.zenith);
        else if (o == "--variance-threshold") pair_option(o, c.value, s.variance);
        else if (o == "--chi-threshold") pair_option(o, c.value, s.chi);
        else if (o == "--correlation-threshold") pair_option(o, c.value, s.correlation);
        else if (o == "--skytip-tests") {
            const std::vector<float> v = parse_floats(o, c.value);
            if (v.size() != 3) usage(o + " needs three values CHI,CORR,ZENITH");
            s.skytip_chi_test = static_cast<int>(v[0]), s.skytip_correlation_test = static_cast<int>(v[1]);
            s.skytip_zenith_test = static_cast<int>(v[2]);
        } else if (o == "--skytip-angles") {
            s.skytip_angles = parse_floats(o, c.value);
            if (s.skytip_angles.size() > 20) usage(o + ": at most 20 angles");
        } else if (o == "--local-time-shift") s.local_time_shift = parse_int(o, c.value);
        else if (o == "--utc") s.utc = parse_int(o, c.value);
        else if (o == "--hkd-interval") s.hkd_interval = parse_int(o, c.value);
        else if (o == "--hkd-groups") s.hkd_groups = parse_int(o, c.value);
        else if (o == "--detector-voltages") s.detector_voltages = parse_int(o, c.value);
        else if (o == "--file-backup") s.file_backup = parse_int(o, c.value);
        else if (o == "--relcal-time") s.relcal_time = parse_int(o, c.value);
        else usage("settings set: unknown setting '" + o + "'");
    };
    for (const Change& c : changes) apply(probe, c);
    Instrument instrument = connect(link);
    Settings s = read_settings(instrument);
    for (const Change& c : changes) apply(s, c);
    write_settings(instrument, s);
    // Shows what the instrument now reports, not what was sent.
    print_settings(read_settings(instrument), json);
    return 0;
}

// Prints both receivers in either form, even when one has no channels; its lists are then empty.
int rmxctl_calibration(const LinkOptions& link, const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    const bool json = take_json(args);
    if (args.empty() || args[0] != "show") usage("calibration: show");
    args.erase(args.begin());
    no_more("calibration show", args);
    Instrument instrument = connect(link);
    const CalibrationRecord c = read_calibration(instrument);
    static const char* const kTypes[] = {"never", "absolute", "sky tipping"};
    // Guards the table against a type outside 0 to 2. The JSON output gives the number next to the
    // name, so an unknown type can still be identified.
    auto type_name = [](int t) { return t >= 0 && t <= 2 ? kTypes[t] : "unknown"; };
    if (json) {
        std::printf("{\"model_code\": %d, \"receivers\": [", c.model);
        for (int r = 0; r < 2; ++r) {
            std::printf("%s{\"type\": %d, \"type_name\": %s, \"time\": %d, \"utc\": %s, \"air_temperature_K\": %s, "
                        "\"pressure_mbar\": %s, \"hot_K\": %s, \"cold_K\": %s, \"frequencies\": %s, \"gain\": %s, "
                        "\"noise_diode_K\": %s, \"system_noise_K\": %s, \"alpha\": %s}",
                        r ? ", " : "", c.type[r], json_string(type_name(c.type[r])).c_str(), c.time[r],
                        json_string(utc_text(c.time[r])).c_str(), number(c.air_temperature[r]).c_str(),
                        number(c.pressure[r]).c_str(), number(c.hot[r]).c_str(), number(c.cold[r]).c_str(),
                        float_list(c.frequency[r]).c_str(), float_list(c.gain[r]).c_str(),
                        float_list(c.noise_diode[r]).c_str(), float_list(c.system_noise[r]).c_str(),
                        float_list(c.alpha[r]).c_str());
        }
        std::printf("], \"delta_t\": %s}\n", float_list(c.delta_t).c_str());
        return 0;
    }
    std::printf("model code %d\n", c.model);
    for (int r = 0; r < 2; ++r) {
        std::printf("receiver %d: %s calibration, %s; air %s K, %s mbar; hot %s K, cold %s K\n", r + 1,
                    type_name(c.type[r]), format_instrument_time(c.time[r]).c_str(), number(c.air_temperature[r]).c_str(),
                    number(c.pressure[r]).c_str(), number(c.hot[r]).c_str(), number(c.cold[r]).c_str());
        // The columns are formatted as strings because number() returns text; the widths here and
        // in the rows must stay equal.
        std::printf("  %10s %12s %10s %12s %8s\n", "GHz", "gain", "diode K", "Tsys K", "alpha");
        // One index serves all five lists, as read_calibration() sizes the other four from the
        // number of frequencies.
        for (std::size_t i = 0; i < c.frequency[r].size(); ++i)
            std::printf("  %10s %12s %10s %12s %8s\n", number(c.frequency[r][i]).c_str(), number(c.gain[r][i]).c_str(),
                        number(c.noise_diode[r][i]).c_str(), number(c.system_noise[r][i]).c_str(),
                        number(c.alpha[r][i]).c_str());
    }
    std::printf("delta-T: %s\n", human_floats(c.delta_t).c_str());
    return 0;
}

int rmxctl_frequencies(const LinkOptions& link, const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    const bool json = take_json(args);
    if (args.empty()) usage("frequencies: get or set");
    const std::string what = args[0];
    args.erase(args.begin());
    if (what == "set") {
        // Kept apart from the lists because an empty list is a valid request: "--rec1 none" clears
        // receiver 1, while leaving the option out keeps its list.
        bool given_list[2] = {false, false};
        std::vector<float> lists[2];
        for (std::size_t i = 0; i < args.size(); ++i) {
            const int r = args[i] == "--rec1" ? 0 : args[i] == "--rec2" ? 1 : -1;
            if (r < 0 || i + 1 >= args.size()) usage("frequencies set: --rec1 LIST and/or --rec2 LIST");
            lists[r] = parse_floats(args[i], args[i + 1]);
            if (lists[r].size() > kReceiverChannels) usage(args[i] + ": at most 7 frequencies");
            given_list[r] = true;
            ++i;
        }
        if (!given_list[0] && !given_list[1]) usage("frequencies set: --rec1 LIST and/or --rec2 LIST");
        Instrument instrument = connect(link);
        // "V4" replaces the lists of both receivers, so the one not given has to be read and sent
        // back.
        FrequencyLists now = read_frequencies(instrument);
        for (int r = 0; r < 2; ++r)
            if (given_list[r]) now.receiver[r] = lists[r];
        write_frequencies(instrument, now);
        const FrequencyLists back = read_frequencies(instrument);
        // An exact comparison of floats is right here, since the same 32 bits travel in both
        // directions and nothing is calculated in between.
        if (back.receiver[0] != now.receiver[0] || back.receiver[1] != now.receiver[1])
            protocol("V4: the instrument did not keep the lists (see its row 23)");
        std::printf("receiver 1: %s\nreceiver 2: %s\n", human_floats(back.receiver[0]).c_str(),
                    human_floats(back.receiver[1]).c_str());
        return 0;
    }
    if (what != "get") usage("frequencies: get or set, not '" + what + "'");
    no_more("frequencies get", args);
    Instrument instrument = connect(link);
    const FrequencyLists lists = read_frequencies(instrument);
    if (json) {
        std::printf("{\"present\": %s, \"receiver1\": %s, \"receiver2\": %s}\n", lists.present ? "true" : "false",
                    float_list(lists.receiver[0]).c_str(), float_list(lists.receiver[1]).c_str());
        return 0;
    }
    if (!lists.present) {
        std::printf("no frequency file on the instrument\n");
        return 0;
    }
    std::printf("receiver 1: %s\nreceiver 2: %s\n", human_floats(lists.receiver[0]).c_str(),
                human_floats(lists.receiver[1]).c_str());
    return 0;
}

// Fetches all entries before printing the first. The code of an entry decides which of its fields
// is shown.
int rmxctl_spooler(const LinkOptions& link, const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    const bool json = take_json(args);
    no_more("spooler", args);
    Instrument instrument = connect(link);
    const std::vector<SpoolerEntry> entries = read_spooler(instrument);
    for (const SpoolerEntry& e : entries) {
        // Codes 101 to 999 carry a measured float. Code 1 is a text, 1002 a request to the
        // operator, and the others print their integer.
        const bool is_float = e.code > 100 && e.code < 1000;
        if (json) {
            // A text entry has no value and gets null. The strings made in the conditional live
            // until printf() returns, so their pointers hold.
            std::printf("{\"code\": %d, \"text\": %s, \"value\": %s}\n", e.code, json_string(e.text).c_str(),
                        e.code == 1 ? "null" : is_float ? number(e.value).c_str() : std::to_string(e.number).c_str());
        } else if (e.code == 1) {
            std::printf("%s\n", e.text.c_str());
        } else if (is_float) {
            std::printf("[%d] %s\n", e.code, number(e.value).c_str());
        } else if (e.code == 1002) {
            std::printf("[%d] the instrument waits for the operator\n", e.code);
        } else {
            std::printf("[%d] %d\n", e.code, e.number);
        }
    }
    // With --json an empty spooler prints nothing, so a program reading the lines meets only
    // objects.
    if (!json && entries.empty()) std::printf("no new entries\n");
    return 0;
}

}  // namespace hostpc
