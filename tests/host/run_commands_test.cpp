// The commands that steer and show a measurement run, served by the
// dispatcher: their effect on the run state and their replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "tests/core/test_files.h"
#include "tests/host/link_fixture.h"
#include "tests/host/scripted_host.h"

namespace {

using hostpc::Frame;
using rmx_test::padded;
using rmx_test::ScriptedHost;

// Sends run commands through the host library and checks what they leave in the globals, on the
// status line and in the replies. A test first sets the globals that describe a run, then lets
// serve() carry out the host calls of its lambda, and asserts that no error came back before it
// looks at the results. The state of the run is measurementflag: 0 standby, 1 running, 3 halted,
// 10 requested.
class RunCommands : public rmx_test::HostServingTest {};

TEST_F(RunCommands, StartRequestsARunWithItsPassesAndTheAzimuthSwitch) {
    measurementflag = 0;
    auto error = serve([&] { hostpc::start_run(instrument(), 3, true); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(BatchRepetition, 3);
    // The command leaves a request, not yet a running measurement (1).
    EXPECT_EQ(measurementflag, 10);
    EXPECT_FLOAT_EQ(ActAzimuth, 1.0f);
}

TEST_F(RunCommands, HaltAndResumeSteerOnlyARunThatIsGoingOn) {
    struct Step {
        int before;
        const char* code;
        int after;
        const char* row;  // the status line afterwards, nullptr: not drawn
    };
    // "VX1" acts on state 1 and "VX2" on state 3; in the other states tried, a requested run (10)
    // included, they change and draw nothing.
    const Step steps[] = {{1, "VX1", 3, "Masurement Status: MEASUREMENT HALTED"},
                          {3, "VX2", 1, "Masurement Status: MEASUREMENT RUNNING..."},
                          {0, "VX2", 0, nullptr},
                          {0, "VX1", 0, nullptr},
                          {10, "VX1", 10, nullptr},
                          {3, "A2", 0, "Masurement Status: STANDBY"},
                          {1, "VX3", 0, "Masurement Status: STANDBY"}};
    for (const Step& s : steps) {
        measurementflag = s.before;
        // The dash marks column 1, index 0 of the row. It survives if nothing is drawn, and it
        // keeps the STANDBY line of the "A2" step from passing for that of "VX3".
        platform::console_goto(1, 24);
        platform::console_write("-");
        auto error = serve([&] { instrument().raw(s.code, {}, 0); });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(measurementflag, s.after) << s.code << " in state " << s.before;
        if (s.row) EXPECT_EQ(platform::console_row(24), padded(s.row)) << s.code;
        else EXPECT_EQ(platform::console_row(24)[0], '-') << s.code;
    }
}

TEST_F(RunCommands, StopRestartsTheHostsSampleNumbersAndA2LeavesThem) {
    LWPActSample = 5;
    HKDActSample = 7;
    LV0ActSample = 9;
    measurementflag = 1;
    auto error = serve([&] { instrument().raw("A2", {}, 0); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(LWPActSample, 5);
    // "A2" has ended the run, so it is set running again for "VX3".
    measurementflag = 1;
    error = serve([&] { instrument().raw("VX3", {}, 0); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(LWPActSample, -1);
    EXPECT_EQ(HKDActSample, -1);
    EXPECT_EQ(LV0ActSample, 9);  // not among the host's sample numbers of "VX3"
}

TEST_F(RunCommands, RunStateRepliesCarryTheRunsValues) {
    measurementflag = 3;
    std::snprintf(ActMeasFn, sizeof ActMeasFn, "%s", "25010101");
    // Passes count from 0 here and from 1 in the reply: 1 is reported as pass 2 of 4.
    MeasReps = 1;
    BatchRepetition = 4;
    CurMDF = 2;
    ProductFlag = -1;
    // Seconds since 2001-01-01: 8766 days of 86400 s give 2025-01-01 00:00:00. The run began 400 s
    // earlier and stops 200 s later.
    ActSeconds = 757382400;
    UTCflag = 1;
    MeasDuration = 600;
    StartTime = 757382000;
    MeasStopTime = 757382600;
    FileBackup = 1;
    hostpc::RunState s;
    std::vector<Frame> now;
    auto error = serve([&] {
        s = hostpc::read_run_state(instrument());
        now = instrument().raw("A3", {}, 1);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(s.state, 3);
    EXPECT_EQ(s.label, "25010101");
    EXPECT_EQ(s.pass, 2);
    EXPECT_EQ(s.current_definition, 2);
    EXPECT_EQ(s.product_flag, -1);
    EXPECT_EQ(s.times.now, 757382400);
    EXPECT_EQ(s.times.utc, 1);
    EXPECT_EQ(s.times.duration, 600);
    EXPECT_EQ(s.times.start, 757382000);
    EXPECT_EQ(s.times.stop, 757382600);
    EXPECT_EQ(s.times.file_backup, 1);
    EXPECT_EQ(s.times.pass, 2);
    EXPECT_EQ(s.times.passes, 4);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].payload, ScriptedHost::int_bytes(757382400));
    EXPECT_EQ(hostpc::format_instrument_time(757382400), "2025-01-01 00:00:00");
}

}  // namespace
