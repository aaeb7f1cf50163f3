// The receivers' data acquisition controller, reached bit by bit through the
// general-purpose I/O lines of the board processor: the chip set-up of those
// lines, the output shadow, the serial word transfers (plain and verified by
// the controller's echo), the detector and housekeeping readings, the status
// nibble, the noise-diode and digital-output latches, the rain flag, the
// board test and the processor reset.
//
// Every output change is made on the shadow `gpio` and the whole byte is
// written to the GPIO register. Between operations GO is high and clock,
// valid and data out are low. Bit timing is set by the port writes alone;
// the controller latches on the edges.
#include <cstdint>
#include <cstdio>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"

unsigned char gpio = 0;
int _nd = 0;
int HousekeepingFailed = 0;

namespace {

constexpr std::uint16_t kChipSetupIndexPort = 0x22;
constexpr std::uint16_t kGpioPort = 0x23;
constexpr std::uint16_t kKeyboardControllerPort = 0x64;
constexpr std::uint8_t kKeyboardInputFull = 0x02;
constexpr std::uint8_t kPulseReset = 0xFE;

// Output lines: set with these bits, cleared with the AND masks (which also
// clear the input bits 5..7, so the shadow only ever holds outputs).
constexpr unsigned char kClockHigh = 0x01;
constexpr unsigned char kValidHigh = 0x02;
constexpr unsigned char kDataHigh = 0x04;
constexpr unsigned char kGoHigh = 0x08;
constexpr unsigned char kClockLow = 0x1E;
constexpr unsigned char kValidLow = 0x1D;
constexpr unsigned char kDataAndValidLow = 0x19;
constexpr unsigned char kGoLow = 0x17;
constexpr unsigned char kGpioAtSetUp = 0x08;  // GO high, all else low
// Input lines.
constexpr unsigned char kDoneLine = 0x20;
constexpr unsigned char kDataInLine = 0x40;
constexpr unsigned char kToggleLine = 0x80;

constexpr int kValidPulseLoops = 50;
constexpr int kCopyWaitLoops = 100;
constexpr int kDonePolls = 2000;
constexpr int kReadingBits = 16;
constexpr int kEchoBits = 8;
constexpr int kHousekeepingFailureLimit = 5;
constexpr float kCountsPerVolt = 13107.2f;
constexpr float kRainVoltage = 1.5f;
constexpr int kRainHousekeepingChannel = 7;

// The command words: command code in the low four bits, the argument above,
// and how many bits each is sent with in plain and in verified mode.
enum Command { kDetectorRequest, kHousekeepingRequest, kNoiseDiodeLatch, kDigitalOutputLatch, kStatusQuery };
struct CommandWord {
    int code;
    int plain_bits;
    int verified_bits;  // 0: never verified
};
constexpr CommandWord kCommandWords[] = {
    {0, 8, 8},  // detector reading: (2 index + receiver - 1) << 4
    {2, 7, 8},  // housekeeping reading: (channel - 1) << 4, plus 2
    {4, 6, 8},  // noise diodes: _nd << 4, plus 4
    {7, 8, 8},  // digital outputs: value << 4, plus 7
    {8, 4, 0},  // status query
};
constexpr int kRainFlagWord = 0x31;  // on the second stepper's address
constexpr int kRainFlagBits = 20;
constexpr int kTestWord = 0x7777;
constexpr int kTestWordBits = 16;

constexpr int command_word(Command command, int argument) {
    return (argument << 4) + kCommandWords[command].code;
}

// Where receiver 1's channel c sits among the controller's detector
// channels, by model: c' = c + shift, and the index is below + step * c'
// while c' < split, else above + step * c'. The receivers' channels
// alternate on the controller (address 2 index for receiver 1, 2 index + 1
// for receiver 2); receiver 2's channel c has index c.
struct Receiver1Mapping {
    int model;
    int shift;
    int split;
    int below;
    int above;
    int step;
};
constexpr int kNoSplit = 1 << 20;
constexpr Receiver1Mapping kReceiver1Mappings[] = {
    {2, 0, 4, 3, 10, -1},  {3, 0, 4, 3, 10, -1}, {4, 0, 4, 3, 10, -1},  {11, 0, 4, 3, 10, -1},
    {5, 1, 4, 3, 10, -1},  {12, 0, 3, 2, 10, -1}, {6, 0, kNoSplit, 1, 1, -1},
    {10, 0, kNoSplit, 2, 2, -1}, {7, 0, kNoSplit, 0, 0, 1},
};

int receiver1_index(int model, int channel) {
    for (const Receiver1Mapping& m : kReceiver1Mappings) {
        if (m.model != model) continue;
        const int c = channel + m.shift;
        return (c < m.split ? m.below : m.above) + m.step * c;
    }
    return channel;  // a model without receiver 1 never reads it
}

void put_gpio() { platform::port_out(kGpioPort, gpio); }

// A busy loop of the processor, with no port access.
void busy_loop(int iterations) {
    volatile int sink = 0;
    for (int i = 0; i < iterations; ++i) sink = i;
    (void)sink;
}

int gpio_input(unsigned char line) {
    platform::mask_interrupts();
    const std::uint8_t v = platform::port_in(kGpioPort);
    platform::unmask_interrupts();
    return (v & line) ? 1 : 0;
}

// Step 1 of every transfer, unmasked here: the callers mask around it.
void shift_out(int word, int nbits) {
    if (nbits > 31) nbits = 31;
    for (int i = nbits - 1; i >= 0; --i) {
        if ((word >> i) & 1) {
            gpio |= kDataHigh;
        } else {
            gpio &= kDataAndValidLow;
        }
        put_gpio();
        gpio |= kClockHigh;
        put_gpio();
        gpio &= kClockLow;
        put_gpio();
    }
}

void unmasked_clock_pulse() {
    gpio |= kClockHigh;
    put_gpio();
    gpio &= kClockLow;
    put_gpio();
}

// Reads n bits from data in, most significant first: sample, then a clock.
int read_bits(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
        value = (value << 1) | get_gpio_data();
        one_clock_pulse();
    }
    return value;
}

void go_strobe() {
    go_command(0);
    go_command(1);
}

void show_controller_message(const char* text) {
    platform::console_goto(1, kControllerMessageRow);
    platform::console_printf("%-79s", text);
}

// Sends a command word in the mode VerifyLCA selects; 1 once committed.
int send_command(Command command, int argument) {
    const CommandWord& c = kCommandWords[command];
    const int word = command_word(command, argument);
    if (VerifyLCA != 0 && c.verified_bits != 0) return send_to_controller_with_verify(word, c.verified_bits);
    send_to_controller(word, c.plain_bits);
    return 1;
}

// Sends a reading request and reads the controller's 16-bit answer.
int read_answer(Command request, int argument, int* ok) {
    int ignored = 0;
    if (!ok) ok = &ignored;
    const bool verified = VerifyLCA != 0;
    if (!send_command(request, argument)) {
        *ok = 0;  // the request never reached the controller
        return 0;
    }
    int countdown = kDonePolls;
    while (countdown > 0 && !check_done_signal()) --countdown;
    *ok = 1;
    if (countdown == 0) {
        *ok = 0;
        if (verified) go_strobe();
        return 0;
    }
    if (!verified) return read_bits(kReadingBits);
    // Verified: two copies must agree.
    for (int mismatches = 0;;) {
        const int a = read_bits(kReadingBits);
        const int b = read_bits(kReadingBits);
        if (a == b) {
            go_strobe();
            return a;
        }
        if (++mismatches >= kVerifyMismatchLimit) {
            go_strobe();
            char text[80];
            std::snprintf(text, sizeof text, "Acquisition Controller: reading copies differ %d times, dropped",
                          mismatches);
            show_controller_message(text);
            *ok = 0;
            return 0;
        }
    }
}

// The status nibble: the query, 1 ms for the controller, then 4 bits.
int status_nibble(bool masked_clocks) {
    send_to_controller(kCommandWords[kStatusQuery].code, kCommandWords[kStatusQuery].plain_bits);
    ndelay(1);
    int nibble = 0;
    for (int i = 0; i < 4; ++i) {
        nibble = (nibble << 1) | get_gpio_data();
        if (masked_clocks) {
            one_clock_pulse();
        } else {
            unmasked_clock_pulse();
        }
    }
    return nibble;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line primitives
// ---------------------------------------------------------------------------

void one_clock_pulse() {
    platform::mask_interrupts();
    unmasked_clock_pulse();
    platform::unmask_interrupts();
}

void clocks_10() {
    platform::mask_interrupts();
    unsigned char g = gpio;
    for (int i = 0; i < 10; ++i) {
        g |= kClockHigh;
        platform::port_out(kGpioPort, g);
        g &= kClockLow;
        platform::port_out(kGpioPort, g);
    }
    platform::unmask_interrupts();
}

void clocks_12() {
    unsigned char g = gpio;
    for (int i = 0; i < 12; ++i) {
        g |= kClockHigh;
        platform::port_out(kGpioPort, g);
        g &= kClockLow;
        platform::port_out(kGpioPort, g);
    }
}

void set_valid(int on) {
    platform::mask_interrupts();
    if (on) {
        gpio |= kValidHigh;
    } else {
        gpio &= kValidLow;
    }
    put_gpio();
    platform::unmask_interrupts();
}

void valid_pulse() {
    platform::mask_interrupts();
    gpio |= kValidHigh;
    put_gpio();
    busy_loop(kValidPulseLoops);
    gpio &= kValidLow;
    put_gpio();
    platform::unmask_interrupts();
}

void wait_for_copy() {
    platform::mask_interrupts();
    busy_loop(kCopyWaitLoops);
    platform::unmask_interrupts();
}

void go_command(int level) {
    platform::mask_interrupts();
    if (level) {
        gpio |= kGoHigh;
    } else {
        gpio &= kGoLow;
    }
    put_gpio();
    platform::unmask_interrupts();
}

void set_synthesizer_com(int level) {
    if (level) {
        gpio |= kGoHigh;
    } else {
        gpio &= kGoLow;
    }
    put_gpio();
}

int check_done_signal() { return gpio_input(kDoneLine); }
int get_gpio_data() { return gpio_input(kDataInLine); }
int get_toggle_state() { return gpio_input(kToggleLine); }

// ---------------------------------------------------------------------------
// Set-up and transfers
// ---------------------------------------------------------------------------

void initialize_GPIO() {
    // Hand the GPIO pins to the GPIO unit, keeping the other pin functions.
    platform::port_out(kChipSetupIndexPort, CSC_MUX);
    const std::uint8_t mux = platform::port_in(kGpioPort);
    platform::port_out(kGpioPort, static_cast<std::uint8_t>(mux & MUX_MSK));
    platform::port_out(kChipSetupIndexPort, CSC_FNC);
    platform::port_out(kGpioPort, GPIO_IO_MSK);
    platform::port_out(kChipSetupIndexPort, CSC_TERM);
    platform::port_out(kGpioPort, GPIO_PU_MSK);
    // From here on every access to 0x23 is the GPIO read/write register.
    platform::port_out(kChipSetupIndexPort, CSC_RW);
    gpio = kGpioAtSetUp;
    put_gpio();
    go_command(1);
    adjust_delay();
    ndelay(20);
}

void send_to_controller(int word, int nbits) {
    platform::mask_interrupts();
    shift_out(word, nbits);
    gpio |= kValidHigh;
    put_gpio();
    busy_loop(kValidPulseLoops);
    gpio &= kValidLow;
    put_gpio();
    platform::unmask_interrupts();
}

void send_to_controller_no_valid(int word, int nbits) {
    platform::mask_interrupts();
    shift_out(word, nbits);
    platform::unmask_interrupts();
}

// The controller shows the word it took on data in while GO is low: mode 2
// has it copied by a clock pulse under valid, mode 1 waits for the copy.
// The echo is compared with the bits actually sent.
int send_to_controller_with_verify(int word, int nbits) {
    const int sent_bits = nbits < 0 ? 0 : (nbits < kEchoBits ? nbits : kEchoBits);
    const int expected = word & ((1 << sent_bits) - 1);
    int readback = -1;
    for (int mismatches = 0; readback != expected;) {
        if (readback != -1 && ++mismatches >= kVerifyMismatchLimit) {
            char text[80];
            std::snprintf(text, sizeof text, "Acquisition Controller: echo of word 0x%02X wrong %d times, dropped",
                          expected, mismatches);
            show_controller_message(text);
            return 0;
        }
        send_to_controller_no_valid(word, nbits);
        readback = 0;
        go_command(0);
        if (VerifyLCA == 2) {
            set_valid(1);
            one_clock_pulse();
            set_valid(0);
        } else {
            wait_for_copy();
        }
        readback = read_bits(kEchoBits);
        go_command(1);
    }
    valid_pulse();
    return 1;
}

// ---------------------------------------------------------------------------
// Readings
// ---------------------------------------------------------------------------

int housek(int channel, int* ok) { return read_answer(kHousekeepingRequest, channel - 1, ok); }

float housekeeping(int channel, int n) {
    HousekeepingFailed = 1;
    if (n <= 0) return 0.0f;  // no reading asked for: no mean to divide
    long long sum = 0;
    int good = 0;
    int failures = 0;
    while (good < n) {
        int ok = 0;
        const int reading = housek(channel, &ok);
        if (ok) {
            sum += reading;
            ++good;
        } else if (++failures >= kHousekeepingFailureLimit) {
            return 0.0f;
        }
    }
    HousekeepingFailed = 0;
    const float divisor = static_cast<float>(n) * kCountsPerVolt;
    return static_cast<float>(sum) / divisor;
}

int detector_address(int receiver, int channel) {
    const int index = receiver == 1 ? receiver1_index(OwnC, channel) : channel;
    return 2 * index + receiver - 1;
}

int chan_fb(int receiver, int channel, int* ok) {
    return read_answer(kDetectorRequest, detector_address(receiver, channel), ok);
}

// ---------------------------------------------------------------------------
// Latches and status
// ---------------------------------------------------------------------------

void set_noise_diodes(int nd1, int nd2) {
    if (nd1 == 1) {
        _nd |= 0x1;
    } else if (nd1 == 0) {
        _nd &= ~0x1;
    }
    if (nd2 == 1) {
        _nd |= 0x2;
    } else if (nd2 == 0) {
        _nd &= ~0x2;
    }
    send_command(kNoiseDiodeLatch, _nd);
}

void set_digital_IOs(int value) { send_command(kDigitalOutputLatch, value); }

int ask_stepper_status() { return (status_nibble(true) >> 3) & 1; }
int ask_shutter_status() { return (status_nibble(true) >> 2) & 1; }
int ask_rainsensor_status() { return (status_nibble(true) >> 1) & 1; }
int ask_stepper2_status() { return (status_nibble(false) >> 2) & 1; }

int shutter_status_command() {
    int rain = 0;
    switch (RainFlagMethod) {
        case 1:
            // A failed reading is 0.0 V: no rain.
            return housekeeping(kRainHousekeepingChannel, 1) > kRainVoltage ? 1 : 0;
        case 2:
            rain = ask_rainsensor_status();
            break;
        default:
            // The shutter closes in rain.
            send_to_controller(kRainFlagWord, kRainFlagBits);
            ndelay(1);
            rain = ask_shutter_status() == 0 ? 1 : 0;
            break;
    }
    // The status nibble has no handshake: lines that nobody drives read as
    // a closed shutter or a wet sensor as well. Rain counts only when the
    // controller answers a request.
    if (rain) {
        int ok = 0;
        housek(kRainHousekeepingChannel, &ok);
        if (!ok) rain = 0;
    }
    return rain;
}

int main_test_command() {
    send_to_controller_no_valid(kTestWord, kTestWordBits);
    return read_bits(kTestWordBits) == kTestWord ? 1 : 0;
}

void reset_ELAN() {
    platform::mask_interrupts();
    while (platform::port_in(kKeyboardControllerPort) & kKeyboardInputFull) {
    }
    platform::port_out(kKeyboardControllerPort, kPulseReset);
    // Reached only where the reset does not take the processor (tests).
    platform::unmask_interrupts();
}
