/*
 * The turntable moves only when asked: update() advances the angle by the virtual time since its
 * last call, and the accessors and register accesses that depend on motion call it first.
 * service() gathers bytes from the cable into line_ and hands complete lines to take_line(), which
 * works on the motion state through read_register() and write_register() and replies over the same
 * cable. Position is held as a mechanical angle in degrees; counts are derived relative to
 * zero_angle_, so referencing shifts the zero and not the table.
 */
#include "sim/azimuth_positioner.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr std::size_t kMaxLine = 64;
// Answers stop being queued while this many bytes wait at the UART.
constexpr std::size_t kMaxBacklog = 512;
// A stalled motor is noticed after this long.
constexpr Nanos kStallTime = kSecond;

constexpr std::array<std::uint32_t, 17> kUartRates = {50,   75,   110,  150,  300,   600,   1200,  1800,  2000,
                                                      2400, 4800, 7200, 9600, 19200, 38400, 57600, 115200};

constexpr std::uint32_t kBusy = 0x1;
constexpr std::uint32_t kInPosition = 0x20;
constexpr std::uint32_t kReady = 0x4000 | 0x8000;
constexpr std::uint32_t kReferenced = 0x100000;

// Takes 1 to 8 digits of either case, so the result cannot overflow 32 bits; "1F" gives 1, then 1
// << 4 | 15 = 31. On a bad digit value is left partly built, so callers use it only after true.
bool hex_value(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
}

}  // namespace

AzimuthPositioner::AzimuthPositioner(const Config& config, const VirtualClock& clock, SerialCable& cable)
    : config_(config), clock_(clock), cable_(cable), baud_(config.baud), angle_(config.start_angle),
      zero_angle_(config.start_angle) {
    cable_.set_far_end_baud(baud_);
    last_update_ = clock_.now();
}

std::int32_t AzimuthPositioner::counts_of(double angle) const {
    // Rounded, not truncated: a target converted to degrees and back may come out a hair below its
    // count, and the in-position test compares counts exactly. 90 degrees past the zero is 16384
    // counts.
    return static_cast<std::int32_t>(std::lround((angle - zero_angle_) * kCountsPerDegree));
}

void AzimuthPositioner::update() {
    const Nanos now = clock_.now();
    const double dt = static_cast<double>(now - last_update_) / static_cast<double>(kSecond);
    // Moved forward even while the table stands; otherwise the first step of a new move would
    // cover the whole idle time before it.
    last_update_ = now;
    if (!moving_) return;
    // A stalled table keeps its angle. The error appears at the first update one second or more
    // after motion_start_, and it drops the enable, so a fault reset and a new enable must precede
    // another move.
    if (config_.faults.stall) {
        if (now - motion_start_ >= kStallTime) {
            moving_ = referencing_ = false;
            enabled_ = false;
            error_ = kErrorFollowing;
        }
        return;
    }
    const double step = config_.degrees_per_second * dt;
    const double distance = target_angle_ - angle_;
    // Landing exactly on the target prevents overshoot and hunting around it. At 10 degrees per
    // second, 0.25 s allows 2.5 degrees, so a remaining 2 degrees ends the move here.
    if (std::fabs(distance) <= step) {
        angle_ = target_angle_;
        moving_ = false;
        if (referencing_) {
            // On the switch: this is count 0 from now on.
            referencing_ = false;
            referenced_ = true;
            zero_angle_ = angle_;
            // Keeps the in-position bit true after the run, since the angle now reads 0 counts. A
            // target written while the run was under way is lost here.
            target_counts_ = 0;
        }
    } else {
        angle_ += distance > 0 ? step : -step;
    }
}

void AzimuthPositioner::start_motion(double target_angle, bool reference) {
    target_angle_ = target_angle;
    moving_ = true;
    referencing_ = reference;
    motion_start_ = clock_.now();
}

std::uint32_t AzimuthPositioner::status_word() {
    update();
    std::uint32_t status = 0;
    if (referencing_) status |= kBusy;
    if (enabled_ && error_ == 0) status |= kReady;
    // Compared with the target register, not with the angle of the last move: writing a new target
    // while standing clears this bit before the move is started.
    if (!moving_ && counts_of(angle_) == target_counts_) status |= kInPosition;
    if (referenced_) status |= kReferenced;
    return status;
}

std::uint32_t AzimuthPositioner::read_register(unsigned reg) {
    switch (reg) {
    case 0x0032: return status_word();
    case 0x0050: return baud_;
    case 0x0055: return kScaleValue;
    case 0x0070: update(); return error_;
    case 0x0110: update(); return static_cast<std::uint32_t>(counts_of(angle_));
    case 0x011B: return reference_mode_;
    case 0x0124: return static_cast<std::uint32_t>(target_counts_);
    default: return 0;
    }
}

void AzimuthPositioner::write_register(unsigned reg, std::uint32_t value) {
    // Motion up to now must be settled under the old state first. A reference run that ended in
    // the meantime zeroes target_counts_, which would otherwise wipe out the target being written.
    update();
    switch (reg) {
    case 0x011B: reference_mode_ = value; break;
    case 0x0124: target_counts_ = static_cast<std::int32_t>(value); break;
    case 0x0061:
        // The reset also abandons a running move, leaving the table where update() just put it.
        if (value == 0x40) {
            error_ = 0;
            enabled_ = false;
            moving_ = referencing_ = false;
        } else if (value == 0x01) {
            if (error_ == 0) enabled_ = true;
        } else if (value == 0x22 && enabled_) {
            // Counts runs started, including ones that never finish. From 370 degrees the run goes
            // to 360, from -10 to -360; exactly on a multiple the distance is zero and the next
            // update completes it.
            ++reference_runs_;
            // Towards lower angles, to the switch at the next multiple of 360.
            const double below = std::floor(angle_ / 360.0) * 360.0;
            start_motion(below, true);
        } else if (value == 0x21 && enabled_) {
            // The target angle is fixed at this moment, so a later write to 0124 does not redirect
            // a running move. Counts are not wrapped: 131072 means two full turns from the zero.
            start_motion(zero_angle_ + static_cast<double>(target_counts_) / kCountsPerDegree, false);
        }
        break;
    default: break;  // 0112 and the others: accepted
    }
}

void AzimuthPositioner::answer(const std::string& text) {
    ++lines_answered_;
    // Above the limit the whole answer is dropped, never part of a line, though it has already
    // been counted.
    if (cable_.to_uart_backlog() > kMaxBacklog) return;
    for (char ch : text) cable_.to_uart_from_board(LineEvent::data(static_cast<std::uint8_t>(ch)));
    cable_.to_uart_from_board(LineEvent::data('\r'));
}

void AzimuthPositioner::take_line(const std::string& line) {
    std::uint32_t reg = 0, value = 0;
    if (line == "BOOT?") {
        // The lengths are exact: 3 + 4 characters for a read, 3 + 4 + 1 + 8 for a write. Shorter
        // or padded numbers therefore fall through to ERROR.
        answer("APPLICATION");
    } else if (line.size() == 7 && line.rfind("OR:", 0) == 0 && hex_value(line.substr(3, 4), reg)) {
        char text[24];
        std::snprintf(text, sizeof text, "%04X:%08X", reg, read_register(reg));
        answer(text);
    } else if (line.size() == 16 && line.rfind("OW:", 0) == 0 && line[7] == ':' && hex_value(line.substr(3, 4), reg) &&
               hex_value(line.substr(8), value)) {
        write_register(reg, value);
        answer("OK");
    } else if (line.rfind("BAUD", 0) == 0 && line.size() > 4) {
        char* end = nullptr;
        const unsigned long rate = std::strtoul(line.c_str() + 4, &end, 10);
        // The number must run to the end of the line, so "BAUD9600x" is refused. The rate is
        // matched before it is narrowed to 32 bits.
        bool known = *end == '\0';
        if (known) {
            known = false;
            for (std::uint32_t r : kUartRates) known = known || r == rate;
        }
        if (!known) {
            answer("ERROR");
            return;
        }
        // Queued before the cable's rate changes, because the host is still listening at the old
        // one.
        answer("OK");
        baud_ = static_cast<std::uint32_t>(rate);
        cable_.set_far_end_baud(baud_);
    } else {
        answer("ERROR");
    }
}

void AzimuthPositioner::service() {
    LineEvent event;
    while (cable_.take_for_far_end(event, std::chrono::milliseconds(0))) {
        if (event.kind != LineEvent::Kind::Byte) continue;
        const char ch = static_cast<char>(event.byte);
        if (ch == '\r') {
            // An overlong line is discarded without an answer once its CR arrives, and the next
            // line starts afresh. An empty line does reach take_line() and gets ERROR.
            if (!line_overflow_) take_line(line_);
            line_.clear();
            line_overflow_ = false;
        } else if (ch == '\n') {
            continue;
        } else if (line_.size() < kMaxLine) {
            line_ += ch;
        } else {
            line_overflow_ = true;
        }
    }
}

}  // namespace sim
