// The instrument's real-time clock and its time base.
//
// The only clock is the battery-backed CMOS clock (MC146818 type) behind
// index port 0x70 and data port 0x71, kept in BCD and 24-hour mode. Every time
// the instrument handles is a seconds count since 2001-01-01 00:00:00; this
// file reads and sets the clock, converts between calendar time and the
// seconds count, and forms the engine's current time.
#include <array>
#include <cstdint>

#include "core/core.h"
#include "platform/platform.h"

std::uint8_t ActYear = 0, ActMonth = 0, ActDay = 0, ActHour = 0, ActMinute = 0, ActSecond = 0;
int ActSeconds = 0;
int UTCflag = 1;
int LocalTimeShift = 0;

namespace {

constexpr std::uint16_t kClockIndexPort = 0x70;
constexpr std::uint16_t kClockDataPort = 0x71;

// Clock registers.
constexpr std::uint8_t kRegSeconds = 0x00;
constexpr std::uint8_t kRegMinutes = 0x02;
constexpr std::uint8_t kRegHours = 0x04;
constexpr std::uint8_t kRegDay = 0x07;
constexpr std::uint8_t kRegMonth = 0x08;
constexpr std::uint8_t kRegYear = 0x09;
constexpr std::uint8_t kRegStatusA = 0x0A;
constexpr std::uint8_t kRegStatusB = 0x0B;

constexpr std::uint8_t kUpdateInProgress = 0x80;     // status A bit 7
constexpr std::uint8_t kStatusBSetting = 0x82;       // updates halted, 24-hour, BCD
constexpr std::uint8_t kStatusBRunning = 0x02;       // 24-hour, BCD

constexpr std::uint32_t kSecondsPerDay = 86400;
constexpr std::uint32_t kSecondsPerYear = 365 * kSecondsPerDay;

// Days per month, January first; the leap table has 29 days in February.
constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::array<int, 12> kLeapMonthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Every year divisible by 4 is a leap year, which holds from 2001 to 2099.
const std::array<int, 12>& month_table(int year) {
    return (year % 4 == 0) ? kLeapMonthDays : kMonthDays;
}

std::uint8_t read_register(std::uint8_t index) {
    platform::port_out(kClockIndexPort, index);
    return platform::port_in(kClockDataPort);
}

void write_register(std::uint8_t index, std::uint8_t value) {
    platform::port_out(kClockIndexPort, index);
    platform::port_out(kClockDataPort, value);
}

std::uint8_t bcd_to_binary(std::uint8_t bcd) {
    return static_cast<std::uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F));
}

std::uint8_t binary_to_bcd(std::uint8_t value) {
    return static_cast<std::uint8_t>(value / 10 * 16 + value % 10);
}

// One reading converted to binary and its seconds count.
int read_converted(std::uint8_t* year, std::uint8_t* month, std::uint8_t* day, std::uint8_t* hour,
                   std::uint8_t* minute, std::uint8_t* second) {
    get_clock(year, month, day, hour, minute, second);
    return generate_seconds(*year, *month, *day, *hour, *minute, *second);
}

}  // namespace

void get_clk(std::uint8_t* year, std::uint8_t* month, std::uint8_t* day, std::uint8_t* hour,
             std::uint8_t* minute, std::uint8_t* second) {
    // The registers may be read safely once no update is in progress: the
    // clock raises the flag well ahead of changing them.
    platform::port_out(kClockIndexPort, kRegStatusA);
    while (platform::port_in(kClockDataPort) & kUpdateInProgress) {
    }
    *second = read_register(kRegSeconds);
    *minute = read_register(kRegMinutes);
    *hour = read_register(kRegHours);
    *day = read_register(kRegDay);
    *month = read_register(kRegMonth);
    *year = read_register(kRegYear);
}

void get_clock(std::uint8_t* year, std::uint8_t* month, std::uint8_t* day, std::uint8_t* hour,
               std::uint8_t* minute, std::uint8_t* second) {
    get_clk(year, month, day, hour, minute, second);
    *year = bcd_to_binary(*year);
    *month = bcd_to_binary(*month);
    *day = bcd_to_binary(*day);
    *hour = bcd_to_binary(*hour);
    *minute = bcd_to_binary(*minute);
    *second = bcd_to_binary(*second);
}

void get_stable_clock(std::uint8_t* year, std::uint8_t* month, std::uint8_t* day,
                      std::uint8_t* hour, std::uint8_t* minute, std::uint8_t* second) {
    // Two consecutive readings with the same seconds count: the clock did not
    // advance between them, so the last one is not torn by an update.
    int s1 = read_converted(year, month, day, hour, minute, second);
    int s2 = read_converted(year, month, day, hour, minute, second);
    while (s2 != s1) {
        s1 = s2;
        s2 = read_converted(year, month, day, hour, minute, second);
    }
}

void set_clock(std::uint8_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
               std::uint8_t minute, std::uint8_t second) {
    // Updates are halted while the registers are written, so the clock
    // restarts from exactly the time written.
    write_register(kRegStatusB, kStatusBSetting);
    write_register(kRegSeconds, second);
    write_register(kRegMinutes, minute);
    write_register(kRegHours, hour);
    write_register(kRegDay, day);
    write_register(kRegMonth, month);
    write_register(kRegYear, year);
    write_register(kRegStatusB, kStatusBRunning);
}

void set_date_and_time(std::uint8_t year, std::uint8_t month, std::uint8_t day,
                       std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
    set_clock(binary_to_bcd(year), binary_to_bcd(month), binary_to_bcd(day), binary_to_bcd(hour),
              binary_to_bcd(minute), binary_to_bcd(second));
}

// The count runs past 2^31 in January 2069; it is formed modulo 2^32, so
// that from then on to the end of 2099 the int holds the same 32 bits as the
// unsigned count and generate_date_time, which reads them back unsigned,
// stays its exact inverse.
int generate_seconds(int year, int month, int day, int hour, int minute, int second) {
    const auto y = static_cast<std::uint32_t>(year);
    // Whole years before, with the leap days they hold.
    std::uint32_t v = (y - 1) * kSecondsPerYear + static_cast<std::uint32_t>((year - 1) / 4) * kSecondsPerDay;
    // Months before this one; a month outside 1..12 read from a clock that
    // holds garbage stops at the end of the table.
    const auto& days = month_table(year);
    for (int m = 1; m < month && m <= 12; ++m) v += static_cast<std::uint32_t>(days[m - 1]) * kSecondsPerDay;
    v += static_cast<std::uint32_t>(day) * kSecondsPerDay + static_cast<std::uint32_t>(hour) * 3600u +
         static_cast<std::uint32_t>(minute) * 60u + static_cast<std::uint32_t>(second) - kSecondsPerDay;
    return static_cast<int>(v);
}

void generate_date_time(int seconds, int* year, int* month, int* day, int* hour, int* minute,
                        int* second) {
    const auto t = static_cast<std::uint32_t>(seconds);
    const std::uint32_t r = t % kSecondsPerDay;
    const auto n = static_cast<int>((t - r) / kSecondsPerDay + 1);  // day number, 1 for 2001-01-01
    *hour = static_cast<int>(r / 3600);
    *minute = static_cast<int>(r / 60 % 60);
    *second = static_cast<int>(r % 60);

    // Whole years before the day, and the leap days among them.
    int y = n / 365;
    int leap_days = n / 1460;
    if (leap_days + 365 * y >= n) {
        y = y - 1;
        leap_days = y / 4;
    }
    *year = y + 2001;
    const int j = n - 365 * y - leap_days;  // day of the year, from 1

    const auto& days = month_table(*year);
    int c = days[0];
    int k = 0;
    while (c < j && k <= 10) {
        k = k + 1;
        c = c + days[k];
    }
    c = c - days[k];  // days before month k
    *month = k + 1;
    *day = j - c;
}

int engine_seconds(int clock_seconds) {
    if (UTCflag != 0) return clock_seconds;
    return static_cast<int>(static_cast<std::uint32_t>(clock_seconds) + static_cast<std::uint32_t>(LocalTimeShift));
}

void refresh_current_time() {
    get_stable_clock(&ActYear, &ActMonth, &ActDay, &ActHour, &ActMinute, &ActSecond);
    ActSeconds = engine_seconds(generate_seconds(ActYear, ActMonth, ActDay, ActHour, ActMinute, ActSecond));
}
