// Inside the data files: the bytes of a closed product file as the archive
// stores them, and the one place that appends them to an archive pair.
#pragma once

#include <cstddef>
#include <cstdint>

namespace datafiles {

// A closed file's bytes: the first temp_bytes bytes of a spill file (with
// the record count patched in at offset 4), then up to two memory pieces.
struct ArchiveSource {
    const char* temp_path = nullptr;
    long temp_bytes = 0;
    std::int32_t temp_count = 0;
    const std::uint8_t* piece[2] = {nullptr, nullptr};
    std::size_t piece_bytes[2] = {0, 0};
};

// Appends the bytes to the data file of the type's main (or mirror) archive
// and the entry to its index, the index last so that it never names bytes
// the data file does not hold. A failure shows on the fault row.
bool archive_store(const char* type, const char* name, bool mirror, const ArchiveSource& source);

// One line on the console's fault row, the rest of the row cleared.
void show_file_fault(const char* format, const char* what);

}  // namespace datafiles
