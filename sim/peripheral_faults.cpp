/*
 * Sorts the items of a fault spec, setting flags for the gps and azimuth ones and passing the
 * others on as text.
 */
#include "sim/peripheral_faults.h"

#include "sim/fault_items.h"

namespace sim {

bool take_peripheral_faults(std::string_view spec, PeripheralFaults& faults, std::string& rest,
                            std::string& error) {
    // Only rest is cleared. Flags in faults are set and not reset, so they add to what the caller
    // had there, and those set before a bad item remain.
    rest.clear();
    FaultItem item;
    while (next_fault_item(spec, item)) {
        const std::string_view device = item.device;
        const std::string_view fault = item.fault;
        // A bare "gps" without an equals sign is no error here; it goes to rest like a foreign
        // item.
        if (device == "gps" && item.has_equals) {
            if (fault == "absent") {
                faults.gps.absent = true;
            } else if (fault == "no-fix") {
                faults.gps.no_fix = true;
            } else if (fault == "damaged") {
                faults.gps.damaged = true;
            } else {
                error = "unknown gps fault '" + std::string(fault) + "' (known: absent, no-fix, damaged)";
                return false;
            }
        } else if (device == "azimuth" && item.has_equals) {
            if (fault == "absent") {
                faults.azimuth.absent = true;
            } else if (fault == "stall") {
                faults.azimuth.stall = true;
            } else {
                error = "unknown azimuth fault '" + std::string(fault) + "' (known: absent, stall)";
                return false;
            }
        } else {
            // The comma goes in only between items, so rest can be parsed again as a spec.
            if (!rest.empty()) rest += ',';
            rest += item.text;
        }
    }
    return true;
}

}  // namespace sim
