#include "sim/uart16550.h"

#include <algorithm>

namespace sim {

namespace {

// Register offsets from the base.
constexpr int kData = 0;         // RBR / THR; divisor latch low while DLAB
constexpr int kInterrupt = 1;    // IER; divisor latch high while DLAB
constexpr int kIdentify = 2;     // IIR (read) / FCR (write)
constexpr int kLineControl = 3;  // LCR
constexpr int kModemControl = 4; // MCR
constexpr int kLineStatus = 5;   // LSR
constexpr int kModemStatus = 6;  // MSR
constexpr int kScratch = 7;      // SCR

constexpr std::uint8_t kDlab = 0x80;              // LCR
constexpr std::uint8_t kDtr = 0x01;               // MCR
constexpr std::uint8_t kRts = 0x02;               // MCR
constexpr std::uint8_t kModemControlBits = 0x1F;  // DTR, RTS, OUT1, OUT2, loop
constexpr std::uint8_t kDataReady = 0x01;         // LSR
constexpr std::uint8_t kOverrun = 0x02;           // LSR
constexpr std::uint8_t kFramingError = 0x08;      // LSR
constexpr std::uint8_t kHoldingEmpty = 0x20;      // LSR THRE
constexpr std::uint8_t kTransmitterEmpty = 0x40;  // LSR TEMT
constexpr std::uint8_t kDeltaCts = 0x01;          // MSR
constexpr std::uint8_t kTrailingEdgeRi = 0x04;    // MSR
constexpr std::uint8_t kCts = 0x10;               // MSR
constexpr std::uint8_t kRi = 0x40;                // MSR
constexpr std::uint8_t kNoInterruptPending = 0x01;  // IIR

constexpr int kClockHz = 115200;  // the UART's clock divided by 16
constexpr int kBitsPerCharacter = 10;  // start, 8 data, stop
// Shortest time a modem input level from the far end lasts.
constexpr Nanos kMinimumLineHold = 50 * kMicrosecond;

}  // namespace

SampledCharacter sample_character(std::uint8_t sent, std::uint64_t sender_num, std::uint64_t sender_den,
                                  std::uint64_t receiver_num, std::uint64_t receiver_den) {
    // The sender's level in its bit time j: start bit, data bits least
    // significant first, stop bit, then the idle line.
    auto level = [sent](std::uint64_t j) {
        if (j == 0) return false;
        if (j <= 8) return ((sent >> (j - 1)) & 1) != 0;
        return true;
    };
    // The receiver samples the middle of its k-th bit time; in the sender's
    // bit times that is (k + 1/2) * sender rate / receiver rate.
    auto sample = [&](std::uint64_t k) {
        return level((2 * k + 1) * receiver_den * sender_num / (2 * receiver_num * sender_den));
    };
    SampledCharacter out;
    if (sample(0)) return out;
    out.received = true;
    for (int bit = 0; bit < 8; ++bit) {
        if (sample(static_cast<std::uint64_t>(bit) + 1)) out.value |= static_cast<std::uint8_t>(1u << bit);
    }
    out.framing_error = !sample(9);
    return out;
}

Uart16550::Uart16550(std::uint16_t base, const VirtualClock& clock)
    : base_(base), clock_(clock), rx_free_(clock.now()), last_update_(clock.now()) {}

Nanos Uart16550::character_time() const {
    const Nanos divisor = divisor_or_max();
    return divisor * kBitsPerCharacter * kSecond / kClockHz;
}

std::uint8_t Uart16550::read(std::uint16_t port) {
    update();
    const bool dlab = lcr_ & kDlab;
    switch ((port - base_) & 7) {
    case kData:
        if (dlab) return divisor_ & 0xFF;
        data_ready_ = false;
        ++rbr_reads_;
        return rbr_;  // an empty receiver still shows the last byte
    case kInterrupt:
        return dlab ? divisor_ >> 8 : ier_;
    case kIdentify:
        return kNoInterruptPending;
    case kLineControl:
        return lcr_;
    case kModemControl:
        return mcr_;
    case kLineStatus: {
        const std::uint8_t status = line_status();
        overrun_ = false;
        framing_error_ = false;
        return status;
    }
    case kModemStatus: {
        const std::uint8_t status = modem_status();
        msr_delta_ = 0;
        return status;
    }
    default:
        return scratch_;
    }
}

void Uart16550::write(std::uint16_t port, std::uint8_t value) {
    update();
    const bool dlab = lcr_ & kDlab;
    switch ((port - base_) & 7) {
    case kData:
        if (dlab) {
            divisor_ = (divisor_ & 0xFF00) | value;
        } else {
            transmit(value);
        }
        break;
    case kInterrupt:
        if (dlab) {
            divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
        } else {
            ier_ = value & 0x0F;
        }
        break;
    case kIdentify:
        break;  // FIFO control: there is no FIFO
    case kLineControl:
        lcr_ = value;
        break;
    case kModemControl: {
        const std::uint8_t old = mcr_;
        mcr_ = value & kModemControlBits;
        if ((old ^ mcr_) & (kRts | kDtr)) cable_.to_far_end(LineEvent::lines(rts(), dtr()));
        break;
    }
    case kLineStatus:
    case kModemStatus:
        break;  // read-only
    default:
        scratch_ = value;
        break;
    }
}

void Uart16550::transmit(std::uint8_t value) {
    if (!tx_busy_) {
        // The idle shift register takes the byte at once; the holding
        // register is free again.
        tx_shift_ = value;
        tx_busy_ = true;
        tx_done_ = clock_.now() + character_time();
    } else {
        // Waits for the shift register; a byte already waiting is lost.
        thr_ = value;
        thr_full_ = true;
    }
}

void Uart16550::update_under_way(Nanos now) {

    // Transmitter: each byte leaves when its last bit is out; the next one
    // from the holding register starts right then, at the divisor in force
    // (any change of the divisor came through write(), after an update).
    while (tx_busy_ && tx_done_ <= now) {
        std::uint8_t sent = tx_shift_;
        if (to_far_end_rate(sent)) cable_.to_far_end(LineEvent::data(sent));
        if (thr_full_) {
            tx_shift_ = thr_;
            thr_full_ = false;
            tx_done_ += character_time();
        } else {
            tx_busy_ = false;
        }
    }

    // Receiver: whatever the far end queued since the previous look is on
    // the line from then on; it is taken in order as the receiver is free.
    const Nanos seen = last_update_;
    last_update_ = now;
    for (;;) {
        if (receiving_) {
            if (rx_done_ > now) break;
            if (data_ready_) {
                overrun_ = true;
                ++overruns_;
            }
            rbr_ = rx_shift_;
            if (rx_shift_framing_) {
                framing_error_ = true;
                ++framing_errors_;
            }
            data_ready_ = true;
            receiving_ = false;
            rx_free_ = rx_done_;
        }
        LineEvent event;
        if (!cable_.peek_for_uart(event)) break;
        if (event.kind == LineEvent::Kind::Lines) {
            // A level the far end set stays on the wire for a while before
            // its next change, as on a real cable, so a short pulse is not
            // lost between two polls.
            if (now < lines_hold_until_) break;
            cable_.take_for_uart(event);
            if (event.a != cts_ || event.b != ri_) lines_hold_until_ = now + kMinimumLineHold;
            set_modem_inputs(event.a, event.b);
            continue;
        }
        cable_.take_for_uart(event);
        rx_shift_ = event.byte;
        rx_shift_framing_ = false;
        const std::uint32_t far = cable_.far_end_baud();
        if (far != 0 && static_cast<std::uint64_t>(far) * divisor_or_max() != kClockHz) {
            const SampledCharacter got = sample_character(event.byte, far, 1, kClockHz, divisor_or_max());
            if (!got.received) continue;  // too short a start bit: noise to the receiver
            rx_shift_ = got.value;
            rx_shift_framing_ = got.framing_error;
        }
        receiving_ = true;
        rx_done_ = std::max(rx_free_, seen) + character_time();
    }
}

bool Uart16550::to_far_end_rate(std::uint8_t& byte) const {
    const std::uint32_t far = cable_.far_end_baud();
    if (far == 0 || static_cast<std::uint64_t>(far) * divisor_or_max() == kClockHz) return true;
    const SampledCharacter got = sample_character(byte, kClockHz, divisor_or_max(), far, 1);
    byte = got.value;
    return got.received;
}

void Uart16550::set_modem_inputs(bool cts, bool ri) {
    if (cts != cts_) msr_delta_ |= kDeltaCts;
    if (ri_ && !ri) msr_delta_ |= kTrailingEdgeRi;
    cts_ = cts;
    ri_ = ri;
}

std::uint8_t Uart16550::line_status() const {
    std::uint8_t status = 0;
    if (data_ready_) status |= kDataReady;
    if (overrun_) status |= kOverrun;
    if (framing_error_) status |= kFramingError;
    if (!thr_full_) status |= kHoldingEmpty;
    if (!thr_full_ && !tx_busy_) status |= kTransmitterEmpty;
    return status;
}

std::uint8_t Uart16550::modem_status() const {
    return msr_delta_ | (cts_ ? kCts : 0) | (ri_ ? kRi : 0);
}

}  // namespace sim
