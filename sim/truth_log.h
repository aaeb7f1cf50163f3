// The simulated atmosphere's truth, one text line per simulated second.
//
// What the scene shows the receivers and the atmosphere behind it, written
// by the simulator itself (never through the program's side of the
// platform) so that tests can hold the instrument's products against it:
//
//   # rmx truth log: the simulated atmosphere, one line per simulated second
//   # utc elevation_deg TB22.240 ... TB58.000 IWV_kg_m2 LWP_g_m2 rain_mm_h T_surface_K RH_surface_pct p_surface_mbar cloud_base_m IR_sky_K T0 T50 ... T10000 AH0 AH50 ... AH10000
//   2024-07-15T12:00:00 90.00 31.412 ... 22.000 0.00 0.00 295.00 55.00 1012.00 nan 238.83 295.00 294.62 ... 10.563 ...
//
// Columns, separated by one space: the UTC time of the second; the mirror's
// elevation (degrees, 90 the zenith, below 0 the ambient target); the true
// brightness temperature (K) of every channel of the instrument, named by
// its frequency in GHz, of the scene the mirror shows at that elevation (the
// sky, the ambient target or a mounted nitrogen target); the column's
// integrated water vapour (kg/m2) and liquid water (g/m2, cloud and rain
// water); the rain rate (mm/h); the surface air temperature (K), relative
// humidity (%) and pressure (mbar); the cloud base (m above the instrument,
// "nan" in a clear sky) and the infrared radiometer's noise-free sky
// brightness temperature (K, sim/instrument_thermal.h); then the
// temperature (K, "T<altitude>")
// and absolute humidity (g/m3, "AH<altitude>") profiles at the altitudes of
// kAltitudesM, metres above the instrument.
//
// Each line is flushed as it is written, so a reader sees whole lines. A
// write that fails ends the log with a line on stderr; the instrument goes
// on without it.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/atmosphere.h"
#include "sim/weather.h"

namespace sim {

class TruthLog {
public:
    // The profiles' altitude grid: fine in the boundary layer, and holding
    // every altitude of the example definitions' profile retrievals.
    static constexpr std::array<int, 27> kAltitudesM{
        0,    50,   100,  150,  200,  250,  300,  400,  500,  600,  700,  800,  900, 1000,
        1250, 1500, 1750, 2000, 2500, 3000, 3500, 4000, 5000, 6000, 7000, 8000, 10000};

    TruthLog() = default;
    TruthLog(const TruthLog&) = delete;
    TruthLog& operator=(const TruthLog&) = delete;
    ~TruthLog();

    // Creates the file and writes its header for channels at these
    // frequencies (GHz). False with a message when it cannot.
    bool open(const std::string& path, const std::vector<double>& frequencies_ghz, std::string& error);
    bool is_open() const { return file_ != nullptr; }

    // One line: the second at unix_time (whole seconds since 1970 UTC).
    void write(long long unix_time, double elevation_deg, const std::vector<double>& brightness_k,
               const Atmosphere& atmosphere);
    // Closes the file, checked; a failure is reported on stderr.
    void close();

private:
    void fail(const char* what);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::size_t channels_ = 0;
    std::string line_;
};

}  // namespace sim
