// The items of a simulated-fault list ("--sim-fault"): "DEVICE=FAULT" items separated by
// commas, blanks around each part ignored.
#pragma once

#include <string_view>

namespace sim {

inline std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct FaultItem {
    std::string_view text;    // the whole item
    std::string_view device;  // before '=', or the whole item without one
    std::string_view fault;   // after '=', empty without one
    bool has_equals = false;
};

// Takes the next non-empty item off the front of spec; false when none is left.
inline bool next_fault_item(std::string_view& spec, FaultItem& item) {
    while (!spec.empty()) {
        const std::size_t comma = spec.find(',');
        item.text = trim_blanks(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.text.empty()) continue;
        const std::size_t equals = item.text.find('=');
        item.has_equals = equals != std::string_view::npos;
        item.device = trim_blanks(item.text.substr(0, equals));
        item.fault = item.has_equals ? trim_blanks(item.text.substr(equals + 1)) : std::string_view{};
        return true;
    }
    return false;
}

}  // namespace sim
