// Decoders of the sixteen product formats and of the archives.
#include "hostpc/product_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace hostpc {

// Turns the bytes of a product file or archive index into checked structures. decode_product reads
// the magic number, picks the header layout by type, builds the list of columns as it goes and
// then reads all records by that list into one flat array. A Cursor does the reading and bounds
// checks, and throws ProductError with the byte offset and what was expected there. For archives,
// find_archives locates the indexes, read_archive decodes each against the size of its data file,
// and extract_member later cuts a member out by the offset and size checked then.
ProductError::ProductError(const std::string& file, long offset, const std::string& expected)
    : std::runtime_error(file + ": at byte " + std::to_string(offset) + ": expected " + expected),
      file_(file),
      offset_(offset) {}

// Returns the first value of that name or nullptr. The pointer leads into the header itself, so it
// does not outlive the product or a change to the header.
const HeaderValue* ProductFile::find(const std::string& name) const {
    for (const HeaderValue& h : header) {
        if (h.name == name) return &h;
    }
    return nullptr;
}

// The fallback serves both a missing name and an empty list; of a longer list only the first value
// is returned.
double ProductFile::scalar(const std::string& name, double fallback) const {
    const HeaderValue* h = find(name);
    return h && !h->values.empty() ? h->values[0] : fallback;
}

// Sums the widths of the columns before the named one. In a BRT file with 14 frequencies, tb
// starts at 0 and combined_angle at 14. Returns -1 for an absent name, since 0 is a valid offset.
int ProductFile::column_offset(const std::string& name) const {
    int offset = 0;
    for (const ProductColumn& c : columns) {
        if (c.name == name) return offset;
        offset += c.width;
    }
    return -1;
}

// 0 means the column is absent: the decoder does not add columns of width 0.
int ProductFile::column_width(const std::string& name) const {
    for (const ProductColumn& c : columns) {
        if (c.name == name) return c.width;
    }
    return 0;
}

double ProductFile::at(std::size_t record, const std::string& column, int k) const {
    int offset = column_offset(column);
    // Checks the column, the index within it and the record, because a k past the width would
    // otherwise silently read the neighbouring column.
    if (offset < 0 || k < 0 || k >= column_width(column) || record >= times.size())
        throw std::out_of_range("no column " + column);
    return values[record * static_cast<std::size_t>(row_width) + static_cast<std::size_t>(offset + k)];
}

// Undoes the packing azimuth * 1000 + elevation, both in tenths of a degree, with the sign
// belonging to the elevation. For -12345.6, v is 123456: 123456 / 1000 = 123 gives azimuth 12.3,
// the remainder 456 gives elevation -45.6.
void split_combined_angle(float combined, double& elevation, double& azimuth) {
    double s = combined >= 0.0f ? 1.0 : -1.0;
    // Rounding is needed because a float seldom holds the tenth exactly: 12345.6 is stored
    // slightly low, and truncation would give 123455.
    long v = std::lround(std::fabs(static_cast<double>(combined)) * 10.0);
    azimuth = static_cast<double>(v / 1000) / 10.0;
    elevation = s * static_cast<double>(v % 1000) / 10.0;
}

namespace {

// Reads little-endian fields and says where it stopped when the bytes end.
class Cursor {
public:
    Cursor(const std::vector<std::uint8_t>& bytes, const std::string& file) : b_(bytes), file_(file) {}

    // Assembled from unsigned bytes, so the result does not depend on the host's byte order: 2A 2C
    // 0A 00 gives 666666. The check comes first, so a failure reports the start of the field and
    // leaves the position there.
    std::int32_t i32(std::string_view what) {
        need(4, what);
        std::uint32_t u = static_cast<std::uint32_t>(b_[pos_]) | (static_cast<std::uint32_t>(b_[pos_ + 1]) << 8) |
                          (static_cast<std::uint32_t>(b_[pos_ + 2]) << 16) |
                          (static_cast<std::uint32_t>(b_[pos_ + 3]) << 24);
        pos_ += 4;
        return static_cast<std::int32_t>(u);
    }
    float f32(std::string_view what) {
        std::int32_t i = i32(what);
        float f;
        // Copies the bit pattern; converting the integer would change the value. Bits 0x3F800000
        // become 1.0.
        std::memcpy(&f, &i, 4);
        return f;
    }
    int u8(std::string_view what) {
        need(1, what);
        return b_[pos_++];
    }
    // A count of elements that must be in 0..limit.
    int count(const std::string& what, int limit) {
        // Remembered before reading, so that the error points at the count and not past it.
        long at = static_cast<long>(pos_);
        std::int32_t n = i32(what);
        if (n < 0 || n > limit) fail(at, what + " between 0 and " + std::to_string(limit) + ", found " + std::to_string(n));
        return n;
    }
    std::vector<double> floats(int n, const std::string& what) {
        // The whole list is checked before memory is reserved, so the error gives its full length.
        // n must not be negative, or it would wrap to a huge size; callers pass a fixed number or
        // a result of count().
        need(4 * static_cast<std::size_t>(n), what);
        std::vector<double> v;
        v.reserve(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) v.push_back(f32(what));
        return v;
    }
    // A double holds every 32-bit integer exactly, so integers can share the value type of the
    // floats.
    std::vector<double> ints(int n, const std::string& what) {
        need(4 * static_cast<std::size_t>(n), what);
        std::vector<double> v;
        v.reserve(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) v.push_back(i32(what));
        return v;
    }
    std::size_t pos() const { return pos_; }
    // Cannot wrap below zero: the position moves only after need() has confirmed the bytes.
    std::size_t left() const { return b_.size() - pos_; }
    [[noreturn]] void fail(long at, const std::string& what) const { throw ProductError(file_, at, what); }
    void need(std::size_t n, std::string_view what) const {
        if (left() < n) fail(static_cast<long>(pos_), std::string(what) + " (" + std::to_string(n) + " bytes, " + std::to_string(left()) + " left)");
    }

private:
    // References, not copies: both the bytes and the name must outlive the cursor.
    const std::vector<std::uint8_t>& b_;
    const std::string& file_;
    std::size_t pos_ = 0;
};

struct Magic {
    std::int32_t magic;
    const char* type;
};
// The type name chosen here selects the layout in decode_product. HPC has two numbers; the second
// marks files with a relative humidity block after the records.
constexpr Magic kMagics[] = {
    {934501978, "LWP"}, {594811068, "IWV"}, {7757564, "ATN"},   {837854832, "HKD"},
    {955874342, "OLC"}, {456783953, "WVL"}, {117343672, "HPC"}, {117343673, "HPC"},
    {780798065, "TPC"}, {459769847, "TPB"}, {599658943, "MET"}, {671112495, "IRT"},
    {67777499, "CBH"},  {567845848, "BLB"}, {666666, "BRT"},    {4567, "LPR"},
    {111111, "LV0"},
};

// Upper limits for Cursor::count, inclusive. They also keep the later size calculations small,
// since column widths derive from these counts.
constexpr int kMaxChannels = 30;
constexpr int kMaxAltitudes = 100;
constexpr int kMaxAngles = 20;
constexpr int kMaxLV0Channels = 34;  // 7 + 7 own channels and a slave's 20

// Header values keep the order of these calls, which is the order the printers show them in.
void put(ProductFile& p, const std::string& name, std::vector<double> v, bool integer = false) {
    p.header.push_back({name, std::move(v), integer});
}
void put(ProductFile& p, const std::string& name, double v, bool integer = false) {
    p.header.push_back({name, {v}, integer});
}

// Decides by name how a field's four bytes are read. A new integer column must be added here, or
// its bits would be taken for a float: the integer 1 would read as about 1.4e-45.
bool integer_column(const std::string& name) {
    return name == "free_disk_space" || name == "quality_flags" || name == "status_flags" ||
           name == "slave_status_flags";
}

void column(ProductFile& p, const std::string& name, int width) {
    // A zero width, such as a profile without altitudes, adds no column. row_width is not touched
    // here; the caller has to keep it in step.
    if (width > 0) p.columns.push_back({name, width, integer_column(name)});
}

// Columns of an HKD record from its group mask.
void hkd_columns(ProductFile& p, int mask) {
    // The order of the tests is the order of the fields in a record. Mask 10 (2 + 8) gives the
    // four temperatures and then free_disk_space, five columns in all. Bits above 32 add none.
    if (mask & 1) {
        column(p, "gps_longitude", 1);
        column(p, "gps_latitude", 1);
    }
    if (mask & 2) {
        column(p, "ambient_target_temperature_1", 1);
        column(p, "ambient_target_temperature_2", 1);
        column(p, "receiver_temperature_1", 1);
        column(p, "receiver_temperature_2", 1);
    }
    if (mask & 4) {
        column(p, "receiver_stability_1", 1);
        column(p, "receiver_stability_2", 1);
    }
    if (mask & 8) column(p, "free_disk_space", 1);
    if (mask & 16) column(p, "quality_flags", 1);
    if (mask & 32) column(p, "status_flags", 1);
}


}  // namespace

ProductFile decode_product(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    ProductFile p;
    p.file = name;
    // The cursor refers to p.file, so the name is set before this line and must not change while
    // decoding.
    Cursor c(bytes, p.file);
    p.magic = c.i32("the magic number of a product file");
    for (const Magic& m : kMagics) {
        if (m.magic == p.magic) p.type = m.type;
    }
    if (p.type.empty()) c.fail(0, "the magic number of a product file, found " + std::to_string(p.magic));
    p.count = c.i32("the sample count");
    if (p.count < 0) c.fail(4, "a sample count of at least 0, found " + std::to_string(p.count));
    const std::string& t = p.type;
    // Length of the per-record lists. It is kept past the header branches because the LV0 columns
    // and the relative humidity block need it again.
    int n = 0;
    bool with_rh = false;

    // Reads all minima and then all maxima. The calls stand where the file has them: types with
    // one pair per frequency can only read them once the count is known.
    auto chart_pair = [&](int slots) {
        put(p, "chart_min", c.floats(slots, "the chart minimum"));
        put(p, "chart_max", c.floats(slots, "the chart maximum"));
    };
    if (t == "LWP" || t == "IWV") {
        chart_pair(1);
        put(p, "time_reference", c.i32("the time reference"), true);
        put(p, "retrieval_type", c.i32("the retrieval type"), true);
        column(p, t == "LWP" ? "lwp" : "iwv", 1);
        column(p, "combined_angle", 1);
    } else if (t == "IRT" || t == "CBH") {
        chart_pair(1);
        put(p, "time_reference", c.i32("the time reference"), true);
        column(p, t == "IRT" ? "ir_temperature" : "cloud_base_height", 1);
    } else if (t == "MET") {
        std::vector<double> mins, maxs;
        // Here minimum and maximum alternate for each of the three sensors, so chart_pair(3) would
        // mix them up.
        for (int k = 0; k < 3; ++k) {
            mins.push_back(c.f32("a chart minimum"));
            maxs.push_back(c.f32("a chart maximum"));
        }
        put(p, "chart_min", mins);
        put(p, "chart_max", maxs);
        put(p, "time_reference", c.i32("the time reference"), true);
        column(p, "air_pressure", 1);
        column(p, "air_temperature", 1);
        column(p, "relative_humidity_surface", 1);
    } else if (t == "TPC" || t == "TPB" || t == "HPC" || t == "LPR") {
        chart_pair(1);
        put(p, "time_reference", c.i32("the time reference"), true);
        put(p, "retrieval_type", c.i32("the retrieval type"), true);
        n = c.count("the number of altitudes", kMaxAltitudes);
        put(p, "altitudes", c.ints(n, "the altitude levels"), true);
        with_rh = p.magic == 117343673;
        column(p, t == "HPC" ? "absolute_humidity" : t == "LPR" ? "liquid_water_content" : "temperature", n);
    } else if (t == "OLC" || t == "WVL") {
        chart_pair(1);
        put(p, "time_reference", c.i32("the time reference"), true);
        n = c.count("the number of frequencies", kMaxChannels);
        put(p, "frequencies", c.floats(n, "the channel frequencies"));
        column(p, "tb", n);
        column(p, "combined_angle", 1);
    } else if (t == "BRT") {
        put(p, "time_reference", c.i32("the time reference"), true);
        n = c.count("the number of frequencies", kMaxChannels);
        put(p, "frequencies", c.floats(n, "the channel frequencies"));
        chart_pair(n);
        column(p, "tb", n);
        column(p, "combined_angle", 1);
    } else if (t == "ATN") {
        put(p, "time_reference", c.i32("the time reference"), true);
        put(p, "retrieval_type", c.i32("the retrieval type"), true);
        n = c.count("the number of frequencies", kMaxChannels);
        put(p, "frequencies", c.floats(n, "the frequencies"));
        chart_pair(n);
        column(p, "atmosphere_attenuation", n);
        column(p, "combined_angle", 1);
    } else if (t == "BLB") {
        n = c.count("the number of frequencies", kMaxChannels);
        chart_pair(n);
        put(p, "time_reference", c.i32("the time reference"), true);
        put(p, "frequencies", c.floats(n, "the frequencies"));
        // With 14 frequencies and 10 angles a record holds 14 * 11 = 154 values; angle j of
        // frequency i is at i * 11 + j, and that frequency's environmental temperature at i * 11 +
        // 10.
        int m = c.count("the number of scan angles", kMaxAngles);
        put(p, "scan_angle_codes", c.floats(m, "the scan angle codes"));
        // Per frequency: the m scan angles' temperatures, then the
        // environmental temperature.
        column(p, "tb_scan", n * (m + 1));
    } else if (t == "HKD") {
        put(p, "time_reference", c.i32("the time reference"), true);
        std::int32_t mask = c.i32("the housekeeping selection mask");
        put(p, "selection_mask", mask, true);
        hkd_columns(p, mask);
    } else {  // LV0
        // These records have no flag byte after the time, which changes the record length below.
        p.flagged = false;
        put(p, "model_code", c.i32("the model code"), true);
        put(p, "slave_model_code", c.i32("the slave's model code"), true);
        put(p, "time_reference", c.i32("the time reference"), true);
        int k = c.count("the number of channels K", kMaxLV0Channels);
        // The header does not say how K splits into receiver 1, receiver 2
        // and the slave: the model code does (receiver 1 first, at most 7 each).
        std::vector<double> freqs = c.floats(k, "the channel frequencies");
        put(p, "frequencies", freqs);
        put(p, "site_longitude", c.f32("the site longitude"));
        put(p, "site_latitude", c.f32("the site latitude"));
        put(p, "alpha", c.floats(k, "the alpha values"));
        put(p, "delta_t", c.floats(k, "the delta-T values"));
        // Only the first part of the record; the slave's two fields, if present, come between
        // these columns and the gain, so the rest is added after the slave test.
        column(p, "detector_voltage", k);
        column(p, "elevation", 1);
        column(p, "azimuth", 1);
        column(p, "ambient_target_temperature", 1);
        column(p, "status_flags", 1);
        n = k;
    }

    // LV0 records carry the slave's ambient temperature and status when a
    // slave was present, which makes them 8 bytes longer: the record length
    // follows from the bytes after the header, the count and K.
    if (t == "LV0") {
        // 4 bytes of time, four lists of n floats and eight single fields. With 14 channels that
        // is 4 + 224 + 32 = 260 bytes, or 268 with a slave; ten records and 2680 bytes left
        // therefore mean a slave.
        std::size_t plain = 4 + 16 * static_cast<std::size_t>(n) + 32;
        bool slave = p.count > 0 && c.left() == static_cast<std::size_t>(p.count) * (plain + 8);
        // Worked out here, not read from the file. Without records there is nothing to measure,
        // and the value is 0.
        put(p, "with_slave", slave ? 1.0 : 0.0, true);
        if (slave) {
            column(p, "slave_ambient_target_temperature", 1);
            column(p, "slave_status_flags", 1);
        }
        column(p, "gain", n);
        column(p, "system_noise", n);
        column(p, "noise_diode_temperature", n);
        column(p, "environment_temperature", 1);
        column(p, "air_pressure", 1);
        column(p, "relative_humidity_surface", 1);
        column(p, "ir_temperature", 1);
    }
    // Needs the complete column list, so it follows the LV0 additions; the record length and the
    // layout of the values rest on it.
    for (const ProductColumn& col : p.columns) p.row_width += col.width;

    // Record length in bytes; all fields are 4 bytes wide.
    std::size_t record = (p.flagged ? 5 : 0) + 4 * static_cast<std::size_t>(p.row_width) + (t == "LV0" ? 4 : 0);
    // Checked before anything is reserved, so a wrong count ends in an error rather than a huge
    // allocation. An LWP record, for example, takes 5 + 4 * 2 = 13 bytes.
    std::size_t body = static_cast<std::size_t>(p.count) * record;
    if (c.left() < body) {
        c.fail(static_cast<long>(c.pos()), std::to_string(p.count) + " records of " + std::to_string(record) +
                                               " bytes (" + std::to_string(body) + " bytes, " +
                                               std::to_string(c.left()) + " left)");
    }
    p.times.reserve(static_cast<std::size_t>(p.count));
    p.values.reserve(static_cast<std::size_t>(p.count) * static_cast<std::size_t>(p.row_width));
    // The bytes of all records are there (checked above).
    for (std::int32_t r = 0; r < p.count; ++r) {
        p.times.push_back(c.i32("a sample time"));
        // Types without flags get a 0, so flags always has one entry per time.
        p.flags.push_back(p.flagged ? c.u8("a flag byte") : 0);
        for (std::size_t k = 0; k < p.columns.size(); ++k) {
            for (int j = 0; j < p.columns[k].width; ++j) {
                p.values.push_back(p.columns[k].integer ? static_cast<double>(c.i32("a record field"))
                                              : static_cast<double>(c.f32("a record field")));
            }
        }
    }
    if (with_rh) {
        put(p, "rh_chart_min", c.f32("the relative humidity chart minimum"));
        put(p, "rh_chart_max", c.f32("the relative humidity chart maximum"));
        // Time, flag byte and n floats: 5 + 4 * 39 = 161 bytes for 39 altitudes.
        std::size_t rh_record = 5 + 4 * static_cast<std::size_t>(n);
        c.need(static_cast<std::size_t>(p.count) * rh_record,
               std::to_string(p.count) + " relative humidity records");
        // The relative humidity records follow in the order of the humidity
        // records; their values join each row as one more column.
        std::vector<double> rows;
        rows.reserve(p.values.size() + static_cast<std::size_t>(p.count) * static_cast<std::size_t>(n));
        for (std::int32_t r = 0; r < p.count; ++r) {
            std::string what = "relative humidity record " + std::to_string(r);
            long at = static_cast<long>(c.pos());
            std::int32_t time = c.i32(what + ": the sample time");
            // Rows are joined by position alone, so differing times would pair humidity from one
            // moment with relative humidity from another.
            if (time != p.times[static_cast<std::size_t>(r)])
                c.fail(at, what + " at the time of humidity record " + std::to_string(r));
            // Read to move past it; the flag kept for the row is the one from the humidity record.
            c.u8(what + ": the flag byte");
            // Uses the row width from before the join, so row_width may grow only after this loop.
            auto row = p.values.begin() + static_cast<std::ptrdiff_t>(r) * p.row_width;
            rows.insert(rows.end(), row, row + p.row_width);
            for (int k = 0; k < n; ++k) rows.push_back(c.f32(what + ": relative humidity"));
        }
        p.values = std::move(rows);
        column(p, "relative_humidity", n);
        // Values, columns and row width change together; if one lagged behind, at() and the
        // printers would look in the wrong place.
        p.row_width += n;
    }
    // Leftover bytes mean the count or the layout does not match the file, so the result is
    // refused even though every record could be read.
    if (c.left() != 0) c.fail(static_cast<long>(c.pos()), "the end of the file (" + std::to_string(c.left()) + " bytes more)");
    return p;
}

// An empty file gives an empty vector; the decoders then fail at byte 0 for want of their first
// field.
std::vector<std::uint8_t> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ProductError(path, 0, "a readable file");
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProductFile decode_product_file(const std::string& path) { return decode_product(read_whole_file(path), path); }

// Each entry is a name length that includes the terminating zero, the name, the offset and the
// size. Bytes after the last entry are not examined.
std::vector<ArchiveMember> decode_index(const std::vector<std::uint8_t>& bytes, long data_size, const std::string& name) {
    Cursor c(bytes, name);
    std::int32_t count = c.i32("the number of entries");
    if (count < 0) c.fail(0, "a number of entries of at least 0, found " + std::to_string(count));
    // Every entry takes at least 14 bytes (length, a one-letter name with its
    // zero, offset, size).
    if (static_cast<std::size_t>(count) > c.left() / 14) c.need(static_cast<std::size_t>(count) * 14, std::to_string(count) + " entries");
    std::vector<ArchiveMember> members;
    for (std::int32_t e = 0; e < count; ++e) {
        std::string what = "entry " + std::to_string(e);
        long at = static_cast<long>(c.pos());
        std::int32_t len = c.i32(what + ": the name length");
        // The zero counts, so names run from 1 to 255 characters; 24030514.LWP has the length 13.
        if (len < 2 || len > 256) c.fail(at, what + ": a name length between 2 and 256, found " + std::to_string(len));
        c.need(static_cast<std::size_t>(len), what + ": the name");
        std::string member_name;
        for (std::int32_t k = 0; k < len - 1; ++k) {
            int ch = c.u8(what + ": the name");
            // The cursor has already moved past the byte, hence the minus one in the reported
            // offset.
            if (ch == 0) c.fail(static_cast<long>(c.pos()) - 1, what + ": a name without zero bytes");
            member_name += static_cast<char>(ch);
        }
        if (c.u8(what + ": the name's terminating zero") != 0)
            c.fail(static_cast<long>(c.pos()) - 1, what + ": the name's terminating zero");
        ArchiveMember m;
        m.name = member_name;
        long field = static_cast<long>(c.pos());
        m.offset = c.i32(what + ": the offset");
        m.size = c.i32(what + ": the size");
        // Added as long long, since two large 32-bit values could overflow. A member may end
        // exactly at the end of the data file and may be empty.
        if (m.offset < 0 || m.size < 0 || static_cast<long long>(m.offset) + m.size > data_size) {
            c.fail(field, what + ": offset and size within the data file of " + std::to_string(data_size) +
                              " bytes, found " + std::to_string(m.offset) + "+" + std::to_string(m.size));
        }
        members.push_back(m);
    }
    return members;
}

Archive read_archive(const std::string& index_path) {
    namespace fs = std::filesystem;
    Archive a;
    a.index_path = index_path;
    fs::path p(index_path);
    // The data file takes the index's stem: RMXDATA/LWP/LWP.FN leads to RMXDATA/LWP/LWP.DAT. Only
    // its size is needed here, to check the members against.
    a.data_path = (p.parent_path() / (p.stem().string() + ".DAT")).string();
    std::error_code ec;
    auto size = fs::file_size(a.data_path, ec);
    if (ec) throw ProductError(a.data_path, 0, "the archive's data file beside its index");
    a.members = decode_index(read_whole_file(index_path), static_cast<long>(size), index_path);
    return a;
}

std::vector<Archive> find_archives(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A path that does not exist also counts as an index here, so the error comes from
    // read_archive.
    if (!fs::is_directory(path, ec)) return {read_archive(path)};
    std::vector<Archive> out;
    fs::path dir(path);
    std::string type = dir.filename().string();
    // With a trailing slash filename() is empty: for RMXDATA/LWP/ the parent path is RMXDATA/LWP,
    // whose last part gives LWP.
    if (type.empty()) type = dir.parent_path().filename().string();
    if (fs::exists(dir / (type + ".FN"), ec)) return {read_archive((dir / (type + ".FN")).string())};
    std::vector<fs::path> subdirs;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_directory()) subdirs.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes the listing, and which duplicate
    // extract finds first, repeatable.
    std::sort(subdirs.begin(), subdirs.end());
    for (const fs::path& sub : subdirs) {
        fs::path index = sub / (sub.filename().string() + ".FN");
        // Subdirectories without an index of their own name are passed over, but one whose index
        // is damaged ends the whole search with its error.
        if (fs::exists(index, ec)) out.push_back(read_archive(index.string()));
    }
    if (out.empty()) throw ProductError(path, 0, "an archive index (T.FN) or a directory holding archives");
    return out;
}

std::vector<std::uint8_t> extract_member(const Archive& archive, const ArchiveMember& member) {
    std::ifstream in(archive.data_path, std::ios::binary);
    if (!in) throw ProductError(archive.data_path, 0, "a readable data file");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(member.size));
    in.seekg(member.offset);
    in.read(reinterpret_cast<char*>(bytes.data()), member.size);
    // The size was checked when the index was read, but the data file is opened anew here and may
    // have become shorter since. A member of size 0 passes with an empty result.
    if (in.gcount() != member.size) throw ProductError(archive.data_path, member.offset, std::to_string(member.size) + " bytes of " + member.name);
    return bytes;
}

}  // namespace hostpc
