// The elevation stepper: the mirror's step position and its angles, moves by
// step counting (open loop) or on the 12-bit angle encoder (closed loop), the
// zero-mark calibration, and the second stepper of the three-channel model,
// which points the whole receiver while the first serves as its calibration
// mirror.
//
// Every command and encoder reading travels over the acquisition
// controller's serial transport. Every wait serves the host link, so host
// commands run while the mirror moves; a move they ask for in the meantime
// is refused, never started on top of the running one. Every repetition is
// bounded: a mirror that does not come to rest, an encoder that never gives
// two agreeing readings, a zero mark never reached, end the move with the
// wait state 2 and a line on the stepper rows (20 to 22).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"

float Elevation = 90.0f;
int stepwait = 0, step2wait = 0;
int EncoderOffset = 0;
float Elevation2 = 90.0f, Elevation2Soll = 90.0f;
float Encoder2Scale = 0.66064519f;

namespace {

// Console positions of the stepper diagnostics.
constexpr int kStepperRow = 22;         // first stepper's move and encoder
constexpr int kSecondStepperRow = 20;   // second stepper's move and encoder
constexpr int kCalibrationRow = 20;     // zero-mark calibration, first line
constexpr int kSearchRow = 21;          // zero-mark calibration, the search
constexpr int kMessageRow = 21;         // refused and given-up moves
constexpr int kEncoderColumn = 50;
constexpr int kFaultRow = 23;

// Move words: address in bits 0..3, cal flag bit 4, direction bit 5, the
// step count above.
constexpr int kElevationAddress = 6;
constexpr int kSecondAddress = 1;
constexpr int kMaxSteps = 1023;        // bits 10..19
constexpr int kMaxSecondSteps = 4095;  // bits 8..19
constexpr int kSecondChunk = 4000;     // longest second-stepper move of one command
constexpr int kEncoderQuery = 0x26;
constexpr int kEncoder2Query = 0x21;
constexpr int kStatusPolls = 1500;
constexpr int kSecondStatusPolls = 2000;
constexpr int kPollMs = 10;

// An encoder reading is two consecutive values within kEncoderAgreement
// counts; an encoder that gives no such pair in kEncoderReadings values has
// no reading.
constexpr int kEncoderAgreement = 2;
constexpr int kEncoderReadings = 10;
constexpr int kEncoderCounts = 4096;

// Closed-loop corrections of one move, and of each phase of the zero-mark
// search (one turn past the encoder's wrap, then single steps up to the
// mark), before the move is given up.
constexpr int kClosedLoopAttempts = 10;
constexpr int kWrapAttempts = 10;
constexpr int kMarkSteps = 10;
constexpr double kSecondStepperTolerance = 0.3;  // degrees
constexpr double kEncoder2DegPerCount = 0.087890625;
constexpr double kEncoder2CountsPerDeg = 11.377777;

constexpr const char* kCalibrationLog = "C:\\RMX\\RMXDATA\\ELEV.CAL";

// The one move in progress: host commands served inside its waits may ask
// for another; it is refused.
bool g_moving = false;

class MoveGuard {
public:
    MoveGuard() : busy_(g_moving) {
        if (!busy_) g_moving = true;
    }
    ~MoveGuard() {
        if (!busy_) g_moving = false;
    }
    MoveGuard(const MoveGuard&) = delete;
    MoveGuard& operator=(const MoveGuard&) = delete;
    // Another move was running: this one must not start.
    bool refused() const {
        if (busy_) platform::console_line(1, kMessageRow, "Stepper busy: move refused");
        return busy_;
    }

private:
    bool busy_;
};

void serve_host() { poll_comm(); }

// A wait that serves the host link every 10 ms.
void wait_serving(int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += kPollMs) {
        ndelay(milliseconds - waited < kPollMs ? milliseconds - waited : kPollMs);
        serve_host();
    }
}

// The zero-mark calibration's log; every line it shows is also written here.
std::FILE* g_log = nullptr;
bool g_log_failed = false;

void log_line(const char* line) {
    if (!g_log) return;
    if (std::fputs(line, g_log) < 0) g_log_failed = true;
}

// A calibration line: on the console without its line end, in the log with it.
void calibration_line(int column, int row, const char* format, ...) __attribute__((format(printf, 3, 4)));
void calibration_line(int column, int row, const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_line(line);
    for (char* c = line; *c; ++c) {
        if (*c == '\r' || *c == '\n') {
            *c = '\0';
            break;
        }
    }
    platform::console_line(column, row, line);
}

void open_log() {
    g_log_failed = false;
    g_log = platform::open_file(kCalibrationLog, "w+b");
    if (!g_log) g_log_failed = true;
}

void close_log() {
    if (g_log && std::fclose(g_log) != 0) g_log_failed = true;
    g_log = nullptr;
    if (g_log_failed)
        platform::console_line_printf(1, kFaultRow, platform::kScreenColumns, "Log not written: %s", kCalibrationLog);
}

int half_turn() { return StepperCount / 2; }

// One reading of an encoder's 12 bits, least significant first.
int encoder_value(int query, bool second) {
    send_to_controller(query, 6);
    ndelay(5);
    int value = 0;
    for (int i = 0; i < 12; ++i) {
        value |= get_gpio_data() << i;
        one_clock_pulse();
    }
    if (second) {
        set_synthesizer_com(0);
        ndelay(10);
        set_synthesizer_com(1);
    } else {
        go_command(0);
        ndelay(10);
        go_command(1);
    }
    return value;
}

// Readings until two consecutive ones agree; -1 when none do.
int stable_encoder_value(int query, bool second) {
    int last = 100000;
    for (int n = 0; n < kEncoderReadings; ++n) {
        const int value = encoder_value(query, second);
        if (std::abs(value - last) <= kEncoderAgreement) return value;
        last = value;
    }
    return -1;
}

// The step count and direction of the shorter way from position `from` to `to`.
void shorter_way(int from, int to, int& dir, int& steps) {
    const int d = from - to;
    if (d > 0) {
        if (d <= half_turn()) {
            dir = 1;
            steps = d;
        } else {
            dir = 0;
            steps = StepperCount - d;
        }
    } else {
        const int e = -d;
        if (e <= half_turn()) {
            dir = 0;
            steps = e;
        } else {
            dir = 1;
            steps = StepperCount - e;
        }
    }
}

// One command, after its console line; waits until the stepper is idle.
int move_first(int cal, int dir, int steps) {
    platform::console_line_printf(1, kStepperRow, kEncoderColumn - 1, "Calibration Stepper: cal: %d, dir: %d, steps: %d    ",
                                  cal, dir, steps);
    if (steps < 0 || steps > kMaxSteps) {
        platform::console_line_printf(1, kMessageRow, platform::kScreenColumns,
                                      "Calibration Stepper: %d steps refused", steps);
        return 0;
    }
    const int word = steps * 1024 + (2 * dir + cal) * 16 + kElevationAddress;
    send_to_controller(word, 20);
    clocks_10();
    go_command(0);
    ndelay(10);
    go_command(1);
    stepwait = 1;
    ndelay(1);
    int polls = 0;
    while (ask_stepper_status() == 1 && polls < kStatusPolls) {
        ndelay(kPollMs);
        ++polls;
        serve_host();
    }
    if (polls >= kStatusPolls) {
        stepwait = 2;
        return 0;
    }
    if (EncoderFlag) get_encoder_data();
    stepwait = 0;
    return 1;
}

int move_second(int cal, int dir, int steps) {
    platform::console_line_printf(1, kSecondStepperRow, kEncoderColumn - 1,
                                  "Elevation Stepper: cal: %d, dir: %d, steps: %d    ", cal, dir, steps);
    if (steps < 0 || steps > kMaxSecondSteps) {
        platform::console_line_printf(1, kMessageRow, platform::kScreenColumns, "Elevation Stepper: %d steps refused",
                                      steps);
        return 0;
    }
    const int word = steps * 256 + (2 * dir + cal) * 16 + kSecondAddress;
    send_to_controller(word, 20);
    clocks_12();
    set_synthesizer_com(0);
    ndelay(10);
    set_synthesizer_com(1);
    step2wait = 1;
    ndelay(1);
    int polls = 0;
    while (ask_stepper2_status() == 1 && polls < kSecondStatusPolls) {
        ndelay(kPollMs);
        ++polls;
        serve_host();
    }
    if (polls >= kSecondStatusPolls) {
        step2wait = 2;
        return 0;
    }
    get_encoder2_data();
    step2wait = 0;
    return 1;
}

// The first encoder's reading, -1 when it gives none; says so on the console.
int read_encoder_or_report() {
    const int ed = get_encoder_data();
    if (ed < 0) platform::console_line(1, kMessageRow, "Calibration Encoder: no stable reading");
    return ed;
}

// The zero mark by the controller's own search (no encoder).
bool find_zero_mark_open_loop() { return move_first(0, 0, 0) == 1; }

// The zero mark on the encoder: turn in direction 1 until the encoder has
// wrapped and reads the mark's count.
bool find_zero_mark_closed_loop() {
    // The encoder must follow the two steps of the first move; one that
    // stays put or reads elsewhere has no hold on the mirror.
    const int before = read_encoder_or_report();
    if (before < 0) return false;
    if (!move_first(1, 1, 2)) return false;
    wait_serving(200);
    int ed = read_encoder_or_report();
    if (ed < 0) return false;
    const double expected = 2.0 * static_cast<double>(EncoderScale);
    const int moved = (ed - before + kEncoderCounts) % kEncoderCounts;
    if (std::fabs(moved - expected) > 1.5 * static_cast<double>(EncoderScale)) {
        calibration_line(1, kMessageRow, "Calibration Encoder: %d after 2 steps from %d\r\n", ed, before);
        return false;
    }
    const int posinsteps = static_cast<int>(static_cast<float>(ed) / EncoderScale);
    const int raster = ed - static_cast<int>(static_cast<float>(posinsteps) * EncoderScale);
    const int zeromark = static_cast<int>(EncoderScale * 2.5f) + raster;
    calibration_line(1, kCalibrationRow, "ED=%d, posinsteps=%d, raster=%d, zeromark=%d    \r\n", ed, posinsteps, raster,
                     zeromark);
    ndelay(10);

    for (int attempt = 0; ed > zeromark; ++attempt) {
        if (attempt == kWrapAttempts) {
            calibration_line(1, kMessageRow, "Zero mark not reached: ED=%d\r\n", ed);
            return false;
        }
        const int steps = static_cast<int>(static_cast<float>(kEncoderCounts - ed) / EncoderScale) + 1;
        if (steps != 0 && !move_first(1, 1, steps)) return false;
        wait_serving(200);
        if ((ed = read_encoder_or_report()) < 0) return false;
        calibration_line(1, kSearchRow, "steps: %d     ED=%d     \r\n", steps, ed);
        ndelay(10);
    }
    for (int attempt = 0; ed < zeromark; ++attempt) {
        if (attempt == kMarkSteps) {
            calibration_line(1, kMessageRow, "Zero mark not reached: ED=%d\r\n", ed);
            return false;
        }
        if (!move_first(1, 1, 1)) return false;
        wait_serving(200);
        if ((ed = read_encoder_or_report()) < 0) return false;
        calibration_line(10, kSearchRow, "ED=%d     \r\n", ed);
        ndelay(10);
    }
    return true;
}

// Encoder count of a step position, referred to the zero mark.
int target_count(int t) {
    const int half = half_turn();
    if (t <= half) return static_cast<int>(static_cast<float>(std::abs(half - t)) * EncoderScale) + EncoderOffset;
    return static_cast<int>(static_cast<float>(std::abs(StepperCount - t)) * EncoderScale) + EncoderOffset + 2048;
}

// Counts from a reading to a target the shorter way round, -2048 .. 2047.
// A target count of the far side just past the nadir lies above 4095: the
// plain difference would never reach it.
int count_difference(int target, int ed) {
    const int d = ((target - ed) % kEncoderCounts + kEncoderCounts) % kEncoderCounts;
    return d >= kEncoderCounts / 2 ? d - kEncoderCounts : d;
}

// The step position an encoder reading stands for.
int position_of_count(int ed) {
    const int counts = ((ed - EncoderOffset) % kEncoderCounts + kEncoderCounts) % kEncoderCounts;
    const int steps = static_cast<int>(std::lround(counts / static_cast<double>(EncoderScale)));
    return ((half_turn() - steps) % StepperCount + StepperCount) % StepperCount;
}

void goto_open_loop(int t) {
    ndelay(100);
    int dir = 0, steps = 0;
    shorter_way(steppos, t, dir, steps);
    move_first(1, dir, steps);
    steppos = t;
}

void goto_closed_loop(int t) {
    wait_serving(100);
    int ed = read_encoder_or_report();
    if (ed < 0) {
        stepwait = 2;
        return;
    }
    const int target = target_count(t);
    const int tolerance = static_cast<int>(4096.0 / StepperCount / 2.0 + 1.0);
    int d = count_difference(target, ed);
    for (int attempt = 0;; ++attempt) {
        if (attempt == kClosedLoopAttempts) {
            // The encoder tells where the mirror stopped.
            steppos = position_of_count(ed);
            stepwait = 2;
            platform::console_line_printf(1, kMessageRow, platform::kScreenColumns,
                                          "Calibration Stepper: position %d not reached, at %d", t, steppos);
            return;
        }
        const double ad = std::abs(d);
        int n = static_cast<int>(ad / static_cast<double>(EncoderScale));
        if (ad - n * static_cast<double>(EncoderScale) > static_cast<double>(EncoderScale) / 2.0) ++n;
        if (n != 0) {
            // Never more than a turn in one command.
            if (n > StepperCount) n = StepperCount;
            if (!move_first(1, d > 0 ? 1 : 0, n)) return;
        }
        wait_serving(200);
        if ((ed = read_encoder_or_report()) < 0) {
            stepwait = 2;
            return;
        }
        d = count_difference(target, ed);
        if (std::abs(d) <= tolerance) break;
    }
    steppos = t;
}

double elevation2_of(int e) { return (e - 100) * kEncoder2DegPerCount - 90.0; }

}  // namespace

bool elevation_in_range(float elevation) {
    return std::isfinite(elevation) && elevation >= kLowestElevation && elevation <= kHighestElevation;
}

bool refuse_elevation(float elevation) {
    if (elevation_in_range(elevation)) return false;
    platform::console_line_printf(1, kMessageRow, platform::kScreenColumns, "Elevation %.2f refused",
                                  static_cast<double>(elevation));
    return true;
}

int set_elevation_stepper(int cal, int dir, int steps) {
    MoveGuard guard;
    if (guard.refused()) return 0;
    return move_first(cal, dir, steps);
}

int set_elevation_stepper2(int cal, int dir, int steps) {
    MoveGuard guard;
    if (guard.refused()) return 0;
    return move_second(cal, dir, steps);
}

int get_encoder_data() {
    int value = stable_encoder_value(kEncoderQuery, false);
    if (value < 0) {
        platform::console_line(kEncoderColumn, kStepperRow, "Calibration Encoder: ----    ");
        return -1;
    }
    platform::console_line_printf(kEncoderColumn, kStepperRow, platform::kScreenColumns, "Calibration Encoder: %d    ",
                                  value);
    if (OwnC == 12) value = 4095 - value;  // mounted reversed
    return value;
}

int get_encoder2_data() {
    const int value = stable_encoder_value(kEncoder2Query, true);
    if (value < 0) {
        platform::console_line(kEncoderColumn, kSecondStepperRow, "Encoder: ----    ");
        return -1;
    }
    platform::console_line_printf(kEncoderColumn, kSecondStepperRow, platform::kScreenColumns, "Encoder: %d    ", value);
    return value;
}

void get_EL_AZ(int position) {
    const int half = half_turn();
    RadiometerAzimuth = position > half ? 180.0f : 0.0f;
    Azimuth = RadiometerAzimuth + PositionerAzimuth;
    if (Azimuth >= 360.0f) Azimuth -= 360.0f;
    const int s = position <= half ? position : StepperCount - position;
    Elevation = 90.0f - static_cast<float>(s) * StepperResolution;
}

void get_steppos(int* steps, float elevation, float azimuth) {
    const float x = (90.0f - elevation) / StepperResolution;
    int n = static_cast<int>(x);
    if (x - static_cast<float>(n) > StepperResolution / 2.0f) ++n;
    *steps = azimuth == 180.0f ? StepperCount - n : n;
}

int calibrate_elevation_stepper() {
    MoveGuard guard;
    if (guard.refused()) return 0;
    open_log();
    const bool found = EncoderFlag ? find_zero_mark_closed_loop() : find_zero_mark_open_loop();
    if (!found) {
        close_log();
        return 0;
    }
    wait_serving(1000);
    const int offset = read_encoder_or_report();
    if (EncoderFlag && offset < 0) {
        close_log();
        return 0;
    }
    EncoderOffset = offset < 0 ? 0 : offset;
    close_log();
    steppos = half_turn();
    get_EL_AZ(steppos);
    return 1;
}

void elevation_goto(int target) {
    MoveGuard guard;
    if (guard.refused()) return;
    if (target < 0 || target >= StepperCount) {
        platform::console_line_printf(1, kMessageRow, platform::kScreenColumns, "Step position %d refused", target);
    } else if (StepperError && target != steppos) {
        if (EncoderFlag)
            goto_closed_loop(target);
        else
            goto_open_loop(target);
    }
    get_EL_AZ(steppos);
}

void elevation2_goto(float elevation) {
    MoveGuard guard;
    if (guard.refused()) return;
    if (!Stepper2Error || refuse_elevation(elevation)) return;
    int e = get_encoder2_data();
    if (e < 0) {
        step2wait = 2;
        return;
    }
    if (e > 3900) e -= 4096;
    Elevation2 = static_cast<float>(elevation2_of(e));
    double delta = static_cast<double>(elevation) - static_cast<double>(Elevation2);
    for (int attempt = 0; std::fabs(delta) > kSecondStepperTolerance; ++attempt) {
        if (attempt == kClosedLoopAttempts) {
            step2wait = 2;
            platform::console_line_printf(1, kMessageRow, platform::kScreenColumns,
                                          "Elevation Stepper: %.2f not reached, at %.2f", static_cast<double>(elevation),
                                          static_cast<double>(Elevation2));
            return;
        }
        int n = std::abs(static_cast<int>(delta * kEncoder2CountsPerDeg / static_cast<double>(Encoder2Scale)));
        const int dir = delta >= 0.0 ? 1 : 0;
        while (n > 0) {
            const int chunk = n > kSecondChunk ? kSecondChunk : n;
            if (!move_second(1, dir, chunk)) return;
            n -= chunk;
        }
        ndelay(10);
        if ((e = get_encoder2_data()) < 0) {
            step2wait = 2;
            return;
        }
        Elevation2 = static_cast<float>(elevation2_of(e));
        delta = static_cast<double>(elevation) - static_cast<double>(Elevation2);
    }
    Elevation2 = elevation;
}

int initialize_stepper() {
    elevation_goto(StepperCount / 10);
    return calibrate_elevation_stepper();
}

int initialize_stepper2() {
    if (!set_elevation_stepper2(1, 1, 25)) return 0;
    set_elevation_stepper2(1, 0, 25);
    const int e = get_encoder2_data();
    if (e < 0) return 0;
    Elevation2 = static_cast<float>(elevation2_of(e));
    Elevation2Soll = Elevation2;
    return 1;
}
