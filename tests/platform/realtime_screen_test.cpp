// Under the hardware backend's real-time scheduling the program's thread
// never sleeps; the screen must still be drawn on a computer with a single
// core. A child process takes the same scheduling, pinned to one core, and
// spins as the main loop does while the screen writer has to get its turn.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "tests/support/drive_files.h"

namespace {

constexpr int kDrawn = 0;
constexpr int kNeverDrawn = 1;
constexpr int kNotPermitted = 77;

// The child: one core, SCHED_FIFO, then the console with a screen file, then
// a loop that never sleeps until the file shows the text or 3 s have passed.
[[noreturn]] void spin_on_one_core(int cpu, const std::string& screen_file) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(kNotPermitted);
    std::string error;
    if (!platform::realtime_scheduling_start(error)) ::_exit(kNotPermitted);
    platform::Options options;
    options.screen_file = screen_file;
    options.terminal = false;
    platform::console_start(options);
    platform::console_line(1, 1, "drawn");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        if (rmx_test::read_file(screen_file).rfind("drawn", 0) == 0) ::_exit(kDrawn);
    }
    ::_exit(kNeverDrawn);
}

TEST(RealTimeScreen, ScreenIsDrawnWhileTheMainLoopSpinsOnOneCore) {
    char pattern[] = "/tmp/rmx-rt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string screen_file = dir + "/screen.txt";
    const int cpu = ::sched_getcpu();
    ASSERT_GE(cpu, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) spin_on_one_core(cpu, screen_file);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kNotPermitted)
        GTEST_SKIP() << "this process may not pin itself to one core or take real-time scheduling";
    EXPECT_EQ(WEXITSTATUS(status), kDrawn) << "the screen writer never ran beside the spinning main loop";
}

}  // namespace
