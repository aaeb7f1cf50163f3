// Drive C: below the root directory: path mapping, confinement, the free
// space of a simulated flash disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/simulated_instrument.h"

namespace {

// Checks how DOS names turn into host paths below root(), and that opening, renaming, searching
// and the free-space count follow the same drive. host_path answers a refused name with an empty
// string, and open_file with null. Some files are written straight into the root by ofstream, to
// see what the DOS side makes of files it did not create. These tests rely on the base fixture
// having made RMX and RMX/RMXDATA.
class Drive : public rmx_test::SimulatedInstrument {};

TEST_F(Drive, MapsDosPathsBelowTheRoot) {
    struct Case {
        const char* dos;
        const char* expected;  // relative to the root, "" for refused
    } cases[] = {
        {"C:\\RMX\\M1", "/RMX/M1"},
        {"c:\\RMX\\RMXDATA\\LWP", "/RMX/RMXDATA/LWP"},
        {"RAD.ID", "/RMX/RAD.ID"},                 // working directory C:\RMX
        {"\\RMX\\ABSCAL.CLB", "/RMX/ABSCAL.CLB"},  // absolute without drive letter
        {"C:\\", ""},
        {"C:\\RMX\\..\\X.DAT", "/X.DAT"},
        {"C:\\..\\etc\\passwd", nullptr},
        {"..\\..\\X", nullptr},
        {"D:\\RMX\\M1", nullptr},
    };
    for (const auto& c : cases) {
        std::string mapped = platform::host_path(c.dos);
        if (!c.expected)
            EXPECT_EQ(mapped, "") << c.dos;
        else
            EXPECT_EQ(mapped, root() + c.expected) << c.dos;
    }
}

TEST_F(Drive, MatchesExistingNamesWithoutRegardToCase) {
    { std::ofstream(root() + "/RMX/DelT.BLK") << "ACTIVE\r\n"; }
    // The path comes back in the spelling found on disk, not the one asked for, since a
    // case-sensitive host would not open the other.
    EXPECT_EQ(platform::host_path("C:\\RMX\\DELT.BLK"), root() + "/RMX/DelT.BLK");
    EXPECT_TRUE(platform::file_exists("C:\\rmx\\delt.blk"));
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\NONE.DAT"));
}

TEST_F(Drive, RefusesOutsideNamesThatLeaveTheDirectory) {
    for (const char* bad : {"..", ".", "A\\B", "A/B", "C:X", "", "X\x01Y"})
        EXPECT_FALSE(platform::is_plain_file_name(bad)) << bad;
    for (const char* good : {"M1", "ABSCAL.CLB", "14_05_03.LWP", "RMX.EXE"})
        EXPECT_TRUE(platform::is_plain_file_name(good)) << good;
    EXPECT_EQ(platform::open_file("C:\\..\\escape.txt", "wb"), nullptr);
    // Looks beside the root, where the name would have landed, to show that the refusal came
    // before any file was created.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root()).parent_path() / "escape.txt"));
}

TEST_F(Drive, FileServicesWorkOnDosPaths) {
    std::FILE* f = platform::open_file("C:\\RMX\\A.DAT", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    EXPECT_TRUE(platform::rename_file("C:\\RMX\\A.DAT", "C:\\RMX\\B.DAT"));
    EXPECT_TRUE(platform::file_exists("C:\\RMX\\B.DAT"));
    // The file is its own target here and has to survive the refusal: remove_file below still
    // finds it.
    EXPECT_FALSE(platform::rename_file("C:\\RMX\\B.DAT", "C:\\RMX\\B.DAT"));  // never replaces
    EXPECT_TRUE(platform::make_directory("C:\\RMX\\RMXDATA\\LWP"));
    EXPECT_FALSE(platform::make_directory("C:\\RMX\\RMXDATA\\LWP"));
    EXPECT_TRUE(platform::remove_file("C:\\RMX\\B.DAT"));
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\B.DAT"));
}

TEST_F(Drive, DirectorySearchHonoursTheAttributeMask) {
    for (const char* name : {"/RMX/A.DAT", "/RMX/B.CLB"}) std::ofstream(root() + name) << "x";
    auto list = [](const char* pattern, int mask) {
        std::vector<std::string> names;
        platform::DirSearch search(pattern, mask);
        platform::DirEntry e;
        while (search.next(e)) names.push_back(e.name);
        // Directory order is up to the host file system, so the names are sorted before comparing.
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(list("C:\\RMX\\*.*", 7), (std::vector<std::string>{"A.DAT", "B.CLB"}));
    // 0x17 is 7 plus 0x10, the DOS directory attribute; only with that bit does RMXDATA show up.
    EXPECT_EQ(list("C:\\RMX\\*.*", 0x17), (std::vector<std::string>{"A.DAT", "B.CLB", "RMXDATA"}));
    EXPECT_EQ(list("C:\\RMX\\*.clb", 7), (std::vector<std::string>{"B.CLB"}));
    EXPECT_TRUE(list("C:\\NOWHERE\\*.*", 7).empty());
}

class SmallDisk : public rmx_test::SimulatedInstrument {
    void configure(platform::Options& options) override { options.disk_kb = 1000; }
};

TEST_F(SmallDisk, FreeSpaceIsTheDiskMinusWhatTheDriveHolds) {
    // The directories the fixture made cost nothing: the empty drive reports its full size.
    EXPECT_EQ(platform::drive_free_kb(), 1000);
    { std::ofstream(root() + "/RMX/ONE.DAT") << std::string(1024, 'x'); }
    { std::ofstream(root() + "/RMX/RMXDATA/PART.DAT") << std::string(10, 'x'); }
    // 1024 bytes take 1 kB and 10 bytes are rounded up to 1 kB, so 1000 - 2 = 998.
    EXPECT_EQ(platform::drive_free_kb(), 998);  // each file takes whole kB
    { std::ofstream(root() + "/RMX/BIG.DAT") << std::string(2000 * 1024, 'x'); }
    // The 2000 kB file went in past the platform, so more is held than the disk's size; the result
    // stops at 0 instead of going negative.
    EXPECT_EQ(platform::drive_free_kb(), 0);
}

}  // namespace
