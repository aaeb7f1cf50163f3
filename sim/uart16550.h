// 16550-type UART without FIFO, as the program drives it: divisor latch,
// line control, line status (data ready, overrun, holding register empty,
// transmitter empty), modem control (DTR, RTS) and modem status (CTS, RI).
//
// Character times follow the programmed divisor in virtual time: a byte
// written to the holding register leaves the shift register one character
// time later (10 bits at 115200 / divisor baud); a byte from the far end is
// clocked in over one character time. A byte not read before the next one is
// complete is overrun, as on the chip.
//
// Order on the cable: a byte reaches the far end when its last bit is out,
// a change of RTS or DTR at the moment it is written, so a line change made
// while a byte is still in the shift register arrives before that byte.
// Towards the UART, events are taken in the order the far end queued them;
// a byte starts to clock in once the receiver is idle, and a change of CTS
// or RI takes effect once every byte queued before it has been clocked in.
// The far end runs on its own time, so an event it queued is taken as being
// on the line from the UART's previous look at the cable (its previous
// register access or bus service) on; bytes queued together arrive back to
// back at the line rate.
//
// Rates at the two ends: while the far end's port runs at another rate than
// the divisor gives (SerialCable::far_end_baud()), each byte is sampled as a
// receiver at the other rate samples it: start edge, then the middle of each
// of its own bit times over the sender's start bit, 8 data bits, stop bit and
// idle line. A start bit that is high again at its middle is noise to the
// receiver (the byte is lost); a stop bit sampled low is a framing error
// (LSR bit 3 at the UART, cleared by reading LSR, with the damaged byte in
// the receive register). Rates within a few per cent of each other sample
// every bit right, as on a real cable. Each byte is sampled on its own, so a
// byte sent gives at most one byte received.
//
// Not modelled: FIFOs, interrupts (IIR always reads "none pending"), loop
// mode (MCR bit 4 is stored only), DSR and DCD (read 0), break and parity
// errors; a character is 10 bits whatever the line control says.
#pragma once

#include <cstdint>

#include "sim/bus.h"
#include "sim/serial_cable.h"

namespace sim {

class Uart16550 : public Device {
public:
    Uart16550(std::uint16_t base, const VirtualClock& clock);

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    // The far end of this UART's cable.
    SerialCable& cable() { return cable_; }

    // Moves the transmitter and receiver on to the present without a
    // register access (called by the bus every few hundred accesses).
    void service() { update(); }

    // ---- inspection (tests) ----
    std::uint16_t base() const { return base_; }
    std::uint16_t divisor() const { return divisor_; }
    int baud() const { return divisor_ ? 115200 / divisor_ : 0; }
    std::uint8_t line_control() const { return lcr_; }
    std::uint8_t modem_control() const { return mcr_; }
    std::uint8_t interrupt_enable() const { return ier_; }
    bool rts() const { return mcr_ & 0x02; }
    bool dtr() const { return mcr_ & 0x01; }
    bool cts() const { return cts_; }
    bool ri() const { return ri_; }
    std::uint64_t receive_reads() const { return rbr_reads_; }
    std::uint64_t overruns() const { return overruns_; }
    std::uint64_t framing_errors() const { return framing_errors_; }
    // Virtual time of one character (10 bits) at the programmed rate.
    Nanos character_time() const;
    // Something from the far end is on its way in: a byte clocking in, or
    // events queued on the cable and not yet taken (as of the last look).
    bool receiving() const { return receiving_ || cable_.to_uart_backlog() > 0; }

private:
    // A zero divisor counts as 65536.
    std::uint32_t divisor_or_max() const { return divisor_ ? divisor_ : 65536u; }
    // Moves the transmitter and receiver on to the present; with nothing
    // under way in either (the program polling an idle line) that is only
    // noting the look at the cable.
    void update() {
        const Nanos now = clock_.now();
        if (!tx_busy_ && !receiving_ && cable_.to_uart_backlog() == 0) {
            last_update_ = now;
            return;
        }
        update_under_way(now);
    }
    void update_under_way(Nanos now);
    void transmit(std::uint8_t value);
    void set_modem_inputs(bool cts, bool ri);
    // The byte as the far end's receiver takes it; false when it is lost.
    bool to_far_end_rate(std::uint8_t& byte) const;
    std::uint8_t line_status() const;
    std::uint8_t modem_status() const;

    std::uint16_t base_;
    const VirtualClock& clock_;
    SerialCable cable_;

    std::uint16_t divisor_ = 12;
    std::uint8_t lcr_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t ier_ = 0;
    std::uint8_t scratch_ = 0;
    bool cts_ = false;
    bool ri_ = false;

    // Receiver: holding register and the byte being clocked in.
    std::uint8_t rbr_ = 0;
    bool data_ready_ = false;
    bool overrun_ = false;
    bool framing_error_ = false;
    bool receiving_ = false;
    std::uint8_t rx_shift_ = 0;
    bool rx_shift_framing_ = false;
    Nanos rx_done_ = 0;
    Nanos rx_free_ = 0;      // the receiver has been idle since
    Nanos last_update_ = 0;  // previous look at the cable
    std::uint8_t msr_delta_ = 0;  // MSR bits 0..3, cleared by reading MSR

    // Transmitter: holding register and shift register.
    bool thr_full_ = false;
    std::uint8_t thr_ = 0;
    bool tx_busy_ = false;
    std::uint8_t tx_shift_ = 0;
    Nanos tx_done_ = 0;

    Nanos lines_hold_until_ = 0;  // the last far-end line change holds until then

    std::uint64_t rbr_reads_ = 0;
    std::uint64_t overruns_ = 0;
    std::uint64_t framing_errors_ = 0;
};

// One 10-bit character sent at sender_bits_per_s, as a receiver at
// receiver_bits_per_s samples it (rates as numerator/denominator pairs, so
// that a divisor's rate 115200 / divisor stays exact).
struct SampledCharacter {
    bool received = false;       // false: the start bit was not low at its middle
    std::uint8_t value = 0;
    bool framing_error = false;  // the stop bit was sampled low
};
SampledCharacter sample_character(std::uint8_t sent, std::uint64_t sender_num, std::uint64_t sender_den,
                                  std::uint64_t receiver_num, std::uint64_t receiver_den);

}  // namespace sim
