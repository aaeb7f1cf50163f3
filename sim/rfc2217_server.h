// COM1's far end as an RFC 2217 (Telnet Com Port Control) server on
// 127.0.0.1: the host PC's serial port at the other end of the instrument's
// cable, offered to any RFC 2217 client (for example python3-serial's
// "rfc2217://127.0.0.1:PORT").
//
// Wiring, host side (client) to instrument side (UART):
//   client SET-CONTROL RTS on/off  ->  UART CTS high/low
//   client SET-CONTROL DTR on/off  ->  UART RI high/low
//   UART RTS                       ->  CTS (0x10) in NOTIFY-MODEMSTATE
//   UART DTR                       ->  DSR (0x20) in NOTIFY-MODEMSTATE
//   data both ways, IAC doubled on the wire.
//
// Order: data bytes and line changes from the client enter the cable in the
// order the client sent them (the UART applies a line change once the bytes
// before it are clocked in). Towards the client, data and modem-state
// notifications leave in the order the UART produced them, one notification
// per change of its RTS or DTR; the first notification goes out as soon as
// the client agrees on the COM-PORT option (a DO or WILL, or its first
// COM-PORT command, whichever comes first) and reports the UART's present
// lines, which the server tracks from the cable from its start on (both low
// at first). Settings the cable has no use for (rate, data size, parity,
// stop size, break, masks, purge) are acknowledged and remembered per
// connection; flow control always reads back "none".
//
// Bounds: the client's socket is not read while the cable towards the UART
// holds more than a few thousand events, or while 64 kB of output wait for
// it (TCP holds the client back and keeps the order; the cable bounds runs
// of line changes, see serial_cable.h); a client whose unread output (data,
// answers, notifications) passes 256 kB, or whose 64 kB have not moved for
// 2 s, is dropped. A client that goes away takes everything it queued with it:
// the UART sees its CTS and RI fall next, and no byte of it arrives later.
//
// Rate: the client's SET-BAUDRATE is its port's rate on the cable (see
// serial_cable.h); until it sets one its port follows the UART's.
//
// Clients: one at a time. A client that connects while another is connected
// replaces it (the old connection is closed): a host that crashed and comes
// back must get in even when its old connection still looks alive. A client
// that goes away leaves the UART's CTS and RI low.
//
// Threads: start() runs two threads. The network thread polls the listening
// socket, the client socket and a wake-up descriptor, reads the client and
// handles the connection; the cable thread waits on the cable's queue towards
// the far end (a condition wait with a short timeout, so that stop() is
// noticed). Neither spins. What the UART sends goes to the client from the
// thread that takes it off the cable, without waiting: a change of the
// UART's lines from the UART's own thread (the cable tells the server of
// it), bytes from the cable thread; what the socket does not take at once
// is sent by the network thread when the socket is writable again. A host
// answers every line change, so each hand-over between threads saved on the
// way shortens every handshake. start(), stop() and the destructor are
// called from one controlling thread. The cable must outlive the server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/serial_cable.h"

namespace sim {

class Rfc2217Server : private SerialCable::LineListener {
public:
    explicit Rfc2217Server(SerialCable& cable);
    ~Rfc2217Server();
    Rfc2217Server(const Rfc2217Server&) = delete;
    Rfc2217Server& operator=(const Rfc2217Server&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port, see port()) and starts
    // serving. Returns false with a one-line message when the port cannot be
    // bound (in use, no permission) or the server already runs.
    bool start(int port, std::string& error);
    // Closes the client (its lines go low at the UART) and the listening
    // socket, and joins the threads. Safe to call when not running.
    void stop();

    // The telnet layer without sockets or threads, for tests and fuzzing (not
    // while running): open_session() starts a connection as an accepted
    // client does, client_sent() takes the client's bytes, take_output()
    // what the server would send it, close_session() ends the connection as
    // a disconnect does. client_overflowed() tells that the answers waiting
    // for the client passed the backlog limit (a served client is dropped).
    void open_session();
    void client_sent(const std::uint8_t* data, std::size_t size);
    std::vector<std::uint8_t> take_output();
    bool client_overflowed();
    void close_session();

    bool running() const { return running_; }
    // The port listened on while running, else 0.
    int port() const { return port_; }

private:
    enum class OptionState : std::uint8_t { Off, Requested, On };
    enum class ParseState : std::uint8_t { Data, Iac, Negotiate, Sub, SubIac };

    void network_loop();
    void cable_loop();
    void uart_lines_changed() override;  // in the UART's thread
    bool pass_on_locked();
    void flush_locked();

    // Network thread: connection handling and the telnet layer.
    void accept_client();
    void drop_client();
    void begin_connection();
    void end_connection();
    void check_backlog();
    std::size_t output_backlog(std::chrono::steady_clock::time_point* progress = nullptr);
    void read_client();
    void flush_client();
    void feed(std::uint8_t byte);
    void negotiate(std::uint8_t command, std::uint8_t option);
    void subnegotiation();
    void set_control(std::uint8_t value);
    void send_raw(std::initializer_list<std::uint8_t> bytes);
    void send_sub(std::uint8_t code, const std::vector<std::uint8_t>& value);
    void com_port_agreed();
    void wake();

    // Appends a NOTIFY-MODEMSTATE to out_; mutex_ held.
    void queue_modem_state_locked(std::uint8_t deltas);
    void append_sub_locked(std::uint8_t code, const std::vector<std::uint8_t>& value);

    SerialCable& cable_;
    std::thread network_thread_;
    std::thread cable_thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> port_{0};
    int listen_fd_ = -1;
    int wake_fd_ = -1;

    // ---- network thread only ----
    int client_fd_ = -1;
    ParseState parse_ = ParseState::Data;
    std::uint8_t command_ = 0;  // WILL/WONT/DO/DONT awaiting its option
    std::vector<std::uint8_t> sub_;
    bool sub_overflow_ = false;
    OptionState us_[256]{};    // options we perform (WILL side)
    OptionState him_[256]{};   // options the client performs (DO side)
    bool notified_ = false;    // first modem state sent on this connection
    // The host port's settings and outputs as the client set them.
    std::uint32_t baudrate_ = 115200;
    std::uint8_t datasize_ = 8;
    std::uint8_t parity_ = 1;    // none
    std::uint8_t stopsize_ = 1;  // one stop bit
    bool break_ = false;
    std::uint8_t linestate_mask_ = 0;
    bool host_rts_ = false;
    bool host_dtr_ = false;

    // ---- shared between the threads, under mutex_ ----
    std::mutex mutex_;
    std::vector<std::uint8_t> out_;  // bytes for the client, in order
    int send_fd_ = -1;               // the client's socket, for whichever thread sends
    std::chrono::steady_clock::time_point last_output_progress_{};
    bool client_present_ = false;
    bool com_port_active_ = false;  // notifications go out
    bool overflow_ = false;         // the client stopped reading
    std::uint8_t modemstate_mask_ = 0xFF;
    bool uart_rts_ = false;  // the UART's outputs as last seen on the cable
    bool uart_dtr_ = false;
};

}  // namespace sim
