// The real-time clock model: registers, ticking, the update-in-progress
// window, SET mode, data modes and calendar rollover. The calendar oracle is
// the C library's timegm/gmtime_r.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "sim/mc146818.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Mc146818;
using sim::Nanos;

std::int64_t unix_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

std::uint8_t bcd(int value) { return static_cast<std::uint8_t>(value / 10 * 16 + value % 10); }

// Register contents expected for a calendar time, in BCD, 24-hour mode.
struct Expected {
    std::uint8_t second, minute, hour, day_of_week, day, month, year, century;
};

Expected expected_bcd(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    const int year = tm.tm_year + 1900;
    return {bcd(tm.tm_sec),      bcd(tm.tm_min),      bcd(tm.tm_hour), bcd(tm.tm_wday + 1),
            bcd(tm.tm_mday),     bcd(tm.tm_mon + 1),  bcd(year % 100), bcd(year / 100)};
}

class SimRtc : public ::testing::Test {
protected:
    void start(std::int64_t unix_time) { rtc = std::make_unique<Mc146818>(clock, unix_time); }

    std::uint8_t reg(int index) {
        rtc->write(Mc146818::kIndexPort, static_cast<std::uint8_t>(index));
        return rtc->read(Mc146818::kDataPort);
    }
    void set_reg(int index, std::uint8_t value) {
        rtc->write(Mc146818::kIndexPort, static_cast<std::uint8_t>(index));
        rtc->write(Mc146818::kDataPort, value);
    }
    bool uip() { return reg(0x0A) & 0x80; }
    void at(Nanos t) {
        ASSERT_GE(t, clock.now());
        clock.advance(t - clock.now());
    }

    // Compares every date and time register with the calendar time t.
    void expect_shows(std::int64_t t) {
        const Expected e = expected_bcd(t);
        EXPECT_EQ(reg(0x00), e.second) << "seconds at " << t;
        EXPECT_EQ(reg(0x02), e.minute) << "minutes at " << t;
        EXPECT_EQ(reg(0x04), e.hour) << "hours at " << t;
        EXPECT_EQ(reg(0x06), e.day_of_week) << "day of week at " << t;
        EXPECT_EQ(reg(0x07), e.day) << "day at " << t;
        EXPECT_EQ(reg(0x08), e.month) << "month at " << t;
        EXPECT_EQ(reg(0x09), e.year) << "year at " << t;
        EXPECT_EQ(reg(0x32), e.century) << "century at " << t;
    }

    sim::VirtualClock clock;
    std::unique_ptr<Mc146818> rtc;
};

TEST_F(SimRtc, StartsWithTheStartTimeInBcdAndPowerOnStatus) {
    start(unix_of(2024, 2, 29, 12, 34, 56));  // a Thursday
    EXPECT_EQ(reg(0x00), 0x56);
    EXPECT_EQ(reg(0x02), 0x34);
    EXPECT_EQ(reg(0x04), 0x12);
    EXPECT_EQ(reg(0x06), 5);  // Sunday is 1
    EXPECT_EQ(reg(0x07), 0x29);
    EXPECT_EQ(reg(0x08), 0x02);
    EXPECT_EQ(reg(0x09), 0x24);
    EXPECT_EQ(reg(0x32), 0x20);
    EXPECT_EQ(reg(0x0A), 0x26);
    EXPECT_EQ(reg(0x0B), 0x02);
    EXPECT_EQ(reg(0x0D), 0x80);
    EXPECT_EQ(rtc->time_unix(), unix_of(2024, 2, 29, 12, 34, 56));
}

TEST_F(SimRtc, TicksEverySecondWithUipHighInTheWindowBefore) {
    const std::int64_t t0 = unix_of(2025, 1, 1, 0, 0, 0);
    start(t0);
    for (int k = 1; k <= 3; ++k) {
        const Nanos change = k * kSecond;
        at(change - Mc146818::kUpdateWindow - 1);
        EXPECT_FALSE(uip()) << k;
        EXPECT_EQ(rtc->time_unix(), t0 + k - 1);
        at(change - Mc146818::kUpdateWindow);
        EXPECT_TRUE(uip()) << k;
        at(change - 1);
        EXPECT_TRUE(uip()) << k;
        EXPECT_EQ(reg(0x00), bcd(k - 1));
        EXPECT_EQ(rtc->next_tick(), change);
        at(change);
        EXPECT_FALSE(uip()) << k;
        EXPECT_EQ(reg(0x00), bcd(k));
        EXPECT_EQ(rtc->next_tick(), change + kSecond);
    }
}

// Second by second through leap days, month ends and a year end: every
// register matches the calendar after every tick.
TEST_F(SimRtc, CountsSecondBySecondLikeTheCalendar) {
    struct Window {
        std::int64_t from;
        int seconds;
    };
    const Window windows[] = {
        {unix_of(2024, 2, 28, 22, 0, 0), 30 * 3600},  // into and out of Feb 29
        {unix_of(2023, 2, 28, 23, 0, 0), 2 * 3600},   // no Feb 29
        {unix_of(2024, 4, 30, 23, 30, 0), 3600},      // 30-day month
        {unix_of(2024, 12, 31, 23, 0, 0), 2 * 3600},  // year end
        {unix_of(2099, 12, 31, 23, 59, 0), 120},      // century carry
        {unix_of(2100, 2, 28, 23, 59, 0), 120},       // 2100 has no Feb 29
    };
    for (const Window& w : windows) {
        clock = sim::VirtualClock{};
        start(w.from);
        for (int k = 1; k <= w.seconds; ++k) {
            at(k * kSecond);
            const Expected e = expected_bcd(w.from + k);
            // The seconds register alone on most ticks, all of them where a
            // minute begins, to keep the run short.
            ASSERT_EQ(reg(0x00), e.second) << w.from << " + " << k;
            if (e.second == 0) {
                expect_shows(w.from + k);
                ASSERT_FALSE(HasFailure()) << w.from << " + " << k;
            }
        }
    }
}

// A long stretch without a look at the clock still ends on the right date
// and day of week.
TEST_F(SimRtc, CatchesUpLongGapsAcrossLeapDaysAndYearEnds) {
    struct Gap {
        std::int64_t from;
        std::int64_t seconds;
    };
    const Gap gaps[] = {
        {unix_of(2023, 6, 1, 8, 15, 30), 400 * 86400LL + 3661},
        {unix_of(2024, 2, 28, 23, 59, 59), 2},
        {unix_of(2024, 1, 31, 12, 0, 0), 29 * 86400LL},
        {unix_of(2025, 1, 1, 0, 0, 0), 3653 * 86400LL + 7},
        {unix_of(2099, 12, 31, 23, 59, 58), 86400LL},
    };
    for (const Gap& g : gaps) {
        clock = sim::VirtualClock{};
        start(g.from);
        at(g.seconds * kSecond);
        expect_shows(g.from + g.seconds);
        EXPECT_EQ(rtc->time_unix(), g.from + g.seconds);
    }
}

TEST_F(SimRtc, SetHaltsUpdatesAndTheClockResumesFromTheWrittenTime) {
    start(unix_of(2025, 1, 1, 0, 0, 0));
    at(300 * kMillisecond);
    set_reg(0x0B, 0x82);
    // The program's clock-setting sequence for 2024-12-31 23:59:58.
    const std::pair<int, std::uint8_t> writes[] = {{0x00, 0x58}, {0x02, 0x59}, {0x04, 0x23},
                                                   {0x07, 0x31}, {0x08, 0x12}, {0x09, 0x24}};
    for (const auto& [index, value] : writes) set_reg(index, value);

    for (Nanos t : {1 * kSecond - 1 * kMillisecond, 2 * kSecond - 1 * kMillisecond, 5 * kSecond + 500 * kMillisecond}) {
        at(t);
        EXPECT_FALSE(uip()) << t;
        for (const auto& [index, value] : writes) EXPECT_EQ(reg(index), value) << index << " at " << t;
    }
    set_reg(0x0B, 0x02);
    EXPECT_EQ(rtc->time_unix(), unix_of(2024, 12, 31, 23, 59, 58));
    // The divider ran on: the next update is at the next whole second.
    at(6 * kSecond - 1);
    EXPECT_EQ(reg(0x00), 0x58);
    EXPECT_TRUE(uip());
    at(6 * kSecond);
    EXPECT_EQ(reg(0x00), 0x59);
    at(7 * kSecond);
    EXPECT_EQ(rtc->time_unix(), unix_of(2025, 1, 1, 0, 0, 0));
    EXPECT_EQ(reg(0x32), 0x20);
    // The program does not set the day of week: the chip's counter goes on
    // from what it held (Wednesday, 4) when the day changes.
    EXPECT_EQ(reg(0x06), 5);
}

TEST_F(SimRtc, SetTimeUnixActsLikeTheProgramSettingTheClock) {
    start(unix_of(2025, 1, 1, 0, 0, 0));
    at(400 * kMillisecond);
    rtc->set_time_unix(unix_of(2024, 2, 29, 23, 59, 59));
    expect_shows(unix_of(2024, 2, 29, 23, 59, 59));
    at(1 * kSecond);  // the second grid is kept
    expect_shows(unix_of(2024, 3, 1, 0, 0, 0));
}

// The data mode and hour mode decide how the chip counts the registers; it
// does not convert what is already there.
TEST_F(SimRtc, CountsInBinaryAnd12HourModes) {
    struct Case {
        const char* what;
        std::uint8_t status_b;  // without SET
        std::uint8_t before[8];  // sec, min, hour, dow, day, month, year, century
        std::uint8_t after[8];
    };
    const Case cases[] = {
        {"binary year end", 0x06, {59, 59, 23, 7, 31, 12, 99, 20}, {0, 0, 0, 1, 1, 1, 0, 21}},
        {"binary leap day", 0x06, {59, 59, 23, 4, 28, 2, 24, 20}, {0, 0, 0, 5, 29, 2, 24, 20}},
        {"12-hour BCD noon", 0x00, {0x59, 0x59, 0x11, 2, 0x15, 0x03, 0x25, 0x20},
         {0x00, 0x00, 0x92, 2, 0x15, 0x03, 0x25, 0x20}},
        {"12-hour BCD midnight", 0x00, {0x59, 0x59, 0x91, 2, 0x15, 0x03, 0x25, 0x20},
         {0x00, 0x00, 0x12, 3, 0x16, 0x03, 0x25, 0x20}},
        {"12-hour BCD one o'clock", 0x00, {0x59, 0x59, 0x92, 2, 0x15, 0x03, 0x25, 0x20},
         {0x00, 0x00, 0x81, 2, 0x15, 0x03, 0x25, 0x20}},
        {"12-hour binary", 0x04, {59, 59, 12, 2, 15, 3, 25, 20}, {0, 0, 1, 2, 15, 3, 25, 20}},
    };
    const int indices[8] = {0x00, 0x02, 0x04, 0x06, 0x07, 0x08, 0x09, 0x32};
    for (const Case& c : cases) {
        clock = sim::VirtualClock{};
        start(0);
        set_reg(0x0B, c.status_b | 0x80);
        for (int i = 0; i < 8; ++i) set_reg(indices[i], c.before[i]);
        set_reg(0x0B, c.status_b);
        at(1 * kSecond);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(reg(indices[i]), c.after[i]) << c.what << ", register " << indices[i];
    }
}

TEST_F(SimRtc, StoresWhatIsWrittenEvenWhenNotBcdAndRecovers) {
    start(unix_of(2025, 1, 1, 0, 0, 0));
    set_reg(0x0B, 0x82);
    const std::pair<int, std::uint8_t> writes[] = {{0x00, 0x5A}, {0x02, 0xFF}, {0x04, 0x99}, {0x06, 0x00},
                                                   {0x07, 0x45}, {0x08, 0x00}, {0x09, 0xAB}, {0x32, 0xCD}};
    for (const auto& [index, value] : writes) set_reg(index, value);
    for (const auto& [index, value] : writes) EXPECT_EQ(reg(index), value) << index;
    set_reg(0x0B, 0x02);
    at(10 * 86400 * kSecond);
    (void)rtc->time_unix();  // reading garbage as a calendar time must not trip
    // Every time and date field up to the month has rolled over into a
    // proper BCD value (the year only counts on at the end of the year).
    for (int index : {0x00, 0x02, 0x04, 0x06, 0x07, 0x08}) {
        const std::uint8_t v = reg(index);
        EXPECT_LE(v & 0x0F, 9) << index;
        EXPECT_LE(v >> 4, 9) << index;
    }
    EXPECT_LT(reg(0x00), 0x60);
    EXPECT_LT(reg(0x04), 0x24);
    EXPECT_GE(reg(0x08), 0x01);
    EXPECT_LE(reg(0x08), 0x12);
    EXPECT_GE(reg(0x07), 0x01);
    EXPECT_LE(reg(0x07), 0x31);
}

TEST_F(SimRtc, IndexMasksTheNmiBitAndRamKeepsItsValues) {
    start(0);
    rtc->write(Mc146818::kIndexPort, 0x80 | 0x0A);
    EXPECT_EQ(rtc->read(Mc146818::kDataPort), 0x26);

    // Status A: UIP is not writable, the rest is kept as written.
    set_reg(0x0A, 0xFF);
    EXPECT_EQ(reg(0x0A), 0x7F);
    set_reg(0x0A, 0x26);
    // Status D is read-only and reports a good battery.
    set_reg(0x0D, 0x00);
    EXPECT_EQ(reg(0x0D), 0x80);

    for (int index = 0x0E; index < 0x80; ++index) {
        if (index == 0x32) continue;
        set_reg(index, static_cast<std::uint8_t>(index * 7 + 3));
    }
    at(3 * kSecond);  // ticks leave battery RAM alone
    for (int index = 0x0E; index < 0x80; ++index) {
        if (index == 0x32) continue;
        EXPECT_EQ(reg(index), static_cast<std::uint8_t>(index * 7 + 3)) << index;
        EXPECT_EQ(reg(0x80 | index), static_cast<std::uint8_t>(index * 7 + 3)) << index;
    }
}

// The board decodes the clock's ports itself and reads the data port the
// fast way between two update windows: every register reads as the chip's
// own read gives it, before, in and after the window, with SET held or not.
TEST_F(SimRtc, FastPortsReadWhatTheRegistersHoldAroundEveryWindow) {
    start(unix_of(2025, 12, 31, 23, 59, 58));
    auto fast = [this](int index) {
        rtc->write_index(static_cast<std::uint8_t>(index));
        return rtc->read_data(clock.now());
    };
    for (int k = 1; k <= 4; ++k) {
        if (k == 3) set_reg(0x0B, 0x82);  // SET: no updates from here on
        const Nanos change = k * kSecond;
        for (Nanos t : {change - Mc146818::kUpdateWindow - 1, change - Mc146818::kUpdateWindow, change - 1,
                        change, change + 1}) {
            at(t);
            for (int index = 0; index < 0x80; ++index) {
                if (index == 0x0C) continue;  // reading status C acknowledges it
                EXPECT_EQ(fast(index), rtc->register_value(index)) << "register " << index << " at " << t;
            }
            EXPECT_EQ(fast(0x0A) & 0x80, t >= change - Mc146818::kUpdateWindow && t < change && k < 3 ? 0x80 : 0)
                << "UIP at " << t;
        }
    }
    set_reg(0x0B, 0x02);
    at(5 * kSecond + 10 * kMicrosecond);
    EXPECT_EQ(fast(0x0C), 0x10) << "the update after SET";
    EXPECT_EQ(fast(0x0C), 0x00) << "acknowledged by the read";
    // Two ticks before SET (to 2026-01-01 00:00:00), one after it.
    EXPECT_EQ(reg(0x00), 0x01);
    EXPECT_EQ(fast(0x00), 0x01);
    rtc->write_index(0x80 | 0x09);  // the NMI bit is no index bit
    EXPECT_EQ(rtc->read_data(clock.now()), 0x26);
}

TEST_F(SimRtc, StatusCReportsAnUpdateOnceUntilRead) {
    start(0);
    EXPECT_EQ(reg(0x0C), 0x00);
    at(1 * kSecond + 10 * kMicrosecond);
    EXPECT_EQ(reg(0x0C), 0x10);
    EXPECT_EQ(reg(0x0C), 0x00);
    set_reg(0x0B, 0x82);  // no update cycles while SET is held
    at(3 * kSecond);
    EXPECT_EQ(reg(0x0C), 0x00);
}

}  // namespace
