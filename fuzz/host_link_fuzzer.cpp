// libFuzzer target over the instrument's side of the host link: the frame
// receiver, the frame sender and the dispatcher, driven by a host whose
// every move comes from the fuzz input.
//
// The host lives in the program thread: a bus service that runs every few
// hundred port accesses takes the instrument's line changes and bytes off
// COM1's cable and plays the next step of the script, so a run is repeatable
// and reacts to the instrument like a host would, or like a broken one.
//
// Script steps, one byte each (with data bytes after some):
//   0x00..0x3F  set the host's RTS (bit 0, instrument CTS) and DTR (bit 1, RI)
//   0x40..0x7F  wait for the next change of the instrument's lines
//               (at most (byte & 0x3F) + 1 services)
//   0x80..0xBF  send the next (byte & 0x3F) + 1 input bytes as data
//   0xC0..0xFF  send the next (byte & 0x3F) input bytes as one frame
//               with its length byte and checksum made right
// The first input byte picks the operation: poll_comm, read_from_external_PC
// with a capacity from the second byte, send_to_external_PC of the rest, or
// convert_hex of the rest.
//
// After each operation the instrument's RTS and DTR must be down: every
// transfer releases the lines it raised, whatever the host did.
//
// Speed: a silent host costs the instrument a full line wait, so the wait
// (SerialTimeout, polls) is sized per input: long enough for the host's
// answer to a line change (it plays at every bus service) and for the
// longest burst of bytes the script sends to be clocked in within one
// frame's countdown, and no longer. The host plays for a bounded time per
// input and then falls silent. Between inputs the line settles in a few
// hundred accesses.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "sim/board.h"

namespace {

sim::Board* g_board = nullptr;

// Bus services the host plays per input: about 8 ms of the board's time,
// and half a service more for each byte it sends (a byte takes a third of
// a service to clock in at 115200 baud), so that its frames, the longest
// ones too, can be taken and acknowledged.
constexpr int kMaxServices = 32;
// Polls of a line wait once the host has nothing more to send, and the
// services it then holds its lines before it goes away.
constexpr int kSilentPolls = 64;
constexpr int kLingerServices = 4;

struct Script {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    int waiting = 0;  // services left for a wait step
    int services = 0; // services played so far
    int idle = 0;     // services since the script was played
    int max_services = kMaxServices;
    bool rts = false, dtr = false;
} g_script;

sim::SerialCable& cable() { return g_board->com(1).cable(); }

void host_lines(bool rts, bool dtr) {
    g_script.rts = rts;
    g_script.dtr = dtr;
    cable().to_uart(sim::LineEvent::lines(rts, dtr));
}

// One service: take what the instrument sent, then play script steps until
// one waits.
void play() {
    Script& s = g_script;
    // The host plays for a bounded time.
    if (++s.services >= s.max_services) s.pos = s.size;
    bool line_change = false;
    sim::LineEvent event;
    while (cable().take_for_far_end(event, std::chrono::nanoseconds(0))) {
        if (event.kind == sim::LineEvent::Kind::Lines) line_change = true;
    }
    if (s.waiting > 0) {
        if (!line_change && --s.waiting > 0) return;
        s.waiting = 0;
    }
    while (s.pos < s.size) {
        const std::uint8_t step = s.data[s.pos++];
        if (step < 0x40) {
            host_lines(step & 1, step & 2);
        } else if (step < 0x80) {
            s.waiting = (step & 0x3F) + 1;
            return;
        } else if (step < 0xC0) {
            for (int i = 0; i <= (step & 0x3F) && s.pos < s.size; ++i)
                cable().to_uart(sim::LineEvent::data(s.data[s.pos++]));
        } else {
            const int n = step & 0x3F;
            std::uint8_t sum = static_cast<std::uint8_t>(n + 2);
            cable().to_uart(sim::LineEvent::data(static_cast<std::uint8_t>(n + 2)));
            for (int i = 0; i < n + 1 && s.pos < s.size; ++i) {
                const std::uint8_t b = s.data[s.pos++];
                sum = static_cast<std::uint8_t>(sum + b);
                cable().to_uart(sim::LineEvent::data(b));  // type, then payload
            }
            cable().to_uart(sim::LineEvent::data(sum));
        }
    }
    // Nothing more comes from the host once its script is played and the
    // UART has taken all it queued: a line wait from then on either sees a
    // level at once or never ends, so a short one does the same (long
    // enough for the last byte still clocking in). A little later the host
    // goes away, as one whose cable end goes dead: its lines fall.
    if (s.waiting == 0 && cable().to_uart_backlog() == 0) {
        SerialTimeout = kSilentPolls;
        if (++s.idle >= kLingerServices && (s.rts || s.dtr)) host_lines(false, false);
    }
}

// Back to a quiet line between inputs.
void reset_line() {
    cable().clear_to_uart();
    host_lines(false, false);
    PCbaudrate = 115200;
    init_com(1, 115200);
    // Let the UART take the lines (a level the host set before holds for a
    // while) and finish a byte still clocking in.
    const sim::Uart16550& com1 = g_board->com(1);
    for (int i = 0; i < 1000 && (cable().to_uart_backlog() > 0 || com1.cts() || com1.ri()); ++i)
        (void)get_CTS_external_PC();
    for (int i = 0; i < 100; ++i) (void)get_CTS_external_PC();
    sim::LineEvent event;
    while (cable().take_for_far_end(event, std::chrono::nanoseconds(0))) {
    }
}

// Data bytes the script puts on the line.
std::size_t script_bytes(const std::uint8_t* data, std::size_t size) {
    std::size_t bytes = 0;
    for (std::size_t pos = 0; pos < size;) {
        const std::uint8_t step = data[pos++];
        if (step < 0x80) continue;
        const std::size_t taken = std::min(static_cast<std::size_t>(step & 0x3F) + 1, size - pos);
        pos += taken;
        bytes += step < 0xC0 ? taken : taken + 2;
    }
    return bytes;
}

// The most data bytes the script puts on the line while its DTR (the
// instrument's RI, held over a frame) is up, between two changes of its
// lines: the longest frame the instrument may have to clock in. Bytes sent
// with DTR down are in before it rises (the line change waits for them).
std::size_t longest_burst(const std::uint8_t* data, std::size_t size) {
    std::size_t longest = 0, burst = 0;
    bool dtr = false;
    for (std::size_t pos = 0; pos < size;) {
        const std::uint8_t step = data[pos++];
        if (step < 0x40) {
            dtr = (step & 2) != 0;
            burst = 0;
            continue;
        }
        if (step < 0x80) continue;
        const std::size_t n = static_cast<std::size_t>(step & 0x3F) + 1;
        const std::size_t taken = std::min(n, size - pos);
        pos += taken;
        if (!dtr) continue;
        burst += step < 0xC0 ? taken : taken + 2;  // a frame adds length and checksum
        longest = std::max(longest, burst);
    }
    return longest;
}

// Polls of a line wait: an answer to a line change comes within a bus
// service (256 accesses) and a level's hold on the wire (200 accesses); a
// byte takes 87 accesses at 115200 baud, that is about 30 empty polls of
// the frame receiver, whose countdown runs over one whole frame (at most
// 258 bytes with its length, type and checksum).
constexpr int kAnswerPolls = 500;
constexpr int kPollsPerByte = 31;
constexpr std::size_t kFrameBytes = 258;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/rmx-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) std::abort();
    platform::Options options;
    options.root = dir;
    options.speed = 0.0;
    options.terminal = false;
    options.clock_start_unix = 1735689600;
    std::string error;
    if (!platform::start(options, error)) std::abort();
    g_board = sim::active_board();
    g_board->bus.add_service(play);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    reset_line();
    const std::uint8_t op = data[0] & 3;
    g_script = Script{data + 2, size - 2, 0, 0, 0, 0, kMaxServices, false, false};
    if (op <= 1) g_script.max_services += static_cast<int>(std::min<std::size_t>(script_bytes(data + 2, size - 2), 4096) / 2);
    // Only the operations that receive frames need the time for the bytes.
    const std::size_t burst = op <= 1 ? std::min(longest_burst(data + 2, size - 2), kFrameBytes) : 0;
    SerialTimeout = kAnswerPolls + kPollsPerByte * static_cast<int>(burst);

    switch (op) {
    case 0:
        poll_comm();
        break;
    case 1: {
        // A destination of exactly the capacity, so that the sanitizer sees
        // any write past it.
        const int capacity = data[1] % 254;
        std::vector<std::uint8_t> dest(static_cast<std::size_t>(capacity) + (capacity == 0 ? 1 : 0));
        int length = 0, type = 0;
        const int result = read_from_external_PC(dest.data(), &length, &type, capacity);
        if (result == 1 && (length < 0 || length > capacity)) __builtin_trap();
        break;
    }
    case 2: {
        const int count = static_cast<int>(data[1]) - 2;  // -2 .. 253
        std::vector<std::uint8_t> payload(256, 0x5A);
        send_to_external_PC(payload.data(), count, data[1] & 1);
        break;
    }
    default: {
        std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        (void)convert_hex(text.c_str());
        g_script.size = 0;
        break;
    }
    }
    if (g_board->com(1).rts() || g_board->com(1).dtr()) __builtin_trap();
    g_script = Script{};
    return 0;
}
