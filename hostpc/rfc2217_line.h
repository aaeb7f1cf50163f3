// The line to an instrument whose COM1 is offered as an RFC 2217 (Telnet Com
// Port Control) server: the host's serial port at the far end of a TCP
// connection.
//
// The client negotiates the COM-PORT option (and binary data, no go-ahead),
// sets the port to RATE 8N1, drives RTS and DTR with SET-CONTROL, and tracks
// CTS and DSR from NOTIFY-MODEMSTATE; data has IAC doubled on the wire. It
// runs in the caller's thread: the socket is read while the caller waits for
// an event or an answer, so every notification is acted on as soon as it
// arrives.
//
// The port settings wait for their answers. A line change does not: TCP
// keeps it in order with the data and the other changes, and the server
// answers it at once, so its answer is taken whenever it comes in; only
// kMaxUnansweredControls changes may wait for their answers at a time, and a
// server that leaves them unanswered for the network timeout is given up.
// (Waiting for each answer would add a round trip to the server to every
// second of two changes in a row, and a frame has several of them.)
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hostpc/line.h"

namespace hostpc {

class Rfc2217Line : public LineBackend {
public:
    // Connects and negotiates; throws LinkError(NoConnection) with the
    // reason when the server cannot be reached or does not speak RFC 2217.
    Rfc2217Line(const std::string& host, int port, int baudrate,
                std::chrono::milliseconds network_timeout = std::chrono::seconds(5));
    ~Rfc2217Line() override;
    Rfc2217Line(const Rfc2217Line&) = delete;
    Rfc2217Line& operator=(const Rfc2217Line&) = delete;

    void set_rts(bool on) override;
    void set_dtr(bool on) override;
    void write(const std::uint8_t* data, std::size_t size) override;
    bool next_event(LineEvent& event, Clock::time_point deadline) override;
    void set_baudrate(int rate) override;
    bool ordered() const override { return true; }
    std::string name() const override { return name_; }

private:
    enum class Option : std::uint8_t { Off, Requested, On };
    enum class Parse : std::uint8_t { Data, Iac, Negotiate, Sub, SubIac };

    void connect_to(const std::string& host, int port);
    void send_raw(const std::uint8_t* data, std::size_t size);
    void send_sub(std::uint8_t code, const std::vector<std::uint8_t>& value);
    // Sends a COM-PORT request and reads the socket until its answer came.
    std::vector<std::uint8_t> request(std::uint8_t code, const std::vector<std::uint8_t>& value,
                                      const char* what);
    // Reads what the socket has (waiting until the deadline for the first
    // bytes); false when nothing came in time.
    bool pump(Clock::time_point deadline);
    void feed(std::uint8_t byte);
    void negotiate(std::uint8_t command, std::uint8_t option);
    void subnegotiation();
    [[noreturn]] void lost(const std::string& why);

    std::string name_;
    std::chrono::milliseconds network_timeout_;
    int fd_ = -1;

    Parse parse_ = Parse::Data;
    std::uint8_t command_ = 0;
    std::vector<std::uint8_t> sub_;
    Option us_[256]{};   // options this end performs
    Option him_[256]{};  // options the server performs

    std::deque<LineEvent> events_;
    bool have_modemstate_ = false;
    bool cts_ = false;
    bool dsr_ = false;
    static constexpr int kMaxUnansweredControls = 8;
    // How long a wait looks at the socket without sleeping (see pump()).
    static constexpr std::chrono::microseconds kAnswerSpin{150};
    void set_control(std::uint8_t value);
    int unanswered_controls_ = 0;  // SET-CONTROL requests sent and not yet answered
    // Answers to the other COM-PORT requests: code (server code) and value.
    bool answered_ = false;
    std::uint8_t answer_code_ = 0;
    std::vector<std::uint8_t> answer_;
};

}  // namespace hostpc
