/*
 * Keeps the calendar of a clock chip in its register bytes and advances it lazily: time is applied
 * when somebody looks. Data-port accesses and the inspection calls first run catch_up(), which
 * turns the virtual time since the last visit into a count of one-second updates for advance().
 * That function either rolls the registers over second by second or converts them to seconds since
 * 1970, adds, and writes them back through show(). Calendar fields pass through decode() and
 * encode(), which follow the data mode in status B at that moment, so changing that mode
 * reinterprets the stored bytes without converting them.
 */
#include "sim/mc146818.h"

#include <algorithm>

namespace sim {

namespace {

// Register indices.
constexpr int kSeconds = 0x00;
constexpr int kMinutes = 0x02;
constexpr int kHours = 0x04;
constexpr int kDayOfWeek = 0x06;
constexpr int kDay = 0x07;
constexpr int kMonth = 0x08;
constexpr int kYear = 0x09;
constexpr int kStatusA = 0x0A;
constexpr int kStatusB = 0x0B;
constexpr int kStatusC = 0x0C;
constexpr int kStatusD = 0x0D;
constexpr int kCentury = 0x32;

// Status register bits.
constexpr std::uint8_t kUpdateInProgress = 0x80;  // A
constexpr std::uint8_t kSet = 0x80;               // B: updates halted
constexpr std::uint8_t kUpdateEndedEnable = 0x10; // B
constexpr std::uint8_t kBinary = 0x04;            // B: DM
constexpr std::uint8_t k24Hour = 0x02;            // B
constexpr std::uint8_t kInterruptFlag = 0x80;     // C: IRQF
constexpr std::uint8_t kUpdateEnded = 0x10;       // C: UF
constexpr std::uint8_t kValidRamAndTime = 0x80;   // D: VRT, battery good
constexpr std::uint8_t kPm = 0x80;                // hour register, 12-hour mode

// Power-on contents: 32.768 kHz time base, 1024 Hz periodic rate; 24-hour BCD.
constexpr std::uint8_t kStatusAReset = 0x26;
constexpr std::uint8_t kStatusBReset = 0x02;

constexpr std::int64_t kSecondsPerDay = 86400;

// C++ division truncates toward zero, so one is taken off when the signs differ and a remainder is
// left: floor_div(-1, 86400) is -1 and floor_mod gives 86399. The last second before 1970 thus
// falls on day -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // tick() passes whatever the month register decodes to, so this guard also keeps the table
    // index in bounds.
    if (month < 1 || month > 12) return 31;
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // The year is taken to start in March, which puts the leap day at its very end; January and
    // February belong to the year before.
    year -= month <= 2;
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t year_of_era = year - era * 400;
    // The 153/5 step yields the days before a month counted from March: April (1) gives 155 / 5 =
    // 31, May (2) gives 308 / 5 = 61.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 400 years have 146097 days. For 1970-01-01 the era is 4 and day_of_era 135080, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

struct Date {
    std::int64_t year;
    int month;
    int day;
};

Date civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t day_of_era = days - era * 146097;
    // Leap days are taken out before dividing by 365. Day 1460 is the leap day closing the fourth
    // year: (1460 - 1) / 365 = 3, where a plain division would give year 4.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverts the 153/5 month step: day_of_year 30 gives 152 / 153 = 0 (March), 31 gives 157 / 153
    // = 1 (April), whose day is then 31 - 31 + 1 = 1.
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {year_of_era + era * 400 + (month <= 2), month, day};
}

bool valid_bcd(std::uint8_t value) { return (value & 0x0F) <= 9 && (value >> 4) <= 9; }

}  // namespace

Mc146818::Mc146818(const VirtualClock& clock, std::int64_t start_unix) : clock_(clock) {
    ram_[kStatusA] = kStatusAReset;
    // Status B must be in place before show(), because encode() and set_hour24() take the data and
    // hour modes from it.
    ram_[kStatusB] = kStatusBReset;
    show(start_unix);
    next_tick_ = clock_.now() + kSecond;
    // quiet_until_ has to move together with next_tick_: read_data() trusts it to skip catch_up().
    quiet_until_ = next_tick_ - kUpdateWindow;
}

// ---- registers ---------------------------------------------------------------

std::uint8_t Mc146818::read(std::uint16_t port) {
    if (port != kDataPort) return 0xFF;  // the index port is write-only
    catch_up();
    switch (index_) {
    case kStatusA:
        return (ram_[kStatusA] & ~kUpdateInProgress) | (update_in_progress() ? kUpdateInProgress : 0);
    case kStatusC: {
        // Reading status C acknowledges the flags.
        std::uint8_t flags = 0;
        // One flag stands for all updates since the last read, however many there were. The result
        // is 0x90 with the update-ended interrupt enabled and 0x10 without; a second read gives 0
        // until another update.
        if (update_ended_) {
            flags = kUpdateEnded;
            if (ram_[kStatusB] & kUpdateEndedEnable) flags |= kInterruptFlag;
        }
        update_ended_ = false;
        return flags;
    }
    case kStatusD:
        return kValidRamAndTime;
    default:
        return ram_[index_];
    }
}

void Mc146818::write(std::uint16_t port, std::uint8_t value) {
    if (port == kIndexPort) {
        index_ = value & 0x7F;  // bit 7 masks the NMI on the PC, it is no index bit
        return;
    }
    // Seconds already due must be counted with the old registers and the old status B. Otherwise
    // they would be added to the new value, or lost if this write sets SET.
    catch_up();
    switch (index_) {
    case kStatusA:
        ram_[kStatusA] = value & ~kUpdateInProgress;  // UIP is read-only
        break;
    case kStatusC:
    case kStatusD:
        break;  // read-only
    default:
        // No validation: the chip stores whatever is written, even while it
        // runs, and counts on from there.
        ram_[index_] = value;
        break;
    }
}

// ---- inspection and control --------------------------------------------------------

std::int64_t Mc146818::time_unix() {
    catch_up();
    return calendar_unix();
}

void Mc146818::set_time_unix(std::int64_t t) {
    // Ticks already due are used up first so that they do not add to t. The divider keeps its
    // phase, so t may show for less than a full second.
    catch_up();
    show(t);
}

// Unlike a data-port read this leaves update_ended_ set, so inspection does not acknowledge the
// flag for the program. The mask keeps the index inside the 128 bytes.
std::uint8_t Mc146818::register_value(int index) {
    catch_up();
    index &= 0x7F;
    switch (index) {
    case kStatusA:
        return (ram_[kStatusA] & ~kUpdateInProgress) | (update_in_progress() ? kUpdateInProgress : 0);
    case kStatusC:
        return update_ended_ ? kUpdateEnded : 0;
    case kStatusD:
        return kValidRamAndTime;
    default:
        return ram_[index];
    }
}

Nanos Mc146818::next_tick() {
    catch_up();
    return next_tick_;
}

// ---- time keeping -----------------------------------------------------------------------

void Mc146818::catch_up() {
    const Nanos now = clock_.now();
    if (now < next_tick_) return;
    // The tick at next_tick_ itself counts, hence the + 1: 2.5 s past it gives 3 ticks, and
    // next_tick_ ends up 0.5 s ahead of now.
    const std::int64_t ticks = (now - next_tick_) / kSecond + 1;
    next_tick_ += ticks * kSecond;
    quiet_until_ = next_tick_ - kUpdateWindow;
    // While SET is held the divider runs on but no update cycle happens.
    if (ram_[kStatusB] & kSet) return;
    update_ended_ = true;
    advance(ticks);
}

bool Mc146818::update_in_progress() const {
    return !(ram_[kStatusB] & kSet) && clock_.now() >= next_tick_ - kUpdateWindow;
}

void Mc146818::advance(std::int64_t seconds) {
    // Improper registers are stepped by tick(), because the jump needs a real date. Validity is
    // tested again on the way, so a long stretch can change to the jump once the fields have
    // rolled into range.
    while (seconds > 0) {
        if (seconds > 1 && calendar_valid()) {
            // A long stretch without a look at the clock: count on by the
            // calendar in one step. The day of week is the chip's own counter
            // (the program may have set it to anything) and is counted on by
            // the days that passed.
            const std::int64_t before = calendar_unix();
            // Must be read before show(), which overwrites it with the true weekday.
            const int day_of_week = decode(ram_[kDayOfWeek]);
            show(before + seconds);
            // Counts the midnights crossed, not whole days elapsed: 20 s from 23:59:50 make one
            // day.
            const std::int64_t days =
                floor_div(before + seconds, kSecondsPerDay) - floor_div(before, kSecondsPerDay);
            ram_[kDayOfWeek] = encode(static_cast<int>(floor_mod(day_of_week - 1 + days, 7)) + 1);
            return;
        }
        tick();
        --seconds;
    }
}

// One update cycle in register form, as the chip counts: each field rolls
// over past its limit and carries into the next. A field holding something
// out of range (the chip does not validate what is written) rolls over at
// once.
void Mc146818::tick() {
    // Limits apply to decoded values. In BCD 0x75 is 75 and rolls over with a carry, while 0x0F
    // decodes to 15 and counts on as 0x16.
    const int second = decode(ram_[kSeconds]) + 1;
    if (second < 60) {
        ram_[kSeconds] = encode(second);
        return;
    }
    ram_[kSeconds] = encode(0);
    const int minute = decode(ram_[kMinutes]) + 1;
    if (minute < 60) {
        ram_[kMinutes] = encode(minute);
        return;
    }
    ram_[kMinutes] = encode(0);
    const int hour = hour24() + 1;
    if (hour < 24) {
        set_hour24(hour);
        return;
    }
    set_hour24(0);
    const int day_of_week = decode(ram_[kDayOfWeek]) + 1;
    ram_[kDayOfWeek] = encode(day_of_week > 7 ? 1 : day_of_week);
    const int day = decode(ram_[kDay]) + 1;
    const int month = decode(ram_[kMonth]);
    // Month and year have not carried yet, so this is the length of the month just ending. The
    // century takes part: 28 February is followed by the 29th in 2000 but not in 1900.
    if (day <= days_in_month(full_year(), month)) {
        ram_[kDay] = encode(day);
        return;
    }
    ram_[kDay] = encode(1);
    // Month 0 steps to 1 without touching the year; 12 and anything above go to 1 and carry.
    if (month >= 0 && month < 12) {
        ram_[kMonth] = encode(month + 1);
        return;
    }
    ram_[kMonth] = encode(1);
    const int year = decode(ram_[kYear]) + 1;
    if (year <= 99) {
        ram_[kYear] = encode(year);
        return;
    }
    ram_[kYear] = encode(0);
    ram_[kCentury] = encode((decode(ram_[kCentury]) + 1) % 100);
}

// Decides whether advance() may jump. It must accept nothing that would come back from
// calendar_unix() and show() as a different date, such as 30 February.
bool Mc146818::calendar_valid() const {
    const bool binary = ram_[kStatusB] & kBinary;
    for (int index : {kSeconds, kMinutes, kDayOfWeek, kDay, kMonth, kYear, kCentury}) {
        if (!binary && !valid_bcd(ram_[index])) return false;
        if (ram_[index] > (binary ? 99 : 0x99)) return false;
    }
    const std::uint8_t hour = ram_[kHours];
    if (ram_[kStatusB] & k24Hour) {
        if ((!binary && !valid_bcd(hour)) || decode(hour) > 23) return false;
    } else {
        // The PM flag would otherwise count as part of the tens digit: 0x92 is 12 PM. Hour 0 does
        // not exist in this mode.
        const std::uint8_t h12 = hour & ~kPm;
        if ((!binary && !valid_bcd(h12)) || decode(h12) < 1 || decode(h12) > 12) return false;
    }
    const int month = decode(ram_[kMonth]);
    const int day = decode(ram_[kDay]);
    const int day_of_week = decode(ram_[kDayOfWeek]);
    return decode(ram_[kSeconds]) < 60 && decode(ram_[kMinutes]) < 60 && month >= 1 && month <= 12 &&
           day >= 1 && day <= days_in_month(full_year(), month) && day_of_week >= 1 && day_of_week <= 7;
}

std::int64_t Mc146818::calendar_unix() const {
    // time_unix() gets here without a validity check. The month is clamped, while other odd fields
    // simply carry in the sum: 31 February in a common year comes out as 3 March.
    const int month = std::clamp(decode(ram_[kMonth]), 1, 12);
    const std::int64_t days = days_from_civil(full_year(), month, decode(ram_[kDay]));
    return days * kSecondsPerDay + hour24() * 3600 + decode(ram_[kMinutes]) * 60 + decode(ram_[kSeconds]);
}

void Mc146818::show(std::int64_t t) {
    const std::int64_t days = floor_div(t, kSecondsPerDay);
    // Stays within 0..86399 for times before 1970 too, because days was rounded down.
    const int second_of_day = static_cast<int>(t - days * kSecondsPerDay);
    const Date date = civil_from_days(days);
    ram_[kSeconds] = encode(second_of_day % 60);
    ram_[kMinutes] = encode(second_of_day / 60 % 60);
    set_hour24(second_of_day / 3600);
    ram_[kDayOfWeek] = encode(static_cast<int>(floor_mod(days + 4, 7)) + 1);  // 1970-01-01 was a Thursday
    ram_[kDay] = encode(date.day);
    ram_[kMonth] = encode(date.month);
    ram_[kYear] = encode(static_cast<int>(floor_mod(date.year, 100)));
    ram_[kCentury] = encode(static_cast<int>(floor_mod(floor_div(date.year, 100), 100)));
}

// Takes invalid digits as they are: 0x5A gives 60 and 0xFF gives 165, so callers have to check
// ranges themselves.
int Mc146818::decode(std::uint8_t value) const {
    if (ram_[kStatusB] & kBinary) return value;
    return (value >> 4) * 10 + (value & 0x0F);
}

// value is 0..99.
std::uint8_t Mc146818::encode(int value) const {
    if (ram_[kStatusB] & kBinary) return static_cast<std::uint8_t>(value);
    return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}

int Mc146818::hour24() const {
    const std::uint8_t hour = ram_[kHours];
    if (ram_[kStatusB] & k24Hour) return decode(hour);
    // The remainder turns 12 into 0 before PM adds 12: 0x12 (12 AM) gives 0, 0x92 (12 PM) gives
    // 12, 0x81 gives 13.
    return decode(hour & ~kPm) % 12 + ((hour & kPm) ? 12 : 0);
}

void Mc146818::set_hour24(int hour) {
    if (ram_[kStatusB] & k24Hour) {
        ram_[kHours] = encode(hour);
        return;
    }
    // Hours 0 and 12 both show as 12 and differ in the PM flag; 13 becomes 1 PM, 0x81 in BCD.
    const int h12 = hour % 12 == 0 ? 12 : hour % 12;
    ram_[kHours] = encode(h12) | (hour >= 12 ? kPm : 0);
}

std::int64_t Mc146818::full_year() const {
    return std::int64_t{decode(ram_[kCentury])} * 100 + decode(ram_[kYear]);
}

}  // namespace sim
