// Faults of the devices on COM2 (the GPS receiver) and COM3 (the azimuth
// positioner's controller), and the settings the simulated board gives them.
#pragma once

#include <string>
#include <string_view>

namespace sim {

struct GpsFaults {
    bool absent = false;   // no receiver on the cable: nothing answers, nothing is sent
    bool no_fix = false;   // the receiver talks but has no position (GLL status V, empty fields)
    bool damaged = false;  // every sentence arrives with a wrong checksum and damaged fields
};

struct AzimuthFaults {
    bool absent = false;  // no controller on the cable
    bool stall = false;   // the motor never turns: every move ends in a following error
};

struct PeripheralFaults {
    GpsFaults gps;
    AzimuthFaults azimuth;
};

// Takes the items "gps=absent|no-fix|damaged" and "azimuth=absent|stall" out
// of a comma-separated fault spec into faults; the other items are left in
// rest, in their order, for the acquisition controller. False with a
// message for an unknown gps or azimuth fault.
bool take_peripheral_faults(std::string_view spec, PeripheralFaults& faults, std::string& rest,
                            std::string& error);

}  // namespace sim
