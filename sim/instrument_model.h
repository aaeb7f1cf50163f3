// The simulated instrument behind the acquisition controller's inputs.
//
// It ties the weather, the instrument's thermal model and its sensors
// together and answers the controller model's questions: which voltage each
// housekeeping channel carries, what the detectors put out, what the rain
// sensor and the shutter say, and where the digital outputs act (bit 0 runs
// the heater, which warms the housing).
//
// Each sensor turns its physical value into a voltage by the inverse of the
// conversion the instrument applies to it, with the sensor's own offset and
// gain (SensorCharacteristics). Out of the box those are the instrument's
// built-in coefficients, so an instrument without a sensor calibration file
// reads the true values back; a model given other characteristics is an
// instrument whose sensors need a calibration file.
//
// Housekeeping channels (1 to 8):
//   1 air pressure              5 relative humidity
//   2 receiver 2 temperature    6 Y inclinometer or infrared radiometer
//   3 receiver 1 temperature    7 X inclinometer, second ambient target
//   4 air temperature             sensor or rain sensor
//                               8 ambient target temperature (sensor 1)
// Which sensor channels 6 and 7 carry is how the instrument is wired. Inputs
// are limited to 0..5 V: with the built-in coefficients the infrared
// radiometer covers -3.1 to 82.6 C, and a colder sky reads as the bottom of
// that range.
//
// The detectors are the receivers' (sim/receivers.h), looking at the scene
// of the mirror's direction (sim/scene.h): the sky of the present weather,
// the ambient target, or a liquid-nitrogen target while one is mounted. The
// receivers follow the thermal model's receiver temperatures; the sky is
// recomputed at most once per second of virtual time.
//
// Virtual time 0 is power on; the calendar time is the real-time clock's
// start plus the virtual time. All noise comes from one seeded generator, so
// a run repeats exactly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/bus.h"
#include "sim/noise.h"
#include "sim/instrument_signals.h"
#include "sim/instrument_thermal.h"
#include "sim/receivers.h"
#include "sim/scene.h"
#include "sim/truth_log.h"
#include "sim/weather.h"

namespace sim {

// Offsets and gains of the sensors, in the instrument's conventions: a
// reading of V volts means (V + offset) * gain, except the infrared
// radiometer, V * gain + offset, and the humidity sensors (see
// HumiditySensor).
struct SensorCharacteristics {
    // Temperature sensors, K: 0 ambient target sensor 1, 1 air, 2 receiver 1,
    // 3 receiver 2, 4 ambient target sensor 2.
    std::array<double, 5> temperature_offset{0.0, 0.0, 0.0, 0.0, 0.0};
    std::array<double, 5> temperature_gain{100.0, 100.0, 100.0, 100.0, 100.0};
    double pressure_offset = 0.0;   // mbar
    double pressure_gain = 227.0;
    double humidity_offset = 0.238;
    double humidity_gain = 0.0834;
    double humidity_reference_k = 293.0;  // temperature the humidity sensor was calibrated at
    // The Y inclinometer's, also the infrared radiometer's (degrees / C).
    double inclination_y_offset = -3.1399;
    double inclination_y_gain = 17.14;
    double inclination_x_offset = -3.08;
    double inclination_x_gain = 17.14;
};

// The two humidity sensor types the instrument knows (its FeuchteSensor
// option). Type 0 puts out V = 1 / (offset + gain * x) with x the humidity
// fraction before its temperature correction x (1 - 0.003 (reference - 293.16));
// type 1 is linear, V = offset + gain * humidity in %. With the built-in
// coefficients a type-1 sensor saturates the 5 V input above about 57 %: an
// instrument with that sensor carries its coefficients in its calibration file.
enum class HumiditySensor { kType0 = 0, kType1 = 1 };

enum class Channel6Wiring { kYInclinometer, kInfraredRadiometer };
enum class Channel7Wiring { kXInclinometer, kAmbientTarget2, kRainSensor };

struct InstrumentModelConfig {
    HumiditySensor humidity_sensor = HumiditySensor::kType0;
    Channel6Wiring channel6 = Channel6Wiring::kYInclinometer;
    Channel7Wiring channel7 = Channel7Wiring::kXInclinometer;
    SensorCharacteristics sensors{};
    ThermalConfig thermal{};
    // The receivers are built for full Dicke operation (the instrument's
    // FullDickeFlag option): Dicke switches to an internal reference load.
    bool full_dicke = false;
    // One seed for all the model's noise; it replaces thermal.seed.
    std::uint64_t seed = 1;

    // The wiring and sensor type of an instrument with these option switches
    // (the values of its configuration file): an infrared radiometer
    // interface puts the radiometer on channel 6; a second ambient target
    // sensor, or else a rain sensor read as a voltage (rain flag method 1),
    // takes channel 7 from the X inclinometer.
    // Full Dicke operation builds the receivers for it.
    static InstrumentModelConfig for_options(int rain_flag_method, int humidity_sensor_type,
                                             int irr_interface, int second_ambient_sensor,
                                             int full_dicke = 0);
};

// The true (noise-free) values at the model's present time.
struct InstrumentTruth {
    double air_temperature_k;
    double relative_humidity_pct;
    double pressure_mbar;
    bool raining;
    double housing_k;
    double ambient_target1_k;
    double ambient_target2_k;  // what the second sensor shows: the target plus its offset
    double receiver1_k;
    double receiver2_k;
    double infrared_c;         // the infrared radiometer's sky temperature, C
    double inclination_x_deg;
    double inclination_y_deg;
    bool heater;
};

class InstrumentModel : public InstrumentSignals {
public:
    // Noise of one sensor sample (one sigma) for the sensors this model adds
    // to the thermal model; the thermal sensors carry that model's noise.
    static constexpr double kPressureNoiseMbar = 0.1;
    static constexpr double kAirTemperatureNoiseK = 0.05;
    static constexpr double kHumidityNoisePct = 0.3;
    static constexpr double kRainSensorNoiseV = 0.02;
    static constexpr double kDetectorNoiseV = Receivers::kDetectorNoiseV;
    // The thermal model's sensor noise (one sigma), for the tolerances of
    // whoever compares readings with the truth.
    static constexpr double kAmbientTargetNoiseK = 0.02;
    static constexpr double kReceiverNoiseK = 0.003;
    static constexpr double kInfraredNoiseK = 0.3;
    static constexpr double kInclinationNoiseDeg = 0.01;

    // Rain sensor voltages (channel 7 when wired so): the instrument takes
    // more than 1.5 V as rain.
    static constexpr double kRainSensorWetV = 4.0;
    static constexpr double kRainSensorDryV = 0.2;
    // The controller's analogue inputs span 0 to 5 V.
    static constexpr double kFullScaleV = 5.0;

    // weather: the site's weather (kept by the model; a scenario without a
    // start of its own starts at the clock's start). rtc_start_unix: the
    // real-time clock's calendar time at virtual time 0 (seconds since 1970
    // UTC). model_code: the instrument's model code (RAD.ID), which decides
    // which receivers answer.
    InstrumentModel(Weather weather, std::int64_t rtc_start_unix, int model_code,
                    InstrumentModelConfig config = {});
    InstrumentModel(const InstrumentModel&) = delete;
    InstrumentModel& operator=(const InstrumentModel&) = delete;

    // InstrumentSignals.
    double housekeeping_volts(int channel, Nanos now) override;
    double detector_volts(int address, unsigned noise_diodes, Nanos now) override;
    bool rain(Nanos now) override;
    // The rain shutter is open (input high) while it is dry and closes in rain.
    bool shutter(Nanos now) override;
    void digital_outputs(unsigned value, Nanos now) override;
    void mirror_turned(double elevation_deg, Nanos now) override;
    void azimuth_turned(double azimuth_deg, Nanos now) override;

    // Moves the model on to virtual time `now`; an earlier time changes nothing.
    void advance(Nanos now);
    Nanos now() const { return now_; }
    double calendar_time() const;

    InstrumentTruth truth() const;
    const InstrumentModelConfig& config() const { return config_; }
    const InstrumentThermal& thermal() const { return thermal_; }
    const Weather& weather() const { return weather_; }
    int model_code() const { return model_code_; }
    unsigned outputs() const { return outputs_; }  // the digital outputs last latched
    // Whether receiver 1 / 2 of this model is fitted (its detectors answer).
    bool has_receiver(int receiver) const;

    // The receivers and what they look at.
    const Receivers& receivers() const { return receivers_; }
    Receivers& receivers() { return receivers_; }  // tests give channels other properties
    // The mirror's elevation (90 zenith, -90 the ambient target at the
    // nadir); it stays at the zenith until a positioner turns it.
    void set_mirror_elevation(double elevation_deg);
    double mirror_elevation() const { return scene_.mirror_elevation(); }
    // The beam's azimuth (degrees from north; 0 until the azimuth positioner
    // turns): where a broken cloud's cells are seen.
    void set_beam_azimuth(double azimuth_deg);
    double beam_azimuth() const { return scene_.beam_azimuth(); }
    // A liquid-nitrogen target in front of the mirror's horizontal positions.
    void set_cold_target_mounted(bool mounted);
    bool cold_target_mounted() const { return scene_.cold_target_mounted(); }
    SceneView scene_view() const { return scene_.view(); }
    // The true brightness temperature of the scene a receiver's channel sees
    // now, K; 0.0 for a channel the instrument does not have.
    double scene_brightness_k(int receiver, int channel);
    // Physical temperature of the receiver a channel sits in, K.
    double receiver_temperature_k(const DetectorChannel& c) const;

    // Writes the atmosphere's truth to a text file from now on, one line per
    // whole second of virtual time (sim/truth_log.h), as the model advances
    // past each second. False with a message when the file cannot be made.
    bool open_truth_log(const std::string& path, std::string& error);
    // The atmosphere of the scene's weather at its last update.
    const Atmosphere* atmosphere() const { return scene_.atmosphere(); }

private:
    double volts(double v) const;  // limited to the input range
    void update_scene();           // to the present second's weather
    void update_scene_at(std::int64_t second);
    void write_truth();            // the lines of the seconds passed since the last one

    Weather weather_;
    std::int64_t start_unix_;
    int model_code_;
    InstrumentModelConfig config_;
    InstrumentThermal thermal_;  // refers to weather_, declared before it
    Receivers receivers_;
    Scene scene_;
    bool scene_valid_ = false;
    std::int64_t scene_second_ = 0;  // whole virtual second of the scene's weather
    double scene_ambient_k_ = 0.0;
    Nanos now_ = 0;
    unsigned outputs_ = 0;

    NoiseSource noise_;

    std::unique_ptr<TruthLog> truth_log_;
    std::int64_t truth_second_ = -1;  // last whole second written
};

}  // namespace sim
