// The host library's download against an instrument that sends what the
// test scripts: every file is checked against the size announced for it and
// the total, so a short, long or cut file never passes for whole.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"
#include "hostpc/file_commands.h"
#include "tests/host/link_fixture.h"

namespace {

struct Script {
    const char* name;
    int total;
    int size;
    std::vector<std::pair<int, int>> blocks;  // (more flag, data bytes)
    bool whole;
};

class HostDownloadTest : public rmx_test::HostServingTest {};

TEST_F(HostDownloadTest, FilesThatDoNotMatchTheirAnnouncedSizeAreRejected) {
    const Script scripts[] = {
        {"a whole file", 210, 210, {{1, 200}, {0, 10}}, true},
        {"an empty file's zero block", 0, 0, {{0, 200}}, true},
        {"the last block short", 300, 300, {{1, 200}, {0, 50}}, false},
        {"a block past the size", 200, 200, {{1, 200}, {0, 1}}, false},
        {"a middle block short", 450, 450, {{1, 200}, {1, 199}, {0, 51}}, false},
        {"a total that the files do not make", 999, 10, {{0, 10}}, false},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        std::optional<std::string> error;
        std::vector<hostpc::DownloadedFile> files;
        std::thread host([&] {
            try {
                files = hostpc::download(instrument(), {0});
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        // The instrument's side, as scripted.
        std::uint8_t buffer[256];
        int length = 0, type = 0;
        for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(read_from_external_PC(buffer, &length, &type), 1);
        auto send_int = [](int v) {
            std::uint8_t b[4];
            put_int(b, v);
            return send_to_external_PC(b, 4, 0);
        };
        ASSERT_EQ(send_int(s.total), 1);
        ASSERT_EQ(send_int(s.size), 1);
        ASSERT_EQ(send_to_external_PC("A.DAT", 5, 1), 1);
        for (const auto& [more, bytes] : s.blocks) {
            std::uint8_t block[201] = {static_cast<std::uint8_t>(more)};
            if (!send_to_external_PC(block, bytes + 1, 0)) break;
            if (!read_from_external_PC(buffer, &length, &type)) break;  // the host's "OK", or nothing
        }
        host.join();
        if (s.whole) {
            EXPECT_FALSE(error) << *error;
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].bytes.size(), static_cast<std::size_t>(s.size));
        } else {
            ASSERT_TRUE(error);
            EXPECT_NE(error->find(" bytes"), std::string::npos) << *error;  // a size check, not a time-out
        }
    }
}

}  // namespace
