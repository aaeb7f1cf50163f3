// Start and end of the platform layer, and the choice of port backend.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform_internal.h"

namespace platform {

namespace {

State g_state;

using PortIn = std::uint8_t (*)(std::uint16_t);
using PortOut = void (*)(std::uint16_t, std::uint8_t);

std::uint8_t no_port_in(std::uint16_t) { return 0xFF; }
void no_port_out(std::uint16_t, std::uint8_t) {}

PortIn g_port_in = no_port_in;
PortOut g_port_out = no_port_out;

void default_reset() {
    std::fflush(nullptr);
    stop();
    std::_Exit(kResetExitStatus);
}

ResetHandler g_reset_handler = default_reset;

bool make_drive_directory(const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot create drive directory " + dir + ": " +
                (ec ? ec.message() : std::string(std::strerror(errno)));
        return false;
    }
    return true;
}

// Creates DIR and the directories an installed instrument has: the program
// directory C:\RMX and its data directory C:\RMX\RMXDATA. Each is the one
// that already exists in whatever letter case ("rmx", "Rmx"), as every name
// on the drive; the root must be in force for the names to resolve.
bool prepare_drive(std::string& error) {
    if (!make_drive_directory(g_state.root, error)) return false;
    for (const char* dos : {"C:\\RMX", "C:\\RMX\\RMXDATA"}) {
        if (!make_drive_directory(host_path(dos), error)) return false;
    }
    return true;
}

}  // namespace

State& state() { return g_state; }

std::uint8_t port_in(std::uint16_t port) { return g_port_in(port); }
void port_out(std::uint16_t port, std::uint8_t value) { g_port_out(port, value); }

// Neither backend has interrupts to mask: the simulated board raises none,
// and Linux user space may not mask them on the instrument's computer.
void mask_interrupts() {}
void unmask_interrupts() {}

bool start(const Options& options, std::string& error) {
    if (g_state.started) stop();
    if (options.root.empty()) {
        error = "no drive root given (--root DIR)";
        return false;
    }
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(options.root, ec);
    if (ec) {
        error = "invalid drive root " + options.root;
        return false;
    }
    g_state.root = root.lexically_normal().string();
    while (g_state.root.size() > 1 && g_state.root.back() == '/') g_state.root.pop_back();
    if (!prepare_drive(error)) {
        g_state.root.clear();
        return false;
    }
    g_state.disk_kb = options.disk_kb;
    g_state.hardware = options.hardware;

    if (options.hardware) {
        if (!hardware_ports_start(error)) return false;
        g_port_in = hardware_port_in;
        g_port_out = hardware_port_out;
    } else {
        if (!simulated_ports_start(options, error)) return false;
        g_port_in = simulated_port_in;
        g_port_out = simulated_port_out;
    }
    console_start(options);
    g_state.started = true;
    return true;
}

void stop() {
    if (!g_state.started) return;
    g_state.started = false;
    console_stop();
    g_port_in = no_port_in;
    g_port_out = no_port_out;
    if (g_state.hardware)
        hardware_ports_stop();
    else
        simulated_ports_stop();
}

void set_reset_handler(ResetHandler handler) { g_reset_handler = handler ? handler : default_reset; }
void processor_reset() { g_reset_handler(); }

}  // namespace platform
