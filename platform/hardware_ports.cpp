// Port backend of the instrument's own x86 computer under Linux: the ports
// are opened to the process with ioperm and reached with inb/outb.
//
// Linux user space cannot mask interrupts; the timing-critical sequences of
// the acquisition link then run with interrupts enabled. To keep them short
// and unbroken the backend asks for the real-time FIFO scheduling class and
// locks the program's memory, when the process may do so.
//
// The program's thread never sleeps. Under FIFO scheduling a thread of the
// same or a lower priority on its core would then never run: the program
// runs at kMainLoopPriority, in the middle of the real-time range, and the
// console's screen writer, which sleeps nearly all the time, one above it
// (see console.cpp), so that the screen is drawn on a single-core computer
// too.
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform_internal.h"

namespace platform {

bool realtime_scheduling_start(std::string& error) {
    sched_param param{};
    param.sched_priority = kMainLoopPriority;
    if (::sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
        error = "real-time scheduling not available (sched_setscheduler: " + std::string(std::strerror(errno)) + ")";
        return false;
    }
    return true;
}

}  // namespace platform

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

namespace {
struct PortRange {
    unsigned long first;
    unsigned long count;
};
// Chip-setup registers, keyboard controller, CMOS clock and the four UARTs.
constexpr PortRange kRanges[] = {{0x22, 2}, {0x64, 1}, {0x70, 2},
                                 {0x3F8, 8}, {0x2F8, 8}, {0x3E8, 8}, {0x2E8, 8}};

// What failed, in the system's words: only a refused permission is a
// matter of running as root.
std::string ioperm_failure(const PortRange& range, int err) {
    char ports[40];
    std::snprintf(ports, sizeof ports, "0x%lX..0x%lX", range.first, range.first + range.count - 1);
    std::string text = std::string("cannot open I/O ports ") + ports + " (ioperm: " + std::strerror(err) + ")";
    if (err == EPERM) {
        text += ::geteuid() == 0 ? "; this process lacks the I/O port capability (CAP_SYS_RAWIO)"
                                 : "; the hardware backend must run as root";
    }
    return text;
}
}  // namespace

bool hardware_ports_start(std::string& error) {
    for (const auto& range : kRanges) {
        if (::ioperm(range.first, range.count, 1) != 0) {
            error = ioperm_failure(range, errno);
            hardware_ports_stop();
            return false;
        }
    }
    // Without real-time scheduling the program still runs, only less evenly.
    std::string unused;
    (void)realtime_scheduling_start(unused);
    (void)mlockall(MCL_CURRENT | MCL_FUTURE);
    return true;
}

void hardware_ports_stop() {
    for (const auto& range : kRanges) (void)::ioperm(range.first, range.count, 0);
}

std::uint8_t hardware_port_in(std::uint16_t port) { return inb(port); }
void hardware_port_out(std::uint16_t port, std::uint8_t value) { outb(value, port); }

}  // namespace platform

#else

namespace platform {

bool hardware_ports_start(std::string& error) {
    error = "the hardware backend needs Linux on an x86 computer";
    return false;
}
void hardware_ports_stop() {}
std::uint8_t hardware_port_in(std::uint16_t) { return 0xFF; }
void hardware_port_out(std::uint16_t, std::uint8_t) {}

}  // namespace platform

#endif
