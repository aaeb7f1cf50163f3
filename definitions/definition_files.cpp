// The definition files C:\RMX\M1, M2, ... as files, and the list of the
// host's names for them, C:\RMX\F_NAMES.MDF: an int count N, then N entries
// of an int length L and L bytes of name (the name with its terminating zero).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/binary_file.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "platform/platform.h"

namespace {

constexpr char kNameList[] = "C:\\RMX\\F_NAMES.MDF";

void definition_path(int n, char (&path)[32]) { std::snprintf(path, sizeof path, "C:\\RMX\\M%d", n); }

// Reads one entry of the name list into name (kMDFNameSize bytes, always
// terminated). A longer name keeps its first 99 characters; the rest of it
// is passed over. False when the file ends inside the entry.
bool read_name(std::FILE* f, char* name) {
    std::int32_t length;
    if (!binfile::read_int(f, length) || length < 0) return false;
    std::memset(name, 0, kMDFNameSize);
    const std::int32_t kept = length < kMDFNameSize - 1 ? length : kMDFNameSize - 1;
    if (std::fread(name, 1, static_cast<std::size_t>(kept), f) != static_cast<std::size_t>(kept)) return false;
    for (std::int32_t i = kept; i < length; ++i) {
        if (std::fgetc(f) == EOF) return false;
    }
    return true;
}

}  // namespace

int check_for_Ms(int n) {
    char path[32];
    definition_path(n, path);
    binfile::File f = binfile::open(path, "rb");
    return f ? 1 : 0;
}

int check_and_remove_Ms(int n) {
    if (!check_for_Ms(n)) return 0;
    char path[32];
    definition_path(n, path);
    platform::remove_file(path);
    return 1;
}

// The list holds at most kMaxMDFs names: a longer list is taken up to that
// many, and a list that ends early keeps the names read whole.
void check_for_MDF_files() {
    binfile::File f = binfile::open(kNameList, "rb");
    if (!f) {
        MDFAnz = 0;
        CurMDF = -1;
        return;
    }
    std::int32_t count;
    if (!binfile::read_int(f.get(), count) || count < 0) {
        MDFAnz = 0;
        return;
    }
    if (count > kMaxMDFs) count = kMaxMDFs;
    int read = 0;
    while (read < count && read_name(f.get(), MDFs[read])) ++read;
    MDFAnz = read;
}

bool store_MDF_names() {
    binfile::File f = binfile::open(kNameList, "w+b");
    const int count = MDFAnz < 0 ? 0 : (MDFAnz > kMaxMDFs ? kMaxMDFs : MDFAnz);
    bool written = f && binfile::write_int(f.get(), count);
    for (int i = 0; written && i < count; ++i) {
        const std::size_t length = strnlen(MDFs[i], kMDFNameSize - 1);
        written = binfile::write_int(f.get(), static_cast<std::int32_t>(length + 1)) &&
                  std::fwrite(MDFs[i], 1, length, f.get()) == length && std::fputc(0, f.get()) != EOF;
    }
    if (f && std::fclose(f.release()) != 0) written = false;
    if (written) return true;
    // The instrument holds no list it could not keep: a host reading the
    // names back ("MS8") sees that they were not taken.
    platform::remove_file(kNameList);
    MDFAnz = 0;
    show_definition_fault("F_NAMES.MDF cannot be written");
    return false;
}

void show_definition_fault(const char* text) {
    // Cut to the row, so that a long line does not run into the status line.
    char row[platform::kScreenColumns + 1];
    std::snprintf(row, sizeof row, "%s", text);
    platform::console_line(1, kDefinitionMessageRow, row);
}
