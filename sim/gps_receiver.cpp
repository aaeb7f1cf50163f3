#include "sim/gps_receiver.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace sim {

namespace {

// Longest command line the receiver takes; a longer one is dropped whole.
constexpr std::size_t kMaxCommand = 120;
// The receiver stops queueing while this many bytes wait at the UART (a
// program that never reads COM2 loses sentences, not memory).
constexpr std::size_t kMaxBacklog = 1024;

constexpr std::array<const char*, GpsReceiver::kSentences> kNames = {"GGA", "GLL", "RMC", "ZDA"};

struct Calendar {
    int year, month, day, hour, minute, second;
};

Calendar calendar(std::int64_t unix_time) {
    const std::time_t t = static_cast<std::time_t>(unix_time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// ddmm.mmmm (dddmm.mmmm for a longitude) of an angle without its sign.
std::string nmea_angle(double degrees, int degree_digits) {
    double a = std::fabs(degrees);
    int whole = static_cast<int>(a);
    double minutes = (a - whole) * 60.0;
    if (minutes >= 59.99995) {  // rounding up to the next degree
        minutes = 0.0;
        ++whole;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%0*d%07.4f", degree_digits, whole, minutes);
    return text;
}

}  // namespace

std::uint8_t nmea_checksum(const std::string& body) {
    std::uint8_t sum = 0;
    for (char c : body) sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

GpsReceiver::GpsReceiver(const Config& config, const VirtualClock& clock, SerialCable& cable)
    : config_(config), clock_(clock), cable_(cable) {
    cable_.set_far_end_baud(kBaud);
    next_second_ = kSecond;
}

std::int64_t GpsReceiver::true_unix() const { return config_.start_unix + clock_.now() / kSecond; }

std::string GpsReceiver::body(Sentence s, std::int64_t unix_time, bool damaged) const {
    // Noise on the line: a different hour and latitude than the true ones.
    const Calendar c = calendar(damaged ? unix_time + 3 * 3600 : unix_time);
    const bool fix = !config_.faults.no_fix;
    const double lat = damaged ? config_.latitude + (config_.latitude < 80.0 ? 7.0 : -7.0) : config_.latitude;
    const double lon = config_.longitude;
    char time_field[16];
    std::snprintf(time_field, sizeof time_field, "%02d%02d%02d.00", c.hour, c.minute, c.second);
    std::string position;
    if (fix) {
        position = nmea_angle(lat, 2) + (lat < 0 ? ",S," : ",N,") + nmea_angle(lon, 3) + (lon < 0 ? ",W" : ",E");
    } else {
        position = ",,,";
    }
    char text[160];
    switch (s) {
    case kGGA:
        std::snprintf(text, sizeof text, "GPGGA,%s,%s,%d,%s,%s,%s,M,47.0,M,,", time_field, position.c_str(),
                      fix ? 1 : 0, fix ? "08" : "00", fix ? "0.9" : "", fix ? "102.0" : "");
        break;
    case kGLL:
        std::snprintf(text, sizeof text, "GPGLL,%s,%s,%s,%s", position.c_str(), time_field, fix ? "A" : "V",
                      fix ? "A" : "N");
        break;
    case kRMC:
        std::snprintf(text, sizeof text, "GPRMC,%s,%s,%s,0.0,0.0,%02d%02d%02d,,,%s", time_field, fix ? "A" : "V",
                      position.c_str(), c.day, c.month, c.year % 100, fix ? "A" : "N");
        break;
    default:
        std::snprintf(text, sizeof text, "GPZDA,%s,%02d,%02d,%04d,00,00", time_field, c.day, c.month, c.year);
        break;
    }
    return text;
}

std::string GpsReceiver::sentence(Sentence s, std::int64_t unix_time) const {
    const std::string text = body(s, unix_time, config_.faults.damaged);
    std::uint8_t sum = nmea_checksum(text);
    if (config_.faults.damaged) {
        // The checksum the receiver computed before the line damaged the
        // sentence: it does not fit what arrives.
        const std::uint8_t sent = nmea_checksum(body(s, unix_time, false));
        sum = sent != sum ? sent : static_cast<std::uint8_t>(sum ^ 0x01);
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + text + tail;
}

void GpsReceiver::send(const std::string& text) {
    if (cable_.to_uart_backlog() > kMaxBacklog) return;
    for (char ch : text) cable_.to_uart_from_board(LineEvent::data(static_cast<std::uint8_t>(ch)));
    cable_.to_uart_from_board(LineEvent::data('\r'));
    cable_.to_uart_from_board(LineEvent::data('\n'));
    ++sentences_sent_;
}

void GpsReceiver::take_line(const std::string& line) {
    last_command_ = line;
    if (line.rfind("$PFEC,GPint,", 0) == 0) {
        // Items of five characters: the type and its interval.
        std::size_t pos = 12;
        while (pos + 5 <= line.size()) {
            const std::string type = line.substr(pos, 3);
            const bool on = line.substr(pos + 3, 2) != "00";
            for (int s = 0; s < kSentences; ++s)
                if (type == kNames[static_cast<std::size_t>(s)]) output_[static_cast<std::size_t>(s)] = on;
            pos += 6;
        }
    } else if (line.rfind("@NC", 0) == 0 && line.size() >= 3 + 7) {
        // GGA, GLL, GSA, GSV, RMC, VTG, ZDA.
        auto digit_on = [&line](std::size_t i) { return line[3 + i] != '0'; };
        output_[kGGA] = digit_on(0);
        output_[kGLL] = digit_on(1);
        output_[kRMC] = digit_on(4);
        output_[kZDA] = digit_on(6);
    }
}

void GpsReceiver::service() {
    LineEvent event;
    while (cable_.take_for_far_end(event, std::chrono::milliseconds(0))) {
        if (event.kind != LineEvent::Kind::Byte) continue;
        const char ch = static_cast<char>(event.byte);
        if (ch == '\r' || ch == '\n') {
            if (!line_.empty() && !line_overflow_) take_line(line_);
            line_.clear();
            line_overflow_ = false;
        } else if (line_.size() < kMaxCommand) {
            line_ += ch;
        } else {
            line_overflow_ = true;
        }
    }
    const Nanos now = clock_.now();
    if (now < next_second_) return;
    // Seconds missed while nobody looked are not made up.
    next_second_ = (now / kSecond + 1) * kSecond;
    const std::int64_t t = true_unix();
    for (int s = 0; s < kSentences; ++s)
        if (output_[static_cast<std::size_t>(s)]) send(sentence(static_cast<Sentence>(s), t));
}

}  // namespace sim
