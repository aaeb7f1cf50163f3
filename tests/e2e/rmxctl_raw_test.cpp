// rmxctl raw against the running program: every frame is printed as it
// arrives, whatever count of replies was asked for, and the link stays in
// step for the next command.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

using namespace std::chrono_literals;
using rmx_test::ToolRun;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RmxctlRaw : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = rmx_test::free_port();
        ASSERT_GT(port_, 0);
        // Real time: a host that leaves the instrument waiting costs it its
        // full line wait (about 5 s), which the next command would see.
        ASSERT_TRUE(rmx_.start({"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed", "1"}));
        ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 20s)) << "rmx did not open its host port";
        // Served once: the program has finished its start.
        const ToolRun first = rmxctl("identify");
        ASSERT_EQ(first.status, 0) << first.out;
    }
    void TearDown() override {
        if (rmx_.running()) rmx_.end_with(SIGTERM, 5s);
    }
    ToolRun rmxctl(const std::string& args) const {
        return rmx_test::run_command(rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" +
                                     std::to_string(port_) + " " + args);
    }
    // "identify" right after, and how long it took.
    std::chrono::milliseconds identify_time() {
        const auto start = std::chrono::steady_clock::now();
        const ToolRun run = rmxctl("identify");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("model code:   3"), std::string::npos) << run.out;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    rmx_test::RmxProcess rmx_;
    int port_ = 0;
};

// "I1" answers with two frames: values, then the description.
TEST_F(RmxctlRaw, FramesBeyondTheRepliesAskedForArePrintedAndCounted) {
    for (const char* replies : {"0", "1"}) {
        const ToolRun run = rmxctl(std::string("raw I1 --replies ") + replies);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("type 0, 12 bytes: 03 00 00 00"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("type 1, "), std::string::npos) << run.out;
        const std::string extra = replies[0] == '0' ? "2 more frames came" : "1 more frame came";
        EXPECT_NE(run.out.find(extra), std::string::npos) << run.out;
        EXPECT_LT(identify_time(), 3000ms) << "the instrument was left waiting";
    }
    const ToolRun json = rmxctl("raw I1 --json");
    ASSERT_EQ(json.status, 0) << json.out;
    EXPECT_EQ(json.out.find("[{\"type\": 0, \"length\": 12"), 0u) << json.out;
    EXPECT_NE(json.out.find("}]\n"), std::string::npos) << json.out;
}

TEST_F(RmxctlRaw, FewerRepliesThanAskedForPrintsThoseThatCame) {
    const ToolRun run = rmxctl("--timeout 2 raw I1 --replies 3");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(count(run.out, "type "), 2u) << run.out;
    EXPECT_NE(run.out.find("2 of 3 replies came"), std::string::npos) << run.out;
    EXPECT_LT(identify_time(), 3000ms);

    const ToolRun json = rmxctl("--timeout 2 raw I1 --replies 3 --json");
    EXPECT_EQ(json.status, 1) << json.out;
    EXPECT_NE(json.out.find("[{\"type\": 0, \"length\": 12"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("}]\n"), std::string::npos) << json.out;
}

}  // namespace
