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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/drive_files.h"
#include "tests/support/rmxctl_run.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define RMX_HAS_IOPERM 1
#endif

namespace {

struct Result {
    int status;
    std::string stderr_text;
};

Result run_rmx(const std::string& args, std::string* stdout_text = nullptr) {
    const std::string base = "/tmp/rmx-cmdline-" + std::to_string(::getpid());
    const std::string err = base + ".err", out = base + ".out";
    // A command line taken by mistake would run the program on: it is ended
    // after a while and shows as status 137.
    std::string cmd =
        "timeout -s KILL 30 " + std::string(RMX_BINARY) + " " + args + " </dev/null >" + out + " 2>" + err;
    int raw = std::system(cmd.c_str());
    std::string text = rmx_test::read_file(err);
    if (stdout_text) *stdout_text = rmx_test::read_file(out);
    std::remove(err.c_str());
    std::remove(out.c_str());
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
        {"--root " + dir + "/d --screen " + dir + "/missing/screen.txt", "--screen"},
        {"--root " + dir + "/d --screen " + dir, "--screen"},
        {"--root " + dir + "/d --truth " + dir + "/missing/truth.txt", "--truth"},
        {"--root " + dir + "/d --truth " + dir, "--truth"},
        {"--root " + dir + "/d --sim-gps 91,0", "--sim-gps"},
        {"--root " + dir + "/d --sim-gps 47.5", "--sim-gps"},
        {"--root " + dir + "/d --sim-azimuth-baud 9601", "--sim-azimuth-baud"},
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

// The simulated instrument's calibration files, written into the program
// directory that exists (in whatever letter case), each one listed.
TEST(CommandLine, WriteCalibrationListsTheFilesItWrote) {
    const std::string dir = temp_dir();
    std::filesystem::create_directories(dir + "/d/rmx");
    rmx_test::write_file(dir + "/d/rmx/rad.id", "12");
    std::string out;
    const Result r = run_rmx("--root " + dir + "/d --write-calibration", &out);
    EXPECT_EQ(r.status, 0) << r.stderr_text;
    const std::string expected = "Calibration of the simulated instrument (model code 12) written:\n"
                                 "  " + dir + "/d/rmx/ABSCAL.CLB\n"
                                 "  " + dir + "/d/rmx/GAIN.DAT\n"
                                 "  " + dir + "/d/rmx/TSYS.DAT\n"
                                 "  " + dir + "/d/rmx/DELT.DAT\n";
    EXPECT_EQ(out, expected);
    for (const char* name : {"ABSCAL.CLB", "GAIN.DAT", "TSYS.DAT", "DELT.DAT"})
        EXPECT_GT(std::filesystem::file_size(dir + "/d/rmx/" + name), 0u) << name;
    EXPECT_FALSE(std::filesystem::exists(dir + "/d/RMX"));
    std::filesystem::remove_all(dir);
}

// Where the I/O ports cannot be opened, the refusal says what failed. (Where
// they can, the hardware backend is not started on a test machine.)
#ifdef RMX_HAS_IOPERM
TEST(CommandLine, HardwareWithoutPortsSaysWhatFailed) {
    if (::ioperm(0x70, 2, 1) == 0) {
        (void)::ioperm(0x70, 2, 0);
        GTEST_SKIP() << "the I/O ports are open to this process";
    }
    const std::string reason = std::strerror(errno);
    const std::string dir = temp_dir();
    const Result r = run_rmx("--root " + dir + "/d --hardware");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(std::count(r.stderr_text.begin(), r.stderr_text.end(), '\n'), 1) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("ioperm: " + reason), std::string::npos) << r.stderr_text;
    if (::geteuid() == 0) {
        EXPECT_EQ(r.stderr_text.find("must run as root"), std::string::npos) << r.stderr_text;
    }
    std::filesystem::remove_all(dir);
}
#endif

// The host tool's baud command: a word where the rate goes is not a rate,
// and is said to be so before any connection is tried.
TEST(CommandLine, RmxctlBaudSaysAWordIsNotARate) {
    for (const char* word : {"abc", "96OO"}) {
        const rmx_test::ToolRun run =
            rmx_test::run_command(rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:1 baud " + word);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find(std::string("'") + word + "' is not a rate"), std::string::npos) << run.out;
    }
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
