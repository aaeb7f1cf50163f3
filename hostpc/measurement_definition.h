// A measurement definition as the host builds it, and its binary layout: the
// file C:\RMX\M<n> the instrument loads before the definition runs, and the
// frames in which the "VC7" upload carries it.
//
// The layout is a sequence of little-endian 4-byte ints and floats without
// header or checksum; which fields are present depends on values before them
// (a product's integration time only when the product asks for it, the scan
// arrays only when scanning, and so on). MeasurementDefinition holds every
// field, present or not, with the values exactly as the file stores them
// (codes are not decoded), so that a file decodes and encodes back to the same
// bytes. Fields that a definition's values make absent are ignored when it is
// encoded.
//
// Errors are DefinitionError, whose message names the field by its path in
// the text form of a definition (hostpc/definition_toml.h), e.g.
// "sky_tipping.elevations: 25 values, at most 20".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostpc/frame_link.h"

namespace hostpc {

class DefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace mdf {

// The products of a definition, in the order of their codes in the file.
enum Product : int {
    kLwp, kIwv, kAtn, kHkd, kO2l, kWvl, kHpc, kTpc, kTpb, kSens, kIrr, kBlb, kBrt, kProductCount
};

// Retrieval sets: 0 LWP, 1 IWV, 2 ATN, 3 humidity profile, 4 temperature
// profile, 5 boundary-layer temperature profile (the product-driven sets),
// 6 relative humidity profile, 7 liquid water.
constexpr int kProductSets = 6;
constexpr int kRelativeHumiditySet = 6;
constexpr int kLiquidWaterSet = 7;

// The instrument's arrays bound every count.
constexpr int kMaxNameLength = 19;  // characters; the file holds them and a zero byte
constexpr int kMaxScans = 200;
constexpr int kMaxFrames = 200;
constexpr int kMaxSkyTipAngles = 20;
constexpr int kMaxTmrFrequencies = 11;
constexpr int kMaxTmrAngles = 20;
constexpr int kMaxRetFreqs = 20;
constexpr int kMaxRetAngs = 50;
constexpr int kMaxBLAngles = 10;  // sets 3 and 5: their angles make the boundary-layer scan
constexpr int kMaxRetAlts = 50;
constexpr int kMaxHiddenNodes = 20;
constexpr int kMaxNetworkOutputs = 23;  // values in one output-layer row
// One frame of the upload carries at most this many values.
constexpr int kMaxFrameValues = 63;

// Retrieval types.
constexpr int kLinear = 0;
constexpr int kQuadratic = 1;
constexpr int kNetwork = 2;

// Codes that switch things on in the instrument's sense.
constexpr int kProductOn = 3;   // a product with its integration time (and set)
constexpr int kAtnViaTmr = 4;   // attenuation from the mean radiating temperature
constexpr int kTmrModel = 3;    // a mean radiating temperature model follows

// The product element that asks for each product-driven set.
constexpr std::array<int, kProductSets> kSetProduct = {kLwp, kIwv, kAtn, kHpc, kTpc, kTpb};

// Presence conditions of the layout, shared by the binary and the text form.
bool integration_time_present(int product, std::int32_t code);
// Sets 0 to 5: the product asks for its set.
bool retrieval_present(int set, std::int32_t code);

// How a set's coefficients are laid out.
enum class SetForm {
    kPath,           // per elevation bin: LWP, IWV, ATN, liquid water
    kProfile,        // per altitude level: humidity, temperature, relative humidity profiles
    kBoundaryLayer,  // per altitude level, brightness temperatures per frequency and angle
};
SetForm set_form(int set, std::size_t angle_count);
bool has_altitudes(int set);
int max_angles(int set);

// Sky-tipping period codes 0 to 7 in seconds; other codes keep the period in
// force.
constexpr std::array<int, 8> kSkyTipPeriods = {600, 1200, 1800, 3600, 7200, 21600, 43200, 86400};

// The twelve sky-tipping switches, in file order.
enum SkyTipSwitch : int {
    kStartWithTip, kBilateral, kStoreChiSquare, kStoreZenith, kStoreCorrelation, kStoreVariance,
    kStoreBadCalibration, kAppend, kTestZenith, kTestVariance, kTestChiSquare, kTestCorrelation,
    kSkyTipSwitchCount
};

// Names of the products, the sets and the switches in the text form and in
// error messages.
constexpr std::array<const char*, kProductCount> kProductKeys = {
    "lwp", "iwv", "attenuation", "housekeeping", "oxygen_line", "water_vapour_line",
    "humidity_profile", "temperature_profile", "boundary_layer_temperature", "sensors",
    "infrared", "boundary_layer_scan", "brightness_temperatures"};
constexpr const char* kRelativeHumidityKey = "relative_humidity_profile";
constexpr const char* kLiquidWaterKey = "liquid_water_profile";
constexpr std::array<const char*, kSkyTipSwitchCount> kSkyTipSwitchKeys = {
    "start_with_tip", "bilateral", "store_chi_square", "store_zenith", "store_correlation",
    "store_variance", "store_bad_calibration", "append", "test_zenith", "test_variance",
    "test_chi_square", "test_correlation"};

}  // namespace mdf

using Rows = std::vector<std::vector<float>>;

// One retrieval set: header and coefficients.
struct RetrievalSet {
    std::int32_t type = mdf::kLinear;  // 0 linear, 1 quadratic regression, 2 neural network
    std::int32_t rb = 0;               // passed on to the instrument as given
    // Additional predictors (nonzero: used), in the order of their coefficients.
    std::int32_t surface_temperature = 0;
    std::int32_t surface_humidity = 0;
    std::int32_t surface_pressure = 0;
    std::int32_t infrared_temperature = 0;
    std::vector<float> frequencies;  // GHz
    std::vector<float> elevations;   // degrees, one per bin of the path products
    std::vector<std::int32_t> altitudes;  // metres; profile sets only

    // Regression.
    std::vector<float> offset;  // one per bin (path) or level (profiles)
    Rows surface_linear;        // per bin/level: one per predictor used
    Rows surface_quadratic;     // quadratic type only
    // Brightness temperature terms: per bin/level one per frequency; in the
    // boundary-layer form one row of one value per elevation for every
    // frequency and level, frequency by frequency (row f * levels + z).
    Rows linear;
    Rows quadratic;  // quadratic type only

    // Network: as many hidden nodes as input-layer rows.
    Rows input_weights;   // one row per hidden node
    Rows output_weights;  // path sets: one row; profiles: one per level

    int predictor_count() const;
    bool operator==(const RetrievalSet&) const = default;
};

struct ScanDefinition {
    float start_elevation = 0.0f, stop_elevation = 0.0f, elevation_step = 0.0f;
    float start_azimuth = 0.0f, stop_azimuth = 0.0f, azimuth_step = 0.0f;
    std::int32_t samples = 1;  // per scan position
    bool operator==(const ScanDefinition&) const = default;
};

struct FrameDefinition {
    std::int32_t first_scan = 0, last_scan = 0, repetitions = 1;
    bool operator==(const FrameDefinition&) const = default;
};

struct SkyTipThresholds {
    std::array<float, 2> zenith{}, variance{}, chi_square{}, correlation{};
    bool operator==(const SkyTipThresholds&) const = default;
};

struct MeasurementDefinition {
    std::array<std::int32_t, mdf::kProductCount> product_codes{};
    std::int32_t ignore_date = 0;         // start rule: 0 at the start time, 1 daily, 2 hourly
    std::int32_t repetition_trigger = 0;  // scanning: repetitions start at multiples of the period
    std::int32_t repetition_period = 0;   // seconds
    std::string name;                     // label of the product files
    std::array<std::int32_t, mdf::kProductCount> integration_times{};  // seconds

    std::int32_t utc = 1;
    std::int32_t local_time_shift = 0;  // seconds, when not UTC
    std::int32_t start_flag = 0;        // 1: wait for the start time
    std::int32_t start_time = 0;        // seconds since 2001-01-01
    std::int32_t smoothing_ts = 0;
    float humidity_threshold = 0.7f;    // heater, fraction
    std::int32_t termination = 0;       // nonzero: continuous, in files of file_interval
    std::int32_t file_interval = 3600;
    std::int32_t file_name_mode = 0;
    std::int32_t stop_mode = 0;         // 0: duration; nonzero: stop time
    std::int32_t duration_or_stop = 0;  // seconds, or seconds since 2001-01-01
    std::int32_t file_backup = 1;

    std::int32_t scan_enable = 0;
    std::vector<ScanDefinition> scans;
    std::vector<FrameDefinition> frames;
    float constant_direction = 90.0f;  // sign(e) x (azimuth x 1000 + |e|)

    struct RelativeCalibration {
        std::int32_t enable = 0, period = 0, trigger = 0, integration_time = 0;
        bool operator==(const RelativeCalibration&) const = default;
    } relative_calibration;

    struct NoiseCalibration {
        std::int32_t enable = 0, period = 0, trigger = 0, log = 0, receiver1 = 0, receiver2 = 0;
        bool operator==(const NoiseCalibration&) const = default;
    } noise_calibration;

    struct SkyTipping {
        std::int32_t enable = 0, band1 = 0, band2 = 0;
        std::vector<float> elevations;
        float azimuth = 0.0f;
        std::int32_t period_code = 3;
        std::int32_t reference = 0;  // 0: every period; nonzero: clock-aligned
        std::array<std::int32_t, mdf::kSkyTipSwitchCount> switches{};
        SkyTipThresholds master, slave;
        bool operator==(const SkyTipping&) const = default;
    } sky_tipping;

    std::int32_t reserved = 0;  // passed on, not used by the instrument
    std::int32_t smoothing_hs = 0;
    std::int32_t boundary_layer_period = 0;  // seconds, 0: continuously

    // Mean radiating temperature model; tables hold the value of angle a and
    // frequency f at a * frequencies + f.
    struct TmrModel {
        std::int32_t flag = 0;  // 3: the model is in the definition
        std::int32_t type = 0;  // 1: with quadratic terms
        std::vector<float> frequencies, elevations, offset;
        std::array<std::vector<float>, 3> linear, quadratic;  // air temperature, humidity, pressure
        bool operator==(const TmrModel&) const = default;
    } tmr;

    std::int32_t detector_voltage_recording = 0;

    struct Tracking {
        std::int32_t enable = 0, period = 0, first = 0, satellite = 0, all = 0;
        float elevation_min = 0.0f, azimuth_min = 0.0f, azimuth_max = 0.0f, radiometer_altitude = 0.0f;
        bool operator==(const Tracking&) const = default;
    } tracking;

    std::array<RetrievalSet, mdf::kProductSets> retrievals;  // sets 0 to 5
    std::int32_t relative_humidity_flag = 0;
    RetrievalSet relative_humidity;  // set 6
    std::int32_t liquid_water_flag = 0;
    RetrievalSet liquid_water;       // set 7

    bool operator==(const MeasurementDefinition&) const = default;
};

// The file bytes. Throws DefinitionError when a count is over its limit or
// an array does not have the length its counts give it.
Bytes encode_definition(const MeasurementDefinition& definition);
// Reads a file. Throws DefinitionError when it ends early, a count is over
// its limit, or bytes follow the definition.
MeasurementDefinition decode_definition(const Bytes& file);

// The definition's frames of the "VC7" upload, in order: every field in its
// frame granularity (the name as one text frame). Throws DefinitionError as
// encode_definition does, and for an array longer than one frame carries.
std::vector<Frame> definition_upload_frames(const MeasurementDefinition& definition);

}  // namespace hostpc
