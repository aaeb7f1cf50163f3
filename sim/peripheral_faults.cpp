#include "sim/peripheral_faults.h"

namespace sim {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool take_peripheral_faults(std::string_view spec, PeripheralFaults& faults, std::string& rest,
                            std::string& error) {
    rest.clear();
    while (!spec.empty()) {
        const std::size_t comma = spec.find(',');
        const std::string_view item = trim(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.empty()) continue;
        const std::size_t equals = item.find('=');
        const std::string_view device = trim(item.substr(0, equals));
        const std::string_view fault = equals == std::string_view::npos ? std::string_view{} : trim(item.substr(equals + 1));
        if (device == "gps" && equals != std::string_view::npos) {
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
        } else if (device == "azimuth" && equals != std::string_view::npos) {
            if (fault == "absent") {
                faults.azimuth.absent = true;
            } else if (fault == "stall") {
                faults.azimuth.stall = true;
            } else {
                error = "unknown azimuth fault '" + std::string(fault) + "' (known: absent, stall)";
                return false;
            }
        } else {
            if (!rest.empty()) rest += ',';
            rest += item;
        }
    }
    return true;
}

}  // namespace sim
