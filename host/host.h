// Host link and command protocol: the serial ports and the busy-wait time
// bases, the framed exchange with the host PC, the dispatcher and the
// command families.
#pragma once

#include <cstdint>

// ============================================================================
// Serial ports and time bases
// ============================================================================

// I/O bases of the four UARTs.
extern std::uint16_t COM1_, COM2_, COM3_, COM4_;
extern int PCbaudrate;     // host-link rate in baud
extern int delaycounter;   // reads of CMOS status A per millisecond
extern int SerialTimeout;  // modem-status polls in about five seconds

// UART register offsets and bits used by every serial driver of the system.
namespace uart {
constexpr int kData = 0;           // receive buffer / transmit holding / divisor low
constexpr int kInterruptEnable = 1;  // divisor high while DLAB is set
constexpr int kLineControl = 3;
constexpr int kModemControl = 4;
constexpr int kLineStatus = 5;
constexpr int kModemStatus = 6;
constexpr std::uint8_t kLine8N1 = 0x03;
constexpr std::uint8_t kDlab = 0x80;
constexpr std::uint8_t kDtr = 0x01;
constexpr std::uint8_t kRts = 0x02;
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kFramingError = 0x08;
constexpr std::uint8_t kHoldingEmpty = 0x20;
constexpr std::uint8_t kTransmitterEmpty = 0x40;
constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kRi = 0x40;
}  // namespace uart

// Divisor of a rate, 0 for a rate the UART does not accept.
int baud_divisor(int rate);
void init_com(int port, int rate);
void adjust_delay();
void ndelay(int milliseconds);
int determine_timeout_count();
int get_CTS_external_PC();
int get_RI_external_PC();
void set_RTS_external_PC(int raise);
void set_DTR_external_PC(int raise);
void set_RTS_COM3(int raise);
void clear_TXRX_external_PC();
void send_char_to_external_PC(std::uint8_t byte);
int read_char_from_external_PC(std::uint8_t* byte);
void handle_baudrate_transmission();
