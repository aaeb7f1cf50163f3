/*
 * Turns virtual time, weather and mirror direction into the voltages an instrument's analogue
 * inputs would show. Calls that carry a time first run advance(), which moves the thermal model
 * and the receivers' age forward; the reading is then the physical value put through the inverse
 * of a sensor characteristic, or the scene's brightness put through the receiver model. The scene
 * is cached per whole second, and a change of direction or of the cold target discards it. An
 * optional truth log gets a line for each second passed.
 */
#include "sim/instrument_model.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace sim {

namespace {

constexpr double kKelvinOffset = 273.15;

// (V + offset) * gain = value.
double linear_volts(double value, double offset, double gain) { return value / gain - offset; }

// A scenario without a start of its own begins when the instrument powers on.
Weather started_at(Weather weather, double start_unix) {
    weather.set_start(start_unix);
    return weather;
}

// The CEDAR's nitrogen target has a window that the K-band receiver (its
// receiver 1) sees emitting near the 22.235 GHz water-vapour line, as
// measured on the instrument: K by channel frequency, nothing elsewhere.
struct WindowEmission {
    double frequency_ghz;
    double excess_k;
};
constexpr WindowEmission kCedarWindow[] = {
    {22.24, 2.43}, {23.04, 1.97}, {23.84, 1.22}, {25.44, 0.38}, {26.24, 0.21},
};

// The result has one entry per channel in the order of receivers.channels(), the same positions
// the scene is indexed by. Other model codes get all zeros.
std::vector<double> cold_target_window(int model_code, const Receivers& receivers) {
    std::vector<double> excess(receivers.channels().size(), 0.0);
    if (model_code != 3) return excess;
    for (std::size_t i = 0; i < excess.size(); ++i) {
        const DetectorChannel& c = receivers.channels()[i];
        if (c.receiver != 1) continue;
        // Frequencies match within 0.05 GHz instead of exactly. Table rows lie at least 0.8 GHz
        // apart, so at most one fits: a channel at 22.26 takes 2.43 K, one at 22.30 stays at 0.
        for (const WindowEmission& w : kCedarWindow)
            if (std::abs(c.frequency_ghz - w.frequency_ghz) < 0.05) excess[i] = w.excess_k;
    }
    return excess;
}

}  // namespace

InstrumentModelConfig InstrumentModelConfig::for_options(int rain_flag_method, int humidity_sensor_type,
                                                         int irr_interface, int second_ambient_sensor,
                                                         int full_dicke) {
    InstrumentModelConfig c;
    c.full_dicke = full_dicke != 0;
    c.humidity_sensor = humidity_sensor_type != 0 ? HumiditySensor::kType1 : HumiditySensor::kType0;
    c.channel6 = irr_interface != 0 ? Channel6Wiring::kInfraredRadiometer : Channel6Wiring::kYInclinometer;
    // Channel 7 is one input with three possible sources, so the order of the tests is the
    // precedence: with both a second ambient sensor and rain flag method 1, the ambient target
    // gets the channel.
    if (second_ambient_sensor != 0)
        c.channel7 = Channel7Wiring::kAmbientTarget2;
    else if (rain_flag_method == 1)
        c.channel7 = Channel7Wiring::kRainSensor;
    else
        c.channel7 = Channel7Wiring::kXInclinometer;
    return c;
}

// Members are initialised in the order the class declares them, not as listed here. weather_ and
// config_ must therefore be declared before thermal_, receivers_ and noise_, and receivers_ before
// scene_, since their initialisers read them.
InstrumentModel::InstrumentModel(Weather weather, std::int64_t rtc_start_unix, int model_code,
                                 InstrumentModelConfig config)
    : weather_(started_at(std::move(weather), static_cast<double>(rtc_start_unix))),
      start_unix_(rtc_start_unix),
      model_code_(model_code),
      config_([&] {
          // The one seed overrides any seed set in the thermal settings, and must do so before
          // thermal_ is built from config_.
          config.thermal.seed = config.seed;
          return config;
      }()),
      thermal_(weather_, static_cast<double>(rtc_start_unix), config_.thermal),
      receivers_(model_code, config_.full_dicke, config_.seed, config_.thermal.receiver1_set_point_k,
                 config_.thermal.receiver2_set_point_k),
      scene_(receivers_.frequencies()),
      noise_(config_.seed * 0xD1B54A32D192ED03ull + 0x8CB92BA72F3D8DD7ull) {
    scene_.set_cold_target_window(cold_target_window(model_code, receivers_));
}

double InstrumentModel::calendar_time() const {
    return static_cast<double>(start_unix_) + static_cast<double>(now_) / static_cast<double>(kSecond);
}

void InstrumentModel::advance(Nanos now) {
    // Time never runs backwards: a query with an older time is answered from the state already
    // reached at now_.
    if (now <= now_) return;
    now_ = now;
    // The thermal model counts seconds since power-on; it got the calendar start in the
    // constructor.
    thermal_.advance(static_cast<double>(now_) / static_cast<double>(kSecond));
    receivers_.set_age_s(static_cast<double>(now_) / static_cast<double>(kSecond));
    if (truth_log_ && now_ / kSecond != truth_second_) write_truth();
}

bool InstrumentModel::open_truth_log(const std::string& path, std::string& error) {
    auto log = std::make_unique<TruthLog>();
    if (!log->open(path, receivers_.frequencies(), error)) return false;
    truth_log_ = std::move(log);
    // Starting one second back makes write_truth() log the current second at once: at 7.3 s this
    // is 6, and the loop writes second 7.
    truth_second_ = now_ / kSecond - 1;
    write_truth();
    return true;
}

// A second's line shows the weather of that second and the mirror where it
// is when the model reaches it; seconds the model passes in one step (no
// device looked at it meanwhile) share the mirror's present elevation.
void InstrumentModel::write_truth() {
    const std::int64_t now_second = now_ / kSecond;
    // The log is tested on every pass because it may close during a write; it is then dropped
    // below, which also ends the calls from advance().
    while (truth_log_->is_open() && truth_second_ < now_second) {
        ++truth_second_;
        update_scene_at(truth_second_);
        truth_log_->write(start_unix_ + truth_second_, scene_.mirror_elevation(), scene_.brightness(),
                          *scene_.atmosphere());
    }
    if (!truth_log_->is_open()) truth_log_.reset();
}

bool InstrumentModel::has_receiver(int receiver) const {
    return (receiver == 1 || receiver == 2) && receivers_.channel_count(receiver) > 0;
}

void InstrumentModel::set_mirror_elevation(double elevation_deg) {
    scene_.set_mirror_elevation(elevation_deg);
    // The cache test in update_scene_at() compares only second and ambient temperature, so without
    // this a reading later in the same second would still see the old direction.
    scene_valid_ = false;
}

void InstrumentModel::mirror_turned(double elevation_deg, Nanos now) {
    // Advancing first logs the seconds up to now with the elevation held before the turn.
    advance(now);
    set_mirror_elevation(elevation_deg);
}

void InstrumentModel::set_beam_azimuth(double azimuth_deg) {
    scene_.set_beam_azimuth(azimuth_deg);
    scene_valid_ = false;
}

void InstrumentModel::azimuth_turned(double azimuth_deg, Nanos now) {
    advance(now);
    set_beam_azimuth(azimuth_deg);
}

void InstrumentModel::set_cold_target_mounted(bool mounted) {
    scene_.set_cold_target_mounted(mounted);
    scene_valid_ = false;
}

// The weather changes slowly: the scene follows it second by second, as the
// thermal model does, so that a second's readings cost one sky computation.
void InstrumentModel::update_scene() { update_scene_at(now_ / kSecond); }

void InstrumentModel::update_scene_at(std::int64_t second) {
    const double ambient = thermal_.ambient_target_k();
    if (scene_valid_ && second == scene_second_ && ambient == scene_ambient_k_) return;
    // The sky is taken at the start of the second: at 5.7 s it is that of start + 5, while
    // housekeeping readings use the fractional time.
    const double t = static_cast<double>(start_unix_ + second);
    scene_.update(weather_.at(t), ambient, t);
    scene_second_ = second;
    scene_ambient_k_ = ambient;
    scene_valid_ = true;
}

double InstrumentModel::receiver_temperature_k(const DetectorChannel& c) const {
    return c.housing == 2 ? thermal_.receiver2_k() : thermal_.receiver1_k();
}

// Takes no time of its own, so it answers for the moment of the last advance().
double InstrumentModel::scene_brightness_k(int receiver, int channel) {
    const int p = receivers_.position(receiver, channel);
    if (p < 0) return 0.0;
    update_scene();
    return scene_.brightness_k(static_cast<std::size_t>(p));
}

double InstrumentModel::volts(double v) const {
    // std::clamp would let a NaN through, so non-finite values, minus infinity included, become
    // full scale first.
    if (!std::isfinite(v)) return kFullScaleV;
    return std::clamp(v, 0.0, kFullScaleV);
}

// Noisy channels draw from the shared noise_, so the order of queries affects the values read.
double InstrumentModel::housekeeping_volts(int channel, Nanos now) {
    advance(now);
    const SensorCharacteristics& s = config_.sensors;
    const ThermalSensors& t = thermal_.sensors();
    // With, say, offset 2.5 and gain 100, 300 K gives 300 / 100 - 2.5 = 0.5 V.
    auto temperature = [&](int sensor, double kelvin) {
        const auto i = static_cast<std::size_t>(sensor);
        return volts(linear_volts(kelvin, s.temperature_offset[i], s.temperature_gain[i]));
    };
    const WeatherState w = weather_.at(calendar_time());

    switch (channel) {
    case 1:
        return volts(linear_volts(w.pressure_mbar + kPressureNoiseMbar * noise_.gaussian(), s.pressure_offset,
                                  s.pressure_gain));
    case 2:
        return temperature(3, t.receiver2_k);
    case 3:
        return temperature(2, t.receiver1_k);
    case 4:
        return temperature(1, w.air_temperature_k + kAirTemperatureNoiseK * noise_.gaussian());
    case 5: {
        const double pct = std::clamp(w.relative_humidity_pct + kHumidityNoisePct * noise_.gaussian(), 0.0, 100.0);
        if (config_.humidity_sensor == HumiditySensor::kType1)
            return volts(s.humidity_offset + s.humidity_gain * pct);
        // The instrument corrects the sensor's fraction for the temperature it
        // was calibrated at; the sensor puts out the uncorrected one.
        const double fraction = pct / 100.0 / (1.0 - 0.003 * (s.humidity_reference_k - 293.16));
        // This type's voltage is the reciprocal of a linear function of the fraction. With a
        // reference of 303.16 K, 50 % becomes 0.5 / 0.97 = 0.515. A zero or negative inverse has
        // no usable voltage and reads full scale.
        const double inverse = s.humidity_offset + s.humidity_gain * fraction;
        return inverse > 0.0 ? volts(1.0 / inverse) : kFullScaleV;
    }
    case 6:
        // The radiometer shares the Y inclinometer's constants but applies them differently: its
        // offset is in degrees Celsius and comes off before the division, while the inclinometer's
        // is in volts and comes off after.
        if (config_.channel6 == Channel6Wiring::kInfraredRadiometer)
            return volts((t.ir_sky_k - kKelvinOffset - s.inclination_y_offset) / s.inclination_y_gain);
        return volts(linear_volts(t.inclination_y_deg, s.inclination_y_offset, s.inclination_y_gain));
    case 7:
        switch (config_.channel7) {
        case Channel7Wiring::kAmbientTarget2:
            return temperature(4, t.ambient_target2_k);
        case Channel7Wiring::kRainSensor:
            return volts((w.raining() ? kRainSensorWetV : kRainSensorDryV) + kRainSensorNoiseV * noise_.gaussian());
        case Channel7Wiring::kXInclinometer:
            break;
        }
        return volts(linear_volts(t.inclination_x_deg, s.inclination_x_offset, s.inclination_x_gain));
    case 8:
        return temperature(0, t.ambient_target1_k);
    default:
        return 0.0;  // nothing connected
    }
}

double InstrumentModel::detector_volts(int address, unsigned noise_diodes, Nanos now) {
    advance(now);
    // The position found from the address indexes both the channel list and the scene.
    const int p = receivers_.position_at_address(address);
    if (p < 0) return 0.0;  // nothing connected
    update_scene();
    const DetectorChannel& c = receivers_.channels()[static_cast<std::size_t>(p)];
    return volts(receivers_.volts(c, scene_.brightness_k(static_cast<std::size_t>(p)), receiver_temperature_k(c),
                                  noise_diodes));
}

bool InstrumentModel::rain(Nanos now) {
    advance(now);
    return weather_.at(calendar_time()).raining();
}

bool InstrumentModel::shutter(Nanos now) { return !rain(now); }

void InstrumentModel::digital_outputs(unsigned value, Nanos now) {
    // The elapsed time must run with the old heater setting before bit 0 switches it: 3 turns the
    // heater on, 2 turns it off.
    advance(now);
    outputs_ = value;
    thermal_.set_heater((value & 1u) != 0);
}

// Gives noise-free values at now_ without advancing, so the caller brings the model up to date
// first.
InstrumentTruth InstrumentModel::truth() const {
    const WeatherState w = weather_.at(calendar_time());
    InstrumentTruth v{};
    v.air_temperature_k = w.air_temperature_k;
    v.relative_humidity_pct = w.relative_humidity_pct;
    v.pressure_mbar = w.pressure_mbar;
    v.raining = w.raining();
    v.housing_k = thermal_.housing_k();
    v.ambient_target1_k = thermal_.ambient_target_k();
    v.ambient_target2_k = thermal_.ambient_target_k() + config_.thermal.ambient_sensor2_offset_k;
    v.receiver1_k = thermal_.receiver1_k();
    v.receiver2_k = thermal_.receiver2_k();
    v.infrared_c = thermal_.ir_sky_k() - kKelvinOffset;
    v.inclination_x_deg = config_.thermal.inclination_x_deg;
    v.inclination_y_deg = config_.thermal.inclination_y_deg;
    v.heater = thermal_.heater();
    return v;
}


}  // namespace sim
