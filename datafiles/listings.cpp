// The directory listings that the host browses and downloads from, and the
// sizes of the files they list.
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/binary_file.h"
#include "datafiles/datafiles.h"
#include "platform/platform.h"

char mlistfiles[kMaxListedFiles][kListedNameSize];
int nomfiles = 0;
int datasysflag = 0;

namespace {

// Directories by listing selector, each with its trailing backslash.
constexpr const char* kListedDirectories[] = {"C:\\RMX\\RMXDATA\\", "C:\\RMX\\", "C:\\"};
constexpr int kPlainFiles = 7;  // read-only, hidden and system files too; no directories

void list_directory(int selector) {
    nomfiles = 0;
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "%s*.*", kListedDirectories[selector]);
    platform::DirSearch search(pattern, kPlainFiles);
    platform::DirEntry entry;
    while (search.next(entry)) {
        datasysflag = selector;
        if (entry.is_directory || entry.name[0] == '.') continue;
        // The list holds kMaxListedFiles names of at most 19 characters; a
        // longer name could not be addressed by its entry.
        const std::size_t length = std::strlen(entry.name);
        if (nomfiles >= kMaxListedFiles || length >= static_cast<std::size_t>(kListedNameSize)) continue;
        std::memcpy(mlistfiles[nomfiles], entry.name, length + 1);
        ++nomfiles;
    }
}

}  // namespace

void get_Dir_Data() {
    list_directory(0);
    scan_measurement_files_list();
}

void get_Dir_System() { list_directory(1); }

void get_Dir_Root() { list_directory(2); }

int file_size(const char* path) {
    binfile::File f = binfile::open(path, "rb");
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return 0;
    long size = std::ftell(f.get());
    if (size < 0) return 0;
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

int total_size(int n, const int* indexes) {
    long long total = 0;
    for (int k = 0; k < n && indexes; ++k) {
        int index = indexes[k];
        if (index < 0 || index >= nomfiles) continue;
        const char* entry = mlistfiles[index];
        if (std::strncmp(entry, "M:", 2) == 0) {
            total += meas_file_size(entry);
        } else {
            int selector = datasysflag >= 0 && datasysflag <= 2 ? datasysflag : 0;
            char path[64];
            std::snprintf(path, sizeof path, "%s%s", kListedDirectories[selector], entry);
            total += file_size(path);
        }
    }
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}
