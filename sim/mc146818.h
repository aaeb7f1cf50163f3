// MC146818-type real-time clock behind index port 0x70 and data port 0x71.
//
// Date and time registers in BCD (or binary when status B's DM bit is set),
// 24-hour mode (12-hour mode with the PM flag in hour bit 7 when status B
// bit 1 is clear). The clock ticks once per second of virtual time; status A
// bit 7 (UIP) is high during the update window that precedes each tick.
// Status B bit 7 (SET) halts the updates while the program sets the clock;
// the one-second divider runs on meanwhile, so the first tick after SET is
// cleared comes at the divider's next second, from the values written.
// Register 0x32 holds the century and is carried on from the year.
#pragma once

#include <array>
#include <cstdint>

#include "sim/bus.h"

namespace sim {

class Mc146818 : public Device {
public:
    static constexpr std::uint16_t kIndexPort = 0x70;
    static constexpr std::uint16_t kDataPort = 0x71;
    // UIP rises this long before each second change (244 us ahead of an
    // update cycle of 1984 us).
    static constexpr Nanos kUpdateWindow = 2228 * kMicrosecond;

    // start_unix: calendar time at virtual time 0, seconds since 1970 (UTC).
    Mc146818(const VirtualClock& clock, std::int64_t start_unix);

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    // The two ports the fast way, for the board's own decoding: the index,
    // and the data port read between two update windows (no tick due, UIP
    // low), when every register but status C and D reads as stored (status
    // A is stored with UIP clear). now: the time of the bus cycle.
    void write_index(std::uint8_t value) { index_ = value & 0x7F; }
    std::uint8_t read_data(Nanos now) {
        if (now < quiet_until_ && (index_ < 0x0C || index_ > 0x0D)) return ram_[index_];
        return read(kDataPort);
    }

    // ---- inspection and control (tests, the GPS model) ----
    std::int64_t time_unix();               // current calendar time
    void set_time_unix(std::int64_t t);     // as if set by the program
    std::uint8_t register_value(int index); // raw register content now
    // Virtual time of the next second change.
    Nanos next_tick();

private:
    void catch_up();  // applies the ticks due up to now
    bool update_in_progress() const;

    // The calendar lives in the registers themselves, in the data mode they
    // were written in, as on the chip: an update cycle counts them on.
    void advance(std::int64_t seconds);  // `seconds` update cycles
    void tick();                         // one update cycle
    bool calendar_valid() const;         // every register a proper value
    std::int64_t calendar_unix() const;  // the registers as a calendar time
    void show(std::int64_t t);           // writes the registers from t
    int decode(std::uint8_t value) const;
    std::uint8_t encode(int value) const;
    int hour24() const;
    void set_hour24(int hour);
    std::int64_t full_year() const;

    const VirtualClock& clock_;
    std::array<std::uint8_t, 128> ram_{};  // registers and battery RAM
    std::uint8_t index_ = 0;
    Nanos next_tick_ = kSecond; // virtual time of the next update
    Nanos quiet_until_ = 0;     // the next UIP window opens then (next_tick_ - kUpdateWindow)
    bool update_ended_ = false; // status C UF: an update cycle completed
};

}  // namespace sim
