/*
 * Drives a serial port as a stream of events: received bytes and changes of the input lines CTS
 * and DSR. The caller's thread does all the reading, in next_event, and queues what it finds in
 * events_. A watcher thread sleeps in the driver until a line changes, then writes a byte to a
 * pipe that next_event polls together with the port. The threads share just the descriptors and
 * two atomic flags, so the queue and the remembered line states need no lock. The constructor
 * starts the watcher last, and the destructor ends it before closing the descriptors.
 */
#include "hostpc/serial_device_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace hostpc {

namespace {

// The signal that ends the watcher's TIOCMIWAIT on close; its handler does
// nothing, the interruption is the point.
constexpr int kWakeSignal = SIGUSR2;
// A handler must exist, even an empty one: the default action of SIGUSR2 ends the process.
void ignore_signal(int) {}

// The B constants are codes, not guaranteed to equal the rate, hence the lookup. A rate outside
// the list, such as 14400, gives 0, which set_baudrate turns into a usage error.
speed_t termios_speed(int rate) {
    switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
    }
}

}  // namespace

SerialDeviceLine::SerialDeviceLine(const std::string& path, int baudrate) : path_(path) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal and makes later reads and writes
    // return at once; O_NOCTTY keeps the port from becoming the process's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw LinkError(LinkError::Kind::NoConnection, "cannot open " + path + ": " + std::strerror(errno));
    // The destructor does not run when a constructor throws, so the catch below has to close the
    // port itself.
    try {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0)
            throw LinkError(LinkError::Kind::NoConnection, path + " is not a serial port: " + std::strerror(errno));
        ::cfmakeraw(&tio);
        // CLOCAL ignores the carrier line and CREAD turns the receiver on.
        tio.c_cflag |= CLOCAL | CREAD;
        // With CRTSCTS set the driver would work RTS by itself and hold back data on CTS, but here
        // both lines are signals handled by the program.
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
            throw LinkError(LinkError::Kind::NoConnection, "cannot set up " + path + ": " + std::strerror(errno));
        set_baudrate(baudrate);
        // Both outputs down: RTS or DTR up would start a frame or a
        // baud-rate transfer at the instrument.
        set_rts(false);
        set_dtr(false);
        ::tcflush(fd_, TCIOFLUSH);
        // known_ is still false, so this queues the starting state of CTS and DSR as the first
        // event, even if both are down.
        read_lines();
        // Both ends are nonblocking: a full pipe cannot hold up the watcher, and the drain loop in
        // next_event stops when the pipe is empty.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw LinkError(LinkError::Kind::NoConnection, std::string("pipe: ") + std::strerror(errno));
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    struct sigaction current {};
    // Replaces the default action alone; a handler that the program has already installed for this
    // signal stays.
    if (::sigaction(kWakeSignal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_handler = ignore_signal;  // no SA_RESTART: the ioctl returns EINTR
        ::sigemptyset(&action.sa_mask);
        ::sigaction(kWakeSignal, &action, nullptr);
    }
    // Started last because watch() uses the port, the pipe and the signal handler set up above.
    watcher_ = std::thread([this] { watch(); });
}

SerialDeviceLine::~SerialDeviceLine() {
    stopping_ = true;
    if (watcher_.joinable()) {
        // One signal may not do: if it lands after the watcher's test of stopping_ but before the
        // ioctl sleeps, it interrupts nothing. So it is repeated until watch() reports its end.
        while (watching_) {
            ::pthread_kill(watcher_.native_handle(), kWakeSignal);
            std::this_thread::yield();
        }
        watcher_.join();
    }
    if (fd_ >= 0) {
        int bits = TIOCM_RTS | TIOCM_DTR;
        ::ioctl(fd_, TIOCMBIC, &bits);
        ::close(fd_);
    }
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

// Waits for changes of CTS and DSR and wakes the caller's poll for each.
void SerialDeviceLine::watch() {
    watching_ = true;
    while (!stopping_) {
        if (::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR) != 0) {
            // Back to the loop test, which ends the thread if the signal came from the destructor.
            if (errno == EINTR) continue;
            break;  // the driver cannot report changes: the caller reads the lines itself
        }
        const char one = 1;
        (void)!::write(wake_[1], &one, 1);
    }
    // Releases the destructor's loop and, if the driver gave up, switches next_event to reading
    // the lines every millisecond.
    watching_ = false;
}

// TIOCMBIS raises and TIOCMBIC lowers the given bit alone, so RTS and DTR can change without
// disturbing each other.
void SerialDeviceLine::modem_bit(unsigned long request, int bit, const char* what) {
    if (::ioctl(fd_, request, &bit) != 0)
        throw LinkError(LinkError::Kind::NoConnection,
                        "cannot set " + std::string(what) + " on " + path_ + ": " + std::strerror(errno) +
                            " (the instrument's link needs a port with modem-control lines)");
}

void SerialDeviceLine::set_rts(bool on) {
    // Data written before the change must be on the line before it.
    ::tcdrain(fd_);
    modem_bit(on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS, "RTS");
}

void SerialDeviceLine::set_dtr(bool on) {
    ::tcdrain(fd_);
    modem_bit(on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR, "DTR");
}

void SerialDeviceLine::set_baudrate(int rate) {
    const speed_t speed = termios_speed(rate);
    if (speed == 0)
        throw LinkError(LinkError::Kind::Usage, "a serial device cannot run at " + std::to_string(rate) + " baud");
    // Starts from the current settings so that the raw mode set by the constructor survives.
    // TCSADRAIN lets bytes already written leave at the old rate first.
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0 || ::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd_, TCSADRAIN, &tio) != 0)
        throw LinkError(LinkError::Kind::NoConnection,
                        "cannot set " + path_ + " to " + std::to_string(rate) + " baud: " + std::strerror(errno));
}

void SerialDeviceLine::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // The driver may take part of the data: if it accepts 200 of 512 bytes, the loop goes on
        // with the remaining 312.
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            throw LinkError(LinkError::Kind::NoConnection, "write to " + path_ + " failed: " + std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void SerialDeviceLine::read_lines() {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0)
        throw LinkError(LinkError::Kind::NoConnection,
                        "cannot read the modem lines of " + path_ + ": " + std::strerror(errno) +
                            " (the instrument's link needs a port with modem-control lines)");
    const bool cts = bits & TIOCM_CTS;
    const bool dsr = bits & TIOCM_DSR;
    // Compares with the last state queued, so an unchanged reading adds nothing, and a change of
    // both lines at once makes one event.
    if (!known_ || cts != cts_ || dsr != dsr_) {
        known_ = true;
        cts_ = cts;
        dsr_ = dsr;
        events_.push_back({LineEvent::Kind::Lines, 0, cts, dsr});
    }
}

bool SerialDeviceLine::next_event(LineEvent& event, Clock::time_point deadline) {
    for (;;) {
        // Looked at before the deadline, so an event already queued is delivered even when the
        // deadline has passed.
        if (!events_.empty()) {
            event = events_.front();
            events_.pop_front();
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // The cast rounds down, so 1 is added: with 0.4 ms left, poll waits 1 ms rather than
        // spinning with a timeout of 0.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (!watching_ && left > 1) left = 1;  // no change reports: look at the lines every millisecond
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(p, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            throw LinkError(LinkError::Kind::NoConnection, "poll on " + path_ + " failed: " + std::strerror(errno));
        if (ready > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
            throw LinkError(LinkError::Kind::NoConnection, path_ + " went away");
        if (ready > 0 && (p[1].revents & POLLIN)) {
            // Many wake-ups may have piled up; they are emptied together, as one reading of the
            // lines below answers them all.
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // Data first, then the lines: a byte that arrived before a line
        // change is queued before it.
        if (ready > 0 && (p[0].revents & POLLIN)) {
            std::uint8_t buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // The bytes carry the line states from before read_lines() runs, in keeping with their
            // place in the queue.
            for (ssize_t i = 0; i < n; ++i) events_.push_back({LineEvent::Kind::Data, buf[i], cts_, dsr_});
        }
        // Runs after a timeout or an interrupted poll as well, which is how changes are found when
        // the watcher has ended.
        read_lines();
    }
}

}  // namespace hostpc
