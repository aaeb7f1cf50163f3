/*
 * Turns the parameters of simulated receivers into calibration files on the instrument's drive,
 * and reads from that drive which model and options it is set up for. arrays_of() first sorts the
 * channels into fixed arrays of 14 slots, and the writers then put these arrays out in a fixed
 * field order. A writer goes on after a failed field but remembers the failure, and finish()
 * reports it once the file is closed. The files are written one after another and the first
 * failure ends the run, so files finished before it stay on the drive.
 */
#include "sim/calibration_writer.h"

#include <cctype>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kCalibrationMagic = 0x1B4DF902;
// Seven slots for each of the two receivers. The per-channel blocks in the files have this length
// however many channels are fitted.
constexpr int kChannels = 14;
constexpr int kReceiver2Index = 7;
constexpr std::int64_t kUnixOf2001 = 978307200;  // 2001-01-01 00:00:00 UTC
// Lines of RMX.CFG.
constexpr int kRainFlagMethodOption = 2;
constexpr int kHumiditySensorOption = 3;
constexpr int kIrrInterfaceOption = 7;
constexpr int kSecondAmbientSensorOption = 8;
constexpr int kFullDickeOption = 11;
// The last line read_options() looks at; later lines of the file have no effect.
constexpr int kConfigOptions = 13;

// Closes files that were only read. Written files go through finish() instead, which needs the
// result of fclose.
struct Closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, Closer>;

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The entry `name` of a directory in whatever letter case it exists, or the
// name as given when there is none.
fs::path entry(const fs::path& dir, const std::string& name) {
    // With the error code the iterator does not throw: a missing directory ends the loop at once
    // and the name comes back as given, ready to be created. Without the search, a drive holding
    // gain.dat on a case-sensitive disk would get a second file GAIN.DAT beside it.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (same_name(it->path().filename().string(), name)) return it->path();
    return dir / name;
}

fs::path program_directory(const std::string& drive_root) { return entry(drive_root, "RMX"); }

// Little-endian 4-byte fields.
bool put_u32(std::FILE* f, std::uint32_t v) {
    // Shifting the bytes out gives the same file on a host of either byte order: 0x1B4DF902 is
    // stored as 02 F9 4D 1B.
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
}
bool put_int(std::FILE* f, std::int32_t v) { return put_u32(f, static_cast<std::uint32_t>(v)); }
bool put_float(std::FILE* f, float v) {
    std::uint32_t u;
    // Copies the bit pattern. A cast would convert the value instead, and 1.0 would be stored as 1
    // rather than 0x3F800000.
    std::memcpy(&u, &v, 4);
    return put_u32(f, u);
}

// The calibration arrays as the program holds them: receiver-1 channel c at
// c, receiver-2 channel c at 7 + c.
struct Arrays {
    int calibrated[kChannels] = {};
    float gain[kChannels] = {};
    float noise_temp[kChannels] = {};
    float system_noise[kChannels] = {};
    float alpha[kChannels] = {};
    float frequencies1[7] = {};
    float frequencies2[7] = {};
    float offsets[kChannels] = {};  // compact order: receiver 2 after receiver 1's channels
    int n1 = 0;
    int n2 = 0;
};

Arrays arrays_of(const Receivers& receivers) {
    Arrays a;
    a.n1 = receivers.channel_count(1);
    a.n2 = receivers.channel_count(2);
    for (const DetectorChannel& c : receivers.channels()) {
        // A channel outside 0 to 6 would land in the other receiver's slots or outside the arrays.
        if (c.channel < 0 || c.channel >= 7) continue;
        // Receiver-2 channel 3 goes to slot 7 + 3 = 10 even when receiver 1 has fewer than seven
        // channels. Slots without a channel keep 0 everywhere, in calibrated too.
        const int i = c.receiver == 1 ? c.channel : kReceiver2Index + c.channel;
        a.calibrated[i] = 1;
        a.gain[i] = static_cast<float>(c.gain);
        a.noise_temp[i] = static_cast<float>(c.noise_diode_k);
        a.system_noise[i] = static_cast<float>(c.system_noise_k);
        a.alpha[i] = static_cast<float>(receivers.full_dicke() ? c.switch_leakage : c.alpha);
        if (c.receiver == 1) {
            a.frequencies1[c.channel] = static_cast<float>(c.frequency_ghz);
            a.offsets[c.channel] = static_cast<float>(c.reference_offset_k);
        } else {
            a.frequencies2[c.channel] = static_cast<float>(c.frequency_ghz);
            // No gap between the receivers here: with five receiver-1 channels, receiver-2 channel
            // 3 goes to 5 + 3 = 8, not 10. write_offsets() prints the first n1 + n2 entries, so
            // the channels must be numbered from 0 without holes.
            a.offsets[a.n1 + c.channel] = static_cast<float>(c.reference_offset_k);
        }
    }
    return a;
}

// Takes over the file and closes it even when a write has already failed. Buffered data may reach
// the disk only in fclose, so a full disk can show up here first; release() keeps Closer from
// closing the file a second time.
bool finish(File f, const fs::path& path, std::string& error, bool ok) {
    ok = (std::fclose(f.release()) == 0) && ok;
    if (!ok) error = path.string() + ": cannot be written";
    return ok;
}

bool write_floats(const fs::path& path, const float* values, std::string& error) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        error = path.string() + ": cannot be created";
        return false;
    }
    bool ok = true;
    // The write stands before "&& ok" so that it is made even after a failure, and a later success
    // cannot clear an earlier one.
    for (int i = 0; i < kChannels; ++i) ok = put_float(f.get(), values[i]) && ok;
    return finish(std::move(f), path, error, ok);
}

// The order of the writes below is the file's layout; every field takes 4 bytes. The fixed fields
// come to 364 bytes and each fitted channel adds one frequency, so two receivers of seven channels
// give 364 + 14 * 4 = 420 bytes.
bool write_calibration(const fs::path& path, int model_code, const Arrays& a, const CalibrationConditions& k,
                       std::string& error) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        error = path.string() + ": cannot be created";
        return false;
    }
    std::FILE* out = f.get();
    const std::int64_t unix_time = k.time_unix != 0 ? k.time_unix : static_cast<std::int64_t>(std::time(nullptr));
    // The file counts seconds from 2001: Unix time 978307260 is stored as 60. Earlier times are
    // stored as 0 rather than as negative numbers.
    const std::int64_t seconds = unix_time > kUnixOf2001 ? unix_time - kUnixOf2001 : 0;
    bool ok = put_u32(out, kCalibrationMagic);
    ok = put_int(out, model_code) && ok;
    ok = put_int(out, a.n1 > 0 ? 1 : 0) && ok;  // caltype1: absolute calibration
    ok = put_int(out, a.n2 > 0 ? 1 : 0) && ok;
    ok = put_int(out, static_cast<std::int32_t>(seconds)) && ok;
    ok = put_int(out, static_cast<std::int32_t>(seconds)) && ok;
    for (double v : {k.air_temperature_k, k.air_temperature_k, k.pressure_mbar, k.pressure_mbar, k.hot_target_k,
                     k.hot_target_k, k.cold_target_k, k.cold_target_k})
        ok = put_float(out, static_cast<float>(v)) && ok;
    for (int i = 0; i < 5; ++i) ok = put_int(out, 0) && ok;
    ok = put_int(out, a.n1) && ok;
    // Only the fitted channels' frequencies are stored, so the place of everything after them
    // depends on n1 and n2. A reader has to take each count before the list it belongs to.
    for (int c = 0; c < a.n1; ++c) ok = put_float(out, a.frequencies1[c]) && ok;
    ok = put_int(out, a.n2) && ok;
    for (int c = 0; c < a.n2; ++c) ok = put_float(out, a.frequencies2[c]) && ok;
    for (int v : a.calibrated) ok = put_int(out, v) && ok;
    for (const float* block : {a.gain, a.noise_temp, a.system_noise, a.alpha})
        for (int i = 0; i < kChannels; ++i) ok = put_float(out, block[i]) && ok;
    return finish(std::move(f), path, error, ok);
}

bool write_offsets(const fs::path& path, const Arrays& a, std::string& error) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        error = path.string() + ": cannot be created";
        return false;
    }
    bool ok = true;
    // The file is opened in binary mode and the line end spelled out, so the lines end in CR LF on
    // every host. An offset of 0 is printed as "  0.0".
    for (int k = 0; k < a.n1 + a.n2; ++k)
        ok = std::fprintf(f.get(), "%5.1f\r\n", static_cast<double>(a.offsets[k])) > 0 && ok;
    return finish(std::move(f), path, error, ok);
}

// RAD.ID: the first two bytes as a decimal number; 3 without the file.
int read_model_code(const fs::path& dir) {
    File f(std::fopen(entry(dir, "RAD.ID").c_str(), "rb"));
    if (!f) return 3;
    char text[3] = {};
    const std::size_t n = std::fread(text, 1, 2, f.get());
    // Ends the text after the bytes really read: "12" gives 12 and "3" followed by a line end
    // gives 3. An empty file gives 0, not the 3 of a missing one.
    text[n] = '\0';
    return std::atoi(text);
}

// RMX.CFG: one option per line, its value the line's first character read
// as the program reads it; kMissing where the file has ended.
constexpr int kMissing = -1;
// Option n is at index n, and index 0 is not used. Reading stops at the end of the file, which
// leaves the remaining options at kMissing.
std::array<int, kConfigOptions + 1> read_options(const fs::path& dir) {
    std::array<int, kConfigOptions + 1> values;
    values.fill(kMissing);
    File f(std::fopen(entry(dir, "RMX.CFG").c_str(), "rb"));
    if (!f) return values;
    int byte = 0;
    bool read_ok = true;
    for (int option = 1; option <= kConfigOptions && read_ok; ++option) {
        if (option == 1) {
            byte = std::fgetc(f.get());
            read_ok = byte != EOF;
        } else {
            // Skips the rest of the previous option's line, so text after its first character does
            // not matter.
            while (read_ok && byte != '\r' && byte != '\n') {
                byte = std::fgetc(f.get());
                read_ok = byte != EOF;
            }
            byte = std::fgetc(f.get());
            read_ok = byte != EOF;
            // Steps over the second half of a CR LF pair. With a lone LF the byte just read is
            // already the option's own character.
            if (read_ok && (byte == '\r' || byte == '\n')) {
                byte = std::fgetc(f.get());
                read_ok = byte != EOF;
            }
        }
        // The character is not checked here: '1' gives 1, while a letter or a space gives a number
        // that option_value() later turns into 0.
        if (read_ok) values[option] = byte - '0';
    }
    return values;
}

// An option's value as the program keeps it: its default when the line is
// missing, 0 when the digit is not one of its valid values.
int option_value(int raw, int default_value, int highest_valid) {
    // With a highest valid value of 1, a raw 1 stays 1 and a raw 2 becomes 0.
    if (raw == kMissing) return default_value;
    return raw >= 0 && raw <= highest_valid ? raw : 0;
}

}  // namespace

DriveConfiguration read_drive_configuration(const std::string& drive_root) {
    const fs::path dir = program_directory(drive_root);
    DriveConfiguration c;
    c.model_code = read_model_code(dir);
    const auto options = read_options(dir);
    // The defaults here are all 0, so a missing line and an invalid digit come to the same
    // setting.
    c.rain_flag_method = option_value(options[kRainFlagMethodOption], 0, 2);
    c.humidity_sensor = option_value(options[kHumiditySensorOption], 0, 1);
    c.irr_interface = option_value(options[kIrrInterfaceOption], 0, 1);
    c.second_ambient_sensor = option_value(options[kSecondAmbientSensorOption], 0, 1);
    c.full_dicke = option_value(options[kFullDickeOption], 0, 1) == 1;
    return c;
}

bool write_calibration_files(const std::string& drive_root, const Receivers& receivers, std::string& error,
                             const CalibrationConditions& conditions, std::vector<std::string>* written) {
    const fs::path dir = program_directory(drive_root);
    std::error_code ec;
    // A directory that already exists is not an error.
    fs::create_directories(dir, ec);
    if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
    }
    auto done = [written](const fs::path& path) {
        if (written) written->push_back(path.string());
        return true;
    };
    const Arrays a = arrays_of(receivers);
    const fs::path calibration = entry(dir, "ABSCAL.CLB");
    if (!write_calibration(calibration, receivers.model_code(), a, conditions, error)) return false;
    // Reached only once the file has been closed without error, so after a failure the list holds
    // just the complete files.
    done(calibration);
    const fs::path gains = entry(dir, "GAIN.DAT");
    if (!write_floats(gains, a.gain, error)) return false;
    done(gains);
    const fs::path system_noise = entry(dir, "TSYS.DAT");
    if (!write_floats(system_noise, a.system_noise, error)) return false;
    done(system_noise);
    if (receivers.full_dicke() || receivers.model_code() == 12) {
        const fs::path offsets = entry(dir, "DELT.DAT");
        if (!write_offsets(offsets, a, error)) return false;
        done(offsets);
    }
    return true;
}

bool write_calibration_files(const std::string& drive_root, std::string& error, std::vector<std::string>* written) {
    const DriveConfiguration c = read_drive_configuration(drive_root);
    // A drive without RAD.ID and RMX.CFG is no error: the receivers are then those of model code 3
    // without full Dicke operation. The empty conditions stand for the defaults, with the present
    // as the calibration time.
    return write_calibration_files(drive_root, Receivers(c.model_code, c.full_dicke), error, {}, written);
}

}  // namespace sim
