// Port backend of the simulated board: every access goes to the board's bus.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/platform_internal.h"
#include "sim/board.h"
#include "sim/calibration_writer.h"
#include "sim/instrument_model.h"
#include "sim/receivers.h"
#include "sim/rfc2217_server.h"

namespace platform {

namespace {

// Builds a simulated board from the start options and the drive's configuration files, then passes
// port reads and writes to it. Start assembles the instrument model first, hands it to the board
// as its signal source, hangs services on the board's bus, and publishes the board as the active
// one last. The board, host server, instrument and signal state are file globals that stop takes
// down in dependency order. Two further entry points, for calibration files and receiver
// parameters, need no running board and work from the drive root alone.
std::unique_ptr<sim::Board> g_board;
// COM1's far end: the host PC's port, offered over RFC 2217.
std::unique_ptr<sim::Rfc2217Server> g_host_server;

// The operator's hands on the liquid-nitrogen target: every SIGUSR1 mounts
// it when it is off and takes it away when it is on. The signal only counts;
// the board's service carries the change out between two bus cycles.
std::shared_ptr<sim::InstrumentModel> g_instrument;
std::atomic<unsigned> g_nitrogen_toggles{0};
// The part of the signal count already acted on; the handler never touches it, so it needs no
// atomic.
unsigned g_nitrogen_toggles_done = 0;
struct sigaction g_previous_usr1 {};
bool g_usr1_installed = false;

// Relaxed order is enough because the count publishes no other data.
void on_nitrogen_signal(int) { g_nitrogen_toggles.fetch_add(1, std::memory_order_relaxed); }

// Only the parity of the outstanding signals matters: 3 requested with 0 done flips the target
// once, 2 with 0 done leaves it as it was. The unsigned difference stays right when the counter
// wraps.
void serve_nitrogen_target() {
    const unsigned requested = g_nitrogen_toggles.load(std::memory_order_relaxed);
    if (requested == g_nitrogen_toggles_done || !g_instrument) return;
    if ((requested - g_nitrogen_toggles_done) % 2 == 1)
        g_instrument->set_cold_target_mounted(!g_instrument->cold_target_mounted());
    g_nitrogen_toggles_done = requested;
}

}  // namespace

// Needs state().root set beforehand, since the drive configuration is read from there. On failure
// it returns false before the signal handler is installed or the board made active.
bool simulated_ports_start(const Options& options, std::string& error) {
    sim::Board::Config config;
    config.speed = options.speed;
    // A negative start time selects the present time; 0 is a valid start, the Unix epoch.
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
    g_instrument = std::make_shared<sim::InstrumentModel>(weather, config.clock_start_unix, drive.model_code,
                                                          instrument);
    g_instrument->set_cold_target_mounted(options.sim_ln2);
    config.signals = g_instrument;
    // The truth log service below captures this raw pointer, so the instrument has to outlive the
    // board.
    sim::InstrumentModel* model = g_instrument.get();
    const std::optional<sim::ReceiverDrift> drift = sim::ReceiverDrift::parse(options.sim_drift, error);
    if (!drift) return false;
    model->receivers().set_drift(*drift);
    // The truth log is the simulator's own file, written as virtual time
    // passes each second.
    if (!options.truth_file.empty() && !model->open_truth_log(options.truth_file, error)) return false;
    // Fault names are checked before the board that takes them is constructed.
    if (!sim::Board::check_faults(options.sim_faults, error)) return false;
    config.faults = options.sim_faults;
    config.model_code = drive.model_code;
    config.peripherals = true;
    config.gps_latitude = options.gps_latitude;
    config.gps_longitude = options.gps_longitude;
    config.azimuth_baud = static_cast<std::uint32_t>(options.azimuth_baud);
    g_board = std::make_unique<sim::Board>(config);
    // Ties the model's progress to the board's clock through the bus, so log lines follow virtual
    // time rather than wall time.
    if (!options.truth_file.empty()) {
        sim::Board* board = g_board.get();
        board->bus.add_service([board, m = model] { m->advance(board->clock.now()); });
    }
    // A port of 0 or below means no host server. The server works on the board's own COM1 cable,
    // so on failure it is dropped before the board.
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
    // Signals counted before this start are written off; otherwise an odd leftover would flip the
    // target state just set from sim_ln2.
    g_nitrogen_toggles_done = g_nitrogen_toggles.load();
    g_board->bus.add_service(serve_nitrogen_target);
    struct sigaction usr1 {};
    usr1.sa_handler = on_nitrogen_signal;
    sigemptyset(&usr1.sa_mask);
    // The flag records that the old handler was really saved, so stop restores nothing it did not
    // replace.
    g_usr1_installed = ::sigaction(SIGUSR1, &usr1, &g_previous_usr1) == 0;
    sim::set_active_board(g_board.get());
    return true;
}

namespace {

// The simulated drive's root directory as an absolute path.
bool absolute_drive_root(const Options& options, std::string& root, std::string& error) {
    std::error_code ec;
    // Purely a path calculation apart from the current directory: "a/../b" becomes the current
    // directory followed by "b", whether or not it exists.
    root = std::filesystem::absolute(options.root, ec).lexically_normal().string();
    if (ec) {
        error = "invalid drive root " + options.root;
        return false;
    }
    return true;
}

}  // namespace

bool write_calibration_files(const Options& options, CalibrationFiles& written, std::string& error) {
    if (options.hardware) {
        error = "the calibration files of the simulated instrument are not written with --hardware";
        return false;
    }
    std::string root;
    if (!absolute_drive_root(options, root, error)) return false;
    written.model_code = sim::read_drive_configuration(root).model_code;
    // The caller may reuse the structure, so paths from an earlier call are dropped first.
    written.paths.clear();
    return sim::write_calibration_files(root, error, &written.paths);
}

// Builds fresh receivers from model code and Dicke mode alone, so the scenario and drift options
// do not enter the listing.
bool describe_receivers(const Options& options, std::string& text, std::string& error) {
    if (options.hardware) {
        error = "the receivers' true parameters are the simulated instrument's; not with --hardware";
        return false;
    }
    std::string root;
    if (!absolute_drive_root(options, root, error)) return false;
    const sim::DriveConfiguration drive = sim::read_drive_configuration(root);
    const sim::Receivers receivers(drive.model_code, drive.full_dicke);
    char line[256];
    std::snprintf(line, sizeof line, "# model %d%s: receiver channel GHz gain drift/K Tsys/K alpha noise_diode/K%s\n",
                  drive.model_code, drive.full_dicke ? " full Dicke" : "",
                  drive.full_dicke ? " reference_offset/K leakage" : "");
    text = line;
    for (const sim::DetectorChannel& c : receivers.channels()) {
        std::snprintf(line, sizeof line, "%d %d %.3f %.8g %.5f %.3f %.5f %.3f", c.receiver, c.channel, c.frequency_ghz,
                      c.gain, c.gain_drift_per_k, c.system_noise_k, c.alpha, c.noise_diode_k);
        text += line;
        // The two extra columns appear under the same condition as in the header, giving 10 values
        // a row instead of 8; the line end therefore waits until after them.
        if (drive.full_dicke) {
            std::snprintf(line, sizeof line, " %.3f %.5f", c.reference_offset_k, c.switch_leakage);
            text += line;
        }
        text += "\n";
    }
    return true;
}

// The server goes first because it uses the board's cable, the active pointer is cleared before
// its board is destroyed, and the instrument goes after the board whose service points into it.
void simulated_ports_stop() {
    if (g_host_server) g_host_server->stop();
    g_host_server.reset();
    sim::set_active_board(nullptr);
    if (g_usr1_installed) ::sigaction(SIGUSR1, &g_previous_usr1, nullptr);
    g_usr1_installed = false;
    g_board.reset();
    g_instrument.reset();
}

// Both accessors dereference the board unchecked, so they may be called only between a successful
// start and stop.
std::uint8_t simulated_port_in(std::uint16_t port) { return g_board->read(port); }
void simulated_port_out(std::uint16_t port, std::uint8_t value) { g_board->write(port, value); }

}  // namespace platform
