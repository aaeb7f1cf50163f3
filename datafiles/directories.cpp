// The directory tree of the data drive and the free space of drive C:.
#include <array>
#include <climits>
#include <cstdio>

#include "core/core.h"
#include "datafiles/datafiles.h"
#include "platform/platform.h"

namespace {

// Product type directories, created in this order.
constexpr std::array<const char*, 16> kTypeDirectories = {
    "LWP", "IWV", "ATN", "HPC", "TPC", "MET", "IRT", "CBH",
    "TPB", "BLB", "HKD", "WVL", "BRT", "OLC", "LV0", "LPR"};

}  // namespace

void generate_data_path_tree() {
    for (const char* type : kTypeDirectories) {
        char path[32];
        std::snprintf(path, sizeof path, "C:\\RMX\\RMXDATA\\%s", type);
        platform::make_directory(path);
    }
}

int drive_free_space() {
    long kb = platform::drive_free_kb();
    if (kb < 0) kb = 0;
    if (kb > INT_MAX) kb = INT_MAX;
    FlashDiskCap = static_cast<int>(kb);
    return FlashDiskCap;
}
