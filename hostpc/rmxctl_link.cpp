/*
 * Turns link options into an open Instrument and bad arguments or replies into LinkError
 * exceptions, so callers have no error codes to check.
 */
#include "hostpc/rmxctl_link.h"

#include <chrono>

namespace hostpc {

void usage(const std::string& message) { throw LinkError(LinkError::Kind::Usage, message); }
void protocol(const std::string& message) { throw LinkError(LinkError::Kind::Protocol, message); }

Instrument connect(const LinkOptions& link) {
    if (link.port.empty()) usage("no port given: use --port rfc2217://HOST:PORT or --port /dev/ttyS0");
    FrameLink::Timing timing;
    // The timeout is given in seconds; the cast drops fractions of a millisecond, so 1.5 becomes
    // 1500 ms and 0.0004 becomes 0.
    timing.reply = std::chrono::milliseconds(static_cast<long>(link.timeout * 1000.0));
    return Instrument(open_line(link.port, link.baud), timing);
}

bool json_only(const std::vector<std::string>& args, const std::string& command) {
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json")
            json = true;
        else
            usage(command + ": unexpected argument '" + a + "'");
    }
    return json;
}

}  // namespace hostpc
