// End to end: rmxctl's file commands against the rmx program over RFC 2217.
// After a short measurement run, `get --products` mirrors every archived
// product file byte for byte and the host's decoder reads each; a file put
// on the instrument is listed, fetched back identical and deleted; the free
// space and the recovery marker answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "hostpc/definition_toml.h"
#include "hostpc/instrument.h"
#include "hostpc/product_decoder.h"
#include "hostpc/run_commands.h"
#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::read_file;
using rmx_test::run_command;
using rmx_test::ToolRun;

// Runs the rmx program on a temporary drive of its own and works it from the host's side in two
// ways: through an in-process instrument connection and through the rmxctl tool. Both use the same
// host port, so the connection is opened on demand and dropped whenever the tool needs its turn. A
// test puts its files on the drive, calls start(), and then uses host() or rmxctl(); neither has a
// port to reach before that. What the tool reports is checked against the drive and output
// directories, which the tests read directly.
class FileTransferEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(rmx_.drive() + "/RMX");
        // This is a separate, short run of the program that has exited before start() launches the
        // long-lived one on the same drive.
        const ToolRun calibration =
            run_command(std::string(RMX_BINARY) + " --root " + rmx_.drive() + " --write-calibration");
        ASSERT_EQ(calibration.status, 0) << calibration.out;
        out_ = rmx_.dir() + "/out";
        fs::create_directories(out_);
    }

    // The connection is closed before its server is ended. The running() check covers a test that
    // stopped before start() or whose program has already exited.
    void TearDown() override {
        host_.reset();
        if (rmx_.running()) rmx_.end_with(SIGTERM, 5s);
    }

    // An upload's chunk frames take a host reaction per byte, all within
    // one line wait of the instrument: they need a slower pace than frames
    // from the instrument do.
    void start(const char* speed = "20") {
        port_ = rmx_test::free_port();
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(rmx_.start({"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed", speed,
                                "--screen", rmx_.screen_file(), "--clock", "2025-01-01T00:00:00"}));
        // The program opens its port some time after launch, so a client connecting at once could
        // be turned away.
        ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 20s)) << "rmx did not open its host port";
    }

    // Opens the connection on first use and again after each rmxctl() call. Take the reference
    // anew each time: rmxctl() destroys the object, and a reference kept across it dangles.
    hostpc::Instrument& host() {
        if (!host_) {
            hostpc::FrameLink::Timing timing;
            timing.reply = 20s;
            host_ = std::make_unique<hostpc::Instrument>(
                hostpc::open_line("rfc2217://127.0.0.1:" + std::to_string(port_), 115200), timing);
        }
        return *host_;
    }

    // rmxctl takes the host port over: the server serves one host at a time.
    ToolRun rmxctl(const std::string& args) {
        host_.reset();
        return run_command(rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port_) +
                           " --timeout 20 " + args);
    }

    // Polls in wall time, not the instrument's virtual time. The limit is tested only between
    // polls, so a slow condition can overrun it, and a limit of zero returns false without calling
    // the condition.
    static bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    rmx_test::RmxProcess rmx_;
    std::string out_;
    int port_ = 0;
    std::unique_ptr<hostpc::Instrument> host_;
};

// Twelve seconds of housekeeping at a 2 s integration time give about six samples. The name goes
// between the quotes unescaped, so it must not hold a quote or a backslash.
std::string short_definition(const std::string& name) {
    return "name = \"" + name +
           "\"\n[clock]\nutc = true\n[start]\nwait = false\n[files]\nwrite = true\ncontinuous = false\n"
           "[stop]\nat_time = false\nduration_s = 12\n"
           "[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
           "[housekeeping]\nenabled = true\ncontent = 1\nintegration_time_s = 2\n";
}

TEST_F(FileTransferEndToEnd, GetProductsMirrorsEveryArchivedFileByteForByte) {
    for (int n : {1, 2}) {
        const hostpc::Bytes b =
            hostpc::encode_definition(hostpc::parse_definition_toml(short_definition(n == 1 ? "FIRST" : "SECOND")));
        rmx_test::write_file(rmx_.drive() + "/RMX/M" + std::to_string(n), std::string(b.begin(), b.end()));
    }
    start();
    hostpc::start_run(host(), 1, false);
    bool started = false;
    ASSERT_TRUE(eventually([&] {
        const int state = hostpc::read_run_state(host()).state;
        // State 0 is read both before the run begins and after it ends, so the wait ends only on a
        // 0 that follows a 1. The run must last long enough for one poll to see the 1.
        started = started || state == 1;
        return started && state == 0;
    })) << "the run did not end";

    // What the archives hold, read on the drive.
    std::map<std::string, hostpc::Bytes> archived;
    // Keyed by member name alone: two archives holding the same name would leave one entry here,
    // just as they would leave one file in the output directory.
    for (const hostpc::Archive& a : hostpc::find_archives(rmx_.drive() + "/RMX/RMXDATA"))
        for (const hostpc::ArchiveMember& m : a.members) archived[m.name] = hostpc::extract_member(a, m);
    ASSERT_GE(archived.size(), 2u);

    const ToolRun get = rmxctl("get --products -o " + out_);
    ASSERT_EQ(get.status, 0) << get.out;
    std::map<std::string, hostpc::Bytes> fetched;
    for (const auto& e : fs::directory_iterator(out_)) {
        const std::string bytes = read_file(e.path());
        fetched[e.path().filename().string()] = hostpc::Bytes(bytes.begin(), bytes.end());
    }
    // Comparing whole maps catches a missing file, an extra one and a changed byte alike, so the
    // output directory must hold nothing but this fetch.
    EXPECT_EQ(fetched, archived);
    for (const auto& [name, bytes] : fetched) {
        const ToolRun decode = run_command(rmx_test::rmxctl_path() + " products decode " + out_ + "/" + name);
        EXPECT_EQ(decode.status, 0) << name << "\n" << decode.out;
    }

    // The listing shows the same members; a time after every sample selects none.
    const ToolRun ls = rmxctl("ls data");
    ASSERT_EQ(ls.status, 0) << ls.out;
    for (const auto& [name, bytes] : archived)
        EXPECT_NE(ls.out.find(std::to_string(bytes.size()) + "  M:" + name + "  (archive member)"), std::string::npos)
            << name << "\n" << ls.out;
    // Emptied so that the next checks count only what the --since calls fetch.
    fs::remove_all(out_);
    fs::create_directories(out_);
    const ToolRun later = rmxctl("get --products --since 2030-01-01 -o " + out_);
    ASSERT_EQ(later.status, 0) << later.out;
    EXPECT_TRUE(fs::is_empty(out_)) << later.out;
    // From the run's start: every file with a sample.
    const ToolRun since_start = rmxctl("get --products --since 2025-01-01T00:00:00 -o " + out_);
    ASSERT_EQ(since_start.status, 0) << since_start.out;
    std::size_t with_samples = 0;
    for (const auto& [name, bytes] : archived) {
        // A file without sample times has nothing to compare with --since and is expected to be
        // left out, even from the run's start. The count below then proves that nothing else was
        // fetched.
        if (hostpc::decode_product(bytes, name).times.empty()) continue;
        ++with_samples;
        EXPECT_TRUE(fs::exists(out_ + "/" + name)) << name;
    }
    EXPECT_GE(with_samples, 2u);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(out_), fs::directory_iterator())),
              with_samples);
}

TEST_F(FileTransferEndToEnd, PutListGetAndRemoveAFileAndTheDriveCommands) {
    start("4");
    std::string content(1234, '\0');
    // The factor 37 is odd, so each 256 bytes in a row run through every byte value: 11, 48, 85
    // and so on, wrapping from 233 to 14. Zero, line ends and 0xFF are all among them, so a
    // transfer that altered or dropped such a byte would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 37 + 11);
    rmx_test::write_file(out_ + "/local.bin", content);

    const ToolRun put = rmxctl("put " + out_ + "/local.bin --as NEW.BIN --dir data");
    ASSERT_EQ(put.status, 0) << put.out;
    EXPECT_EQ(read_file(rmx_.drive() + "/RMX/RMXDATA/NEW.BIN"), content);

    const ToolRun get = rmxctl("get NEW.BIN -o " + out_);
    ASSERT_EQ(get.status, 0) << get.out;
    EXPECT_EQ(read_file(out_ + "/NEW.BIN"), content);

    // The four backslashes are two in the string and one after the shell, so the tool gets
    // ..\X.BIN, a name that leads out of the data directory.
    const ToolRun refused = rmxctl("put " + out_ + "/local.bin --as ..\\\\X.BIN --dir data");
    EXPECT_EQ(refused.status, 4) << refused.out;

    const ToolRun rm = rmxctl("rm NEW.BIN --dir data");
    ASSERT_EQ(rm.status, 0) << rm.out;
    EXPECT_FALSE(fs::exists(rmx_.drive() + "/RMX/RMXDATA/NEW.BIN"));
    // The copy fetched earlier still lies in the output directory, so the exit status is what
    // shows the failure.
    const ToolRun missing = rmxctl("get NEW.BIN -o " + out_ + "/");
    EXPECT_EQ(missing.status, 4) << missing.out;

    const ToolRun df = rmxctl("df --json");
    ASSERT_EQ(df.status, 0) << df.out;
    // Only the start of the answer is fixed, since the figure depends on the machine's disk.
    EXPECT_EQ(df.out.rfind("{\"free_kb\": ", 0), 0u) << df.out;

    ToolRun recovery = rmxctl("recovery on");
    ASSERT_EQ(recovery.status, 0) << recovery.out;
    EXPECT_EQ(recovery.out, "recovery marker: set\n");
    EXPECT_TRUE(fs::exists(rmx_.drive() + "/RMX/RECOVERY.DAT"));
    recovery = rmxctl("recovery off");
    EXPECT_EQ(recovery.out, "recovery marker: not set\n");
    EXPECT_FALSE(fs::exists(rmx_.drive() + "/RMX/RECOVERY.DAT"));
}

}  // namespace
