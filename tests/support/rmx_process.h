// The real rmx program as a child process, on a drive in a fresh temporary
// directory: started with its standard input and output on /dev/null,
// watched through its screen file or its host port, ended with a signal.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/drive_files.h"

extern char** environ;

namespace rmx_test {

class RmxProcess {
public:
    // Makes the temporary directory; the program does not run yet.
    RmxProcess() {
        char pattern[] = "/tmp/rmx-e2e-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a temporary directory");
        dir_ = pattern;
    }

    // Kills the program if it still runs and removes the directory.
    ~RmxProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    RmxProcess(const RmxProcess&) = delete;
    RmxProcess& operator=(const RmxProcess&) = delete;

    // The temporary directory, the drive in it and the screen file.
    const std::string& dir() const { return dir_; }
    std::string drive() const { return dir_ + "/drive"; }
    std::string screen_file() const { return dir_ + "/screen.txt"; }

    // Starts rmx with the arguments; false when it cannot be started.
    bool start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {RMX_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const bool started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!started) pid_ = -1;
        return started;
    }

    // Starts rmx on drive() at full speed, drawing its screen into
    // screen_file(), with the extra arguments.
    bool start_with_screen(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--root", drive(), "--screen", screen_file(), "--speed", "max"};
        args.insert(args.end(), extra.begin(), extra.end());
        return start(args);
    }

    // The screen file's rows (without their newlines), none before it
    // exists; `raw` receives the whole file.
    std::vector<std::string> screen_rows(std::string* raw = nullptr) const {
        const std::string text = read_file(screen_file());
        if (raw) *raw = text;
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    // Waits (bounded) until the screen file holds all 25 rows and each row
    // named begins with its text, and returns the rows. The test fails when
    // the program ends first or the time runs out.
    std::vector<std::string> wait_for_screen(std::initializer_list<std::pair<int, const char*>> row_starts,
                                             std::string* raw = nullptr) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto r = screen_rows(raw);
            bool ready = r.size() == 25;
            for (const auto& [row, start] : row_starts) ready = ready && r[row].rfind(start, 0) == 0;
            if (ready) return r;
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                ADD_FAILURE() << "rmx ended during startup, status " << status;
                return r;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no start screen within 60 s";
        return screen_rows(raw);
    }

    // Waits (bounded) until something accepts connections on the port of
    // 127.0.0.1; false when nothing does in time.
    static bool wait_for_port(int port, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!port_open(port)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Sends the signal and returns the exit status: -1 when the program
    // ended other than by exiting, -2 when it was not running or has not
    // ended in time (it is then killed at the end of the test).
    int end_with(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (pid_ <= 0) return -2;
        ::kill(pid_, sig);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -2;
    }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    static bool port_open(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::string dir_;
    pid_t pid_ = -1;
};

}  // namespace rmx_test
