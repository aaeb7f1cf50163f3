// Port backend of the instrument's own x86 computer under Linux: the ports
// are opened to the process with ioperm and reached with inb/outb.
//
// Linux user space cannot mask interrupts; the timing-critical sequences of
// the acquisition link then run with interrupts enabled. To keep them short
// and unbroken the backend asks for the real-time FIFO scheduling class and
// locks the program's memory, when the process may do so.
#include <string>

#include "platform/platform_internal.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sched.h>
#include <sys/io.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
struct PortRange {
    unsigned long first;
    unsigned long count;
};
// Chip-setup registers, keyboard controller, CMOS clock and the four UARTs.
constexpr PortRange kRanges[] = {{0x22, 2}, {0x64, 1}, {0x70, 2},
                                 {0x3F8, 8}, {0x2F8, 8}, {0x3E8, 8}, {0x2E8, 8}};
}  // namespace

bool hardware_ports_start(std::string& error) {
    for (const auto& range : kRanges) {
        if (::ioperm(range.first, range.count, 1) != 0) {
            error = "cannot open I/O ports (ioperm: " + std::string(std::strerror(errno)) +
                    "); the hardware backend must run as root";
            return false;
        }
    }
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    (void)sched_setscheduler(0, SCHED_FIFO, &param);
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
