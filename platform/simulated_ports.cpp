// Port backend of the simulated board: every access goes to the board's bus.
#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/platform_internal.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"
#include "sim/instrument_model.h"
#include "sim/rfc2217_server.h"

namespace platform {

namespace {

std::unique_ptr<sim::Board> g_board;
// COM1's far end: the host PC's port, offered over RFC 2217.
std::unique_ptr<sim::Rfc2217Server> g_host_server;

}  // namespace

bool simulated_ports_start(const Options& options, std::string& error) {
    sim::Board::Config config;
    config.speed = options.speed;
    config.clock_start_unix =
        options.clock_start_unix >= 0 ? options.clock_start_unix : static_cast<std::int64_t>(std::time(nullptr));
    config.on_reset = [] { processor_reset(); };

    sim::Weather weather = sim::Weather::default_day();
    if (!options.scenario_file.empty()) {
        auto scenario = sim::Weather::from_file(options.scenario_file, error);
        if (!scenario) return false;
        weather = *scenario;
    }
    // The simulated instrument is built as its identity and configuration
    // files describe it, as a real instrument's hardware matches them.
    const sim::DriveConfiguration drive = sim::read_drive_configuration(state().root);
    const sim::InstrumentModelConfig instrument = sim::InstrumentModelConfig::for_options(
        drive.rain_flag_method, drive.humidity_sensor, drive.irr_interface, drive.second_ambient_sensor,
        drive.full_dicke ? 1 : 0);
    config.signals = std::make_shared<sim::InstrumentModel>(weather, config.clock_start_unix, drive.model_code,
                                                            instrument);
    if (!sim::Board::check_faults(options.sim_faults, error)) return false;
    config.faults = options.sim_faults;
    config.peripherals = true;
    config.gps_latitude = options.gps_latitude;
    config.gps_longitude = options.gps_longitude;
    config.azimuth_baud = static_cast<std::uint32_t>(options.azimuth_baud);
    g_board = std::make_unique<sim::Board>(config);
    if (options.host_port > 0) {
        g_host_server = std::make_unique<sim::Rfc2217Server>(g_board->com(1).cable());
        std::string server_error;
        if (!g_host_server->start(options.host_port, server_error)) {
            error = "host port " + std::to_string(options.host_port) + ": " + server_error;
            g_host_server.reset();
            g_board.reset();
            return false;
        }
    }
    sim::set_active_board(g_board.get());
    return true;
}

bool write_calibration_files(const Options& options, CalibrationFiles& written, std::string& error) {
    if (options.hardware) {
        error = "the calibration files of the simulated instrument are not written with --hardware";
        return false;
    }
    std::error_code ec;
    const std::string root = std::filesystem::absolute(options.root, ec).lexically_normal().string();
    if (ec) {
        error = "invalid drive root " + options.root;
        return false;
    }
    written.model_code = sim::read_drive_configuration(root).model_code;
    written.paths.clear();
    return sim::write_calibration_files(root, error, &written.paths);
}

void simulated_ports_stop() {
    if (g_host_server) g_host_server->stop();
    g_host_server.reset();
    sim::set_active_board(nullptr);
    g_board.reset();
}

std::uint8_t simulated_port_in(std::uint16_t port) { return g_board->read(port); }
void simulated_port_out(std::uint16_t port, std::uint8_t value) { g_board->write(port, value); }

}  // namespace platform
