// The calibration scheduler's timetable, as the host reads it with "MS1" to
// "MS3": first runs, next runs after a run, the host's requests, the clock's
// grid, and the settings that leave nothing to schedule. The calibrations
// are counting stand-ins that take the clock on by the time a real one
// lasts.
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/schedule_commands.h"
#include "platform/platform.h"
#include "tests/host/link_fixture.h"

namespace {

struct Counted {
    int calls = 0;
    int seconds = 0;  // how long one lasts
    bool request_meanwhile = false;  // the host asks for another while it runs
    int running_seen = 0;            // CalibrationRunning while it ran
};
Counted g_noise, g_relative, g_skytip;

// The clock set to an engine time (UTCflag 1: the clock's own count).
void set_time(int seconds) {
    int y, mo, d, h, mi, s;
    generate_date_time(seconds, &y, &mo, &d, &h, &mi, &s);
    set_date_and_time(static_cast<std::uint8_t>(y % 100), static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d),
                      static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi), static_cast<std::uint8_t>(s));
    refresh_current_time();
}

// A calibration: counted, it lasts its seconds and sees the scheduler
// called again from inside (as a command served in its waits could).
void lasting(Counted& c, int* request) {
    ++c.calls;
    c.running_seen = CalibrationRunning;
    if (c.request_meanwhile) *request = 1;
    Calibration_Scheduler();
    set_time(ActSeconds + c.seconds);
}

class CalibrationScheduler : public rmx_test::HostServingTest {
protected:
    void SetUp() override {
        HostServingTest::SetUp();
        if (HasFatalFailure()) return;
        g_noise = {0, 20, false, 0};
        g_skytip = {0, 60, false, 0};
        g_relative = {0, 10, false, 0};
        set_scheduled_calibrations({[] { lasting(g_noise, &NoiseCalNow); },
                                    [] { lasting(g_relative, &RelCalNow); },
                                    [] { lasting(g_skytip, &TipCalNow); }});
        UTCflag = 1;
        OwnC = 3;
        measurementflag = 1;
        rainflag = 0;
        EnableNoiseCal = EnableRelCal = EnableSkyTipMaster = 0;
        NoiseCalHumProf = NoiseCalTempProf = 0;
        RelCalIntTime = 10;
        SkyTipStartMode = 0;
        FirstNoiseCal = FirstRelCal = FirstSkyDipCal = 0;
        LastNoiseCalTime = LastRelCalTime = LastSkyDipCalTime = 0;
        NextNoiseCalTime = NextRelCalTime = NextSkyDipCalTime = 0;
        NoiseCalNow = RelCalNow = TipCalNow = 0;
    }

    // 2025-01-01 10:07:30 plus offset, as an engine time.
    static int at(int offset) { return generate_seconds(25, 1, 1, 10, 7, 30) + offset; }

    hostpc::CalibrationSchedule schedule() {
        hostpc::CalibrationSchedule s;
        auto error = serve([&] { s = hostpc::read_calibration_schedule(instrument()); });
        EXPECT_FALSE(error) << *error;
        return s;
    }
    void request(hostpc::CalibrationKind kind) {
        auto error = serve([&] { hostpc::request_calibration(instrument(), kind); });
        EXPECT_FALSE(error) << *error;
    }
    void call_at(int offset) {
        set_time(at(offset));
        Calibration_Scheduler();
    }
};

// Times as offsets from the start, 0 for a time the schedule has not set.
int offset(int t) { return t == 0 ? 0 : t - generate_seconds(25, 1, 1, 10, 7, 30); }

TEST_F(CalibrationScheduler, TimetableOfPeriodsClockSlotsAndARequest) {
    // Noise every 3600 s, sky tip every 1800 s starting with one, relative
    // calibration on the quarter hours; they last 20, 60 and 10 s.
    EnableNoiseCal = 1;
    NoiseCalTrigger = 0;
    NoiseCalPeriod = 3600;
    EnableSkyTipMaster = 1;
    SkyTipReference = 1;
    SkyTipPeriode = 1800;
    SkyTipStartMode = 1;
    EnableRelCal = 1;
    RelCalTrigger = 1;
    RelCalPeriod = 900;

    struct Step {
        int at;                  // offset of the call from 10:07:30
        const char* request;     // the host's request before the call
        int noise, skytip, relative;  // calls so far
        int last_noise, next_noise, last_tip, next_tip, last_rel, next_rel;
    };
    const Step steps[] = {
        // First call: noise at once, then the start tip when the noise
        // calibration is over; the relative one waits for 10:15:00.
        {0, nullptr, 1, 1, 0, 0, 3600, 20, 1820, 0, 450},
        // 10:15:00: the slot itself; the next slot is 10:30:00.
        {450, nullptr, 1, 1, 1, 0, 3600, 20, 1820, 450, 1350},
        // A noise request between its runs: served now, period from here.
        {1000, "noise", 2, 1, 1, 1000, 4600, 20, 1820, 450, 1350},
        // The next quarter hour; then an interval waits until the clock is
        // strictly past its time.
        {1350, nullptr, 2, 1, 2, 1000, 4600, 20, 1820, 1350, 2250},
        {1820, nullptr, 2, 1, 2, 1000, 4600, 20, 1820, 1350, 2250},
        {1821, nullptr, 2, 2, 2, 1000, 4600, 1821, 3621, 1350, 2250},
        // The noise period counts from the request's run; the missed 10:45:00
        // slot is made up now and the grid goes on at 11:15:00.
        {3601, nullptr, 2, 2, 3, 1000, 4600, 1821, 3621, 3601, 4050},
        // All three due: one after the other, each section on the clock as
        // the one before left it.
        {4601, nullptr, 3, 3, 4, 4601, 8201, 4621, 6421, 4681, 4950},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("call at +" + std::to_string(s.at));
        if (s.request) request(hostpc::CalibrationKind::kNoise);
        call_at(s.at);
        EXPECT_EQ(g_noise.calls, s.noise);
        EXPECT_EQ(g_skytip.calls, s.skytip);
        EXPECT_EQ(g_relative.calls, s.relative);
        const hostpc::CalibrationSchedule m = schedule();
        EXPECT_EQ(offset(m.noise.last), s.last_noise);
        EXPECT_EQ(offset(m.noise.next), s.next_noise);
        EXPECT_EQ(offset(m.sky_tipping.last), s.last_tip);
        EXPECT_EQ(offset(m.sky_tipping.next), s.next_tip);
        EXPECT_EQ(offset(m.relative.last), s.last_rel);
        EXPECT_EQ(offset(m.relative.next), s.next_rel);
        EXPECT_EQ(m.noise.running, 0);
    }
    EXPECT_EQ(NoiseCalNow, 0);
    EXPECT_EQ(g_noise.running_seen + g_skytip.running_seen + g_relative.running_seen, 3);
    EXPECT_EQ(CalibrationRunning, 0);
}

TEST_F(CalibrationScheduler, RequestsWaitForTheSecondCallOfADefinitionAndTipsForTheRainsEnd) {
    EnableRelCal = 1;
    RelCalTrigger = 0;
    RelCalPeriod = 600;
    EnableSkyTipMaster = 1;
    SkyTipReference = 0;  // on the clock's grid
    SkyTipPeriode = 3600;
    request(hostpc::CalibrationKind::kRelative);
    request(hostpc::CalibrationKind::kSkyTipping);
    rainflag = 1;
    call_at(0);  // first call: the relative calibration runs, the request stays
    EXPECT_EQ(g_relative.calls, 1);
    EXPECT_EQ(RelCalNow, 1);
    call_at(5);
    EXPECT_EQ(g_relative.calls, 2);
    EXPECT_EQ(RelCalNow, 0);
    EXPECT_EQ(g_skytip.calls, 0);  // raining: the requested tip waits
    EXPECT_EQ(TipCalNow, 1);
    rainflag = 0;
    call_at(20);
    EXPECT_EQ(g_skytip.calls, 1);
    EXPECT_EQ(TipCalNow, 0);
    const hostpc::CalibrationSchedule m = schedule();
    EXPECT_EQ(offset(m.sky_tipping.last), 20);
    EXPECT_EQ(offset(m.sky_tipping.next), 3150);  // 11:00:00, counted after the tip
    EXPECT_EQ(offset(m.relative.last), 5);
    EXPECT_EQ(offset(m.relative.next), 615);
}

TEST_F(CalibrationScheduler, InRainAnIntervalSkyTipWaitsHalfAPeriodAtATime) {
    EnableSkyTipMaster = 1;
    SkyTipReference = 1;
    SkyTipPeriode = 1800;
    SkyTipStartMode = 1;
    rainflag = 1;
    struct Step {
        int at;
        int rain;
        int calls, last, next;
    } const steps[] = {{0, 1, 0, 0, 900}, {900, 1, 0, 0, 900}, {901, 1, 0, 0, 1801}, {1802, 0, 1, 1802, 3602}};
    for (const Step& s : steps) {
        rainflag = s.rain;
        call_at(s.at);
        EXPECT_EQ(g_skytip.calls, s.calls) << s.at;
        EXPECT_EQ(offset(LastSkyDipCalTime), s.last) << s.at;
        EXPECT_EQ(offset(NextSkyDipCalTime), s.next) << s.at;
    }
}

TEST_F(CalibrationScheduler, BothReceiversNoiseCalibratedLeaveOutTheRelativeCalibrationOfThatCall) {
    EnableNoiseCal = 1;
    NoiseCalTrigger = 0;
    NoiseCalPeriod = 3600;
    NoiseCalHumProf = NoiseCalTempProf = 1;
    EnableRelCal = 1;
    RelCalTrigger = 0;
    RelCalPeriod = 600;
    call_at(0);
    EXPECT_EQ(g_noise.calls, 1);
    EXPECT_EQ(g_relative.calls, 0);
    EXPECT_EQ(NextRelCalTime, at(620));  // rescheduled all the same
    RelCalNow = 1;
    NoiseCalNow = 1;
    call_at(100);
    EXPECT_EQ(g_relative.calls, 0);
    EXPECT_EQ(RelCalNow, 1);  // kept for the next call
    call_at(200);
    EXPECT_EQ(g_noise.calls, 2);
    EXPECT_EQ(g_relative.calls, 1);
    EXPECT_EQ(RelCalNow, 0);
}

TEST_F(CalibrationScheduler, ARequestWhileItsCalibrationRunsIsServedByTheNextCall) {
    EnableNoiseCal = 1;
    NoiseCalTrigger = 0;
    NoiseCalPeriod = 3600;
    call_at(0);
    g_noise.request_meanwhile = true;
    NoiseCalNow = 1;
    call_at(10);
    // One calibration per call although the stand-in called the scheduler
    // from inside; the request that came during it is still pending.
    EXPECT_EQ(g_noise.calls, 2);
    EXPECT_EQ(NoiseCalNow, 1);
    g_noise.request_meanwhile = false;
    call_at(40);
    EXPECT_EQ(g_noise.calls, 3);
    EXPECT_EQ(NoiseCalNow, 0);
}

TEST_F(CalibrationScheduler, SettingsThatLeaveNothingToAverageOrNoPeriod) {
    // A relative calibration without integrations is refused, and says so;
    // the schedule goes on.
    EnableRelCal = 1;
    RelCalTrigger = 0;
    RelCalPeriod = 600;
    RelCalIntTime = 0;
    call_at(0);
    call_at(601);
    EXPECT_EQ(g_relative.calls, 0);
    EXPECT_EQ(LastRelCalTime, 0);
    EXPECT_EQ(NextRelCalTime, at(1201));
    EXPECT_EQ(platform::console_row(23).rfind("Relative Calibration Int Time 0: NOT RUN", 0), 0u);

    // A noise period of 0 calibrates at every call, said once.
    EnableRelCal = 0;
    EnableNoiseCal = 1;
    NoiseCalTrigger = 0;
    NoiseCalPeriod = 0;
    call_at(700);
    EXPECT_EQ(platform::console_row(23).rfind("Noise Calibration Period 0 s: calibrating at every cycle", 0), 0u);
    platform::console_line(1, 23, "");
    for (int t = 701; t < 705; ++t) call_at(t);
    EXPECT_EQ(g_noise.calls, 5);
    EXPECT_EQ(platform::console_row(23), std::string(80, ' '));

    // No sky tips on a model without them; nothing at all outside a run.
    EnableNoiseCal = 0;
    EnableSkyTipMaster = 1;
    SkyTipReference = 1;
    SkyTipPeriode = 600;
    LastSkyDipCalTime = NextSkyDipCalTime = 5;
    OwnC = 1;
    call_at(800);
    call_at(900);
    EXPECT_EQ(g_skytip.calls, 0);
    EXPECT_EQ(LastSkyDipCalTime, 0);
    EXPECT_EQ(NextSkyDipCalTime, 0);
    OwnC = 3;
    EnableNoiseCal = 1;
    measurementflag = 0;
    call_at(1000);
    EXPECT_EQ(g_noise.calls, 5);
    EXPECT_EQ(g_skytip.calls, 0);
}

TEST(NextAlignedTime, FirstMultipleOfThePeriodAfterTheTimeCountedFromItsMidnight) {
    const int day = generate_seconds(25, 3, 1, 0, 0, 0);
    struct Case {
        int t;
        int period;
        int next;
    } const cases[] = {
        {day + 36450, 900, day + 36900},        // 10:07:30 -> 10:15:00
        {day + 36900, 900, day + 37800},        // on a slot: the next one
        {day + 84000, 7000, day + 91000},       // 23:20:00 -> 01:16:40 of the next day
        {day + 86400 + 100, 7000, day + 86400 + 7000},  // the grid starts again at midnight
        {day + 100, 0, day + 100},              // no period: unchanged
        {day + 100, -5, day + 100},
    };
    for (const Case& c : cases) EXPECT_EQ(next_aligned_time(c.t, c.period), c.next) << c.t - day << " " << c.period;
    // Past 2^31 seconds (2069) the count goes on modulo 2^32, and the grid
    // with it.
    ASSERT_LT(generate_seconds(69, 2, 1, 10, 7, 30), 0);
    EXPECT_EQ(next_aligned_time(generate_seconds(69, 2, 1, 10, 7, 30), 900), generate_seconds(69, 2, 1, 10, 15, 0));
}

}  // namespace
