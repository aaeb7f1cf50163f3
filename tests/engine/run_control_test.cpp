// The measurement run against the simulated instrument at full speed: the
// batch, the start and stop rules, the run end, resumption after a power
// failure, a key press, and definitions the run cannot use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "tests/core/test_files.h"
#include "tests/engine/run_fixture.h"

namespace {

using rmx_test::fixed_definition;
using rmx_test::for_seconds;
using rmx_test::instrument_seconds;
using rmx_test::le_int;
using rmx_test::padded;

constexpr long long kFixtureClock = 1735689600;  // 2025-01-01 00:00:00 UTC, the fixture's clock
constexpr int kPowerFailureBit = 0x10000000;

class RunControl : public rmx_test::MeasurementRun {
protected:
    int now() {
        refresh_current_time();
        return ActSeconds;
    }
    static std::string meas_par(int batch, int definition, int pass) {
        return le_int(batch) + le_int(definition) + le_int(pass) + le_int(0) + le_int(0);
    }
};

TEST_F(RunControl, ARunEndsInStandbyAndConsumesItsDefinitions) {
    put_definition(1, fixed_definition("FIRST", for_seconds(5)));
    put_definition(2, fixed_definition("SECOND", for_seconds(5)));
    rmx_test::put_file("C:\\RMX\\F_NAMES.MDF", le_int(0));
    const int before = now();
    run(1);
    // Each definition runs its five seconds and then pauses about four.
    EXPECT_GE(now() - before, 2 * (5 + 4));
    EXPECT_LE(now() - before, 2 * (5 + 4) + 6);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_EQ(CurMDF, -1);
    EXPECT_EQ(ProductFlag, 0);
    for (int code : Products) EXPECT_EQ(code, 0);
    for (const char* file : {"C:\\RMX\\M1", "C:\\RMX\\M2", "C:\\RMX\\F_NAMES.MDF", "C:\\RMX\\MEAS.PAR"})
        EXPECT_FALSE(exists(file)) << file;
    EXPECT_EQ(platform::console_row(24), padded("Masurement Status: STANDBY"));
    EXPECT_STREQ(ActMeasFn, "SECOND");
}

TEST_F(RunControl, WithoutM1TheRunEndsAtOnceAndDeletesNothing) {
    put_definition(2, fixed_definition("SECOND", for_seconds(5)));
    rmx_test::put_file("C:\\RMX\\F_NAMES.MDF", le_int(0));
    const int before = now();
    run(1);
    EXPECT_LE(now() - before, 1);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_TRUE(exists("C:\\RMX\\M2"));
    EXPECT_TRUE(exists("C:\\RMX\\F_NAMES.MDF"));
    EXPECT_EQ(platform::console_row(24), padded("Masurement Status: STANDBY"));
}

TEST_F(RunControl, NoPassesRunNoDefinitionButConsumeThem) {
    for (int passes : {0, -3}) {
        put_definition(1, fixed_definition("FIRST", for_seconds(60)));
        const int before = now();
        run(passes);
        EXPECT_LE(now() - before, 1) << passes;
        EXPECT_EQ(measurementflag, 0);
        EXPECT_FALSE(exists("C:\\RMX\\M1"));
        EXPECT_FALSE(exists("C:\\RMX\\MEAS.PAR"));
    }
}

TEST_F(RunControl, TwoPassesOverTwoDefinitionsRunFourDefinitions) {
    put_definition(1, fixed_definition("FIRST", for_seconds(2)));
    put_definition(2, fixed_definition("SECOND", for_seconds(4)));
    const int before = now();
    run(2);
    EXPECT_EQ(MeasReps, 2);
    EXPECT_GE(now() - before, 2 * (2 + 4) + 2 * (4 + 4));
    EXPECT_LE(now() - before, 2 * (2 + 4) + 2 * (4 + 4) + 8);
}

TEST_F(RunControl, AKeyPressEndsTheRunAtOnceAndStaysForTheMainLoop) {
    put_definition(1, fixed_definition("FIRST", for_seconds(600)));
    platform::inject_key('q');
    const int before = now();
    run(1);
    EXPECT_LE(now() - before, 3);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_FALSE(exists("C:\\RMX\\M1"));
    EXPECT_FALSE(exists("C:\\RMX\\MEAS.PAR"));
    ASSERT_TRUE(platform::key_waiting());
    EXPECT_EQ(platform::read_key(), 'q');
}

TEST_F(RunControl, AContinuousDefinitionWithoutFileIntervalIsPassedOverOnTheFaultRow) {
    for (int interval : {0, -600}) {
        put_definition_with(1, fixed_definition("LOOP", "[start]\nwait = false\n[files]\nwrite = true\ncontinuous = true\n"
                                                        "interval_s = 7777\nname_mode = 9\n"),
                            7777, interval);
        const int before = now();
        run(1);
        EXPECT_LE(now() - before, 2) << interval;
        EXPECT_EQ(platform::console_row(23),
                  padded("Definition M1: file interval " + std::to_string(interval) + " s, definition not run"));
        EXPECT_EQ(measurementflag, 0);
        EXPECT_FALSE(exists("C:\\RMX\\M1"));
    }
}

// Stop rules: a duration, or a stop time at least 100 s after the start.
// The rule is in force before the mode starts, so a key press that ends the
// run at the start of the mode shows it without running the whole time.
struct StopCase {
    const char* name;
    int stop_after;  // stop time, seconds after the clock at power-on
    int duration;    // MeasDuration the rule gives; 0: the stop time less the start
};

class StopRules : public RunControl, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopRules, AStopTimeGivesAtLeast100Seconds) {
    const StopCase& c = GetParam();
    const int stop = instrument_seconds(kFixtureClock) + c.stop_after;
    put_definition(1, fixed_definition("STOP", "[start]\nwait = false\n[files]\nwrite = true\ncontinuous = false\n"
                                               "[stop]\nat_time = true\ntime = " + std::to_string(stop) + "\n"));
    platform::inject_key('x');
    run(1);
    if (c.duration != 0) {
        EXPECT_EQ(MeasDuration, c.duration);
        EXPECT_EQ(MeasStopTime, StartTime + c.duration);
    } else {
        EXPECT_EQ(MeasStopTime, stop);
        EXPECT_EQ(MeasDuration, stop - StartTime);
        EXPECT_GT(MeasDuration, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StopRules,
                         ::testing::Values(StopCase{"FiftySecondsAfterTheStart", 50, 100},
                                           StopCase{"BeforeTheStart", -500, 100},
                                           StopCase{"LongAfterTheStart", 400, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunControl, ADefinitionRunsItsDurationFromItsStart) {
    for (int duration : {20, -5}) {
        put_definition_with(1, fixed_definition("STOP", for_seconds(7777)), 7777, duration);
        const int before = now();
        run(1);
        EXPECT_EQ(MeasStopTime, StartTime + duration);
        // The stop second itself still measures; then the pause.
        const int expected = duration > 0 ? duration : 0;
        EXPECT_GE(now() - before, expected + 4) << duration;
        EXPECT_LE(now() - before, expected + 4 + 6) << duration;
    }
}

// Start rules: the clock when the run is requested, the definition's start
// time and repeat, and the StartTime the definition then starts at.
struct StartCase {
    const char* name;
    long long clock;     // Unix time of the instrument's clock at power-on
    long long start;     // the definition's start time (Unix)
    int repeat;          // IgnoreDate
    long long expected;  // StartTime (Unix) of the run; 0: the moment of the request
};

class StartRules : public RunControl, public ::testing::WithParamInterface<StartCase> {
protected:
    void configure(platform::Options& options) override { options.clock_start_unix = GetParam().clock; }
};

TEST_P(StartRules, TheDefinitionStartsAtItsRule) {
    const StartCase& c = GetParam();
    put_definition(1, fixed_definition("START", "[start]\nwait = true\ntime = " +
                                                    std::to_string(instrument_seconds(c.start)) +
                                                    "\nrepeat = " + std::to_string(c.repeat) + "\n" +
                                                    "[files]\nwrite = true\ncontinuous = false\n"
                                                    "[stop]\nat_time = false\nduration_s = 3\n"));
    const int requested = now();
    run(1);
    if (c.expected != 0) {
        EXPECT_EQ(StartTime, instrument_seconds(c.expected));
    } else {
        EXPECT_GE(StartTime, requested);
        EXPECT_LE(StartTime, requested + 1);
    }
    EXPECT_GE(now(), StartTime + 3 + 4);
}

// 2025-03-05 10:00:00 UTC and the days and hours around it.
constexpr long long kMarch5At10 = 1741168800;
constexpr long long kDay = 86400;

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRules,
    ::testing::Values(
        // A daily start at 10:00:00 requested at 09:59:30 waits 30 s (the
        // startup with the GPS receiver and the azimuth positioner takes
        // about 13 s of it).
        StartCase{"DailyBeforeItsTime", kMarch5At10 - 30, kMarch5At10 - 400 * kDay, 1, kMarch5At10},
        // ... requested at 10:00:01 it starts at once, at that moment.
        StartCase{"DailyAfterItsTime", kMarch5At10 + 1, kMarch5At10 - 400 * kDay, 1, 0},
        // An hourly start at minute 30 requested at 12:29:40 starts at 12:30:00.
        StartCase{"HourlyBeforeItsMinute", kMarch5At10 + 2 * 3600 + 1780, kMarch5At10 - 3 * 3600 + 1800, 2,
                  kMarch5At10 + 2 * 3600 + 1800},
        StartCase{"HourlyAfterItsMinute", kMarch5At10 + 2 * 3600 + 1900, kMarch5At10 - 3 * 3600 + 1800, 2, 0},
        // An absolute start 30 s ahead is waited for; one in the past starts
        // at once and keeps its time.
        StartCase{"AbsoluteInTheFuture", kMarch5At10, kMarch5At10 + 30, 0, kMarch5At10 + 30},
        StartCase{"AbsoluteInThePast", kMarch5At10, kMarch5At10 - kDay, 0, kMarch5At10 - kDay}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunControl, ADurationBeyondTheSecondsCountStopsAtItsEndInsteadOfWrapping) {
    put_definition(1, fixed_definition("LONG", for_seconds(2147483647)));
    platform::inject_key('x');
    run(1);
    EXPECT_EQ(MeasStopTime, 2147483647);
    EXPECT_GT(MeasStopTime, StartTime);
}

// A definition between two good ones that does not load is passed over
// with a line on the fault row: run with the settings of the definition
// before, it would measure under that one's label a second time. A file
// that ends early runs with the fields it holds.
struct LoadCase {
    const char* name;
    std::string (*m2)(const std::string& whole, std::size_t after_stop_rule);
    const char* fault;  // the fault row after the run; nullptr: the run of M2 leaves none
    bool m2_runs;
};

std::string with_long_name_count(const std::string& whole, std::size_t) {
    // The label's length follows the 13 product codes and three ints.
    return whole.substr(0, 64) + rmx_test::le_int(21) + whole.substr(68);
}

class DefinitionsThatDoNotLoad : public RunControl, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(DefinitionsThatDoNotLoad, ArePassedOverOnTheFaultRow) {
    const LoadCase& c = GetParam();
    put_definition(1, fixed_definition("FIRST", for_seconds(2)));
    const std::string second = rmx_test::definition_bytes(fixed_definition("SECOND", for_seconds(7777)));
    const std::size_t duration_at = rmx_test::unique_int_at(second, 7777);
    ASSERT_NE(duration_at, std::string::npos);
    std::string whole = second;
    std::memcpy(whole.data() + duration_at, rmx_test::le_int(2).data(), 4);
    // The stop rule's duration, then the file backup flag.
    rmx_test::put_file("C:\\RMX\\M2", c.m2(whole, duration_at + 8));
    put_definition(3, fixed_definition("THIRD", for_seconds(2)));
    const int before = now();
    run(1);
    EXPECT_EQ(measurementflag, 0);
    const int definitions_run = c.m2_runs ? 3 : 2;
    EXPECT_GE(now() - before, definitions_run * (2 + 4));
    EXPECT_LE(now() - before, definitions_run * (2 + 4) + 6);
    std::vector<std::string> expected = {"FIRST.HKD", "THIRD.HKD"};
    if (c.m2_runs) expected.insert(expected.begin() + 1, "SECOND.HKD");
    EXPECT_EQ(rmx_test::archive_members("HKD"), expected);
    if (c.fault) {
        EXPECT_EQ(platform::console_row(23), padded(c.fault));
    } else {
        EXPECT_EQ(platform::console_row(23).find("M2"), std::string::npos) << platform::console_row(23);
    }
    for (const char* file : {"C:\\RMX\\M1", "C:\\RMX\\M2", "C:\\RMX\\M3"}) EXPECT_FALSE(exists(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionsThatDoNotLoad,
    ::testing::Values(
        LoadCase{"RefusedForItsLabelLength", with_long_name_count,
                 "Definition M2 refused: file name length is 21, allowed 0 to 20", false},
        LoadCase{"EndingInsideItsProductCodes", [](const std::string& w, std::size_t) { return w.substr(0, 30); },
                 "Definition M2 holds no complete field, passed over", false},
        LoadCase{"Empty", [](const std::string&, std::size_t) { return std::string(); },
                 "Definition M2 holds no complete field, passed over", false},
        // Its label, start and stop rule are in; the pointing and the rest
        // stay as the first definition left them.
        LoadCase{"EndingAfterItsStopRule", [](const std::string& w, std::size_t cut) { return w.substr(0, cut); },
                 nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunControl, AKeyEndsARunOfDefinitionsThatAreAllPassedOver) {
    const std::string refused = with_long_name_count(rmx_test::definition_bytes(fixed_definition("NONE", for_seconds(2))), 0);
    rmx_test::put_file("C:\\RMX\\M1", refused);
    rmx_test::put_file("C:\\RMX\\M2", refused);
    platform::inject_key('q');
    run(10000);
    EXPECT_EQ(MeasReps, 0);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_FALSE(exists("C:\\RMX\\M1"));
    ASSERT_TRUE(platform::key_waiting());
    EXPECT_EQ(platform::read_key(), 'q');
}

TEST_F(RunControl, AnUnknownStartRepeatIsReportedAndTakenAsAnAbsoluteStart) {
    const int start = now() + 10;
    put_definition(1, fixed_definition("START", "[start]\nwait = true\ntime = " + std::to_string(start) +
                                                    "\nrepeat = 5\n[files]\nwrite = true\ncontinuous = false\n"
                                                    "[stop]\nat_time = false\nduration_s = 3\n"));
    run(1);
    EXPECT_EQ(platform::console_row(23), padded("Definition M1: start repeat 5 unknown, start time taken as absolute"));
    EXPECT_EQ(StartTime, start);
    EXPECT_GE(now(), start + 3 + 4);
}

TEST_F(RunControl, AResumedRunGoesOnAtTheStoredDefinitionAndPass) {
    put_definition(1, fixed_definition("FIRST", for_seconds(3)));
    put_definition(2, fixed_definition("SECOND", for_seconds(8)));
    rmx_test::put_file("C:\\RMX\\MEAS.PAR", meas_par(2, 1, 0));
    PowerFailure = check_for_Measurement_Parameters();
    ASSERT_EQ(PowerFailure, 1);
    const int before = now();
    measurementflag = 10;
    CEDAR_measurements();
    // M2 of the first pass, then M1 and M2 of the second.
    const int ran = now() - before;
    EXPECT_GE(ran, (8 + 4) + (3 + 4) + (8 + 4));
    EXPECT_LE(ran, (8 + 4) + (3 + 4) + (8 + 4) + 8);
    EXPECT_EQ(PowerFailure, 0);
    // The next definition start cleared the resumption mark.
    EXPECT_EQ(DigFlags & kPowerFailureBit, 0);
    EXPECT_FALSE(exists("C:\\RMX\\MEAS.PAR"));
}

TEST_F(RunControl, TheResumptionMarkStaysOnFor1000SecondsWithinTheResumedDefinition) {
    put_definition(1, fixed_definition("FIRST", for_seconds(3)));
    put_definition(2, fixed_definition("SECOND", for_seconds(8)));
    rmx_test::put_file("C:\\RMX\\MEAS.PAR", meas_par(2, 1, 1));
    PowerFailure = check_for_Measurement_Parameters();
    const int before = now();
    measurementflag = 10;
    CEDAR_measurements();
    const int ran = now() - before;
    // Only M2 of the second pass ran, and the mark counts down its seconds.
    EXPECT_LE(ran, 8 + 4 + 4);
    EXPECT_EQ(DigFlags & kPowerFailureBit, kPowerFailureBit);
    EXPECT_GE(PowerFailureCounter, 1000 - ran - 1);
    EXPECT_LE(PowerFailureCounter, 1000 - 8);
}

TEST_F(RunControl, AStoredDefinitionThatNoLongerExistsIsReportedAndTheRunGoesOnFromM1) {
    put_definition(1, fixed_definition("FIRST", for_seconds(3)));
    rmx_test::put_file("C:\\RMX\\MEAS.PAR", meas_par(1, 6, 0));
    PowerFailure = check_for_Measurement_Parameters();
    const int before = now();
    measurementflag = 10;
    CEDAR_measurements();
    EXPECT_EQ(platform::console_row(23), padded("Recovery: definition M7 of MEAS.PAR not present, run goes on with M1"));
    EXPECT_GE(now() - before, 3 + 4);
    EXPECT_STREQ(ActMeasFn, "FIRST");
    EXPECT_FALSE(exists("C:\\RMX\\M1"));
}

TEST_F(RunControl, FileRotationLabelsEachNewIntervalAndRestartsTheSampleNumbers) {
    FileInterval = 600;
    FileNameMode = 9;
    FileBackup = 0;
    FNFractionOld = 0;
    const int midnight = instrument_seconds(kFixtureClock);
    struct Step {
        int at;             // seconds after 2025-01-01 00:00:00
        bool rotates;
        const char* label;
    };
    const Step steps[] = {{3599, true, "25010100"}, {3600, true, "25010101"}, {4199, false, "25010101"},
                          {4200, true, "25010101"}, {7300, true, "25010102"}};
    for (const Step& s : steps) {
        ActSeconds = midnight + s.at;
        HKDActSample = 7;
        const int old_fraction = FNFractionOld;
        rotate_product_files();
        EXPECT_EQ(FNFraction, ActSeconds / 600) << s.at;
        EXPECT_EQ(FNFractionOld != old_fraction, s.rotates) << s.at;
        EXPECT_EQ(HKDActSample, s.rotates ? -1 : 7) << s.at;
        EXPECT_STREQ(ActMeasFn, s.label) << s.at;
    }
}

}  // namespace

namespace {

// A flash disk with less than 10000 kB free: the run measures, but writes no
// product files.
class RunOnAFullDisk : public rmx_test::MeasurementRun {
protected:
    void configure(platform::Options& options) override { options.disk_kb = 9000; }
};

TEST_F(RunOnAFullDisk, MeasuresWithoutWritingProductFiles) {
    put_definition(1, fixed_definition("FULL", for_seconds(4)));
    refresh_current_time();
    const int before = ActSeconds;
    run(1);
    refresh_current_time();
    EXPECT_GE(ActSeconds - before, 4 + 4);
    EXPECT_EQ(FileBackup, 0);
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\RMXDATA\\HKD\\HKD.DAT"));
    EXPECT_FALSE(platform::file_exists("C:\\RMX\\M1"));
}

class RunOnARoomyDisk : public rmx_test::MeasurementRun {
protected:
    void configure(platform::Options& options) override { options.disk_kb = 200000; }
};

TEST_F(RunOnARoomyDisk, WritesItsProductFiles) {
    put_definition(1, fixed_definition("ROOMY", for_seconds(4)));
    run(1);
    EXPECT_EQ(FileBackup, 1);
    EXPECT_TRUE(platform::file_exists("C:\\RMX\\RMXDATA\\HKD\\HKD.DAT"));
}

}  // namespace
