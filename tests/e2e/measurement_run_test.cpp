// End to end: measurement runs of the rmx program on a calibrated simulated
// instrument, started, watched, halted, resumed and stopped by a host over
// RFC 2217 (the host library in this process, and rmxctl as a separate
// process), cut by a power failure and resumed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "hostpc/definition_toml.h"
#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"
#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::int_at;
using rmx_test::read_file;
using rmx_test::run_command;
using rmx_test::ToolRun;

// Gives the TOML text for put_definition(). The timing goes in between the [clock] and [pointing]
// tables, so it has to open with a table header of its own; a bare key at its start would be read
// as part of [clock].
std::string definition(const std::string& name, const std::string& timing) {
    return "name = \"" + name + "\"\n[clock]\nutc = true\n" + timing +
           "\n[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
           "[housekeeping]\nenabled = true\ncontent = 1\nintegration_time_s = 10\n";
}

// Timing for definition(): no waiting at the start, one set of files, and an end by duration
// instead of by clock time.
std::string for_seconds(int seconds) {
    return "[start]\nwait = false\n[files]\nwrite = true\ncontinuous = false\n[stop]\nat_time = false\nduration_s = " +
           std::to_string(seconds) + "\n";
}

// The drive belongs to the fixture, not to one run of the program: a test puts its files there,
// calls start(), and can end the program and start it again on what the last run left behind. The
// connection in host_ is opened when first needed and dropped whenever another client or another
// program run needs the port.
class MeasurementRunEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(rmx_.drive() + "/RMX");
        // A separate run of the program writes the calibration and has to end with 0 before
        // start() launches the one under test.
        const ToolRun calibration = run_command(std::string(RMX_BINARY) + " --root " + rmx_.drive() +
                                                " --write-calibration");
        ASSERT_EQ(calibration.status, 0) << calibration.out;
    }

    // Closes the connection before the program goes. The program is still running here when a test
    // ended early or had no reason to end it itself.
    void TearDown() override {
        host_.reset();
        if (rmx_.running()) rmx_.end_with(SIGTERM, 5s);
    }

    // n counts from 1, as in the file names, while the run state and MEAS.PAR count definitions
    // from 0: M2 is current_definition 1.
    void put_definition(int n, const std::string& toml) {
        const hostpc::Bytes b = hostpc::encode_definition(hostpc::parse_definition_toml(toml));
        rmx_test::write_file(file("M" + std::to_string(n)), std::string(b.begin(), b.end()));
    }
    std::string file(const std::string& name) const { return rmx_.drive() + "/RMX/" + name; }

    // Can be called again after the program has ended. The port is a new one each time, so a
    // connection to the old one is dropped first. On return the host port is open, but standby may
    // not be reached yet; tests that depend on it wait for the status row.
    void start(const char* clock = "2025-01-01T00:00:00") {
        host_.reset();
        port_ = rmx_test::free_port();
        ASSERT_GT(port_, 0);
        // Without GPS receiver: its clock setting at the start of every
        // definition would add seconds between a definition's loading and
        // its files' label, in which the host sees the label of the one
        // before.
        ASSERT_TRUE(rmx_.start({"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed", "20",
                                "--screen", rmx_.screen_file(), "--clock", clock, "--sim-fault", "gps=absent"}));
        ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 20s)) << "rmx did not open its host port";
    }

    // Connects on the first call and after each reset. rmxctl() and start() destroy the object, so
    // call host() anew instead of keeping the reference across them.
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

    // Row 24 of the screen, empty before the screen exists.
    std::string status_row() const {
        const auto rows = rmx_.screen_rows();
        // Index 23 is row 24. A screen with any other number of rows gives an empty string, which
        // matches none of the status texts, so a poll simply goes on.
        return rows.size() == 25 ? rows[23] : std::string();
    }

    // Polls until the condition holds (bounded; generous for a loaded machine).
    static bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 90s) {
        // The limit decides whether another check may begin. It does not interrupt one under way,
        // so a condition waiting for a host reply can overrun it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    bool status_is(const char* text) const { return status_row().rfind(text, 0) == 0; }

    rmx_test::RmxProcess rmx_;
    int port_ = 0;
    // Declared after rmx_ and therefore destroyed before it: the connection closes ahead of the
    // process object.
    std::unique_ptr<hostpc::Instrument> host_;
};

// Compared character by character with the start of the status row, so spelling and blanks must
// stay as the program prints them. The trailing blanks bring the three texts to one width; a match
// also shows that nothing of a longer text was left on the row.
constexpr const char* kRunning = "Masurement Status: MEASUREMENT RUNNING... ";
constexpr const char* kHalted = "Masurement Status: MEASUREMENT HALTED     ";
constexpr const char* kStandby = "Masurement Status: STANDBY                ";

TEST_F(MeasurementRunEndToEnd, TwoPassesOverTwoDefinitionsRunM1M2M1M2AndConsumeThem) {
    put_definition(1, definition("FIRST", for_seconds(6)));
    put_definition(2, definition("SECOND", for_seconds(6)));
    // Placed here so that the check after the run can see it removed together with the
    // definitions.
    rmx_test::write_file(file("F_NAMES.MDF"), rmx_test::le_int(0));
    start();
    hostpc::start_run(host(), 2, false);

    // (definition, pass, sign of the definition) each time they change.
    std::vector<std::tuple<int, int, int>> seen;
    int consistent_reads = 0;
    bool running_shown = false;
    // The run is watched from outside while it moves on, so MEAS.PAR is read between two reads of
    // the run state. The flag's sign changes from one definition to the next; the same sign before
    // and after means the file can be compared with the state.
    const bool ended = eventually([&] {
        const int sign_before = hostpc::read_run_state(host()).product_flag;
        const std::string stored = read_file(file("MEAS.PAR"));
        const hostpc::RunState s = hostpc::read_run_state(host());
        running_shown = running_shown || status_is(kRunning);
        // Standby counts as the end only once a definition has been seen, because the first polls
        // may come before the run has started.
        if (s.state == 0 && !seen.empty()) return true;
        if (s.state != 1 || s.product_flag != sign_before) return false;
        // No definition started between the two reads: MEAS.PAR names
        // this definition and pass.
        if (stored.size() == 20) {
            ++consistent_reads;
            EXPECT_EQ(int_at(stored, 0), 2);
            EXPECT_EQ(int_at(stored, 4), s.current_definition);
            // MEAS.PAR holds the passes completed and the run state the pass under way: in the
            // second pass the file has 1 and the state 2.
            EXPECT_EQ(int_at(stored, 8), s.pass - 1);
        }
        const auto now = std::make_tuple(s.current_definition, s.pass, s.product_flag);
        // Polls are far more frequent than changes, so only a tuple that differs from the last one
        // is kept.
        if (seen.empty() || seen.back() != now) seen.push_back(now);
        EXPECT_EQ(s.label, s.current_definition == 0 ? "FIRST" : "SECOND");
        return false;
    });
    ASSERT_TRUE(ended) << "the run did not end";
    // M1 and M2 in pass 1, then both again in pass 2, with the sign alternating straight through
    // the change of pass.
    EXPECT_EQ(seen, (std::vector<std::tuple<int, int, int>>{{0, 1, 1}, {1, 1, -1}, {0, 2, 1}, {1, 2, -1}}));
    // Guards the comparisons above: without it the test would pass even if MEAS.PAR had hardly
    // ever been readable at the right moment.
    EXPECT_GT(consistent_reads, 4);
    EXPECT_TRUE(running_shown);
    EXPECT_TRUE(eventually([&] { return status_is(kStandby); }, 20s)) << status_row();
    const hostpc::RunState after = hostpc::read_run_state(host());
    EXPECT_EQ(after.product_flag, 0);
    EXPECT_EQ(after.current_definition, -1);
    for (const char* name : {"M1", "M2", "F_NAMES.MDF", "MEAS.PAR"}) EXPECT_FALSE(fs::exists(file(name))) << name;

    // Each definition run left its housekeeping file in the archive, the
    // second pass's with the pass in its name.
    const ToolRun list = run_command(rmx_test::rmxctl_path() + " products list " + rmx_.drive() + "/RMX/RMXDATA/HKD");
    EXPECT_EQ(list.status, 0) << list.out;
    for (const char* name : {"FIRST.HKD", "SECOND.HKD", "FIRST_1.HKD", "SECOND_1.HKD"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;
}

TEST_F(MeasurementRunEndToEnd, APowerCutInTheSecondDefinitionResumesThereOnlyWithTheRecoveryMarker) {
    put_definition(1, definition("FIRST", for_seconds(5)));
    // Long enough that the cut surely falls within this definition, whereas the first is over
    // after a few seconds.
    put_definition(2, definition("SECOND", for_seconds(3600)));
    start();
    ToolRun run = rmxctl("start --passes 2");
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(eventually([&] {
        const hostpc::RunState s = hostpc::read_run_state(host());
        return s.state == 1 && s.current_definition == 1;
    })) << "the second definition did not start";
    host_.reset();
    // SIGKILL leaves the program no chance to tidy up, so there is no exit code, and MEAS.PAR
    // stays as last written.
    EXPECT_EQ(rmx_.end_with(SIGKILL), -1);  // the power fails
    const std::string stored = read_file(file("MEAS.PAR"));
    ASSERT_EQ(stored.size(), 20u);
    // Two passes requested, stopped in definition index 1, which is M2, with no pass completed.
    EXPECT_EQ(int_at(stored, 0), 2);
    EXPECT_EQ(int_at(stored, 4), 1);
    EXPECT_EQ(int_at(stored, 8), 0);

    // Without the host's permission to resume it stays in standby.
    start("2025-01-01T01:00:00");
    ASSERT_TRUE(eventually([&] { return status_is(kStandby); }, 60s)) << status_row();
    EXPECT_EQ(hostpc::read_run_state(host()).state, 0);
    EXPECT_TRUE(fs::exists(file("M2")));
    host_.reset();
    // Ended from standby, the program leaves the interrupted run's files in place; the resumption
    // below depends on them. Ended during a run, it deletes them, as the last test checks.
    EXPECT_EQ(rmx_.end_with(SIGTERM), 27);

    rmx_test::write_file(file("RECOVERY.DAT"), "ACTIVE\r\n");
    start("2025-01-01T02:00:00");
    hostpc::RunState resumed;
    // The lambda fills resumed by reference, so the checks below look at the very reply that ended
    // the poll.
    ASSERT_TRUE(eventually([&] {
        resumed = hostpc::read_run_state(host());
        return resumed.state == 1;
    })) << "the run did not resume";
    EXPECT_EQ(resumed.current_definition, 1);
    // The stored count of 0 completed passes comes back as pass 1.
    EXPECT_EQ(resumed.pass, 1);
    EXPECT_EQ(resumed.times.passes, 2);
    EXPECT_EQ(resumed.label, "SECOND");
    EXPECT_EQ(resumed.product_flag, 1);  // the first definition of this call
    EXPECT_TRUE(eventually([&] { return status_is(kRunning); }, 20s)) << status_row();

    hostpc::stop_run(host());
    EXPECT_TRUE(eventually([&] { return !fs::exists(file("M1")) && !fs::exists(file("MEAS.PAR")); }));
    // The stop clears the run's own files, but the marker outlasts both the resumption and the
    // stop.
    EXPECT_TRUE(fs::exists(file("RECOVERY.DAT")));
}

TEST_F(MeasurementRunEndToEnd, RmxctlHaltsResumesAndStopsAContinuousRunWhoseLabelFollowsTheHour) {
    put_definition(1, definition("HOURLY", "[start]\nwait = false\n[files]\nwrite = true\ncontinuous = true\n"
                                           "interval_s = 600\nname_mode = 9\n"));
    // Starts 25 s of instrument time before the hour, so the run soon crosses from the interval
    // begun at 00:50:00 into the one begun at 01:00:00. The labels are made of date and hour:
    // 25010100 turns into 25010101.
    start("2025-01-01T00:59:35");
    ToolRun run = rmxctl("start");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("run requested: 1 pass\n"), std::string::npos) << run.out;
    ASSERT_TRUE(eventually([&] { return status_is(kRunning); })) << status_row();

    // Goes through rmxctl(), so each call also drops the connection held in host_.
    auto state = [&] {
        const ToolRun r = rmxctl("run --json");
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    };
    // The first measured second opens the files of the interval that began
    // at 00:50:00.
    std::string json;
    EXPECT_TRUE(eventually([&] {
        json = state();
        return json.find("\"label\": \"\"") == std::string::npos;
    })) << json;
    EXPECT_NE(json.find("\"label\": \"25010100\""), std::string::npos) << json;
    // A continuous run has neither a stop time nor a duration; both are reported as -1.
    EXPECT_NE(json.find("\"stop\": -1, \"duration\": -1"), std::string::npos) << json;
    // The interval that begins at 01:00:00 gets the new hour's label.
    EXPECT_TRUE(eventually([&] { return state().find("\"label\": \"25010101\"") != std::string::npos; }))
        << state();

    run = rmxctl("halt");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(eventually([&] { return status_is(kHalted); }, 20s)) << status_row();
    const hostpc::RunState halted = hostpc::read_run_state(host());
    EXPECT_EQ(halted.state, 3);
    // Real time has to pass between the two readings, or equal clocks would prove nothing.
    std::this_thread::sleep_for(300ms);
    // Halted, the engine's clock does not advance.
    EXPECT_EQ(hostpc::read_run_state(host()).times.now, halted.times.now);

    run = rmxctl("resume");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(eventually([&] { return status_is(kRunning); }, 20s)) << status_row();
    // The row alone could change without the engine running; a time beyond the halted one shows
    // that it measures again.
    EXPECT_TRUE(eventually([&] { return hostpc::read_run_state(host()).times.now > halted.times.now; }, 20s));

    run = rmxctl("run");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("state:        running (1)\ndefinition:   M1\npass:         1 of 1\n"), std::string::npos)
        << run.out;

    run = rmxctl("stop");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(eventually([&] { return status_is(kStandby); }, 30s)) << status_row();
    EXPECT_TRUE(eventually([&] { return !fs::exists(file("M1")) && !fs::exists(file("MEAS.PAR")); }, 30s));
    run = rmxctl("run");
    EXPECT_NE(run.out.find("state:        standby (0)\ndefinition:   none\n"), std::string::npos) << run.out;
    // The interval before the hour was closed under its label, the one after
    // it at the stop.
    const ToolRun list = run_command(rmx_test::rmxctl_path() + " products list " + rmx_.drive() + "/RMX/RMXDATA/HKD");
    EXPECT_EQ(list.status, 0) << list.out;
    for (const char* name : {"25010100.HKD", "25010101.HKD"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;

    // Halt and resume have nothing to steer in standby.
    run = rmxctl("resume");
    ASSERT_EQ(run.status, 0) << run.out;
    // Resume is accepted with status 0 even in standby, so the pause gives a mistaken start time
    // to show before the state is read.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(hostpc::read_run_state(host()).state, 0);
    EXPECT_TRUE(status_is(kStandby)) << status_row();
}

TEST_F(MeasurementRunEndToEnd, RunCommandsRefuseBadArgumentsAndExplainThemselves) {
    const std::string tool = rmx_test::rmxctl_path();
    // The program is not started in this test: bad arguments must give status 2 with no instrument
    // to answer.
    for (const char* args : {"start --passes 0", "start --passes x", "start --passes", "start now", "halt now",
                             "run --all"}) {
        const ToolRun r = run_command(tool + " --port rfc2217://127.0.0.1:1 " + args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.out;
    }
    // Help has to work without a --port argument.
    for (const char* help : {"start --help", "halt --help", "resume --help", "stop --help", "run --help"}) {
        const ToolRun r = run_command(tool + " " + help);
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_NE(r.out.find("usage: rmxctl --port PORT "), std::string::npos) << r.out;
    }
}

TEST_F(MeasurementRunEndToEnd, AKeyPressEndsTheRunAndTheProgram) {
    // An hour's duration, so that the run cannot end by itself before the signal does it.
    put_definition(1, definition("FIRST", for_seconds(3600)));
    start();
    hostpc::start_run(host(), 1, true);
    ASSERT_TRUE(eventually([&] { return status_is(kRunning); })) << status_row();
    host_.reset();
    EXPECT_EQ(rmx_.end_with(SIGTERM), 27);  // Esc
    // Unlike the power cut, this is an orderly end: the run is given up and nothing remains to
    // resume.
    EXPECT_FALSE(fs::exists(file("M1")));
    EXPECT_FALSE(fs::exists(file("MEAS.PAR")));
}

}  // namespace
