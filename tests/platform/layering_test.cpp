// The platform layer is the only door from the instrument program to the
// machine: no source of the program's subsystems reaches the simulator in
// any other way, so that nothing above the platform knows which backend runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/drive_files.h"

namespace {

TEST(Layering, NoSubsystemOfTheProgramReachesTheSimulator) {
    const std::filesystem::path source = RMX_SOURCE_DIR;
    int files = 0;
    for (const char* folder : {"core", "host", "definitions", "engine", "acquisition", "calibration", "retrieval",
                               "datafiles", "positioners", "sensors"}) {
        if (!std::filesystem::is_directory(source / folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(source / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            ++files;
            const std::string text = rmx_test::read_file(entry.path());
            EXPECT_EQ(text.find("#include \"sim/"), std::string::npos) << entry.path();
            EXPECT_EQ(text.find("sim::"), std::string::npos) << entry.path();
        }
    }
    EXPECT_GT(files, 20);
}

}  // namespace
