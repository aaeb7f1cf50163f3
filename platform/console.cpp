// The 80x25 text console and the keyboard.
//
// The screen lives in memory. A background writer mirrors it, a few times a
// second at most, to the terminal (when standard output is one) and to the
// screen file (replaced atomically). Keys come from the terminal in raw mode;
// SIGINT and SIGTERM arrive as key presses so that the program ends through
// its own keyboard exit.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform_internal.h"

namespace platform {

namespace {

using Screen = std::array<std::array<char, kScreenColumns>, kScreenRows>;

struct Console {
    std::mutex mutex;
    Screen screen;
    int column = 1;
    int row = 1;
    std::uint64_t version = 0;  // bumped at every change

    std::string screen_file;
    bool draw_terminal = false;
    bool keyboard = false;

    std::thread writer;
    std::condition_variable wake;
    bool stopping = false;

    std::deque<int> injected;
};

Console g_console;

// Keys from signal handlers: async-signal-safe slots read by key_waiting.
std::atomic<int> g_signal_key{-1};

termios g_saved_termios;
std::atomic<bool> g_termios_saved{false};

void blank(Screen& s) {
    for (auto& r : s) r.fill(' ');
}

void restore_terminal() {
    if (g_termios_saved.exchange(false)) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    }
}

void on_end_signal(int sig) { g_signal_key.store(sig == SIGINT ? kSigintKey : kSigtermKey); }

void on_fatal_signal(int sig) {
    if (g_termios_saved.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    if (g_console.draw_terminal) {
        static const char show[] = "\x1b[?25h\x1b[26;1H\n";
        (void)!::write(STDOUT_FILENO, show, sizeof show - 1);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void write_screen_file(const Screen& s, const std::string& path) {
    std::string text;
    text.reserve(kScreenRows * (kScreenColumns + 1));
    for (const auto& r : s) {
        text.append(r.data(), r.size());
        text += '\n';
    }
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (ok) std::rename(tmp.c_str(), path.c_str());
}

void draw_on_terminal(const Screen& now, Screen& shown, bool first) {
    std::string out;
    if (first) out += "\x1b[?25l\x1b[2J";
    for (int r = 0; r < kScreenRows; ++r) {
        if (!first && now[r] == shown[r]) continue;
        out += "\x1b[" + std::to_string(r + 1) + ";1H";
        out.append(now[r].data(), now[r].size());
    }
    shown = now;
    if (!out.empty()) (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

// Mirrors the screen to the terminal and the screen file whenever it
// changed, at most five times per second of wall time.
void writer_loop() {
    Screen shown;
    blank(shown);
    bool first = true;
    std::uint64_t written = ~0ull;
    std::unique_lock<std::mutex> lock(g_console.mutex);
    for (;;) {
        bool stopping = g_console.stopping;
        if (g_console.version != written) {
            Screen copy = g_console.screen;
            written = g_console.version;
            lock.unlock();
            if (!g_console.screen_file.empty()) write_screen_file(copy, g_console.screen_file);
            if (g_console.draw_terminal) {
                draw_on_terminal(copy, shown, first);
                first = false;
            }
            lock.lock();
        }
        if (stopping) break;
        g_console.wake.wait_for(lock, std::chrono::milliseconds(200));
    }
}

// The writer would inherit a real-time policy of the thread that starts it
// (the hardware backend runs the program under SCHED_FIFO), and the
// program's thread never sleeps: at the same priority on a single core the
// writer would never run. It runs one priority above instead; it sleeps
// between its rare, short draws, so the program loses nearly nothing.
void give_writer_its_turn(std::thread& writer) {
    int policy = SCHED_OTHER;
    sched_param own{};
    if (::pthread_getschedparam(::pthread_self(), &policy, &own) != 0) return;
    if (policy != SCHED_FIFO && policy != SCHED_RR) return;
    sched_param above{};
    above.sched_priority = std::min(own.sched_priority + 1, ::sched_get_priority_max(policy));
    (void)::pthread_setschedparam(writer.native_handle(), policy, &above);
}

void put_char(char c) {
    auto& con = g_console;
    if (c == '\r') {
        con.column = 1;
        return;
    }
    if (c == '\n') {
        ++con.row;
    } else {
        if (con.column > kScreenColumns) {
            con.column = 1;
            ++con.row;
        }
    }
    if (con.row > kScreenRows) {
        // Scroll the screen up by one row, as the text console does.
        for (int r = 1; r < kScreenRows; ++r) con.screen[r - 1] = con.screen[r];
        con.screen[kScreenRows - 1].fill(' ');
        con.row = kScreenRows;
    }
    if (c == '\n') return;
    con.screen[con.row - 1][con.column - 1] = (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    ++con.column;
}

}  // namespace

void console_start(const Options& options) {
    auto& con = g_console;
    {
        std::lock_guard<std::mutex> lock(con.mutex);
        blank(con.screen);
        con.column = con.row = 1;
        ++con.version;
        con.stopping = false;
        con.injected.clear();
        con.screen_file = options.screen_file;
        con.draw_terminal = options.terminal && ::isatty(STDOUT_FILENO);
        con.keyboard = options.terminal && ::isatty(STDIN_FILENO);
    }
    g_signal_key.store(-1);
    if (con.keyboard && ::tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) {
        termios raw = g_saved_termios;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        g_termios_saved.store(true);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    struct sigaction end{};
    end.sa_handler = on_end_signal;
    sigemptyset(&end.sa_mask);
    ::sigaction(SIGINT, &end, nullptr);
    ::sigaction(SIGTERM, &end, nullptr);
    if (con.keyboard || con.draw_terminal) {
        struct sigaction fatal{};
        fatal.sa_handler = on_fatal_signal;
        sigemptyset(&fatal.sa_mask);
        for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGHUP}) ::sigaction(sig, &fatal, nullptr);
    }
    if (!con.screen_file.empty() || con.draw_terminal) {
        con.writer = std::thread(writer_loop);
        give_writer_its_turn(con.writer);
    }
}

void console_stop() {
    auto& con = g_console;
    {
        std::lock_guard<std::mutex> lock(con.mutex);
        con.stopping = true;
    }
    con.wake.notify_all();
    if (con.writer.joinable()) con.writer.join();
    if (con.draw_terminal) {
        static const char show[] = "\x1b[?25h\x1b[26;1H\n";
        (void)!::write(STDOUT_FILENO, show, sizeof show - 1);
    }
    restore_terminal();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

void console_clear() {
    std::lock_guard<std::mutex> lock(g_console.mutex);
    blank(g_console.screen);
    g_console.column = g_console.row = 1;
    ++g_console.version;
}

void console_goto(int column, int row) {
    std::lock_guard<std::mutex> lock(g_console.mutex);
    if (column < 1) column = 1;
    if (column > kScreenColumns) column = kScreenColumns;
    if (row < 1) row = 1;
    if (row > kScreenRows) row = kScreenRows;
    g_console.column = column;
    g_console.row = row;
}

void console_write(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(g_console.mutex);
    for (const char* c = text; *c; ++c) put_char(*c);
    ++g_console.version;
}

void console_printf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    console_write(buffer);
}

void console_line(int column, int row, const char* text, int last_column) {
    std::lock_guard<std::mutex> lock(g_console.mutex);
    auto& con = g_console;
    con.column = column < 1 ? 1 : (column > kScreenColumns ? kScreenColumns : column);
    con.row = row < 1 ? 1 : (row > kScreenRows ? kScreenRows : row);
    const int line_row = con.row;
    if (text) {
        for (const char* c = text; *c; ++c) put_char(*c);
    }
    if (last_column > kScreenColumns) last_column = kScreenColumns;
    // Blank the rest of the span, unless the text has left the row.
    while (con.row == line_row && con.column <= last_column) put_char(' ');
    ++con.version;
}

void console_line_printf(int column, int row, int last_column, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    console_line(column, row, buffer, last_column);
}

std::string console_row(int row) {
    if (row < 1 || row > kScreenRows) return {};
    std::lock_guard<std::mutex> lock(g_console.mutex);
    const auto& r = g_console.screen[row - 1];
    return std::string(r.data(), r.size());
}

bool key_waiting() {
    if (g_signal_key.load() >= 0) return true;
    {
        std::lock_guard<std::mutex> lock(g_console.mutex);
        if (!g_console.injected.empty()) return true;
    }
    if (!g_console.keyboard) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int read_key() {
    for (;;) {
        int sig_key = g_signal_key.exchange(-1);
        if (sig_key >= 0) return sig_key;
        {
            std::lock_guard<std::mutex> lock(g_console.mutex);
            if (!g_console.injected.empty()) {
                int key = g_console.injected.front();
                g_console.injected.pop_front();
                return key;
            }
        }
        if (g_console.keyboard) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                unsigned char c;
                if (::read(STDIN_FILENO, &c, 1) == 1) return c;
                // End of input: the keyboard is gone; nothing more will come.
                g_console.keyboard = false;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

void inject_key(int key) {
    std::lock_guard<std::mutex> lock(g_console.mutex);
    g_console.injected.push_back(key & 0xFF);
}

}  // namespace platform
