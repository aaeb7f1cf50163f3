// rmxctl, built beside rmx, run as a separate process by a test.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace rmx_test {

struct ToolRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;  // stdout and stderr together
};

// Runs the shell command; stdout and stderr together.
inline ToolRun run_command(const std::string& command) {
    ToolRun result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) result.out += buf;
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string rmxctl_path() { return (std::filesystem::path(RMX_BINARY).parent_path() / "rmxctl").string(); }

}  // namespace rmx_test
