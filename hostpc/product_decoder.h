// Reading the instrument's product files and archives on the host.
//
// A product file is decoded into its header (named values: time reference,
// retrieval type, chart limits, frequencies, altitudes, ...) and its records
// (time, flag and named columns of fixed width). An archive is a data file
// holding the product files back to back and an index naming them. Every
// format is read from its written description, independently of the
// instrument's writers. Bad input throws ProductError naming the file, the
// byte offset and what was expected there.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostpc {

class ProductError : public std::runtime_error {
public:
    ProductError(const std::string& file, long offset, const std::string& expected);
    const std::string& file() const { return file_; }
    long offset() const { return offset_; }

private:
    std::string file_;
    long offset_;
};

// A header value: one number or an array, kept as doubles (every int and
// float of the formats is exact in a double).
struct HeaderValue {
    std::string name;
    std::vector<double> values;
    bool integer = false;
};

struct ProductColumn {
    std::string name;
    int width;
    bool integer = false;  // ints in the file (status words, free space), floats otherwise
};

struct ProductFile {
    std::string file;  // where it came from, for messages and attributes
    std::string type;  // "LWP", "BRT", ...
    std::int32_t magic = 0;
    std::int32_t count = 0;  // N of the header
    std::vector<HeaderValue> header;
    std::vector<ProductColumn> columns;  // of every record after time and flag
    int row_width = 0;                   // sum of the column widths
    bool flagged = true;                 // records carry a flag byte (all but LV0)
    std::vector<std::int32_t> times;
    std::vector<int> flags;
    std::vector<double> values;  // records one after the other, row_width each

    // Header value by name; nullptr when the type has none of that name.
    const HeaderValue* find(const std::string& name) const;
    // First element of a header value, or fallback.
    double scalar(const std::string& name, double fallback = 0.0) const;
    // Column by name: its first element within a row, -1 when missing.
    int column_offset(const std::string& name) const;
    int column_width(const std::string& name) const;
    double at(std::size_t record, const std::string& column, int k = 0) const;
};

// Decodes the bytes of one product file; name is used in messages.
ProductFile decode_product(const std::vector<std::uint8_t>& bytes, const std::string& name);
ProductFile decode_product_file(const std::string& path);

// Elevation and azimuth from a combined angle.
void split_combined_angle(float combined, double& elevation, double& azimuth);

struct ArchiveMember {
    std::string name;
    std::int32_t offset = 0;
    std::int32_t size = 0;
};

struct Archive {
    std::string index_path;
    std::string data_path;
    std::vector<ArchiveMember> members;
};

// Reads an index (T.FN) and checks every member against the size of its
// data file (T.DAT beside it).
Archive read_archive(const std::string& index_path);
// Index bytes decoded against a data file of data_size bytes.
std::vector<ArchiveMember> decode_index(const std::vector<std::uint8_t>& bytes, long data_size,
                                        const std::string& name);
// The archives at a path: an index file, a type directory holding T.FN, or
// a data directory holding type directories (main archives only).
std::vector<Archive> find_archives(const std::string& path);
// The bytes of one member.
std::vector<std::uint8_t> extract_member(const Archive& archive, const ArchiveMember& member);

std::vector<std::uint8_t> read_whole_file(const std::string& path);

}  // namespace hostpc
