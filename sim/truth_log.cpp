/*
 * Writes a text table of simulated conditions, one row per call, through a C stdio stream. A
 * successful open fixes the number of channel columns and writes the header; each write then
 * builds its row in one reused string and hands it over in a single call. The column order is
 * spelled out twice, in the header and in the row code, and the two must change together. A null
 * stream pointer means "no log": before open, after close and after a failure, write does nothing.
 */
#include "sim/truth_log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>

#include "sim/instrument_thermal.h"

namespace sim {

namespace {

// Puts the separating space before the value, so the row must already hold its time stamp.
void append(std::string& line, const char* format, double value) {
    char buf[32];
    // A value that is not finite is written as the text "nan" so that the
    // column count stays: the cloud base of a clear sky, nothing else.
    const int n = std::snprintf(buf, sizeof buf, format, std::isfinite(value) ? value : NAN);
    line += ' ';
    // snprintf returns the length the full text needs, even when it was cut, so the count is
    // capped at the 31 characters buf can hold.
    if (n > 0) line.append(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

}  // namespace

TruthLog::~TruthLog() { close(); }

bool TruthLog::open(const std::string& path, const std::vector<double>& frequencies_ghz, std::string& error) {
    close();
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = "--truth " + path + ": " + std::strerror(errno);
        return false;
    }
    file_ = f;
    path_ = path;
    channels_ = frequencies_ghz.size();
    std::string header = "# rmx truth log: the simulated atmosphere, one line per simulated second\n# utc elevation_deg";
    char buf[48];
    for (double fr : frequencies_ghz) {
        std::snprintf(buf, sizeof buf, " TB%.3f", fr);
        header += buf;
    }
    header += " IWV_kg_m2 LWP_g_m2 rain_mm_h T_surface_K RH_surface_pct p_surface_mbar cloud_base_m IR_sky_K";
    for (const char* prefix : {" T", " AH"}) {
        for (int z : kAltitudesM) header += prefix + std::to_string(z);
    }
    header += '\n';
    // The flush makes a device that refuses the data show up here, not at the first row. The
    // message is built before fclose, which may change errno.
    if (std::fputs(header.c_str(), file_) == EOF || std::fflush(file_) != 0) {
        error = "--truth " + path + ": " + std::strerror(errno);
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    line_.reserve(header.size() * 2);
    return true;
}

void TruthLog::write(long long unix_time, double elevation_deg, const std::vector<double>& brightness_k,
                     const Atmosphere& atmosphere) {
    if (!file_) return;
    const std::time_t t = static_cast<std::time_t>(unix_time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    line_.assign(stamp);
    append(line_, "%.2f", elevation_deg);
    for (std::size_t i = 0; i < channels_; ++i) {
        // A short brightness vector gives "nan" in the remaining channels and surplus values are
        // dropped, so the later columns stay under their headings.
        append(line_, "%.3f", i < brightness_k.size() ? brightness_k[i] : NAN);
    }
    const WeatherState& w = atmosphere.weather();
    append(line_, "%.3f", atmosphere.integrated_water_vapour_kg_m2());
    append(line_, "%.2f", atmosphere.liquid_water_path_g_m2());
    append(line_, "%.2f", w.rain_rate_mm_h);
    append(line_, "%.2f", w.air_temperature_k);
    append(line_, "%.2f", w.relative_humidity_pct);
    append(line_, "%.2f", w.pressure_mbar);
    const std::optional<double> base = InstrumentThermal::cloud_base_m(atmosphere);
    append(line_, "%.1f", base ? *base : NAN);
    append(line_, "%.2f", InstrumentThermal::infrared_sky_k(atmosphere));
    for (int z : kAltitudesM) append(line_, "%.2f", atmosphere.temperature_k_at(z));
    for (int z : kAltitudesM) append(line_, "%.3f", atmosphere.vapour_density_g_m3_at(z));
    line_ += '\n';
    if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size() || std::fflush(file_) != 0) {
        fail("write failed");
    }
}

void TruthLog::close() {
    if (!file_) return;
    std::FILE* f = file_;
    // Cleared first because the stream is unusable after fclose even if that fails; a second close
    // then returns at once.
    file_ = nullptr;
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "rmx: truth log %s: close failed (%s); the log may be incomplete\n", path_.c_str(),
                     std::strerror(errno));
    }
}

// Needs an open stream, and errno still as the failed write left it.
void TruthLog::fail(const char* what) {
    std::fprintf(stderr, "rmx: truth log %s: %s (%s); the log ends here\n", path_.c_str(), what,
                 std::strerror(errno));
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace sim
