// Two radiometers measuring as a pair, master and slave, each on its own
// host link: the host sets up the pair, starts both instruments, and relays
// the handshake between them for as long as the run lasts.
//
// The instruments never talk to each other. For every integration the
// master announces ("X1"), the relay orders the same integration of the
// slave ("X4", "X3", "X9", "X8"), waits until it is ready ("X5"), fetches
// its temperatures ("X6") and hands them to the master ("X7"), whose
// integration waits for them without a time-out. The master's calibration
// state ("T7") is written into the slave's ("T8"), and the master's finished
// calibration is held ("T9") until the slave's has finished too.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "hostpc/definition_commands.h"
#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"

namespace hostpc {

// What the master is told of its slave ("T4", "V5"): the slave's model and
// channels, with their alpha and delta-T values, receiver 1 first.
struct SlaveDescription {
    int model_code = 0;
    std::vector<float> frequency[2];  // GHz, per receiver
    std::vector<float> alpha;         // every channel
    std::vector<float> delta_t;       // every channel
    int channels() const { return static_cast<int>(frequency[0].size() + frequency[1].size()); }
};

// Reads the slave's description from the slave ("I1", "VX4", "VZ5", "V6").
SlaveDescription read_slave_description(Instrument& slave);
// The payload of "T4" and of "V5" for a description.
Bytes slave_description_frame(const SlaveDescription& slave);
Bytes slave_channels_frame(const SlaveDescription& slave);

// The slave order for the master's announced integration ("X1"); nullptr
// for a value that names none.
const char* slave_order(int announced);

// One relayed integration, as the relay saw it.
struct RelayedIntegration {
    long number = 0;                  // from 1
    int announced = 0;                // the master's "X1"
    std::vector<float> temperatures;  // the slave's "X6", handed to the master
};

struct PairOptions {
    LinkOptions master;
    LinkOptions slave;
    int passes = 1;
    std::vector<NamedDefinition> definitions;
    bool json = false;  // one JSON object a line instead of text
};

// Sets up the pair, starts it and relays until the master's run is over or
// `stop` becomes true (then both are stopped, "VX3"). An instrument that
// stops answering is reported and reached again as soon as it answers;
// meanwhile the master waits. Status lines, reports and every relayed
// integration go to `out`. Returns the exit status: 0 the run ended, 1 the
// pair could not be set up or started, or an instrument could not be
// stopped at the end.
int run_pair(const PairOptions& options, const std::atomic<bool>& stop,
             const std::function<void(const std::string&)>& out);

extern const char kPairHelp[];
// rmxctl pair: reads the command line and the definitions, runs the pair
// until the run is over or Ctrl-C (SIGINT, SIGTERM) stops both.
int rmxctl_pair(const LinkOptions& link, const std::vector<std::string>& args);

}  // namespace hostpc
