// The GPS receiver on COM2: switching its output between the position
// sentence GLL and the time sentence ZDA, reading and checking the NMEA
// sentences, and setting the real-time clock to UTC from them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sensors/sensors.h"

float GPSlongitude = 0.0f, GPSlatitude = 0.0f;
char GPSEastWest = 'E', GPSNorthSouth = 'N';
float QRBGPSLong = 0.0f, QRBGPSLat = 0.0f;
int GPSyear = 0, GPSmonth = 0, GPSday = 0, GPShour = 0, GPSminute = 0, GPSsecond = 0;

namespace {

// Polls of the line status for one character (about a second on the bus).
constexpr int kReceivePolls = 1000000;
// A sentence is stored up to its CR or this many characters.
constexpr int kSentenceLength = 100;
// Characters looked at for the '$' of a sentence before the receiver counts
// as silent: a line full of noise does not keep a reader forever.
constexpr int kHuntLength = 1000;
// Sentences a reader takes before it gives up waiting for its type.
constexpr int kSentencesPerRead = 10;

// Times before late 2007 are a receiver that has not found the time yet.
constexpr int kEarliestValidSeconds = 220000000;
constexpr int kAgreementSeconds = 10;
constexpr int kTimeAttempts = 10;
constexpr int kSetAttempts = 10;

// Output selection of the two receiver types (GPSClock 0 and 1).
constexpr const char* kPositionOutput[2] = {"$PFEC,GPint,RMC00,GSV00,GSA00,GLL01,GGA00,ZDA00,VTG00", "@NC01000000"};
constexpr const char* kTimeOutput[2] = {"$PFEC,GPint,RMC00,GSV00,GSA00,GLL00,GGA00,ZDA01,VTG00", "@NC00000010"};

int receiver_type() { return GPSClock ? 1 : 0; }

std::uint8_t com2(int offset) { return platform::port_in(static_cast<std::uint16_t>(COM2_ + offset)); }

void send_char(char c) {
    platform::port_out(static_cast<std::uint16_t>(COM2_ + uart::kData), static_cast<std::uint8_t>(c));
    while (!(com2(uart::kLineStatus) & uart::kHoldingEmpty)) {
    }
}

// Polls between two host-link services while the line is quiet.
constexpr int kPollsPerService = 1024;

// A character as receive_from_GPS gives it, serving the host link while the
// line is quiet: the receiver talks once a second, and the host is not kept
// waiting for that.
int receive_between_sentences(char* c) {
    for (int i = 0; i < kReceivePolls; ++i) {
        if (com2(uart::kLineStatus) & uart::kDataReady) {
            *c = static_cast<char>(com2(uart::kData));
            return 1;
        }
        if (i % kPollsPerService == kPollsPerService - 1) poll_comm();
    }
    return 0;
}

// One sentence into tex, without its '$' and its CR: 1 read, 0 the receiver
// went silent (or sent only noise). A sentence that reached the length
// limit without a CR is marked truncated.
int read_sentence(bool& truncated) {
    char c = 0;
    int hunted = 0;
    do {
        if (!receive_between_sentences(&c) || ++hunted > kHuntLength) return 0;
    } while (c != '$');
    int n = 0;
    truncated = true;
    while (n < kSentenceLength) {
        if (!receive_from_GPS(&c)) return 0;
        tex[n++] = c;
        if (c == '\r') {
            truncated = false;
            break;
        }
    }
    tex[n - 1] = '\0';
    return 1;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The sentence's fields after its type, split at the commas (the checksum
// cut off); false when the sentence must be ignored: its checksum is there
// and does not fit, or it was cut short.
constexpr int kMaxFields = 20;
struct Fields {
    const char* field[kMaxFields];
    int count = 0;
};
char g_parse[kSentenceLength + 1];

bool split_sentence(const char* sentence, bool truncated, Fields& out) {
    if (truncated) return false;
    std::strncpy(g_parse, sentence, kSentenceLength);
    g_parse[kSentenceLength] = '\0';
    if (char* star = std::strchr(g_parse, '*')) {
        std::uint8_t sum = 0;
        for (const char* p = g_parse; p < star; ++p) sum ^= static_cast<std::uint8_t>(*p);
        const int hi = hex_digit(star[1]);
        const int lo = hi < 0 ? -1 : hex_digit(star[2]);
        if (lo < 0 || static_cast<std::uint8_t>(hi << 4 | lo) != sum) return false;
        *star = '\0';
    }
    out.count = 0;
    char* p = g_parse;
    while (out.count < kMaxFields) {
        out.field[out.count++] = p;
        char* comma = std::strchr(p, ',');
        if (!comma) break;
        *comma = '\0';
        p = comma + 1;
    }
    return true;
}

bool is_type(const char* sentence, const char* type) {
    return std::strlen(sentence) >= 5 && std::strncmp(sentence + 2, type, 3) == 0;
}

// A number made only of digits and at most one point.
bool parse_number(const char* text, float& value) {
    if (!*text) return false;
    int points = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '.') {
            if (++points > 1) return false;
        } else if (*p < '0' || *p > '9') {
            return false;
        }
    }
    value = std::strtof(text, nullptr);
    return true;
}

// ddmm.mmmm within max_degrees, minutes below 60.
bool valid_angle(float v, int max_degrees) {
    const int degrees = static_cast<int>(v / 100.0f);
    const float minutes = v - 100.0f * static_cast<float>(degrees);
    if (degrees > max_degrees || minutes >= 60.0f) return false;
    return degrees < max_degrees || minutes == 0.0f;
}

// Two (or four) digits at the start of a field.
bool digits(const char* text, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = 10 * value + (text[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

// Clock reading as a seconds count.
int clock_now() {
    std::uint8_t y, mo, d, h, mi, s;
    get_stable_clock(&y, &mo, &d, &h, &mi, &s);
    return generate_seconds(y, mo, d, h, mi, s);
}

int gps_seconds() { return generate_seconds(GPSyear, GPSmonth, GPSday, GPShour, GPSminute, GPSsecond); }

}  // namespace

void send_to_GPS(const char* text) {
    (void)com2(uart::kData);  // a character that waited is dropped
    for (const char* p = text; *p; ++p) send_char(*p);
    send_char('\r');
    send_char('\n');
}

int receive_from_GPS(char* c) {
    for (int i = 0; i < kReceivePolls; ++i) {
        if (com2(uart::kLineStatus) & uart::kDataReady) {
            *c = static_cast<char>(com2(uart::kData));
            return 1;
        }
    }
    return 0;
}

int parse_GLL(const char* sentence, bool truncated) {
    Fields f;
    if (!is_type(sentence, "GLL") || !split_sentence(sentence, truncated, f) || f.count < 7) return 0;
    const char* lat = f.field[1];
    const char* ns = f.field[2];
    const char* lon = f.field[3];
    const char* ew = f.field[4];
    const char status = f.field[6][0];
    if (!*lat && !*ns && !*lon && !*ew) return 2;  // no position at all: the last one stays
    float la, lo;
    if (!parse_number(lat, la) || !parse_number(lon, lo) || !valid_angle(la, 90) || !valid_angle(lo, 180) ||
        std::strlen(ns) != 1 || (ns[0] != 'N' && ns[0] != 'S') || std::strlen(ew) != 1 ||
        (ew[0] != 'E' && ew[0] != 'W'))
        return 0;
    GPSlatitude = la;
    GPSlongitude = lo;
    GPSNorthSouth = ns[0];
    GPSEastWest = ew[0];
    QRBGPSLat = ns[0] == 'S' ? -la : la;
    QRBGPSLong = ew[0] == 'W' ? -lo : lo;
    return status == 'V' ? 2 : 1;
}

int parse_ZDA(const char* sentence, bool truncated) {
    Fields f;
    if (!is_type(sentence, "ZDA") || !split_sentence(sentence, truncated, f) || f.count < 5) return 0;
    int hour, minute, second, day, month, year;
    if (!digits(f.field[1], 2, hour) || !digits(f.field[1] + 2, 2, minute) || !digits(f.field[1] + 4, 2, second) ||
        std::strlen(f.field[2]) != 2 || !digits(f.field[2], 2, day) || std::strlen(f.field[3]) != 2 ||
        !digits(f.field[3], 2, month) || std::strlen(f.field[4]) != 4 || !digits(f.field[4], 4, year))
        return 0;
    if (hour > 23 || minute > 59 || second > 59 || month < 1 || month > 12 || year < 2001 || year > 2099 ||
        day < 1 || day > days_in_month(year, month))
        return 0;
    GPShour = hour;
    GPSminute = minute;
    GPSsecond = second;
    GPSday = day;
    GPSmonth = month;
    GPSyear = year - 2000;
    return 1;
}

namespace {

// Reads sentences until a GLL, at most kSentencesPerRead; with one_cycle
// also until the first sentence's type comes round again (the receiver has
// shown its whole output once without a GLL).
int read_position(bool one_cycle) {
    char first[4] = "";
    for (int i = 0; i < kSentencesPerRead; ++i) {
        bool truncated = false;
        if (!read_sentence(truncated)) return 0;
        if (one_cycle && std::strlen(tex) >= 5) {
            if (first[0] && std::strncmp(tex + 2, first, 3) == 0) return 2;
            if (!first[0]) std::memcpy(first, tex + 2, 3);
        }
        const int result = parse_GLL(tex, truncated);
        if (result) return result;
    }
    return 2;
}

}  // namespace

int get_GPS_position() { return read_position(false); }

int get_GPS_data() {
    for (int i = 0; i < kSentencesPerRead; ++i) {
        bool truncated = false;
        if (!read_sentence(truncated)) return 0;
        if (parse_ZDA(tex, truncated)) return 1;
    }
    return 0;
}

int GPS() {
    send_to_GPS(kPositionOutput[receiver_type()]);
    const int result = get_GPS_position();
    if (result != 1) return result;
    send_to_GPS(kTimeOutput[receiver_type()]);
    // Sets the clock when the receiver was known before (the ten-minute
    // refresh); at startup the caller does it once GPSflag is stored.
    aktualisiere_GPS();
    return 1;
}

void aktualisiere_GPS() {
    if (GPSflag == 0) return;
    send_to_GPS(kTimeOutput[receiver_type()]);
    const int t0 = clock_now();
    poll_comm();

    // A reading that failed is no time at all.
    auto read_time = [] { return get_GPS_data() ? gps_seconds() : -1; };
    auto plausible = [](int a, int b) {
        return a >= 0 && b >= kEarliestValidSeconds && std::abs(b - a) <= kAgreementSeconds;
    };
    int t1 = read_time();
    int t2 = read_time();
    int attempts = 0;
    while (!plausible(t1, t2) && attempts < kTimeAttempts) {
        t1 = t2;
        t2 = read_time();
        ++attempts;
    }
    if (!plausible(t1, t2)) return;  // the clock stays as it is

    const auto set_to_gps = [] {
        set_date_and_time(static_cast<std::uint8_t>(GPSyear), static_cast<std::uint8_t>(GPSmonth),
                          static_cast<std::uint8_t>(GPSday), static_cast<std::uint8_t>(GPShour),
                          static_cast<std::uint8_t>(GPSminute), static_cast<std::uint8_t>(GPSsecond));
    };
    set_to_gps();
    bool set = std::abs(clock_now() - t2) <= kAgreementSeconds;
    for (int i = 0; i < kSetAttempts && !set; ++i) {
        set_to_gps();
        set = std::abs(clock_now() - t2) <= kAgreementSeconds;
    }
    // A clock that was ahead now repeats seconds it has already shown; the
    // engine waits until they have passed once more.
    if (t0 > t2 && set) {
        for (int i = 0; i < 30; ++i) {
            poll_comm();
            ndelay(50);
        }
    }
    platform::console_line_printf(46, 8, platform::kScreenColumns, "Date:%02d|%02d|%04d  Time:%02d|%02d|%02d",
                                  GPSday, GPSmonth, 2000 + GPSyear, GPShour, GPSminute, GPSsecond);
    // The position too, if the receiver still sends GLL; a receiver that
    // sends the time only has shown so once its first sentence comes round
    // again, and is not waited on for ten of them.
    read_position(true);
}
