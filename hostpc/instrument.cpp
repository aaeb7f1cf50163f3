/*
 * Turns a port string into a line backend and runs the instrument's identification, baud-rate and
 * raw exchanges over it. An Instrument owns its line and drives it through a FrameLink that refers
 * to it, so frames and handshakes are handled there and this code fixes only their order. Both
 * rate changes check the value before touching the line and switch the host's side last. Failures
 * surface as LinkError.
 */
#include "hostpc/instrument.h"

#include <array>
#include <charconv>

#include "hostpc/rfc2217_line.h"
#include "hostpc/serial_device_line.h"

namespace hostpc {

namespace {

struct Model {
    int code;
    std::string_view name;
};

// The codes have gaps (no 8 or 9), so entries are found by code, not by position: code 10 sits at
// index 7.
constexpr std::array<Model, 10> kModels = {{
    {1, "ALDER"}, {2, "BIRCH"}, {3, "CEDAR"}, {4, "ELM"}, {5, "DOGWOOD"},
    {6, "GUM"}, {7, "FIR"}, {10, "HAZEL"}, {11, "JUNIPER-KV"}, {12, "JUNIPER-183"},
}};

constexpr std::array<int, 17> kRates = {50,   75,   110,  150,  300,   600,   1200,  1800,  2000,
                                        2400, 4800, 7200, 9600, 19200, 38400, 57600, 115200};

void check_rate(int rate) {
    if (!is_instrument_baudrate(rate))
        throw LinkError(LinkError::Kind::Usage,
                        std::to_string(rate) +
                            " baud is not a rate of the instrument's port (50, 75, 110, 150, 300, 600, 1200, "
                            "1800, 2000, 2400, 4800, 7200, 9600, 19200, 38400, 57600, 115200)");
}

}  // namespace

// An unlisted code such as 8 gives an empty view.
std::string_view model_name(int code) {
    for (const Model& m : kModels) {
        if (m.code == code) return m.name;
    }
    return {};
}

std::string calibration_state_name(int calibration) {
    switch (calibration) {
    case 0: return "not found";
    case 1: return "found";
    case 2: return "corrupted";
    default: return "unknown (" + std::to_string(calibration) + ")";
    }
}

bool is_instrument_baudrate(int rate) {
    for (int r : kRates) {
        if (r == rate) return true;
    }
    return false;
}

std::unique_ptr<LineBackend> open_line(const std::string& port, int baudrate) {
    constexpr std::string_view kScheme = "rfc2217://";
    if (port.compare(0, kScheme.size(), kScheme) == 0) {
        const std::string rest = port.substr(kScheme.size());
        // The last colon splits host from port, so a bracketed IPv6 host keeps its own:
        // "[::1]:7000" gives "[::1]" and 7000.
        const auto colon = rest.rfind(':');
        int number = 0;
        const char* first = rest.data() + (colon == std::string::npos ? 0 : colon + 1);
        const char* last = rest.data() + rest.size();
        const auto parsed = std::from_chars(first, last, number);
        // Requiring the parse to end at the last character rejects "7000x"; an empty or
        // overflowing number fails through ec.
        if (colon == std::string::npos || colon == 0 || parsed.ec != std::errc() || parsed.ptr != last ||
            number < 1 || number > 65535)
            throw LinkError(LinkError::Kind::Usage,
                            "malformed port '" + port + "': expected rfc2217://HOST:PORT, e.g. rfc2217://127.0.0.1:7000");
        std::string host = rest.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        return std::make_unique<Rfc2217Line>(host, number, baudrate);
    }
    // Without this check, another scheme would be opened as a device path.
    if (port.empty() || port.find("://") != std::string::npos)
        throw LinkError(LinkError::Kind::Usage,
                        "unknown port '" + port + "': give rfc2217://HOST:PORT or a serial device such as /dev/ttyS0");
    return std::make_unique<SerialDeviceLine>(port, baudrate);
}

// The index counts 4-byte little-endian values: index 1 reads bytes 4 to 7 and needs a payload of
// at least 8. Bytes 80 25 00 00 (hex) give 9600.
std::int32_t payload_int(const Bytes& payload, std::size_t index) {
    const std::size_t at = index * 4;
    if (payload.size() < at + 4)
        throw LinkError(LinkError::Kind::Protocol, "reply too short: " + std::to_string(payload.size()) +
                                                       " bytes, value " + std::to_string(index + 1) + " missing");
    const std::uint32_t u = std::uint32_t{payload[at]} | std::uint32_t{payload[at + 1]} << 8 |
                            std::uint32_t{payload[at + 2]} << 16 | std::uint32_t{payload[at + 3]} << 24;
    return static_cast<std::int32_t>(u);
}

// The link binds to *line_, so line_ must be declared before link_; it then also outlives the
// link, whose destructor still lowers the host's outputs.
Instrument::Instrument(std::unique_ptr<LineBackend> line, FrameLink::Timing timing)
    : line_(std::move(line)), link_(*line_, timing) {}

Identity Instrument::identify() {
    link_.send_text("I1");
    // Both replies are taken before either is checked, so a bad first one does not leave the
    // second waiting on the line.
    const Frame values = link_.receive();
    const Frame text = link_.receive();
    if (values.type != 0 || values.payload.size() != 12)
        throw LinkError(LinkError::Kind::Protocol,
                        "identification: expected 12 bytes of values, got " + std::to_string(values.payload.size()));
    Identity id;
    id.model_code = payload_int(values.payload, 0);
    id.calibration = payload_int(values.payload, 1);
    id.second_irr = payload_int(values.payload, 2);
    id.description = text.text();
    return id;
}

void Instrument::set_baudrate(int rate) {
    check_rate(rate);
    link_.send_text("B1");
    link_.send_int(rate);
    // Reached only once the instrument has acknowledged the value at the old rate; a failed send
    // leaves the host's rate unchanged.
    line_->set_baudrate(rate);
}

// The value travels on the control lines alone, so the two sides need not share a baud rate
// beforehand.
void Instrument::set_baudrate_via_lines(int rate) {
    check_rate(rate);
    link_.send_value_over_lines(static_cast<std::uint32_t>(rate));
    line_->set_baudrate(rate);
}

// The count must match what the command returns: one too many ends in a NoAnswer time-out, one too
// few leaves a frame pending for the next exchange.
std::vector<Frame> Instrument::raw(std::string_view code, const std::vector<Frame>& parameters, int replies) {
    link_.send_text(code);
    for (const Frame& p : parameters) link_.send(p.type, p.payload);
    std::vector<Frame> out;
    for (int i = 0; i < replies; ++i) out.push_back(link_.receive());
    return out;
}

}  // namespace hostpc
