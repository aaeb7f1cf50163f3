// Test fixture: the platform layer on the simulated board, drive C: in a
// fresh temporary directory, virtual time running free.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "sim/board.h"

namespace rmx_test {

class SimulatedInstrument : public ::testing::Test {
protected:
    // Override in a derived fixture to change the start options.
    virtual void configure(platform::Options& /*options*/) {}

    void SetUp() override {
        char pattern[] = "/tmp/rmx-test-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        platform::Options options;
        options.root = root_;
        options.speed = 0.0;
        options.terminal = false;
        options.clock_start_unix = 1735689600;  // 2025-01-01 00:00:00 UTC
        configure(options);
        std::string error;
        ASSERT_TRUE(platform::start(options, error)) << error;
        board_ = sim::active_board();
        ASSERT_NE(board_, nullptr);
    }

    void TearDown() override {
        platform::stop();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Host path of a DOS path on the test drive.
    std::string path(const char* dos_path) const { return platform::host_path(dos_path); }

    sim::Board& board() { return *board_; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    sim::Board* board_ = nullptr;
};

}  // namespace rmx_test
