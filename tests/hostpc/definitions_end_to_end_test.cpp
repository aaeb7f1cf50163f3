// End to end: measurement definitions written by hand, turned into the
// instrument's files by rmxctl offline, and uploaded by rmxctl as a separate
// process to the rmx program on the simulated board over RFC 2217.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hostpc/instrument.h"
#include "tests/definitions/rich_definition.h"
#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::free_port;
using rmx_test::read_file;
using rmx_test::rmxctl_path;
using rmx_test::run_command;
using rmx_test::ToolRun;

std::string example(const char* name) {
    return (fs::path(RMX_SOURCE_DIR) / "examples" / "definitions" / name).string();
}

class DefinitionsEndToEnd : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {}) {
        port_ = free_port();
        ASSERT_GT(port_, 0);
        std::vector<std::string> args = {"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(rmx_.start(args));
        ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 20s)) << "rmx did not open its host port";
    }

    void TearDown() override {
        if (rmx_.running()) rmx_.end_with(SIGTERM, 5s);
    }

    // rmxctl on the instrument's port, and rmxctl offline.
    ToolRun rmxctl(const std::string& args) const {
        return run_command(rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port_) + " " + args);
    }
    static ToolRun offline(const std::string& args) { return run_command(rmxctl_path() + " " + args); }

    // A file beside the drive, outside what the instrument sees.
    std::string scratch(const char* name) const { return rmx_.dir() + "/" + name; }
    std::string definition_file(int n) const { return rmx_.drive() + "/RMX/M" + std::to_string(n); }

    rmx_test::RmxProcess rmx_;
    int port_ = 0;
};

TEST_F(DefinitionsEndToEnd, UploadedDefinitionsAreTheOfflineEncodingsAndAreListedByName) {
    start();
    const std::string first = example("lwp_iwv_brt.toml");
    const std::string second = example("scanning.toml");
    ToolRun run = offline("mdf encode " + first + " " + scratch("first.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    run = offline("mdf encode " + second + " " + scratch("second.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string encoded1 = read_file(scratch("first.bin"));
    const std::string encoded2 = read_file(scratch("second.bin"));
    ASSERT_FALSE(encoded1.empty());
    ASSERT_NE(encoded1, encoded2);

    run = rmxctl("--timeout 20 upload " + first + " " + second);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(definition_file(1)), encoded1);
    EXPECT_EQ(read_file(definition_file(2)), encoded2);

    run = rmxctl("definitions");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("definitions: 2\n  M1  lwp_iwv_brt\n  M2  scanning\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("current:     none\n"), std::string::npos) << run.out;
    run = rmxctl("definitions --json");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("{\"names\": [\"lwp_iwv_brt\", \"scanning\"], \"current\": -1}"), std::string::npos)
        << run.out;

    // The instrument's file decodes to text that encodes to the same bytes.
    run = offline("mdf decode " + definition_file(2) + " " + scratch("second.toml"));
    ASSERT_EQ(run.status, 0) << run.out;
    run = offline("mdf encode " + scratch("second.toml") + " " + scratch("again.bin"));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(scratch("again.bin")), encoded2);

    // A new batch replaces the old one whole: M2 and its name are gone.
    run = rmxctl("--timeout 20 upload " + second);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(definition_file(1)), encoded2);
    EXPECT_FALSE(fs::exists(definition_file(2)));
    run = rmxctl("definitions --json");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("{\"names\": [\"scanning\"], \"current\": -1}"), std::string::npos) << run.out;
}

TEST_F(DefinitionsEndToEnd, DefinitionToolErrorsSayWhatFailedAndSendNothing) {
    start();
    ToolRun run = rmxctl("--timeout 20 upload " + example("sky_tipping.toml"));
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string uploaded = read_file(definition_file(1));
    ASSERT_FALSE(uploaded.empty());

    // A definition that breaks a rule: the error names the file and the
    // field, and the batch on the instrument stays as it was.
    rmx_test::write_file(scratch("broken.toml"), "[products]\nlwp = 3\n");
    run = rmxctl("upload " + example("scanning.toml") + " " + scratch("broken.toml"));
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_NE(run.out.find("broken.toml:"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(definition_file(1)), uploaded);
    EXPECT_FALSE(fs::exists(definition_file(2)));

    run = rmxctl("upload " + scratch("missing.toml"));
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_NE(run.out.find("missing.toml"), std::string::npos) << run.out;
    run = offline("mdf decode " + scratch("missing") + " " + scratch("out.toml"));
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_NE(run.out.find("missing"), std::string::npos) << run.out;
    // A binary file that ends early.
    rmx_test::write_file(scratch("short.bin"), uploaded.substr(0, 30));
    run = offline("mdf decode " + scratch("short.bin") + " " + scratch("out.toml"));
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_NE(run.out.find("short.bin: "), std::string::npos) << run.out;
    run = offline("mdf encode " + example("scanning.toml") + " " + scratch("no/such/dir/out.bin"));
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_NE(run.out.find("cannot create"), std::string::npos) << run.out;

    for (const char* args : {"mdf", "mdf pack a b", "mdf encode a", "upload", "definitions --all"}) {
        run = offline(args);
        EXPECT_EQ(run.status, 2) << args << ": " << run.out;
    }
    for (const char* help : {"mdf --help", "upload --help", "definitions --help"}) {
        run = offline(help);
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_NE(run.out.find("usage: rmxctl"), std::string::npos) << help;
    }

    // The instrument still answers, with its list as it was.
    run = rmxctl("definitions --json");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("{\"names\": [\"sky_tipping\"], \"current\": -1}"), std::string::npos) << run.out;
}

TEST_F(DefinitionsEndToEnd, AfterAnOversizedUploadTheNextCommandIsAnswered) {
    start();
    hostpc::Instrument instrument(hostpc::open_line("rfc2217://127.0.0.1:" + std::to_string(port_), 115200));
    // One definition whose sky tip has 25 angles, five more than the
    // instrument holds.
    std::vector<hostpc::Frame> upload = {hostpc::Frame{0, {1, 0, 0, 0}}};
    for (hostpc::Frame& f : rmx_test::oversized_sky_tip_frames(25)) upload.push_back(std::move(f));
    instrument.raw("VC7", upload, 0);
    const auto sent = std::chrono::steady_clock::now();
    const hostpc::Identity identity = instrument.identify();
    EXPECT_EQ(identity.model_code, 3);
    // Answered within the instrument's own reaction time, not after a wait
    // for the host to fall silent.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 8s);
    EXPECT_FALSE(fs::exists(definition_file(1)));
}

TEST_F(DefinitionsEndToEnd, UploadToAFullDriveFailsAndSaysSo) {
    // 2 kB: the frequency list the program writes at its start and one
    // small definition fill it.
    start({"--disk-kb", "2"});
    const ToolRun run = rmxctl("--timeout 20 upload " + example("lwp_iwv_brt.toml") + " " + example("scanning.toml"));
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_NE(run.out.find("did not keep the definitions"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("uploaded"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(definition_file(2)));
}

}  // namespace
