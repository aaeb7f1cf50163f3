// The data drive's directory tree and the free space of drive C: with the
// archive thresholds that follow from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/core.h"
#include "datafiles/datafiles.h"
#include "platform/platform.h"
#include "tests/support/simulated_instrument.h"

namespace {

namespace fs = std::filesystem;

// Both tests walk this list, so a name missing here would go unchecked by the loops; the separate
// count of 16 catches a directory that is created without being listed.
const char* const kTypes[] = {"LWP", "IWV", "ATN", "HPC", "TPC", "MET", "IRT", "CBH",
                              "TPB", "BLB", "HKD", "WVL", "BRT", "OLC", "LV0", "LPR"};

std::string type_dir(const std::string& type) {
    return platform::host_path(("C:\\RMX\\RMXDATA\\" + type).c_str());
}

class DataDirectories : public rmx_test::SimulatedInstrument {};

// The count and the name loop complete each other: sixteen entries could include a wrong name, and
// sixteen correct names could have an extra one beside them.
TEST_F(DataDirectories, CreatesTheSixteenTypeDirectories) {
    generate_data_path_tree();
    int count = 0;
    for (const auto& entry : fs::directory_iterator(platform::host_path("C:\\RMX\\RMXDATA"))) {
        EXPECT_TRUE(entry.is_directory()) << entry.path();
        ++count;
    }
    EXPECT_EQ(count, 16);
    for (const char* type : kTypes) EXPECT_TRUE(fs::is_directory(type_dir(type))) << type;
}

TEST_F(DataDirectories, PassesOverWhatExistsOrCannotBeCreated) {
    fs::create_directory(type_dir("LWP"));
    std::ofstream(platform::host_path("C:\\RMX\\RMXDATA\\LWP\\KEEP.TXT")) << "archive";
    // A regular file takes the name MET, so no directory can be made there. The call has to go on
    // to the other types and leave this file as it is.
    std::ofstream(type_dir("MET")) << "a file where a directory belongs";
    generate_data_path_tree();
    generate_data_path_tree();  // a second start finds everything in place
    EXPECT_TRUE(fs::exists(platform::host_path("C:\\RMX\\RMXDATA\\LWP\\KEEP.TXT")));
    EXPECT_TRUE(fs::is_regular_file(type_dir("MET")));
    for (const char* type : kTypes) {
        // MET stays a file; the other fifteen, on either side of it in the list, must be
        // directories.
        if (std::string(type) != "MET") {
            EXPECT_TRUE(fs::is_directory(type_dir(type))) << type;
        }
    }
}

struct DiskCase {
    long disk_kb;
    int threshold1;
    int threshold2;
};

class FreeSpace : public rmx_test::SimulatedInstrument, public ::testing::WithParamInterface<DiskCase> {
protected:
    void configure(platform::Options& options) override { options.disk_kb = GetParam().disk_kb; }
};

// drive_free_space() is called first because it returns the figure and also leaves it in
// FlashDiskCap; the thresholds are selected after that.
TEST_P(FreeSpace, SelectsTheArchiveThresholds) {
    EXPECT_EQ(drive_free_space(), GetParam().disk_kb);
    EXPECT_EQ(FlashDiskCap, GetParam().disk_kb);
    select_store_thresholds();
    EXPECT_EQ(StoreThreshold1, GetParam().threshold1);
    EXPECT_EQ(StoreThreshold2, GetParam().threshold2);
}

// The pair changes just above 500000 kB: 500000 still gives 173000 and 23000, while 500001 gives
// 921000 and 771000. An empty figure of 0 falls into the lower pair.
INSTANTIATE_TEST_SUITE_P(DiskSizes, FreeSpace,
                         ::testing::Values(DiskCase{500000, 173000, 23000}, DiskCase{500001, 921000, 771000},
                                           DiskCase{0, 173000, 23000}, DiskCase{4000000, 921000, 771000}),
                         [](const auto& info) { return std::to_string(info.param.disk_kb) + "kB"; });

class SmallFlashDisk : public rmx_test::SimulatedInstrument {
protected:
    void configure(platform::Options& options) override { options.disk_kb = 500000; }
};

TEST_F(SmallFlashDisk, FreeSpaceFollowsWhatTheDriveHoldsAndStartupShowsTheThreshold) {
    // The temporary stream closes at the end of this statement, so all 10 * 1024 bytes are on the
    // drive before it is measured: 500000 - 10 = 499990 kB.
    std::ofstream(platform::host_path("C:\\RMX\\BIG.DAT"), std::ios::binary) << std::string(10 * 1024, 'x');
    EXPECT_EQ(drive_free_space(), 499990);
    fs::remove(platform::host_path("C:\\RMX\\BIG.DAT"));
    rmx_startup();
    // An upper bound, not an equality, since files left on the drive during startup lower the
    // figure.
    EXPECT_LE(FlashDiskCap, 500000);
    EXPECT_EQ(StoreThreshold1, 173000);
    EXPECT_EQ(StoreThreshold2, 23000);
    std::string row = "Backup Storage Threshold: 23000 kBytes";
    // A console row is compared over its full width of 80, so the expected text is filled up with
    // blanks.
    row.resize(80, ' ');
    EXPECT_EQ(platform::console_row(15), row);
}

}  // namespace
