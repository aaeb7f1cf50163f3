// The instrument's commands as the host calls them, over a frame link.
//
// Each call sends the command code as a text frame, then the parameter
// frames the command takes, then receives its replies, in the sequence the
// instrument expects. A failed step throws LinkError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostpc/frame_link.h"
#include "hostpc/line.h"

namespace hostpc {

// Reply of "I1".
struct Identity {
    int model_code = 0;   // OwnC
    int calibration = 0;  // calibration file at start: 0 not found, 1 found, 2 corrupted
    int second_irr = 0;   // a second infrared radiometer is fitted
    std::string description;
};

// "CEDAR" for 3, "" for a code without a model.
std::string_view model_name(int code);
// "found", "not found", "corrupted", or "unknown (N)".
std::string calibration_state_name(int calibration);
// The 17 rates the instrument's port can be programmed for.
bool is_instrument_baudrate(int rate);

// Opens "rfc2217://HOST:PORT" or a serial device path at the rate.
std::unique_ptr<LineBackend> open_line(const std::string& port, int baudrate);

class Instrument {
public:
    explicit Instrument(std::unique_ptr<LineBackend> line, FrameLink::Timing timing = {});

    // "I1": identification.
    Identity identify();
    // "B1": the instrument reopens its port at the rate right after taking
    // it; the host port follows.
    void set_baudrate(int rate);
    // The baud-rate transfer over the modem lines alone; the host port
    // follows once the instrument has taken the 32 bits.
    void set_baudrate_via_lines(int rate);

    // Any command: the code, then the parameter frames in order, then the
    // given number of reply frames.
    std::vector<Frame> raw(std::string_view code, const std::vector<Frame>& parameters, int replies);

    FrameLink& link() { return link_; }
    LineBackend& line() { return *line_; }

private:
    std::unique_ptr<LineBackend> line_;
    FrameLink link_;
};

// Little-endian ints of a binary payload.
std::int32_t payload_int(const Bytes& payload, std::size_t index);

}  // namespace hostpc
