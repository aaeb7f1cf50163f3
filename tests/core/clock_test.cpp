// The real-time clock: conversions between calendar time and the seconds
// count, consistent readings across a clock update, setting the clock, and
// the engine's current time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "core/core.h"
#include "sim/board.h"
#include "tests/support/simulated_instrument.h"

namespace {

using namespace std::chrono;

constexpr std::int64_t kUnix2001 = 978307200;  // 2001-01-01 00:00:00 UTC

struct Calendar {
    int year, month, day, hour, minute, second;  // four-digit year
    bool operator==(const Calendar&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Calendar& c) {
    return os << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
              << c.second;
}

// Civil calendar of a seconds count by the standard library, for comparison.
Calendar civil(std::int64_t count) {
    const sys_seconds t{seconds{kUnix2001 + count}};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(hms.hours().count()),
            int(hms.minutes().count()), int(hms.seconds().count())};
}

Calendar date_time_of(int count) {
    Calendar c{};
    generate_date_time(count, &c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second);
    return c;
}

int seconds_of(const Calendar& c) {
    return generate_seconds(c.year - 2000, c.month, c.day, c.hour, c.minute, c.second);
}

TEST(ClockConversion, KnownCalendarTimes) {
    struct Case {
        Calendar when;
        int count;
    };
    const Case cases[] = {
        {{2001, 1, 1, 0, 0, 0}, 0},
        {{2001, 1, 2, 0, 0, 0}, 86400},
        {{2025, 1, 1, 0, 0, 0}, 757382400},
        {{2024, 2, 29, 12, 0, 0}, 730900800},
        {{2004, 12, 31, 23, 59, 59}, 126230399},
        {{2005, 1, 1, 0, 0, 0}, 126230400},
        // Past 2^31 seconds the count is held modulo 2^32 in the int.
        {{2099, 12, 31, 23, 59, 59}, static_cast<int>(std::uint32_t{3124137599u})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(seconds_of(c.when), c.count) << c.when;
        EXPECT_EQ(date_time_of(c.count), c.when) << c.count;
    }
}

TEST(ClockConversion, InverseOfEachOtherFrom2001To2099) {
    // Every day of the range at a varying odd second of the day.
    const std::int64_t last = 3124137599;  // 2099-12-31 23:59:59
    for (std::int64_t day = 0; day * 86400 <= last; ++day) {
        const std::int64_t t = day * 86400 + ((day * 7919) % 86400 | 1);
        const int count = static_cast<int>(static_cast<std::uint32_t>(t));
        const Calendar expected = civil(t);
        ASSERT_EQ(date_time_of(count), expected) << "count " << t;
        ASSERT_EQ(seconds_of(expected), count) << expected;
    }
    // Both sides of every month boundary.
    for (int year = 2001; year <= 2099; ++year) {
        for (int month = 1; month <= 12; ++month) {
            const Calendar first{year, month, 1, 0, 0, 0};
            const int count = seconds_of(first);
            const std::int64_t t = static_cast<std::uint32_t>(count);
            ASSERT_EQ(civil(t), first) << first;
            ASSERT_EQ(date_time_of(count), first) << first;
            if (t > 0) {
                const Calendar before = civil(t - 1);
                ASSERT_EQ(date_time_of(count - 1), before) << first;
                ASSERT_EQ(seconds_of(before), count - 1) << before;
            }
        }
    }
}

TEST(ClockConversion, MonthOutsideTheYearDoesNotReadPastTheTable) {
    // A clock holding garbage can deliver month 0x99 (99 after conversion);
    // the count then covers at most the twelve months of the year.
    EXPECT_EQ(generate_seconds(25, 99, 1, 0, 0, 0), generate_seconds(25, 13, 1, 0, 0, 0));
    EXPECT_EQ(generate_seconds(25, 13, 1, 0, 0, 0), generate_seconds(26, 1, 1, 0, 0, 0));
}

class RealTimeClock : public rmx_test::SimulatedInstrument {
protected:
    sim::Mc146818& rtc() { return board().rtc; }

    // Sets the clock (as the program would) and moves virtual time to
    // `before_tick` ahead of the next second change.
    void set_and_approach_tick(std::int64_t unix_time, sim::Nanos before_tick) {
        quiet_second();
        rtc().set_time_unix(unix_time);
        const sim::Nanos tick = rtc().next_tick();
        const sim::Nanos target = tick - before_tick;
        ASSERT_GE(target, board().clock.now());
        board().clock.advance(target - board().clock.now());
        ASSERT_EQ(rtc().time_unix(), unix_time);
    }

    // Moves virtual time well into the next clock second and returns the
    // calendar time it shows, so that readings taken now do not meet an update.
    std::int64_t quiet_second() {
        board().clock.advance(rtc().next_tick() + 100 * sim::kMillisecond - board().clock.now());
        return rtc().time_unix();
    }
};

Calendar binary_reading(void (*reader)(std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*,
                                       std::uint8_t*, std::uint8_t*)) {
    std::uint8_t y, mo, d, h, mi, s;
    reader(&y, &mo, &d, &h, &mi, &s);
    return {2000 + y, mo, d, h, mi, s};
}

TEST_F(RealTimeClock, StableReadingAcrossTheSecondChangeIsTheNewTime) {
    // 12:00:59 -> 12:01:00, and the year-end change where every field moves.
    struct Case {
        std::int64_t unix_time;
        Calendar after;
    };
    const Case cases[] = {
        {1736942459, {2025, 1, 15, 12, 1, 0}},   // 2025-01-15 12:00:59
        {1735689599, {2025, 1, 1, 0, 0, 0}},     // 2024-12-31 23:59:59
    };
    // Starting just ahead of the update window up to the tick itself: the
    // first reading may still show the old second, a later one the new.
    const sim::Nanos window = sim::Mc146818::kUpdateWindow;
    for (const Case& c : cases) {
        for (sim::Nanos before = window + 6 * sim::kMicrosecond; before > 0; before -= 7 * sim::kMicrosecond) {
            set_and_approach_tick(c.unix_time, before);
            EXPECT_EQ(binary_reading(get_stable_clock), c.after) << "started " << before << " ns before the tick";
        }
    }
}

TEST_F(RealTimeClock, ReadingStartedInTheUpdateWindowWaitsForTheNewTime) {
    // Without the wait the seconds would be read before and the minutes
    // after the update: 12:01:59.
    set_and_approach_tick(1736942459, 5 * sim::kMicrosecond);
    EXPECT_EQ(binary_reading(get_clock), (Calendar{2025, 1, 15, 12, 1, 0}));
}

TEST_F(RealTimeClock, RawReadingIsBcd) {
    rtc().set_time_unix(1735689597);  // 2024-12-31 23:59:57
    quiet_second();                   // 23:59:58
    std::uint8_t y, mo, d, h, mi, s;
    get_clk(&y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ(y, 0x24);
    EXPECT_EQ(mo, 0x12);
    EXPECT_EQ(d, 0x31);
    EXPECT_EQ(h, 0x23);
    EXPECT_EQ(mi, 0x59);
    EXPECT_EQ(s, 0x58);
}

TEST_F(RealTimeClock, SettingWritesBcdAndTheClockRunsOn) {
    set_date_and_time(24, 12, 31, 23, 59, 58);
    EXPECT_EQ(rtc().register_value(0x00), 0x58);
    EXPECT_EQ(rtc().register_value(0x02), 0x59);
    EXPECT_EQ(rtc().register_value(0x04), 0x23);
    EXPECT_EQ(rtc().register_value(0x07), 0x31);
    EXPECT_EQ(rtc().register_value(0x08), 0x12);
    EXPECT_EQ(rtc().register_value(0x09), 0x24);
    EXPECT_EQ(rtc().register_value(0x0B), 0x02);  // updates running again, 24-hour BCD

    // Two seconds later the clock has passed the year end.
    board().clock.advance(2 * sim::kSecond + 100 * sim::kMillisecond);
    EXPECT_EQ(binary_reading(get_stable_clock), (Calendar{2025, 1, 1, 0, 0, 0}));
}

TEST_F(RealTimeClock, CurrentTimeAddsTheLocalShiftOnlyForLocalTime) {
    struct Case {
        int utc_flag;
        int shift;
        int expected_shift;
    };
    const Case cases[] = {{0, 3600, 3600}, {1, 3600, 0}, {0, -7200, -7200}};
    for (const Case& c : cases) {
        UTCflag = c.utc_flag;
        LocalTimeShift = c.shift;
        const std::int64_t unix_time = quiet_second();
        refresh_current_time();
        const Calendar clock_time = civil(unix_time - kUnix2001);
        EXPECT_EQ((Calendar{2000 + ActYear, ActMonth, ActDay, ActHour, ActMinute, ActSecond}), clock_time);
        EXPECT_EQ(ActSeconds, unix_time - kUnix2001 + c.expected_shift) << "UTCflag " << c.utc_flag;
    }
}

}  // namespace
