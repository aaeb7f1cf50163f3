// rmx refuses a command line it cannot run with one line on stderr and a
// non-zero status, before anything runs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/drive_files.h"

namespace {

struct Result {
    int status;
    std::string stderr_text;
};

Result run_rmx(const std::string& args) {
    std::string err = "/tmp/rmx-cmdline-" + std::to_string(::getpid()) + ".err";
    std::string cmd = std::string(RMX_BINARY) + " " + args + " </dev/null >/dev/null 2>" + err;
    int raw = std::system(cmd.c_str());
    std::string text = rmx_test::read_file(err);
    std::remove(err.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

std::string temp_dir() {
    char pattern[] = "/tmp/rmx-cmdline-XXXXXX";
    return mkdtemp(pattern);
}

TEST(CommandLine, RefusesWhatItCannotRunWithOneLine) {
    std::string dir = temp_dir();
    rmx_test::write_file(dir + "/plainfile", "x");
    struct Case {
        std::string args;
        const char* mentions;
    } cases[] = {
        {"--root " + dir + "/plainfile/drive", "cannot create"},
        {"--root " + dir + "/d --clock 2024-13-01T00:00:00", "--clock"},
        {"--root " + dir + "/d --clock 2024-02-30T00:00:00", "--clock"},
        {"--root " + dir + "/d --clock yesterday", "--clock"},
        {"--root " + dir + "/d --speed 0", "--speed"},
        {"--root " + dir + "/d --host-port 70000", "--host-port"},
        {"--root " + dir + "/d --bogus", "--bogus"},
        {"--speed max", "--root"},
    };
    for (const auto& c : cases) {
        Result r = run_rmx(c.args);
        EXPECT_EQ(r.status, 255) << c.args;
        EXPECT_NE(r.stderr_text.find(c.mentions), std::string::npos) << c.args << ": " << r.stderr_text;
        EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
    }
    // A malformed start never gets as far as preparing the drive.
    EXPECT_FALSE(std::filesystem::exists(dir + "/d"));
    std::filesystem::remove_all(dir);
}

TEST(CommandLine, RefusesAHostPortInUse) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);

    std::string dir = temp_dir();
    Result r = run_rmx("--root " + dir + "/d --speed max --host-port " + std::to_string(port));
    ::close(fd);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.stderr_text.find(std::to_string(port)), std::string::npos) << r.stderr_text;
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
    std::filesystem::remove_all(dir);
}

}  // namespace
