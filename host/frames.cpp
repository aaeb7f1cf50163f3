// The framed exchange with the host PC on COM1.
//
// A frame is started, paced and acknowledged on the four modem lines; the
// data bytes carry only the frame itself. Sending: the instrument requests
// with RTS, the host answers on CTS, the instrument holds DTR over the bytes,
// and the host acknowledges on CTS (good) or RI (bad, send again); the
// instrument answers either on DTR. Receiving: the host requests with CTS,
// the instrument answers with RTS, the host holds RI over the bytes and the
// instrument toggles RTS after each byte; a short raise of RTS acknowledges
// a good frame, of DTR a damaged one, which the host then sends again.
//
// Every wait for a line is bounded by SerialTimeout polls (about five
// seconds) and performed twice with one countdown, so a line that shows the
// level and drops back at once is waited for again.
#include <cstring>

#include "host/host.h"
#include "platform/platform.h"

std::uint8_t srbuffer[256];

namespace {

// Polls until shows_level() holds or the countdown runs out; twice in a row
// with the same countdown. False when the countdown is 0 after both passes.
template <class Poll>
bool line_wait(Poll shows_level, int countdown) {
    for (int pass = 0; pass < 2; ++pass) {
        while (!shows_level() && countdown > 0) --countdown;
    }
    return countdown > 0;
}

bool cts_high() { return get_CTS_external_PC() == 1; }
bool cts_low() { return get_CTS_external_PC() == 0; }
bool ri_high() { return get_RI_external_PC() == 1; }
bool ri_low() { return get_RI_external_PC() == 0; }

// CTS or RI raised, from one read of the modem status register, so that one
// poll costs what a single-line poll costs.
bool cts_or_ri_high() {
    const std::uint8_t status = platform::port_in(static_cast<std::uint16_t>(COM1_ + uart::kModemStatus));
    return (status & (uart::kCts | uart::kRi)) != 0;
}

}  // namespace

int send_to_external_PC(const void* data, int count, int type) {
    if (type == 1) ++count;  // the NUL after the text goes with it
    // The frame buffer holds length, type, 253 payload bytes and the checksum.
    if (count < 0 || count > kMaxSentPayload) return 0;

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    srbuffer[0] = static_cast<std::uint8_t>(count + 2);
    srbuffer[1] = static_cast<std::uint8_t>(type);
    if (count > 0) std::memcpy(&srbuffer[2], bytes, static_cast<std::size_t>(count));
    std::uint8_t sum = 0;
    for (int i = 0; i < count + 2; ++i) sum = static_cast<std::uint8_t>(sum + srbuffer[i]);
    srbuffer[count + 2] = sum;

    for (;;) {
        clear_TXRX_external_PC();

        // Request; the host answers with CTS.
        set_RTS_external_PC(1);
        if (!line_wait(cts_high, SerialTimeout)) {
            set_RTS_external_PC(0);
            return 0;
        }
        // Ready to send; the host drops CTS when it is listening.
        set_DTR_external_PC(1);
        if (!line_wait(cts_low, SerialTimeout)) {
            set_DTR_external_PC(0);
            set_RTS_external_PC(0);
            return 0;
        }
        set_RTS_external_PC(0);
        for (int i = 0; i < count + 3; ++i) send_char_to_external_PC(srbuffer[i]);
        set_DTR_external_PC(0);

        // The host checks the frame: CTS is its ACK, RI its NAK.
        if (!line_wait(cts_or_ri_high, SerialTimeout / 2)) return 0;
        if (get_CTS_external_PC()) {
            set_DTR_external_PC(1);
            const bool answered = line_wait(cts_low, SerialTimeout);
            set_DTR_external_PC(0);
            return answered ? 1 : 0;
        }
        // NAK: answer it, then send the same frame again.
        set_DTR_external_PC(1);
        const bool answered = line_wait(ri_low, SerialTimeout);
        set_DTR_external_PC(0);
        if (!answered) return 0;
    }
}

int read_from_external_PC(void* dest, int* length, int* type, int capacity) {
    for (;;) {
        clear_TXRX_external_PC();

        // The host requests with CTS; the instrument answers with RTS and
        // the host raises RI for the whole frame.
        if (!line_wait(cts_high, SerialTimeout)) return 0;
        set_RTS_external_PC(1);
        if (!line_wait(ri_high, SerialTimeout)) {
            set_RTS_external_PC(0);
            return 0;
        }

        *length = 0;
        int count = 0;
        std::uint8_t sum = 0;
        bool rts = false;
        set_RTS_external_PC(0);
        int countdown = SerialTimeout;  // empty polls over the whole frame
        while (get_RI_external_PC()) {
            std::uint8_t byte;
            if (read_char_from_external_PC(&byte)) {
                if (count == 0) {
                    *length = byte - 2;
                    sum = byte;
                } else if (count <= 254) {
                    srbuffer[count - 1] = byte;
                    if (count <= *length + 1) sum = static_cast<std::uint8_t>(sum + byte);
                }
                // Bytes past the 254th are counted, not kept; the count stops
                // at 256, past any frame's size, however long the host goes on.
                if (count < 256) ++count;
                rts = !rts;
                set_RTS_external_PC(rts ? 1 : 0);
            } else {
                --countdown;
            }
            if (countdown == 0) {
                set_RTS_external_PC(0);
                return 0;
            }
            // A host that still requests while sending holds RTS low.
            if (get_CTS_external_PC()) set_RTS_external_PC(0);
        }
        set_RTS_external_PC(0);
        *type = srbuffer[0];

        // A length byte below 2 leaves no room for type and checksum, and
        // with 255 the checksum lies beyond the kept bytes: such frames can
        // never be checked, so they are refused like damaged ones.
        const bool checkable = count > 0 && *length >= 0 && *length <= 252;
        if (checkable && count == *length + 3 && sum == srbuffer[*length + 1]) {
            // ACK: a short raise of RTS, answered by the host on RI.
            set_RTS_external_PC(1);
            if (!line_wait(ri_high, SerialTimeout)) {
                set_RTS_external_PC(0);
                return 0;
            }
            set_RTS_external_PC(0);
            if (!line_wait(ri_low, SerialTimeout)) return 0;
            // The frame arrived intact, but a payload larger than the
            // destination is not taken: the command ends as after a failed
            // frame.
            if (*length > capacity) return 0;
            if (*length > 0) std::memcpy(dest, &srbuffer[1], static_cast<std::size_t>(*length));
            return 1;
        }

        // NAK: a short raise of DTR, answered by the host on RI; the host
        // then sends the frame again from its own request.
        set_DTR_external_PC(1);
        if (!line_wait(ri_high, SerialTimeout)) {
            set_DTR_external_PC(0);
            return 0;
        }
        set_DTR_external_PC(0);
        if (!line_wait(ri_low, SerialTimeout)) return 0;
    }
}

int read_from_external_PC(void* dest, int* length, int* type) {
    return read_from_external_PC(dest, length, type, kMaxReceivedPayload);
}

int convert_hex(const char* text) {
    // From the last character to the first; every character takes a place,
    // only 0-9 and A-F add to the value.
    unsigned value = 0;
    unsigned place = 1;
    for (std::size_t i = std::strlen(text); i-- > 0;) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            value += static_cast<unsigned>(c - '0') * place;
        } else if (c >= 'A' && c <= 'F') {
            value += static_cast<unsigned>(c - 'A' + 10) * place;
        }
        place *= 16;
    }
    return static_cast<int>(value);
}
