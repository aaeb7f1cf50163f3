// The host's view of a running instrument: its status ("V3", "VC1", "A1",
// "GB1"), the newest samples of its products (the "Q" counters and the "G"
// samples), its clock ("A3", "C6", "C9"), measurement settings ("A6",
// "A8"), calibration ("VZ5", "V6"), channel lists ("VX4", "V4") and the
// absolute calibration's spooler ("VY1", "VY3"); and the rmxctl commands
// status, follow, clock, settings, calibration, frequencies and spooler
// built on them. A failed step throws LinkError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostpc/calibration_commands.h"
#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"

namespace hostpc {

// "GB1": the housekeeping values, the groups HKDef selects.
struct Housekeeping {
    int time = 0;   // seconds since 2001-01-01
    int alarm = 0;  // alarm byte
    int groups = 0; // HKDef
    bool has_position = false, has_temperatures = false, has_stability = false;
    bool has_free_space = false, has_quality = false, has_status = false;
    float longitude = 0, latitude = 0;  // negative west and south
    float ambient1 = 0, ambient2 = 0, receiver1 = 0, receiver2 = 0;  // K
    float stability1 = 0, stability2 = 0;                            // K
    int free_kb = 0, quality = 0, status = 0;
};
Housekeeping read_housekeeping(Instrument& instrument);

// The meaning of each set bit of the status word DigFlags, lowest first.
std::vector<std::string> status_bits(int status);

// The newest sample of a product.
struct Sample {
    std::string product;  // "HKD", "LWP", ...
    int number = -1;      // its sample counter
    int time = 0;         // seconds since 2001-01-01
    int rain = 0;
    std::vector<std::string> names;
    std::vector<double> values;  // floats of the reply, and its ints exactly
};

// The products follow knows: hkd, lwp, iwv, brt, atn, met, irt, tpc, hpc,
// lv0, o2l, wvl. Unknown names throw LinkError of kind Usage.
std::vector<std::string> follow_products(const std::string& list);

// Polls the counters of the products and reads each new sample.
class SampleFollower {
public:
    SampleFollower(Instrument& instrument, std::vector<std::string> products);
    // The samples that are new since the last call (the first call gives
    // the newest sample of each product that has one).
    std::vector<Sample> poll();

private:
    Sample read(const std::string& product, int number);
    Instrument& instrument_;
    std::vector<std::string> products_;
    std::vector<int> last_;
};

// "A6" and what "A8" sets.
struct Settings {
    std::vector<int> products;  // the first 14 product codes
    float humidity_threshold = 0;
    float zenith[2] = {}, variance[2] = {}, chi[2] = {}, correlation[2] = {};
    int skytip_chi_test = 0, skytip_correlation_test = 0, skytip_zenith_test = 0;
    std::vector<float> skytip_angles;
    int local_time_shift = 0, utc = 0, hkd_interval = 0, detector_voltages = 0, file_backup = 0,
        relcal_time = 0, satellite_tracking = 0, liquid_water_profile = 0;
    int hkd_groups = 0;  // sent with "A8" only; "A6" does not report it
    bool has_tracking = false;
    int track_period = 0, track_first = 0, track_satellite = 0, track_all = 0;
    float track_elevation_min = 0, track_azimuth_min = 0, track_azimuth_max = 0, track_altitude = 0;
};
Settings read_settings(Instrument& instrument);
void write_settings(Instrument& instrument, const Settings& settings);

// "VX4" / "V4": the channel lists of both receivers, GHz.
struct FrequencyLists {
    bool present = false;  // the instrument has a FREQU.DAT
    std::vector<float> receiver[2];
};
FrequencyLists read_frequencies(Instrument& instrument);
void write_frequencies(Instrument& instrument, const FrequencyLists& lists);

// "VZ5" and "V6": the absolute calibration record and the detector values.
struct CalibrationRecord {
    int model = 0, type[2] = {}, time[2] = {};
    float air_temperature[2] = {}, pressure[2] = {}, hot[2] = {}, cold[2] = {};
    std::vector<float> frequency[2], gain[2], noise_diode[2], system_noise[2], alpha[2];
    std::vector<float> delta_t;  // every channel, receiver 1 first
};
CalibrationRecord read_calibration(Instrument& instrument);

// "C6": the instrument's clock to a UTC time; a seconds count of the
// instrument's epoch.
void set_clock(Instrument& instrument, int seconds);
// A time as YYYY-MM-DDTHH:MM:SS (or with a blank) to seconds since
// 2001-01-01, within 2001..2099; -1 when it is no such time.
int parse_instrument_time(const std::string& text);

// One entry of the spooler ("VY3").
// The entries the host has not fetched yet (SpoolerEntry, "VY1"/"VY3":
// hostpc/calibration_commands.h).
std::vector<SpoolerEntry> read_spooler(Instrument& instrument);

// ---- rmxctl ---------------------------------------------------------------

extern const char kStatusHelp[];
extern const char kFollowHelp[];
extern const char kClockHelp[];
extern const char kSettingsHelp[];
extern const char kCalibrationHelp[];
extern const char kFrequenciesHelp[];
extern const char kSpoolerHelp[];

int rmxctl_status(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_follow(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_clock(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_settings(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_calibration(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_frequencies(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_spooler(const LinkOptions& link, const std::vector<std::string>& args);

}  // namespace hostpc
