// The line to an instrument on a local serial port (/dev/ttyS0 and the like):
// termios for the data (raw 8N1, no flow control) and the modem-line ioctls
// for RTS, DTR, CTS and DSR.
//
// Line changes are waited for with TIOCMIWAIT in a watcher thread that wakes
// the caller's poll on the data and a wake-up descriptor, so each change is
// seen as soon as the driver reports it. A driver without TIOCMIWAIT gets its
// lines read after every millisecond without data instead.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "hostpc/line.h"

namespace hostpc {

class SerialDeviceLine : public LineBackend {
public:
    // Opens the device at the rate; throws LinkError(NoConnection) when it
    // cannot be opened or has no modem-control lines.
    SerialDeviceLine(const std::string& path, int baudrate);
    ~SerialDeviceLine() override;
    SerialDeviceLine(const SerialDeviceLine&) = delete;
    SerialDeviceLine& operator=(const SerialDeviceLine&) = delete;

    void set_rts(bool on) override;
    void set_dtr(bool on) override;
    void write(const std::uint8_t* data, std::size_t size) override;
    bool next_event(LineEvent& event, Clock::time_point deadline) override;
    void set_baudrate(int rate) override;
    bool ordered() const override { return false; }
    std::string name() const override { return path_; }

private:
    void modem_bit(unsigned long request, int bit, const char* what);
    void read_lines();  // queues a Lines event when CTS or DSR changed
    void watch();       // watcher thread

    std::string path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread watcher_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> watching_{false};
    bool known_ = false;
    bool cts_ = false;
    bool dsr_ = false;
    std::deque<LineEvent> events_;
};

}  // namespace hostpc
