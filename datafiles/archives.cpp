// The product archives: per type a data file holding the closed product
// files back to back and an index naming them (count, then per file the
// name's length with its zero, the name, offset and size), with a mirror pair
// that takes the main pair's place when the disk runs short.
//
// An index is read as far as it can be trusted: an entry whose name is not
// terminated, whose bytes lie past the data file or that is cut short ends
// the walk, so that listings and lookups never read past a buffer or hand out
// bytes the archive does not hold.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/binary_file.h"
#include "core/core.h"
#include "datafiles/archive_store.h"
#include "datafiles/datafiles.h"
#include "platform/platform.h"

namespace {

// Types in the order the data listing shows them, and in the order the
// host's flush and the swap go through them.
constexpr std::array<const char*, 16> kListingOrder = {
    "LWP", "IWV", "ATN", "HKD", "MET", "IRT", "CBH", "TPC",
    "LPR", "HPC", "TPB", "BLB", "OLC", "WVL", "BRT", "LV0"};
constexpr std::array<const char*, 16> kDeletingOrder = {
    "LWP", "LV0", "IWV", "ATN", "HKD", "MET", "IRT", "CBH",
    "OLC", "WVL", "BRT", "TPC", "LPR", "HPC", "TPB", "BLB"};

constexpr int kMaxIndexName = 256;  // longest name an index entry may carry, with its zero

struct ArchivePaths {
    char data[40];
    char index[40];
};

ArchivePaths paths_of(const char* type, bool mirror) {
    ArchivePaths p;
    const char* m = mirror ? "_M" : "";
    std::snprintf(p.data, sizeof p.data, "C:\\RMX\\RMXDATA\\%s\\%s%s.DAT", type, type, m);
    std::snprintf(p.index, sizeof p.index, "C:\\RMX\\RMXDATA\\%s\\%s%s.FN", type, type, m);
    return p;
}

bool known_type(const char* type) {
    for (const char* t : kListingOrder) {
        if (std::strcmp(t, type) == 0) return true;
    }
    return false;
}

long length_of(std::FILE* f) {
    if (!f || std::fseek(f, 0, SEEK_END) != 0) return -1;
    return std::ftell(f);
}

struct IndexEntry {
    char name[kMaxIndexName];
    std::int32_t offset;
    std::int32_t size;
};

// Walks the entries of an index that can be trusted against its data file.
class IndexReader {
public:
    IndexReader(const char* type, bool mirror) {
        ArchivePaths p = paths_of(type, mirror);
        index_ = binfile::open(p.index, "rb");
        if (!index_) return;
        binfile::File data = binfile::open(p.data, "rb");
        data_bytes_ = data ? length_of(data.get()) : -1;
        std::int32_t count = 0;
        if (!binfile::read_int(index_.get(), count) || count < 0) count = 0;
        remaining_ = count;
        end_ = 4;
    }

    bool exists() const { return static_cast<bool>(index_); }

    bool next(IndexEntry& e) {
        if (!index_ || remaining_ <= 0) return false;
        std::FILE* f = index_.get();
        std::int32_t len = 0;
        if (!binfile::read_int(f, len) || len < 1 || len > kMaxIndexName) return stop();
        if (std::fread(e.name, 1, static_cast<std::size_t>(len), f) != static_cast<std::size_t>(len)) return stop();
        if (e.name[len - 1] != '\0' || std::strlen(e.name) != static_cast<std::size_t>(len - 1)) return stop();
        if (!binfile::read_int(f, e.offset) || !binfile::read_int(f, e.size)) return stop();
        if (e.offset < 0 || e.size < 0 ||
            static_cast<long long>(e.offset) + e.size > static_cast<long long>(data_bytes_)) {
            return stop();
        }
        --remaining_;
        ++valid_;
        end_ = std::ftell(f);
        return true;
    }

    int valid() const { return valid_; }
    long end() const { return end_; }  // first byte after the last trusted entry

private:
    bool stop() {
        remaining_ = 0;
        return false;
    }

    binfile::File index_;
    long data_bytes_ = -1;
    int remaining_ = 0;
    int valid_ = 0;
    long end_ = 4;
};

// The file name of an "M:" entry and its type (the three letters after the
// first dot); false when the entry is not of that form.
bool split_entry(const char* entry, const char*& name, char (&type)[4]) {
    if (!entry || std::strncmp(entry, "M:", 2) != 0) return false;
    name = entry + 2;
    const char* dot = std::strchr(name, '.');
    if (!dot || std::strlen(dot + 1) != 3) return false;
    std::memcpy(type, dot + 1, 4);
    return known_type(type);
}

bool find_member(const char* entry, IndexEntry& found, char (&type)[4]) {
    const char* name = nullptr;
    if (!split_entry(entry, name, type)) return false;
    IndexReader reader(type, false);
    while (reader.next(found)) {
        if (std::strcmp(found.name, name) == 0) return true;
    }
    return false;
}

bool write_source(std::FILE* out, const datafiles::ArchiveSource& source) {
    if (source.temp_path) {
        binfile::File temp = binfile::open(source.temp_path, "rb");
        if (!temp) return false;
        unsigned char chunk[4096];
        long done = 0;
        while (done < source.temp_bytes) {
            std::size_t want = static_cast<std::size_t>(
                std::min<long>(static_cast<long>(sizeof chunk), source.temp_bytes - done));
            if (std::fread(chunk, 1, want, temp.get()) != want) return false;
            // The record count of the whole file replaces the one the header
            // carried when it was spilled.
            for (long k = 4; k < 8; ++k) {
                if (k >= done && k < done + static_cast<long>(want)) {
                    chunk[k - done] = static_cast<unsigned char>(
                        static_cast<std::uint32_t>(source.temp_count) >> (8 * (k - 4)));
                }
            }
            if (std::fwrite(chunk, 1, want, out) != want) return false;
            done += static_cast<long>(want);
        }
    }
    for (int k = 0; k < 2; ++k) {
        if (source.piece_bytes[k] &&
            std::fwrite(source.piece[k], 1, source.piece_bytes[k], out) != source.piece_bytes[k]) {
            return false;
        }
    }
    return std::fflush(out) == 0;
}

bool close_checked(binfile::File& f) {
    std::FILE* raw = f.release();
    return raw && std::fclose(raw) == 0;
}

void remove_pair(const char* type, bool mirror) {
    ArchivePaths p = paths_of(type, mirror);
    bool index = platform::file_exists(p.index);
    bool data = platform::file_exists(p.data);
    if (index && !platform::remove_file(p.index)) datafiles::show_file_fault("Archive not deleted: %s", p.index);
    if (data && !platform::remove_file(p.data)) datafiles::show_file_fault("Archive not deleted: %s", p.data);
}

}  // namespace

namespace datafiles {

void show_file_fault(const char* format, const char* what) {
    char line[128];
    std::snprintf(line, sizeof line, format, what);
    platform::console_line(1, 23, line);
}

bool archive_store(const char* type, const char* name, bool mirror, const ArchiveSource& source) {
    ArchivePaths p = paths_of(type, mirror);
    std::size_t name_len = std::strlen(name) + 1;
    long long size = static_cast<long long>(source.temp_bytes) + static_cast<long long>(source.piece_bytes[0]) +
                     static_cast<long long>(source.piece_bytes[1]);
    if (size > 0x7fffffff) {
        show_file_fault("Archive write failed: %s", p.data);
        return false;
    }

    // The bytes first, at the end of the data file.
    bool fresh = !platform::file_exists(p.data);
    binfile::File data = binfile::open(p.data, fresh ? "w+b" : "r+b");
    long offset = data ? length_of(data.get()) : -1;
    bool ok = offset >= 0 && offset + size <= 0x7fffffff && write_source(data.get(), source);
    if (!close_checked(data)) ok = false;
    if (!ok) {
        show_file_fault("Archive write failed: %s", p.data);
        return false;
    }

    // Then the entry, after the last entry of the index that can be trusted,
    // and the count last.
    int valid = 0;
    long end = 4;
    if (!fresh && platform::file_exists(p.index)) {
        IndexReader reader(type, mirror);
        IndexEntry e;
        while (reader.next(e)) {
        }
        valid = reader.valid();
        end = reader.end();
    }
    binfile::File index = binfile::open(p.index, fresh || !platform::file_exists(p.index) ? "w+b" : "r+b");
    ok = index && std::fseek(index.get(), end, SEEK_SET) == 0 &&
         binfile::write_int(index.get(), static_cast<std::int32_t>(name_len)) &&
         std::fwrite(name, 1, name_len, index.get()) == name_len &&
         binfile::write_int(index.get(), static_cast<std::int32_t>(offset)) &&
         binfile::write_int(index.get(), static_cast<std::int32_t>(size)) && std::fflush(index.get()) == 0 &&
         std::fseek(index.get(), 0, SEEK_SET) == 0 && binfile::write_int(index.get(), valid + 1);
    if (!close_checked(index)) ok = false;
    if (!ok) show_file_fault("Archive write failed: %s", p.index);
    return ok;
}

}  // namespace datafiles

void scan_measurement_files_list() {
    for (const char* type : kListingOrder) {
        IndexReader reader(type, false);
        IndexEntry e;
        while (nomfiles < kMaxListedFiles && reader.next(e)) {
            // A name that does not fit an entry of the list is not listed:
            // cut short it would name another file.
            const std::size_t length = std::strlen(e.name);
            if (length + 3 > static_cast<std::size_t>(kListedNameSize)) continue;
            mlistfiles[nomfiles][0] = 'M';
            mlistfiles[nomfiles][1] = ':';
            std::memcpy(mlistfiles[nomfiles] + 2, e.name, length + 1);
            ++nomfiles;
        }
    }
}

int meas_file_size(const char* entry) {
    IndexEntry e;
    char type[4];
    return find_member(entry, e, type) ? e.size : 0;
}

int get_meas_file_attributes(char* entry, int capacity) {
    IndexEntry e;
    char type[4];
    if (!find_member(entry, e, type)) return 0;
    ArchivePaths p = paths_of(type, false);
    if (capacity <= static_cast<int>(std::strlen(p.data))) return 0;
    std::snprintf(entry, static_cast<std::size_t>(capacity), "%s", p.data);
    return e.offset;
}

void flush_measurement_files() {
    for (const char* type : kDeletingOrder) {
        remove_pair(type, false);
        remove_pair(type, true);
    }
}

void swap_data() {
    if (drive_free_space() >= StoreThreshold2) return;
    for (const char* type : kDeletingOrder) {
        ArchivePaths main = paths_of(type, false);
        if (!platform::file_exists(main.index)) continue;
        remove_pair(type, false);
        ArchivePaths mirror = paths_of(type, true);
        if (platform::file_exists(mirror.index) && !platform::rename_file(mirror.index, main.index)) {
            datafiles::show_file_fault("Mirror not renamed: %s", mirror.index);
        }
        if (platform::file_exists(mirror.data) && !platform::rename_file(mirror.data, main.data)) {
            datafiles::show_file_fault("Mirror not renamed: %s", mirror.data);
        }
    }
}
