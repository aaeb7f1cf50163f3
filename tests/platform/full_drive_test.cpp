// A simulated flash disk (--disk-kb) refuses writes past its size, as a full
// disk does: the write or the close that would need the space fails, and the
// drive never holds more than its size.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/support/simulated_instrument.h"

namespace {

class FourKbDisk : public rmx_test::SimulatedInstrument {
    void configure(platform::Options& options) override { options.disk_kb = 4; }
};

// Writes bytes to a DOS path with the mode; true when every write and the
// close succeeded.
bool write_file(const char* dos, const char* mode, const std::string& bytes) {
    std::FILE* f = platform::open_file(dos, mode);
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return (std::fclose(f) == 0) && written;
}

TEST_F(FourKbDisk, WritesPastTheDiskSizeFailAndTheDriveStaysWithinIt) {
    platform::make_directory("C:\\RMX");
    EXPECT_TRUE(write_file("C:\\RMX\\A.DAT", "wb", std::string(3 * 1024, 'a')));
    EXPECT_EQ(platform::drive_free_kb(), 1);
    // Two kB more do not fit, whether the buffer flushes at the close or on
    // the way.
    EXPECT_FALSE(write_file("C:\\RMX\\B.DAT", "wb", std::string(2 * 1024, 'b')));
    EXPECT_FALSE(write_file("C:\\RMX\\C.DAT", "wb", std::string(64 * 1024, 'c')));
    EXPECT_FALSE(write_file("C:\\RMX\\A.DAT", "ab", std::string(2 * 1024, 'a')));
    EXPECT_EQ(std::filesystem::file_size(platform::host_path("C:\\RMX\\A.DAT")), 3u * 1024u);
    // What fits is written: one kB more, and a file rewritten within its size.
    EXPECT_TRUE(write_file("C:\\RMX\\D.DAT", "wb", std::string(1000, 'd')));
    EXPECT_EQ(platform::drive_free_kb(), 0);
    EXPECT_TRUE(write_file("C:\\RMX\\A.DAT", "r+b", std::string(3 * 1024, 'z')));
    std::FILE* f = platform::open_file("C:\\RMX\\A.DAT", "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 3 * 1024 - 1, SEEK_SET);
    EXPECT_EQ(std::fgetc(f), 'z');
    std::fclose(f);
}

}  // namespace
