// The board's four 16550-type UARTs, the two busy-wait time bases of the
// instrument (the millisecond delay and the modem-line poll count), the COM1
// modem-line helpers of the host link, and the baud-rate transfer by which
// the host sets a new host-link rate over the modem lines alone.
//
// Interrupts are never used: the interrupt-enable register is written 0 and
// the OUT2 bit is never set; every receive, transmit and line change is
// polled. Both time bases are counts of port reads, so they follow the speed
// of the I/O bus as measured on the CMOS clock.
#include <array>
#include <cstdint>

#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"

std::uint16_t COM1_ = 0x3F8, COM2_ = 0x2F8, COM3_ = 0x3E8, COM4_ = 0x2E8;
int PCbaudrate = 115200;
int delaycounter = 0;
int SerialTimeout = 0;

namespace {

constexpr std::uint16_t kClockIndexPort = 0x70;
constexpr std::uint16_t kClockDataPort = 0x71;
constexpr std::uint8_t kClockStatusA = 0x0A;
constexpr std::uint8_t kUpdateInProgress = 0x80;

struct BaudDivisor {
    int rate;
    int divisor;  // 115200 / rate, rounded
};

// The only rates the UART is programmed for.
constexpr std::array<BaudDivisor, 17> kBaudDivisors = {{
    {50, 2304},   {75, 1536},   {110, 1047},  {150, 768},    {300, 384},   {600, 192},
    {1200, 96},   {1800, 64},   {2000, 58},   {2400, 48},    {4800, 24},   {7200, 16},
    {9600, 12},   {19200, 6},   {38400, 3},   {57600, 2},    {115200, 1},
}};

std::uint8_t com1_line_status() { return platform::port_in(static_cast<std::uint16_t>(COM1_ + uart::kLineStatus)); }

// Waits until the last byte written has left the shift register.
void wait_transmitter_empty() {
    constexpr std::uint8_t kEmpty = uart::kHoldingEmpty | uart::kTransmitterEmpty;
    while ((com1_line_status() & kEmpty) != kEmpty) {
    }
}

void set_modem_control_bit(std::uint16_t base, std::uint8_t bit, int raise) {
    const auto port = static_cast<std::uint16_t>(base + uart::kModemControl);
    std::uint8_t mcr = platform::port_in(port);
    if (raise) {
        mcr = static_cast<std::uint8_t>(mcr | bit);
    } else {
        mcr = static_cast<std::uint8_t>(mcr & ~bit);
    }
    platform::port_out(port, mcr);
}

// A wait for a host-link modem-status line: the line is polled until it
// shows the level or the countdown runs out. The wait is performed twice
// with the same countdown, so a line that reaches the level and drops back
// at the next poll is waited for again. Returns false when the countdown ran
// out.
bool wait_for_line(int (*poll)(), int level, int countdown) {
    for (int pass = 0; pass < 2; ++pass) {
        while (poll() != level && countdown > 0) --countdown;
    }
    return countdown > 0;
}

// Seconds count of a consistent clock reading.
int clock_seconds() {
    std::uint8_t year, month, day, hour, minute, second;
    get_stable_clock(&year, &month, &day, &hour, &minute, &second);
    return generate_seconds(year, month, day, hour, minute, second);
}

void show_unsupported_rate(int rate) {
    platform::console_line_printf(1, 12, platform::kScreenColumns, "Baudrate: %d not supported           ", rate);
}

}  // namespace

int baud_divisor(int rate) {
    for (const auto& entry : kBaudDivisors) {
        if (entry.rate == rate) return entry.divisor;
    }
    return 0;
}

void init_com(int port, int rate) {
    std::uint16_t base;
    switch (port) {
        case 1: base = COM1_; break;
        case 2: base = COM2_; break;
        case 3: base = COM3_; break;
        case 4: base = COM4_; break;
        default: return;
    }
    const int divisor = baud_divisor(rate);
    if (divisor == 0) {
        // A rate the UART cannot be programmed for leaves the port running at
        // its previous rate with its lines untouched.
        show_unsupported_rate(rate);
        return;
    }
    const auto reg = [base](int offset) { return static_cast<std::uint16_t>(base + offset); };

    platform::port_out(reg(uart::kLineControl), uart::kLine8N1);
    platform::port_out(reg(uart::kInterruptEnable), 0);
    const std::uint8_t lcr = platform::port_in(reg(uart::kLineControl));
    platform::port_out(reg(uart::kLineControl), static_cast<std::uint8_t>(lcr | uart::kDlab));
    platform::port_out(reg(uart::kData), static_cast<std::uint8_t>(divisor & 0xFF));
    platform::port_out(reg(uart::kInterruptEnable), static_cast<std::uint8_t>(divisor >> 8));
    platform::port_out(reg(uart::kLineControl), uart::kLine8N1);
    (void)platform::port_in(reg(uart::kData));  // drop a stale received byte

    if (port == 1) {
        set_RTS_external_PC(0);
        set_DTR_external_PC(0);
    } else if (port == 3) {
        set_RTS_COM3(1);
    }
}

void adjust_delay() {
    // Counts the reads of status A that fit between the start of a clock
    // second and the next update window: about one second.
    delaycounter = 0;
    platform::port_out(kClockIndexPort, kClockStatusA);
    while (!(platform::port_in(kClockDataPort) & kUpdateInProgress)) {
    }
    while (platform::port_in(kClockDataPort) & kUpdateInProgress) {
    }
    while (!(platform::port_in(kClockDataPort) & kUpdateInProgress)) ++delaycounter;
    delaycounter /= 1000;
}

void ndelay(int milliseconds) {
    // A request for no time (or a negative one) does not turn into a wait of
    // 2^32 reads.
    if (milliseconds <= 0) return;
    platform::port_out(kClockIndexPort, kClockStatusA);
    const std::uint32_t reads =
        static_cast<std::uint32_t>(milliseconds) * static_cast<std::uint32_t>(delaycounter);
    for (std::uint32_t i = 0; i < reads; ++i) (void)platform::port_in(kClockDataPort);
}

int determine_timeout_count() {
    // Start at the beginning of a clock second.
    int start = clock_seconds();
    int now = clock_seconds();
    while (now == start) now = clock_seconds();

    // One second of passes of ten line polls plus a clock reading ...
    start = now;
    int count1 = 0;
    int countdown = 1000000;
    do {
        for (int i = 0; i < 10; ++i) {
            (void)get_RI_external_PC();
            --countdown;
        }
        now = clock_seconds();
        ++count1;
    } while (now == start);

    // ... and one second of passes of the clock reading alone.
    start = now;
    int count2 = 0;
    do {
        now = clock_seconds();
        ++count2;
    } while (now == start);

    // The difference of the pass times is the time of ten polls.
    const float t1 = 1.0f / static_cast<float>(count1);
    const float t2 = 1.0f / static_cast<float>(count2);
    return static_cast<int>(50.0 / (static_cast<double>(t1) - static_cast<double>(t2)));
}

int get_CTS_external_PC() {
    return (platform::port_in(static_cast<std::uint16_t>(COM1_ + uart::kModemStatus)) & uart::kCts) ? 1 : 0;
}

int get_RI_external_PC() {
    return (platform::port_in(static_cast<std::uint16_t>(COM1_ + uart::kModemStatus)) & uart::kRi) ? 1 : 0;
}

void set_RTS_external_PC(int raise) { set_modem_control_bit(COM1_, uart::kRts, raise); }

void set_DTR_external_PC(int raise) { set_modem_control_bit(COM1_, uart::kDtr, raise); }

void set_RTS_COM3(int raise) { set_modem_control_bit(COM3_, uart::kRts, raise); }

void clear_TXRX_external_PC() {
    do {
        (void)platform::port_in(static_cast<std::uint16_t>(COM1_ + uart::kData));
    } while (com1_line_status() & uart::kDataReady);
    wait_transmitter_empty();
}

void send_char_to_external_PC(std::uint8_t byte) {
    // Every write waits until the byte is out, so the transmitter is free
    // whenever the next one comes.
    platform::port_out(static_cast<std::uint16_t>(COM1_ + uart::kData), byte);
    wait_transmitter_empty();
}

int read_char_from_external_PC(std::uint8_t* byte) {
    if (!(com1_line_status() & uart::kDataReady)) return 0;
    *byte = platform::port_in(static_cast<std::uint16_t>(COM1_ + uart::kData));
    return 1;
}

void handle_baudrate_transmission() {
    // The host sends 32 bits, least significant first: CTS is its strobe and
    // RI its data line; the instrument answers ready on DTR and acknowledges
    // each bit on RTS.
    set_DTR_external_PC(1);
    if (!wait_for_line(get_CTS_external_PC, 0, SerialTimeout)) {
        set_DTR_external_PC(0);
        return;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 32; ++i) {
        if (!wait_for_line(get_CTS_external_PC, 1, SerialTimeout)) {
            if (i == 0) set_DTR_external_PC(0);  // still raised from the start
            return;
        }
        if (i == 0) set_DTR_external_PC(0);
        if (get_RI_external_PC()) value |= std::uint32_t{1} << i;
        set_RTS_external_PC(1);
        if (!wait_for_line(get_CTS_external_PC, 0, SerialTimeout)) {
            set_RTS_external_PC(0);
            return;
        }
        set_RTS_external_PC(0);
    }

    const int rate = static_cast<int>(value);
    if (baud_divisor(rate) == 0) {
        // Kept neither in PCbaudrate nor in BAUDRATE.DAT: the host link stays
        // at the rate it runs at, and the next start opens it there too.
        show_unsupported_rate(rate);
        return;
    }
    PCbaudrate = rate;
    platform::console_line_printf(1, 12, platform::kScreenColumns, "Baudrate: %d           ", PCbaudrate);
    store_baudrate();
    init_com(1, PCbaudrate);
}
