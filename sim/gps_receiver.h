// GPS receiver at the far end of COM2's cable: an NMEA 0183 receiver at
// 4800 baud, 8N1.
//
// Data model: the site position (decimal degrees, signed) and the true UTC,
// which is the calendar time the board's real-time clock was started at plus
// the virtual time since (what the clock would show had nobody set it). At
// every whole second of that time the receiver sends the sentences its
// output selection holds, in the order GGA, GLL, RMC, ZDA, each with its
// checksum ("*hh", the XOR of the characters between '$' and '*') and CR LF.
// Bytes queued together reach the UART back to back at the line rate.
//
// Output selection at power-on: GGA, GLL, RMC and ZDA. Two configuration
// dialects are understood, each a line ended by CR and/or LF:
//   "$PFEC,GPint,XXXnn,..."  one item per sentence type, nn the interval in
//                            seconds (00 off, any other value every second);
//                            types not named keep their setting;
//   "@NCdddddddd"            one digit per type in the order GGA, GLL, GSA,
//                            GSV, RMC, VTG, ZDA, (spare): 0 off, else on.
// Other lines are ignored. GSA, GSV and VTG are accepted but never sent.
//
// Faults (sim/peripheral_faults.h): no-fix sends GLL and GGA with empty
// position fields and status V (RMC V), ZDA still with the time (the
// receiver's own clock keeps it); damaged sends every sentence with a wrong
// checksum and with its position and time fields altered, as noise on the
// line would leave them; absent is no receiver at all (the board drains the
// cable).
//
// Not modelled: talker IDs other than GP, the receiver's start-up delay,
// speed and course (RMC and VTG report standing still), any other NMEA
// input.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/bus.h"
#include "sim/peripheral_faults.h"
#include "sim/serial_cable.h"

namespace sim {

class GpsReceiver {
public:
    static constexpr std::uint32_t kBaud = 4800;
    // Sentence types the output selection covers.
    enum Sentence { kGGA, kGLL, kRMC, kZDA, kSentences };

    struct Config {
        double latitude = 50.9086;   // degrees, negative south
        double longitude = 6.4131;   // degrees, negative west
        std::int64_t start_unix = 0; // true UTC at virtual time 0
        GpsFaults faults;
    };

    GpsReceiver(const Config& config, const VirtualClock& clock, SerialCable& cable);

    // Takes what the UART sent and sends the sentences that are due.
    void service();

    // ---- inspection (tests) ----
    bool sending(Sentence s) const { return output_[s]; }
    const std::string& last_command() const { return last_command_; }
    std::uint64_t sentences_sent() const { return sentences_sent_; }
    std::int64_t true_unix() const;

    // The sentence of a type for a calendar time, as this receiver would
    // send it (without CR LF).
    std::string sentence(Sentence s, std::int64_t unix_time) const;

private:
    std::string body(Sentence s, std::int64_t unix_time, bool damaged) const;  // between '$' and '*'
    void take_line(const std::string& line);
    void send(const std::string& sentence);

    Config config_;
    const VirtualClock& clock_;
    SerialCable& cable_;
    std::array<bool, kSentences> output_{true, true, true, true};
    std::string line_;  // command being received, bounded
    bool line_overflow_ = false;
    std::string last_command_;
    Nanos next_second_ = 0;
    std::uint64_t sentences_sent_ = 0;
};

// NMEA checksum of the characters between '$' and '*'.
std::uint8_t nmea_checksum(const std::string& body);

}  // namespace sim
