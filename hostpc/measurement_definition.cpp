// The binary layout of a measurement definition, written and read by one walk
// over the fields in file order: the walk evaluates every presence condition
// on the values of the definition (encoding) or on the values read so far
// (decoding), so both directions agree on which fields exist.
#include "hostpc/measurement_definition.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace hostpc {

namespace mdf {

// Whether the walk expects an integration time for this product. The test depends on the product:
// kHkd accepts any nonzero code, kAtn, kTpb and kBlb accept kProductOn and everything above it,
// and the rest accept kProductOn alone. A wrong answer here shifts every field that follows in the
// file.
bool integration_time_present(int product, std::int32_t code) {
    switch (product) {
        case kHkd: return code != 0;
        case kAtn:
        case kTpb:
        case kBlb: return code >= kProductOn;
        default: return code == kProductOn;
    }
}

// Codes above kProductOn still bring coefficients with them. The one exception is set 2 under
// kAtnViaTmr, for which walk() reads and writes no retrieval section.
bool retrieval_present(int set, std::int32_t code) {
    if (code < kProductOn) return false;
    return !(set == 2 && code == kAtnViaTmr);
}

bool has_altitudes(int set) { return set >= 3 && set <= 6; }

// Set 3 changes form with its elevation count: with 0 or 1 elevations it is a profile, with 2 it
// becomes a boundary layer. Set 5 is a boundary layer at any count. The elevation count must
// therefore be known before the form is asked for.
SetForm set_form(int set, std::size_t angle_count) {
    if (set == 5 || (set == 3 && angle_count > 1)) return SetForm::kBoundaryLayer;
    return has_altitudes(set) ? SetForm::kProfile : SetForm::kPath;
}

// The two sets that can take the boundary layer form have their own limit on elevations.
int max_angles(int set) { return (set == 3 || set == 5) ? kMaxBLAngles : kMaxRetAngs; }

}  // namespace mdf

// Counts flags, not their values: flags of 1, 0, 5 and 0 give 2. The result is the column count of
// the surface tables and a part of the network row length, so it must be taken after all four
// flags are read.
int RetrievalSet::predictor_count() const {
    return (surface_temperature != 0) + (surface_humidity != 0) + (surface_pressure != 0) +
           (infrared_temperature != 0);
}

namespace {

using namespace mdf;

// For counts and limits that cannot be negative. A negative int would turn into a huge number
// here, so values read from a file go through std::to_string directly.
std::string n(std::size_t v) { return std::to_string(v); }

// One field, or one frame's share of a field, as the walk produced it.
struct Piece {
    // Kept with the bytes so that definition_upload_frames can name the field when a piece is too
    // big for a frame.
    std::string field;
    Bytes bytes;
    bool name = false;  // the name: a text frame; in the file its length and bytes
};

// Shifts put the lowest byte first whatever the byte order of the host: 0x01020304 becomes 04 03
// 02 01.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }
// Copies the bit pattern instead of converting the number, so a float comes back from Reader bit
// for bit. 1.0f is 0x3F800000 and is written as 00 00 80 3F.
void put(Bytes& out, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    put_u32(out, u);
}

// Whether an array travels as one frame or as one frame per value.
enum class Frames { kOne, kPerValue };

// Encoding: every field becomes a piece; sizes are checked against the counts.
class Writer {
public:
    static constexpr bool kReading = false;

    // The value is only read here. It is taken by non-const reference because walk() makes the
    // same call on a Reader, which assigns to it.
    template <class T>
    void value(const std::string& field, T& v) {
        Piece p{field, {}};
        put(p.bytes, v);
        pieces.push_back(std::move(p));
    }

    // count values reached through at(i).
    template <class At>
    void values(const std::string& field, std::size_t count, At at, Frames frames) {
        // Both modes give the same bytes in the file and differ only in how the upload is cut up.
        // With a count of 0, kOne still yields one empty piece, and so one empty frame, while
        // kPerValue yields none.
        Piece p{field, {}};
        for (std::size_t i = 0; i < count; ++i) {
            put(p.bytes, at(i));
            if (frames == Frames::kPerValue) {
                pieces.push_back(std::move(p));
                p = Piece{field, {}};
            }
        }
        if (frames == Frames::kOne) pieces.push_back(std::move(p));
    }

    // The count field of an array: the array's size, within its limit.
    int count(const std::string& field, std::size_t size, int limit, const char* unit) {
        // Checked before the cast below, so the size is known to fit a 32-bit count.
        if (size > static_cast<std::size_t>(limit))
            throw DefinitionError(field + ": " + n(size) + " " + unit + ", at most " + n(limit));
        auto v = static_cast<std::int32_t>(size);
        value(field, v);
        return v;
    }

    // An array whose length the counts before it fix.
    template <class V>
    void sized(const std::string& field, V& array, std::size_t count, const std::string& why,
               const char* noun = "values") {
        // Writer cannot mend a wrong length, so it refuses it. This must run before values(),
        // whose accessors index the array with no check of their own.
        if (array.size() != count)
            throw DefinitionError(field + ": " + n(array.size()) + " " + noun + ", needs " + n(count) + " (" + why +
                                  ")");
    }

    void limit(const std::string& field, std::size_t value, int max, const std::string& what) {
        if (value > static_cast<std::size_t>(max))
            throw DefinitionError(field + ": " + what + " is " + n(value) + ", at most " + n(max));
    }

    [[noreturn]] void refuse(const std::string& field, const std::string& what) const {
        throw DefinitionError(field + ": " + what);
    }

    void name(const std::string& field, std::string& name) {
        // The limit is on the characters alone; the zero byte added below comes on top of it.
        if (name.size() > static_cast<std::size_t>(kMaxNameLength))
            throw DefinitionError(field + ": \"" + name + "\" has " + n(name.size()) + " characters, at most " +
                                  n(kMaxNameLength));
        // A zero inside the name would end it early, and Reader::name refuses such a file, so it
        // could not be read back.
        if (name.find('\0') != std::string::npos) throw DefinitionError(field + ": contains a zero byte");
        // The piece holds the characters and the closing zero but not the length.
        // encode_definition adds the length, and the upload does without it.
        Piece p{field, Bytes(name.begin(), name.end()), true};
        p.bytes.push_back(0);
        pieces.push_back(std::move(p));
    }

    std::vector<Piece> pieces;
};

// Decoding: values come from the file in order.
class Reader {
public:
    static constexpr bool kReading = true;

    // Keeps a reference, not a copy: the file's bytes must outlive the reader.
    explicit Reader(const Bytes& file) : file_(file) {}

    void value(const std::string& field, std::int32_t& v) { v = static_cast<std::int32_t>(u32(field)); }
    void value(const std::string& field, float& v) {
        const std::uint32_t u = u32(field);
        std::memcpy(&v, &u, 4);
    }

    // The Frames argument has no effect when reading, because the file runs values together with
    // no mark between frames.
    template <class At>
    void values(const std::string& field, std::size_t count, At at, Frames) {
        for (std::size_t i = 0; i < count; ++i) value(field, at(i));
    }

    int count(const std::string& field, std::size_t, int limit, const char* unit) {
        // Taken before value() moves the position, so the message points at the first byte of the
        // count itself.
        const std::size_t at = pos_;
        std::int32_t v;
        value(field, v);
        // The count is bounded before it is used to size an array, so a damaged file cannot ask
        // for a huge allocation. The test is made on the signed value, which catches negative
        // counts too.
        if (v < 0 || v > limit)
            throw DefinitionError("byte " + n(at) + ": " + field + ": " + std::to_string(v) + " " + unit +
                                  ", allowed 0 to " + n(limit));
        return v;
    }

    // Where Writer checks the length, Reader makes it: the array is resized to what the counts
    // already read call for, and values() then fills it in place.
    template <class V>
    void sized(const std::string&, V& array, std::size_t count, const std::string&, const char* = nullptr) {
        array.resize(count);
    }

    // The checked value is worked out from several counts and has no bytes of its own, so the
    // message gives the position reached so far.
    void limit(const std::string& field, std::size_t value, int max, const std::string& what) {
        if (value > static_cast<std::size_t>(max))
            throw DefinitionError("byte " + n(pos_) + ": " + field + ": " + what + " is " + n(value) +
                                  ", at most " + n(max));
    }

    // The length (with the zero byte) and the name; anything but a name and
    // its one zero byte at the end cannot be written back the same.
    void name(const std::string& field, std::string& name) {
        const std::size_t at = pos_;
        std::int32_t length;
        value(field, length);
        // The length includes the zero byte, so 1 means an empty name and 0 is not valid. The name
        // "AB" is stored as the length 3, then A, B and 0.
        if (length < 1 || length > kMaxNameLength + 1)
            throw DefinitionError("byte " + n(at) + ": " + field + ": length " + std::to_string(length) +
                                  ", allowed 1 to " + n(kMaxNameLength + 1) + " (with the zero byte)");
        // Must come before the bytes are touched, since the length is taken from the file and may
        // reach past its end.
        need(static_cast<std::size_t>(length), field);
        const auto* first = file_.data() + pos_;
        pos_ += static_cast<std::size_t>(length);
        // The last byte must be zero and none before it may be. For a length of 1 the search
        // covers no bytes and passes. The message uses at + 4 because the text starts after the
        // four bytes of the length.
        if (first[length - 1] != 0 || std::memchr(first, 0, static_cast<std::size_t>(length - 1)))
            throw DefinitionError("byte " + n(at + 4) + ": " + field +
                                  ": not a name ended by one zero byte");
        name.assign(reinterpret_cast<const char*>(first), static_cast<std::size_t>(length - 1));
    }

    // The value just read breaks a rule.
    [[noreturn]] void refuse(const std::string& field, const std::string& what) const {
        // Ints and floats both take four bytes, so stepping back by four gives the start of the
        // last value read.
        throw DefinitionError("byte " + n(pos_ - 4) + ": " + field + ": " + what);
    }

    // Called once the walk is over. Bytes left behind would vanish when the definition is encoded
    // again, so they are an error rather than ignored.
    void finish() const {
        if (pos_ != file_.size())
            throw DefinitionError("byte " + n(pos_) + ": " + n(file_.size() - pos_) +
                                  " bytes follow the end of the definition");
    }

private:
    void need(std::size_t bytes, const std::string& field) const {
        // The position never passes the end of the file, so this subtraction cannot wrap below
        // zero.
        if (file_.size() - pos_ < bytes)
            throw DefinitionError("byte " + n(pos_) + ": the file ends inside " + field);
    }

    std::uint32_t u32(const std::string& field) {
        need(4, field);
        std::uint32_t u = 0;
        // Each byte is widened to unsigned before the shift. As a plain int, a top byte of 0x80 or
        // more shifted by 24 would run into the sign bit.
        for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(file_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
        pos_ += 4;
        return u;
    }

    const Bytes& file_;
    std::size_t pos_ = 0;
};

std::string shown(std::int32_t v) { return std::to_string(v); }
// The overload lets in_range print either type. %g keeps six significant digits, so a message may
// show a rounded value: 1.2345678 appears as 1.23457.
std::string shown(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

// A setting the instrument can run only within lo..hi; rule says which
// values are allowed and why.
template <class IO, class T>
void in_range(IO& io, const std::string& field, T v, double lo, double hi, const std::string& rule) {
    // A double holds every 32-bit int exactly, so one comparison serves both types. The condition
    // is written as "not inside" so that a NaN, for which both comparisons are false, is refused
    // as well.
    const double x = static_cast<double>(v);
    if (!(x >= lo && x <= hi)) io.refuse(field, shown(v) + " is out of range: " + rule);
}
// The largest 32-bit int; as an upper bound it lets through every int that meets the lower one.
constexpr double kIntMax = 2147483647.0;

template <class IO>
void walk_vector(IO& io, const std::string& field, std::vector<float>& v, std::size_t count,
                 const std::string& why, Frames frames = Frames::kOne) {
    // The order matters: on reading, this call creates the elements that the accessor below hands
    // out by reference.
    io.sized(field, v, count, why);
    io.values(field, count, [&](std::size_t i) -> float& { return v[i]; }, frames);
}

// rows of cols values each, one frame per row.
template <class IO>
void walk_rows(IO& io, const std::string& field, Rows& rows, std::size_t count, std::size_t cols,
               const std::string& rows_why, const std::string& cols_why) {
    // Only the number of rows is settled here; each row then has its own length checked or set by
    // walk_vector. An error in the third row is reported as field[2]. With no rows, nothing is
    // written at all.
    io.sized(field, rows, count, rows_why, "rows");
    for (std::size_t r = 0; r < count; ++r)
        walk_vector(io, field + "[" + n(r) + "]", rows[r], cols, cols_why);
}

// One set of retrieval coefficients. The type, the predictor flags and the counts come first,
// because the presence and size of every table after them follow from these.
template <class IO>
void walk_set(IO& io, const std::string& path, int set, RetrievalSet& r) {
    io.value(path + ".type", r.type);
    io.value(path + ".rb", r.rb);
    io.value(path + ".predictors.surface_temperature", r.surface_temperature);
    io.value(path + ".predictors.surface_humidity", r.surface_humidity);
    io.value(path + ".predictors.surface_pressure", r.surface_pressure);
    io.value(path + ".predictors.infrared_temperature", r.infrared_temperature);
    const bool network = r.type == kNetwork;
    std::size_t NK = 0;
    // Only the count stands here. The rows themselves come after the frequencies, elevations and
    // altitudes, because their length depends on those.
    if (network) NK = io.count(path + ".input_weights", r.input_weights.size(), kMaxHiddenNodes, "hidden nodes");

    const std::size_t NF = io.count(path + ".frequencies_ghz", r.frequencies.size(), kMaxRetFreqs, "frequencies");
    walk_vector(io, path + ".frequencies_ghz", r.frequencies, NF, "frequencies");
    const std::size_t NA = io.count(path + ".elevations", r.elevations.size(), max_angles(set), "elevations");
    walk_vector(io, path + ".elevations", r.elevations, NA, "elevations");
    std::size_t NZ = 0;
    if (has_altitudes(set)) {
        NZ = io.count(path + ".altitudes_m", r.altitudes.size(), kMaxRetAlts, "altitudes");
        io.sized(path + ".altitudes_m", r.altitudes, NZ, "altitudes");
        io.values(path + ".altitudes_m", NZ, [&](std::size_t i) -> std::int32_t& { return r.altitudes[i]; },
                  Frames::kOne);
    }

    const auto P = static_cast<std::size_t>(r.predictor_count());
    // Uses the elevation count just read, which decides the form of set 3.
    const SetForm form = set_form(set, NA);
    if (network) {
        // Set 5 feeds the network by elevation, the other sets by frequency. With 2 predictors and
        // 7 frequencies a row has 2 + 7 + 1 = 10 values.
        const std::size_t inputs = P + (set == 5 ? NA : NF) + 1;
        walk_rows(io, path + ".input_weights", r.input_weights, NK, inputs, "one row per hidden node",
                  set == 5 ? "predictors + elevations + 1" : "predictors + frequencies + 1");
        if (form == SetForm::kPath) {
            // A path network has a single output row as long as an input row. Its length is a sum
            // of counts that were each checked alone, so the sum needs its own limit.
            io.limit(path + ".output_weights", inputs, kMaxNetworkOutputs, "the row length (predictors + frequencies + 1)");
            walk_rows(io, path + ".output_weights", r.output_weights, 1, inputs, "one row",
                      "predictors + frequencies + 1");
        } else {
            walk_rows(io, path + ".output_weights", r.output_weights, NZ, NK + 3, "one row per altitude",
                      "hidden nodes + 3");
        }
        // A network has none of the offset, linear and quadratic tables below.
        return;
    }

    const bool quadratic = r.type == kQuadratic;
    // The number of results the set gives: one per elevation for a path, one per altitude for the
    // other forms.
    const std::size_t R = form == SetForm::kPath ? NA : NZ;
    const std::string per = form == SetForm::kPath ? "one per elevation" : "one per altitude";
    walk_vector(io, path + ".offset", r.offset, R, per);
    // Without predictors the surface tables are left out entirely. Walking them anyway would give
    // R rows of no values, each of them an empty frame in the upload.
    if (P > 0) {
        walk_rows(io, path + ".surface_linear", r.surface_linear, R, P, per, "one per predictor");
        if (quadratic) walk_rows(io, path + ".surface_quadratic", r.surface_quadratic, R, P, per, "one per predictor");
    }
    // Here the elevations are the columns, and each pair of frequency and altitude has a row. With
    // 2 frequencies, 10 altitudes and 6 elevations the table is 20 rows of 6 values.
    if (form == SetForm::kBoundaryLayer) {
        walk_rows(io, path + ".linear", r.linear, NF * NZ, NA, "one per frequency and altitude", "one per elevation");
        if (quadratic)
            walk_rows(io, path + ".quadratic", r.quadratic, NF * NZ, NA, "one per frequency and altitude",
                      "one per elevation");
    } else {
        walk_rows(io, path + ".linear", r.linear, R, NF, per, "one per frequency");
        if (quadratic) walk_rows(io, path + ".quadratic", r.quadratic, R, NF, per, "one per frequency");
    }
}

template <class IO>
void walk_thresholds(IO& io, const std::string& path, SkyTipThresholds& t) {
    // The pairs point into t, so Reader fills the real members. Their order in this list is their
    // order in the file: four keys of two values, each value a frame of its own.
    for (auto [key, pair] : {std::pair{"zenith", &t.zenith}, std::pair{"variance", &t.variance},
                             std::pair{"chi_square", &t.chi_square}, std::pair{"correlation", &t.correlation}}) {
        // A plain copy of the pointer, since a lambda cannot portably capture a structured binding
        // before C++20.
        auto* values = pair;
        io.values(path + "." + key, 2, [values](std::size_t i) -> float& { return (*values)[i]; }, Frames::kPerValue);
    }
}

template <class IO, class T>
void resize_when_reading(IO&, std::vector<T>& v, std::size_t count) {
    // Scans and frames are stored as structs but travel column by column, so Reader needs all the
    // elements in place before the first column. On writing, the count was taken from the vector
    // and already matches.
    if constexpr (IO::kReading) v.resize(count);
}

// The order of the calls is the file format: moving, adding or dropping one changes every file and
// every upload. A condition may only use fields walked before it, because on reading the later
// ones still hold their defaults.
template <class IO>
void walk(IO& io, MeasurementDefinition& d) {
    io.values("products", kProductCount, [&](std::size_t i) -> std::int32_t& { return d.product_codes[i]; },
              Frames::kOne);
    io.value("start.repeat", d.ignore_date);
    io.value("repetition.trigger", d.repetition_trigger);
    io.value("repetition.period_s", d.repetition_period);
    if (d.repetition_trigger != 0)
        in_range(io, "repetition.period_s", d.repetition_period, 1, kIntMax,
                 "at least 1 s when repetition.trigger is on (repetitions start at its multiples)");
    else
        in_range(io, "repetition.period_s", d.repetition_period, 0, kIntMax, "0 s or more");
    io.name("name", d.name);
    for (int p = 0; p < kProductCount; ++p) {
        // A product without this field is skipped with no range check. After decoding, its entry
        // keeps the value it had in a fresh definition.
        if (!integration_time_present(p, d.product_codes[p])) continue;
        const std::string field = std::string(kProductKeys[p]) + ".integration_time_s";
        io.value(field, d.integration_times[p]);
        in_range(io, field, d.integration_times[p], 1, kIntMax, "at least 1 s (the seconds a sample sums)");
    }
    io.value("clock.utc", d.utc);
    if (d.utc == 0) {
        io.value("clock.local_time_shift_s", d.local_time_shift);
        in_range(io, "clock.local_time_shift_s", d.local_time_shift, -86400, 86400, "-86400 to 86400 s (at most a day)");
    }
    io.value("start.wait", d.start_flag);
    // Only the value 1 brings a start time; any other flag, even a nonzero one, does not.
    if (d.start_flag == 1) io.value("start.time", d.start_time);
    io.value("smoothing.surface_temperature", d.smoothing_ts);
    io.value("heater_humidity_threshold", d.humidity_threshold);
    in_range(io, "heater_humidity_threshold", d.humidity_threshold, 0, 1, "0 to 1 (a fraction of relative humidity)");
    io.value("files.continuous", d.termination);
    if (d.termination != 0) {
        io.value("files.interval_s", d.file_interval);
        in_range(io, "files.interval_s", d.file_interval, 1, kIntMax, "at least 1 s (the length of one product file)");
        io.value("files.name_mode", d.file_name_mode);
        in_range(io, "files.name_mode", d.file_name_mode, 0, 13, "0 to 13 (the forms of the file label)");
    } else {
        io.value("stop.at_time", d.stop_mode);
        // One member serves two meanings: a duration in seconds when stop_mode is 0, otherwise a
        // stop time. Only the duration has a range to check.
        if (d.stop_mode == 0) {
            io.value("stop.duration_s", d.duration_or_stop);
            in_range(io, "stop.duration_s", d.duration_or_stop, 1, kIntMax, "at least 1 s");
        } else {
            io.value("stop.time", d.duration_or_stop);
        }
    }
    io.value("files.write", d.file_backup);

    io.value("pointing.scanning", d.scan_enable);
    if (d.scan_enable != 0) {
        const std::size_t S = io.count("pointing.scan", d.scans.size(), kMaxScans, "scans");
        resize_when_reading(io, d.scans, S);
        auto& sc = d.scans;
        // Stored by column: two scans give start 0, start 1, stop 0, stop 1 and so on, with each
        // column one frame.
        io.values("pointing.scan.elevation.start", S, [&](std::size_t i) -> float& { return sc[i].start_elevation; }, Frames::kOne);
        io.values("pointing.scan.elevation.stop", S, [&](std::size_t i) -> float& { return sc[i].stop_elevation; }, Frames::kOne);
        io.values("pointing.scan.elevation.step", S, [&](std::size_t i) -> float& { return sc[i].elevation_step; }, Frames::kOne);
        io.values("pointing.scan.azimuth.start", S, [&](std::size_t i) -> float& { return sc[i].start_azimuth; }, Frames::kOne);
        io.values("pointing.scan.azimuth.stop", S, [&](std::size_t i) -> float& { return sc[i].stop_azimuth; }, Frames::kOne);
        io.values("pointing.scan.azimuth.step", S, [&](std::size_t i) -> float& { return sc[i].azimuth_step; }, Frames::kOne);
        io.values("pointing.scan.samples", S, [&](std::size_t i) -> std::int32_t& { return sc[i].samples; }, Frames::kOne);
        for (std::size_t i = 0; i < S; ++i) {
            if (sc[i].samples == 0)
                io.refuse("pointing.scan[" + n(i) + "].samples",
                          "0 is out of range: nonzero (samples at each position; negative for a sweeping scan)");
        }
        const std::size_t F = io.count("pointing.frame", d.frames.size(), kMaxFrames, "frames");
        resize_when_reading(io, d.frames, F);
        auto& fr = d.frames;
        io.values("pointing.frame.first_scan", F, [&](std::size_t i) -> std::int32_t& { return fr[i].first_scan; }, Frames::kOne);
        io.values("pointing.frame.last_scan", F, [&](std::size_t i) -> std::int32_t& { return fr[i].last_scan; }, Frames::kOne);
        io.values("pointing.frame.repetitions", F, [&](std::size_t i) -> std::int32_t& { return fr[i].repetitions; }, Frames::kOne);
        const std::string scans = S == 0 ? "none: there are no scans" : "0 to " + n(S - 1) + " (a scan of pointing.scan)";
        for (std::size_t i = 0; i < F; ++i) {
            const std::string at = "pointing.frame[" + n(i) + "].";
            // S becomes a double before 1 is taken away, as an unsigned 0 would wrap round. With
            // no scans the range is 0 to -1, which holds nothing, so any frame is refused.
            in_range(io, at + "first_scan", fr[i].first_scan, 0, static_cast<double>(S) - 1, scans);
            in_range(io, at + "last_scan", fr[i].last_scan, 0, static_cast<double>(S) - 1, scans);
            in_range(io, at + "repetitions", fr[i].repetitions, 0, kIntMax, "0 or more");
        }
    } else {
        io.value("pointing.direction", d.constant_direction);
    }

    auto& rc = d.relative_calibration;
    io.value("relative_calibration.enabled", rc.enable);
    if (rc.enable != 0) {
        io.value("relative_calibration.period_s", rc.period);
        in_range(io, "relative_calibration.period_s", rc.period, 1, kIntMax, "at least 1 s");
        io.value("relative_calibration.trigger_mode", rc.trigger);
        io.value("relative_calibration.integration_time_s", rc.integration_time);
        in_range(io, "relative_calibration.integration_time_s", rc.integration_time, 1, kIntMax, "at least 1 s");
    }
    auto& nc = d.noise_calibration;
    io.value("noise_calibration.enabled", nc.enable);
    if (nc.enable != 0) {
        io.value("noise_calibration.period_s", nc.period);
        in_range(io, "noise_calibration.period_s", nc.period, 1, kIntMax, "at least 1 s");
        io.value("noise_calibration.trigger_mode", nc.trigger);
        io.value("noise_calibration.log", nc.log);
        io.value("noise_calibration.receiver1", nc.receiver1);
        io.value("noise_calibration.receiver2", nc.receiver2);
    }
    auto& st = d.sky_tipping;
    io.value("sky_tipping.enabled", st.enable);
    if (st.enable != 0) {
        io.value("sky_tipping.band1", st.band1);
        io.value("sky_tipping.band2", st.band2);
        const std::size_t K = io.count("sky_tipping.elevations", st.elevations.size(), kMaxSkyTipAngles, "elevations");
        // Unlike the elevations of a retrieval set, these go up one value to a frame.
        walk_vector(io, "sky_tipping.elevations", st.elevations, K, "elevations", Frames::kPerValue);
        io.value("sky_tipping.azimuth", st.azimuth);
        io.value("sky_tipping.period_s", st.period_code);
        io.value("sky_tipping.clock_aligned", st.reference);
        for (int s = 0; s < kSkyTipSwitchCount; ++s)
            io.value(std::string("sky_tipping.") + kSkyTipSwitchKeys[s], st.switches[s]);
        walk_thresholds(io, "sky_tipping.master_thresholds", st.master);
    }

    // Carried through unchanged, so a decoded file encodes to the same bytes.
    io.value("reserved", d.reserved);
    io.value("smoothing.surface_humidity", d.smoothing_hs);
    io.value("boundary_layer_period_s", d.boundary_layer_period);
    in_range(io, "boundary_layer_period_s", d.boundary_layer_period, 0, kIntMax, "0 s (continuously) or more");

    auto& tmr = d.tmr;
    io.value("tmr.enabled", tmr.flag);
    // An exact comparison: other flag values, including other nonzero ones, have no coefficients
    // after them.
    if (tmr.flag == kTmrModel) {
        // Both counts stand before the model type and the two arrays, whereas in a retrieval set
        // each count is followed by its own array.
        const std::size_t FT = io.count("tmr.frequencies_ghz", tmr.frequencies.size(), kMaxTmrFrequencies, "frequencies");
        const std::size_t AT = io.count("tmr.elevations", tmr.elevations.size(), kMaxTmrAngles, "elevations");
        io.value("tmr.model", tmr.type);
        walk_vector(io, "tmr.frequencies_ghz", tmr.frequencies, FT, "frequencies");
        walk_vector(io, "tmr.elevations", tmr.elevations, AT, "elevations");
        const std::string table = "one per elevation and frequency";
        // A flat table: 3 elevations and 4 frequencies give 12 values. It travels as one frame,
        // while the linear and quadratic rows below send each value separately.
        walk_vector(io, "tmr.offset", tmr.offset, AT * FT, table);
        static constexpr const char* kRows[3] = {"air_temperature", "relative_humidity", "pressure"};
        for (int row = 0; row < 3; ++row)
            walk_vector(io, std::string("tmr.linear.") + kRows[row], tmr.linear[row], AT * FT, table, Frames::kPerValue);
        if (tmr.type == 1) {
            for (int row = 0; row < 3; ++row)
                walk_vector(io, std::string("tmr.quadratic.") + kRows[row], tmr.quadratic[row], AT * FT, table,
                            Frames::kPerValue);
        }
    }

    io.value("detector_voltage_recording", d.detector_voltage_recording);
    // The second half of the sky tipping settings. It depends on the same switch as the first half
    // but stands here, after the tmr section.
    if (st.enable != 0) walk_thresholds(io, "sky_tipping.slave_thresholds", st.slave);
    auto& tr = d.tracking;
    io.value("satellite_tracking.enabled", tr.enable);
    if (tr.enable != 0) {
        io.value("satellite_tracking.period", tr.period);
        io.value("satellite_tracking.first", tr.first);
        io.value("satellite_tracking.satellite", tr.satellite);
        io.value("satellite_tracking.all", tr.all);
        io.value("satellite_tracking.elevation_min", tr.elevation_min);
        io.value("satellite_tracking.azimuth_min", tr.azimuth_min);
        io.value("satellite_tracking.azimuth_max", tr.azimuth_max);
        io.value("satellite_tracking.radiometer_altitude", tr.radiometer_altitude);
    }

    for (int set = 0; set < kProductSets; ++set) {
        const int product = kSetProduct[set];
        // The product codes were the first values walked, so they are known by now in both
        // directions. A set that is not present leaves no trace in the file.
        if (retrieval_present(set, d.product_codes[product]))
            walk_set(io, std::string(kProductKeys[product]) + ".retrieval", set, d.retrievals[set]);
    }
    io.value(std::string(kRelativeHumidityKey) + ".enabled", d.relative_humidity_flag);
    // This set and the one below hang on flags of their own instead of a product code. The set
    // number passed on still selects their altitudes, limits and form.
    if (d.relative_humidity_flag != 0)
        walk_set(io, std::string(kRelativeHumidityKey) + ".retrieval", kRelativeHumiditySet, d.relative_humidity);
    io.value(std::string(kLiquidWaterKey) + ".enabled", d.liquid_water_flag);
    if (d.liquid_water_flag != 0)
        walk_set(io, std::string(kLiquidWaterKey) + ".retrieval", kLiquidWaterSet, d.liquid_water);
}

std::vector<Piece> pieces_of(const MeasurementDefinition& definition) {
    // The walk takes a non-const definition because Reader fills it in. The copy lets callers keep
    // theirs const.
    MeasurementDefinition copy = definition;
    Writer writer;
    walk(writer, copy);
    // A member of a local object is not moved by a plain return, so the move is asked for to avoid
    // copying all the pieces.
    return std::move(writer.pieces);
}

}  // namespace

Bytes encode_definition(const MeasurementDefinition& definition) {
    Bytes file;
    for (const Piece& p : pieces_of(definition)) {
        // Only the name has its length written in front, with the zero byte counted. Other arrays
        // get their size from count fields, which are pieces themselves.
        if (p.name) put(file, static_cast<std::int32_t>(p.bytes.size()));
        file.insert(file.end(), p.bytes.begin(), p.bytes.end());
    }
    return file;
}

MeasurementDefinition decode_definition(const Bytes& file) {
    MeasurementDefinition d;
    Reader reader(file);
    walk(reader, d);
    // Runs after the walk, so the definition is returned only if the file held exactly its fields
    // and nothing more.
    reader.finish();
    return d;
}

std::vector<Frame> definition_upload_frames(const MeasurementDefinition& definition) {
    std::vector<Frame> frames;
    for (Piece& p : pieces_of(definition)) {
        // Checked here and not in Writer, because the limit belongs to the upload:
        // encode_definition can still write such a definition to a file. Pieces other than the
        // name hold four-byte values, hence the division by 4 in the message.
        if (p.bytes.size() > kMaxCommandPayload)
            throw DefinitionError(p.field + ": " + n(p.bytes.size() / 4) +
                                  " values do not fit one frame of the upload (at most " + n(kMaxFrameValues) + ")");
        // The 1 marks the name as a text frame; it goes with its zero byte and without a length.
        // The bytes are moved out of the piece, so the size check has to come first.
        frames.push_back(Frame{p.name ? 1 : 0, std::move(p.bytes)});
    }
    return frames;
}

}  // namespace hostpc
