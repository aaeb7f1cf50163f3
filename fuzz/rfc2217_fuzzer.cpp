// libFuzzer target over the RFC 2217 server's telnet layer: whatever a
// client sends (data, IAC escapes, option negotiation, COM-PORT
// subnegotiations, garbage), driven without sockets or threads.
//
// Checks after each input: what the server would send parses as telnet
// (data with IAC doubled, complete negotiations, COM-PORT subnegotiations
// closed by IAC SE, NOP); no input byte becomes more than one event on the
// cable; and once the client has gone, the cable towards the UART holds
// exactly one event: the host's RTS and DTR falling.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/rfc2217_server.h"
#include "sim/serial_cable.h"

namespace {

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kNop = 241, kWill = 251, kDont = 254;
constexpr std::uint8_t kComPort = 44;

sim::SerialCable* g_cable = nullptr;
sim::Rfc2217Server* g_server = nullptr;

bool well_formed(const std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < out.size()) {
        if (out[i] != kIac) {
            ++i;
            continue;
        }
        if (i + 1 >= out.size()) return false;
        const std::uint8_t command = out[i + 1];
        if (command == kIac || command == kNop) {
            i += 2;
        } else if (command >= kWill && command <= kDont) {
            if (i + 2 >= out.size()) return false;
            i += 3;
        } else if (command == kSb) {
            if (i + 3 >= out.size() || out[i + 2] != kComPort) return false;
            i += 3;
            for (;;) {
                if (i + 1 >= out.size()) return false;
                if (out[i] != kIac) {
                    ++i;
                } else if (out[i + 1] == kIac) {
                    i += 2;
                } else if (out[i + 1] == kSe) {
                    i += 2;
                    break;
                } else {
                    return false;
                }
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_cable = new sim::SerialCable;
    g_server = new sim::Rfc2217Server(*g_cable);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_server->open_session();
    // In two reads, split where the first byte says, so that a command cut
    // between two reads is parsed too.
    const std::size_t split = size ? data[0] % (size + 1) : 0;
    g_server->client_sent(data, split);
    g_server->client_sent(data + split, size - split);
    if (g_cable->to_uart_backlog() > size) __builtin_trap();
    if (!well_formed(g_server->take_output())) __builtin_trap();
    g_server->close_session();

    sim::LineEvent event;
    if (!g_cable->take_for_uart(event)) __builtin_trap();
    if (event.kind != sim::LineEvent::Kind::Lines || event.a || event.b) __builtin_trap();
    if (g_cable->take_for_uart(event)) __builtin_trap();
    if (g_cable->far_end_baud() != 0) __builtin_trap();
    (void)g_server->take_output();
    return 0;
}
