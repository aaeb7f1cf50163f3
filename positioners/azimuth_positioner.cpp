// The azimuth positioner on COM3: line exchange with its motion controller,
// the search for the controller's baud rate, reset, reference run, position
// and status reads, and moves to a target azimuth.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"

int EstablishedAziBaudrate = 38400;
int AziBaudrates[6] = {38400, 9600, 19200, 38400, 57600, 115200};
int AziFirst = 0;
float AziUebersetzung = 1.0f;
std::uint8_t AzimuthStatus = 0;

float Azimuth = 0.0f;
float PositionerAzimuth = 0.0f, RadiometerAzimuth = 0.0f;

namespace {

// Polls of the line status for one character of a reply (about a second).
constexpr int kReceivePolls = 1000000;
// Characters of a reply read before it counts as garbage.
constexpr int kMaxReplyRead = 256;

// Status word (register 0032) bits.
constexpr int kReferenceBusy = 0x1;
constexpr int kTargetBit = 0x20;
constexpr int kReady1 = 0x4000;
constexpr int kReady2 = 0x8000;
constexpr int kReferencedBit = 0x100000;

// AzimuthStatus values.
constexpr int kStatusTarget = 1;
constexpr int kStatusReady = 2 | 4;

constexpr float kMoveTolerance = 0.12f;  // degrees
constexpr double kCountsPerTurnFactor = 182.044444;

// Bounds of the waits: a positioner that never reports what the program
// waits for is given up after this long (clock seconds), and a move after
// this many faults in a row.
constexpr int kWaitLimitSeconds = 300;
constexpr int kMoveFaultLimit = 5;

// Row 9 beside the elevation line: the search and the reference run.
constexpr int kAziColumn = 40;
constexpr int kRateColumn = 66;
constexpr int kAziRow = 9;
constexpr int kFaultRow = 23;

constexpr char kHello[] = "OW:0112:00000000";

std::uint8_t com3(int offset) { return platform::port_in(static_cast<std::uint16_t>(COM3_ + offset)); }

void send_char(char c) {
    platform::port_out(static_cast<std::uint16_t>(COM3_ + uart::kData), static_cast<std::uint8_t>(c));
    while (!(com3(uart::kLineStatus) & uart::kHoldingEmpty)) {
    }
}

// Sends a command; true when the controller answered.
bool command(const char* text) {
    char line[kAziLineSize];
    std::snprintf(line, sizeof line, "%s", text);
    return communicate_with_azimuth_controller(line) == 1;
}

// Reads a register; false (value untouched) when no answer came: a read
// that failed is not a reading.
bool read_register(const char* reg, int& value, int first_char = 0) {
    char line[kAziLineSize];
    std::snprintf(line, sizeof line, "OR:%s", reg);
    if (communicate_with_azimuth_controller(line) != 1) return false;
    value = static_cast<int>(std::strlen(line)) > first_char ? convert_hex(line + first_char) : 0;
    return true;
}

bool status_word(int& value) { return read_register("0032", value); }

int clock_now() {
    std::uint8_t y, mo, d, h, mi, s;
    get_stable_clock(&y, &mo, &d, &h, &mi, &s);
    return generate_seconds(y, mo, d, h, mi, s);
}

// True once limit seconds have passed since start (a clock set meanwhile
// counts by how far it moved).
bool waited_too_long(int start) { return std::abs(clock_now() - start) > kWaitLimitSeconds; }

void recompute_azimuth() {
    Azimuth = RadiometerAzimuth + PositionerAzimuth;
    if (Azimuth >= 360.0f) Azimuth -= 360.0f;
}

void read_scale_factor() {
    if (AziFirst) return;
    AziFirst = 1;
    int v = 0;
    if (!read_register("0055", v)) v = 0;
    AziUebersetzung = v == 0 ? 1.0f : static_cast<float>((360.0 / static_cast<double>(v)) * kCountsPerTurnFactor);
}

// The count of a target azimuth, false for one that is no angle or beyond
// what the position register holds.
bool target_counts(float azimuth, int& counts) {
    const double c = std::trunc(static_cast<double>(azimuth) * static_cast<double>(AziUebersetzung));
    if (!std::isfinite(c) || c >= 2147483648.0 || c < -2147483648.0) return false;
    counts = static_cast<int>(c);
    return true;
}

void send_target(int counts) {
    char line[kAziLineSize];
    std::snprintf(line, sizeof line, "OW:0124:%08X", static_cast<unsigned>(counts));
    command(line);
    command("OW:0061:00000021");
}

bool referenced() { return azimuth_check_Reference() == 1; }

// Waits while the reference run is busy; a fault ends the attempt with the
// controller reset.
void reference_wait() {
    const int start = clock_now();
    for (;;) {
        int status = 0;
        if (status_word(status) && !(status & kReferenceBusy)) return;
        int error = 0;
        if (read_register("0070", error) && error != 0) {
            ndelay(200);
            command("OW:0061:00000040");
            command("OW:0061:00000001");
            ndelay(200);
            return;
        }
        if (waited_too_long(start)) {
            platform::console_line(1, kFaultRow, "Azimuth Positioner: REFERENCE RUN TIMED OUT");
            return;
        }
    }
}

// Steps 1 to 5 of a move: true when the target went out to a controller
// that answered.
bool start_move(float azimuth, int& counts) {
    AzimuthMotionStatus = 1;
    if (!command(kHello)) return false;
    if (!referenced()) {
        // A positioner that stays unreferenced is moved all the same.
        referenz_fahrt();
        if (!referenced()) referenz_fahrt();
        AzimuthMotionStatus = 1;
    }
    read_scale_factor();
    if (!target_counts(azimuth, counts)) return false;
    azimuth_check_Status();
    if ((AzimuthStatus & kStatusReady) != kStatusReady) {
        reset_azimuth();
        reset_azimuth();
    }
    send_target(counts);
    return true;
}

// The status word into AzimuthStatus: false when the controller did not
// answer (AzimuthStatus then keeps the last one).
bool read_status() {
    int status = 0;
    if (!status_word(status)) return false;
    int s = 0;
    if (status & kTargetBit) s += 1;
    if (status & kReady1) s += 2;
    if (status & kReady2) s += 4;
    if (status & kReferencedBit) s += 8;
    if (status & 0x4) s += 16;
    if (status & 0x8) s += 32;
    AzimuthStatus = static_cast<std::uint8_t>(s);
    return true;
}

// Steps 6 to 8: true when the positioner reached the target. A controller
// that stops answering is not waited for: its last status is no news of
// the move.
bool move_wait(float azimuth, int counts) {
    if (!read_status()) {
        platform::console_line(1, kFaultRow, "Azimuth Positioner: NO ANSWER");
        return false;
    }
    float p = get_azimuth_position();
    const int start = clock_now();
    int faults = 0;
    while (!(AzimuthStatus & kStatusTarget) && std::fabs(p - azimuth) >= kMoveTolerance) {
        int error = 0;
        const bool fault = read_register("0070", error) && error != 0;
        if (fault || (AzimuthStatus & kStatusReady) != kStatusReady) {
            if (++faults > kMoveFaultLimit) break;
            reset_azimuth();
            reset_azimuth();
            send_target(counts);
        }
        if (waited_too_long(start)) break;
        if (!read_status()) {
            platform::console_line(1, kFaultRow, "Azimuth Positioner: NO ANSWER");
            return false;
        }
        p = get_azimuth_position();
    }
    if ((AzimuthStatus & kStatusTarget) || std::fabs(p - azimuth) < kMoveTolerance) {
        PositionerAzimuth = azimuth;
        recompute_azimuth();
        return true;
    }
    platform::console_line(1, kFaultRow, "Azimuth Positioner: TARGET NOT REACHED");
    return false;
}

}  // namespace

int communicate_with_azimuth_controller(char* buffer) {
    (void)com3(uart::kData);  // a character that waited is dropped
    for (const char* p = buffer; *p; ++p) send_char(*p);
    send_char('\r');

    int result = 0;
    int stored = 0;
    for (int read = 0; read < kMaxReplyRead; ++read) {
        std::uint8_t status = 0;
        int polls = 0;
        while (polls < kReceivePolls && !((status = com3(uart::kLineStatus)) & uart::kDataReady)) ++polls;
        if (!(status & uart::kDataReady)) break;  // the controller is silent
        const char c = static_cast<char>(com3(uart::kData));
        if (status & uart::kFramingError) break;  // not at the controller's rate
        if (c == '\r') {
            buffer[stored] = '\0';
            result = 1;
            break;
        }
        // A reply longer than the buffer is no reply of this controller.
        if (stored >= kAziLineSize - 1) break;
        buffer[stored++] = c;
    }
    poll_comm();
    return result;
}

int scan_Azi_Baudrates() {
    AziBaudrates[0] = EstablishedAziBaudrate;
    platform::console_line(kAziColumn, kAziRow, "Scanning Azi. Controller:", kRateColumn - 1);
    for (int rate : AziBaudrates) {
        platform::console_line_printf(kRateColumn, kAziRow, platform::kScreenColumns, "%d  ", rate);
        init_com(3, rate);
        char line[kAziLineSize];
        std::snprintf(line, sizeof line, "BOOT?");
        communicate_with_azimuth_controller(line);
        ndelay(100);
        std::snprintf(line, sizeof line, "BOOT?");
        if (communicate_with_azimuth_controller(line) != 1 || std::strcmp(line, "APPLICATION") != 0) continue;
        int r = 0;
        if (!read_register("0050", r) || baud_divisor(r) == 0) continue;  // no rate the port can take
        EstablishedAziBaudrate = r;
        std::snprintf(line, sizeof line, "BAUD%d", r);
        communicate_with_azimuth_controller(line);
        init_com(3, r);
        store_Azi_baudrate();
        return 1;
    }
    platform::console_line(kRateColumn, kAziRow, "------");
    return 0;
}

int check_azimuth_connection() {
    if (!scan_Azi_Baudrates()) return 0;
    if (!command(kHello)) return 0;
    for (int i = 0; i < 3; ++i) reset_azimuth();
    if (!referenced()) {
        referenz_fahrt();
        if (!referenced()) referenz_fahrt();
    }
    get_azimuth_position();
    return 1;
}

void reset_azimuth() {
    if (!command(kHello)) return;
    command("OW:0061:00000040");
    command("OW:0061:00000001");
    ndelay(200);
}

int azimuth_check_Reference() {
    int status = 0;
    return status_word(status) && (status & kReferencedBit) ? 1 : 0;
}

void azimuth_check_Status() { read_status(); }  // without an answer the last status stays

void referenz_fahrt() {
    AzimuthMotionStatus = 1;
    bool found = false;
    if (command(kHello)) {
        platform::console_line(kAziColumn, kAziRow, "Referencing Azi. Posit. : ...    ");
        command("OW:011B:00000150");
        command("OW:0061:00000001");
        ndelay(200);
        command("OW:0061:00000022");
        reference_wait();
        ndelay(500);
        found = referenced();
        if (!found) {
            command("OW:011B:00000150");
            ndelay(500);
            command("OW:0061:00000040");
            command("OW:0061:00000001");
            ndelay(200);
            command("OW:0061:00000022");
            reference_wait();
            // Success is what the controller says, not that the run ended.
            found = referenced();
        }
    }
    if (found) {
        get_azimuth_position();
        platform::console_line(kAziColumn, kAziRow, "Referencing Azi. Posit. : SUCCESS");
    } else {
        platform::console_line(kAziColumn, kAziRow, "Referencing Azi. Posit. : FAILED ");
    }
    AzimuthMotionStatus = 0;
}

float get_azimuth_position() {
    read_scale_factor();
    int count = 0;
    if (read_register("0110", count, 5)) {
        PositionerAzimuth = static_cast<float>(count) / AziUebersetzung;
        recompute_azimuth();
    }
    return PositionerAzimuth;
}

void position_azimuth(float azimuth) {
    int counts = 0;
    if (!std::isfinite(azimuth)) return;  // no angle: refused
    if (start_move(azimuth, counts)) move_wait(azimuth, counts);
    AzimuthMotionStatus = 0;
}

void start_azimuth_movement(float azimuth) {
    int counts = 0;
    if (!std::isfinite(azimuth)) return;
    start_move(azimuth, counts);
}

void wait_for_azimuth(float azimuth) {
    int counts = 0;
    if (!std::isfinite(azimuth) || !target_counts(azimuth, counts)) return;
    move_wait(azimuth, counts);
}
