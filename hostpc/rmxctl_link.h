// What the rmxctl commands that talk to the instrument share: reading their
// command line and opening the line to the instrument.
#pragma once

#include <string>
#include <vector>

#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"

namespace hostpc {

// A bad command line: throws LinkError of kind Usage.
[[noreturn]] void usage(const std::string& message);
// A reply that does not fit its layout: throws LinkError of kind Protocol.
[[noreturn]] void protocol(const std::string& message);

// Opens the line named by --port; none given is a usage error.
Instrument connect(const LinkOptions& link);

// For a command whose only option is --json: whether it is given. Any other
// argument is a usage error naming the command.
bool json_only(const std::vector<std::string>& args, const std::string& command);

}  // namespace hostpc
