// The simulated instrument's analogue side: each housekeeping channel carries
// the voltage that the instrument's conversion turns back into the true
// value, for the built-in and for other sensor characteristics; the heater
// warms the housing; the rain sensor and shutter follow the weather's rain;
// the detectors answer by model code; the noise repeats with its seed.
#include "sim/instrument_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using sim::Channel6Wiring;
using sim::Channel7Wiring;
using sim::HumiditySensor;
using sim::InstrumentModel;
using sim::InstrumentModelConfig;
using sim::InstrumentTruth;
using sim::kSecond;
using sim::Nanos;
using sim::Weather;

// 2024-06-01 10:00 UTC: the default day is dry then; 15:00 is in its shower.
const std::int64_t kMorning = static_cast<std::int64_t>(sim::unix_time_of(2024, 6, 1, 10, 0, 0));
const std::int64_t kShower = static_cast<std::int64_t>(sim::unix_time_of(2024, 6, 1, 15, 0, 0));

// A scenario that fails to parse marks the test as failed with the parser's message, then falls
// back to the default day, so the empty optional is never dereferenced and the rest of the test
// still runs.
Weather scenario(const std::string& text) {
    std::string error;
    auto w = Weather::from_text(text, error);
    EXPECT_TRUE(w) << error;
    return w ? *w : Weather::default_day();
}

// The instrument's conversions, voltage to value.
double linear(double v, double offset, double gain) { return (v + offset) * gain; }
// Takes the reciprocal of the voltage, so v must not be zero, and returns a fraction, which
// callers multiply by 100. The correction shrinks x by 0.3 % for each kelvin of reference above
// 293.16 K; the built-in 293.0 K changes it by only about 0.05 %.
double humidity_type0(double v, double offset, double gain, double reference) {
    const double x = (1.0 / v - offset) / gain;
    return x - 0.003 * x * (reference - 293.16);
}
// Also returns a fraction, but subtracts the offset where linear() adds it. With 0.238 and 0.0834,
// 45 % is 0.238 + 45 * 0.0834 = 3.99 V, and 5 V is reached at about 57 %.
double humidity_type1(double v, double offset, double gain) { return (v - offset) / gain / 100.0; }

// The mean of n samples of a channel, at one instant.
double mean_volts(InstrumentModel& m, int channel, Nanos now, int n = 20) {
    // Averaging narrows independent noise by the square root of n, about 4.5 times for the default
    // 20 samples.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += m.housekeeping_volts(channel, now);
    return sum / n;
}

// One row of the channel table. convert and truth must give the same unit, and tolerance is in
// that unit. The configuration is part of the row because channels 6 and 7 carry different sensors
// depending on the wiring.
struct ChannelCase {
    const char* what;
    int channel;
    InstrumentModelConfig config;
    std::function<double(double volts)> convert;       // the instrument's conversion
    std::function<double(const InstrumentTruth&)> truth;
    double tolerance;
};

InstrumentModelConfig wired(Channel6Wiring six, Channel7Wiring seven,
                            HumiditySensor humidity = HumiditySensor::kType0) {
    InstrumentModelConfig c;
    c.channel6 = six;
    c.channel7 = seven;
    c.humidity_sensor = humidity;
    // Sensors that would read alike otherwise are told apart.
    c.thermal.receiver2_set_point_k = 310.0;
    // Receiver 2 at 310 K against receiver 1's default 303.15 K, and 0.6 K between the two target
    // sensors, make a mix-up of channels 2 and 3 or of 7 and 8 visible.
    c.thermal.ambient_sensor2_offset_k = 0.6;
    return c;
}

// The coefficients are written out here instead of being read from the configuration, so a changed
// default there makes the comparison fail. Channels 5, 6 and 7 have two rows each, one for each
// sensor tested on them.
std::vector<ChannelCase> built_in_cases() {
    const auto plain = wired(Channel6Wiring::kYInclinometer, Channel7Wiring::kXInclinometer);
    // The infrared conversion adds its offset after the gain, unlike linear(): 0 V means -3.14 C,
    // so a colder sky cannot be represented. An inclinometer on the same channel reads level at
    // about 3.14 V.
    const auto irr_amb2 = wired(Channel6Wiring::kInfraredRadiometer, Channel7Wiring::kAmbientTarget2);
    const auto linear_humidity =
        wired(Channel6Wiring::kYInclinometer, Channel7Wiring::kXInclinometer, HumiditySensor::kType1);
    // Tolerances are five times the channel's noise constant, with 2 mK more for the receivers.
    return {
        {"pressure", 1, plain, [](double v) { return linear(v, 0.0, 227.0); },
         [](const InstrumentTruth& t) { return t.pressure_mbar; }, 5 * InstrumentModel::kPressureNoiseMbar},
        {"receiver 2", 2, plain, [](double v) { return linear(v, 0.0, 100.0); },
         [](const InstrumentTruth& t) { return t.receiver2_k; }, 5 * InstrumentModel::kReceiverNoiseK + 0.002},
        {"receiver 1", 3, plain, [](double v) { return linear(v, 0.0, 100.0); },
         [](const InstrumentTruth& t) { return t.receiver1_k; }, 5 * InstrumentModel::kReceiverNoiseK + 0.002},
        {"air temperature", 4, plain, [](double v) { return linear(v, 0.0, 100.0); },
         [](const InstrumentTruth& t) { return t.air_temperature_k; }, 5 * InstrumentModel::kAirTemperatureNoiseK},
        {"humidity type 0", 5, plain, [](double v) { return 100.0 * humidity_type0(v, 0.238, 0.0834, 293.0); },
         [](const InstrumentTruth& t) { return t.relative_humidity_pct; }, 5 * InstrumentModel::kHumidityNoisePct},
        {"humidity type 1", 5, linear_humidity, [](double v) { return 100.0 * humidity_type1(v, 0.238, 0.0834); },
         [](const InstrumentTruth& t) { return t.relative_humidity_pct; }, 5 * InstrumentModel::kHumidityNoisePct},
        {"Y inclinometer", 6, plain, [](double v) { return linear(v, -3.1399, 17.14); },
         [](const InstrumentTruth& t) { return t.inclination_y_deg; }, 5 * InstrumentModel::kInclinationNoiseDeg},
        {"infrared radiometer", 6, irr_amb2, [](double v) { return v * 17.14 - 3.1399; },
         [](const InstrumentTruth& t) { return t.infrared_c; }, 5 * InstrumentModel::kInfraredNoiseK},
        {"X inclinometer", 7, plain, [](double v) { return linear(v, -3.08, 17.14); },
         [](const InstrumentTruth& t) { return t.inclination_x_deg; }, 5 * InstrumentModel::kInclinationNoiseDeg},
        {"ambient target sensor 2", 7, irr_amb2, [](double v) { return linear(v, 0.0, 100.0); },
         [](const InstrumentTruth& t) { return t.ambient_target2_k; }, 5 * InstrumentModel::kAmbientTargetNoiseK},
        {"ambient target sensor 1", 8, plain, [](double v) { return linear(v, 0.0, 100.0); },
         [](const InstrumentTruth& t) { return t.ambient_target1_k; }, 5 * InstrumentModel::kAmbientTargetNoiseK},
    };
}

// Warm, dry enough for the linear humidity sensor's range with the built-in
// coefficients, and under a cloud warm enough for the infrared radiometer's
// range.
const char* kWarmCloudyDay = "00:00 temp=300 rh=45 pressure=985 lwp=400 cloud_base=500 iwv=30 rain=0\n";

TEST(InstrumentModelChannels, BuiltInCharacteristicsReadBackAsTheTrueValues) {
    // Each row gets a fresh model, since the wiring is fixed at construction and the temperatures
    // must start from the same state.
    for (const auto& c : built_in_cases()) {
        SCOPED_TRACE(c.what);
        InstrumentModel model(scenario(kWarmCloudyDay), kMorning, 3, c.config);
        // After three hours the receivers are regulated and the target sits
        // in the housing, above the air temperature.
        const Nanos now = 3 * 3600 * kSecond;
        // This call also brings the model to three hours, as nothing else advances it here. It has
        // to come before truth() is read below, or the voltage would be compared with the state at
        // the start.
        const double v = mean_volts(model, c.channel, now);
        // The voltage must lie strictly inside the range: a reading held at either limit no longer
        // carries the value, so a match there would mean nothing.
        EXPECT_GT(v, 0.0);
        EXPECT_LT(v, InstrumentModel::kFullScaleV);
        EXPECT_NEAR(c.convert(v), c.truth(model.truth()), c.tolerance);
    }
}

TEST(InstrumentModelChannels, OtherCharacteristicsAreWhatTheVoltagesFollow) {
    InstrumentModelConfig config = wired(Channel6Wiring::kYInclinometer, Channel7Wiring::kAmbientTarget2,
                                         HumiditySensor::kType1);
    auto& s = config.sensors;
    // The order of both temperature arrays is ambient target 1, air, receiver 1, receiver 2,
    // ambient target 2, which are channels 8, 4, 3, 2 and 7. The checks below use the pairs in
    // that mapping.
    s.temperature_offset = {-1.0, 0.5, -2.0, -2.5, 0.25};
    s.temperature_gain = {150.0, 80.0, 200.0, 210.0, 120.0};
    s.pressure_offset = 1.0;
    s.pressure_gain = 200.0;
    s.humidity_offset = 0.1;
    // With these two values 100 % humidity gives 0.1 + 100 * 0.045 = 4.6 V, so the linear sensor
    // stays below full scale whatever the weather's humidity.
    s.humidity_gain = 0.045;
    s.inclination_y_offset = -2.5;
    s.inclination_y_gain = 20.0;
    InstrumentModel model(Weather::default_day(), kMorning, 3, config);
    const Nanos now = 600 * kSecond;
    model.advance(now);
    // A copy is enough, because the readings below are taken at the same instant and do not move
    // the model's time on.
    const InstrumentTruth t = model.truth();

    // At 1000 mbar, for example, the channel carries 1000 / 200 - 1 = 4 V. The built-in gain of
    // 227 would read that as 908 mbar, which is the kind of gap the last check looks for.
    EXPECT_NEAR(linear(mean_volts(model, 1, now), 1.0, 200.0), t.pressure_mbar, 0.5);
    EXPECT_NEAR(linear(mean_volts(model, 2, now), -2.5, 210.0), t.receiver2_k, 0.02);
    EXPECT_NEAR(linear(mean_volts(model, 3, now), -2.0, 200.0), t.receiver1_k, 0.02);
    EXPECT_NEAR(linear(mean_volts(model, 4, now), 0.5, 80.0), t.air_temperature_k, 0.25);
    EXPECT_NEAR(100.0 * humidity_type1(mean_volts(model, 5, now), 0.1, 0.045), t.relative_humidity_pct, 1.5);
    EXPECT_NEAR(linear(mean_volts(model, 6, now), -2.5, 20.0), t.inclination_y_deg, 0.05);
    EXPECT_NEAR(linear(mean_volts(model, 7, now), 0.25, 120.0), t.ambient_target2_k, 0.1);
    EXPECT_NEAR(linear(mean_volts(model, 8, now), -1.0, 150.0), t.ambient_target1_k, 0.1);
    // The same voltage means something else with the built-in coefficients.
    EXPECT_GT(std::abs(linear(mean_volts(model, 1, now), 0.0, 227.0) - t.pressure_mbar), 50.0);
}

TEST(InstrumentModelChannels, HumidityType0FollowsTheCalibrationTemperature) {
    InstrumentModelConfig config;
    config.sensors.humidity_reference_k = 313.16;  // 6 % correction
    InstrumentModel model(Weather::default_day(), kMorning, 3, config);
    const double v = mean_volts(model, 5, 0, 40);
    EXPECT_NEAR(100.0 * humidity_type0(v, 0.238, 0.0834, 313.16), model.truth().relative_humidity_pct, 1.0);
    // The gap grows with the humidity. At a true 50 %, x is 0.50 / 0.94 = 0.532, which the
    // built-in reference reads as 53.2 %, 3.2 points off. The bound of 2.5 therefore needs a
    // morning humidity above about 39 %.
    EXPECT_GT(std::abs(100.0 * humidity_type0(v, 0.238, 0.0834, 293.0) - model.truth().relative_humidity_pct), 2.5);
}

TEST(InstrumentModelChannels, InputsStayWithinTheControllersRange) {
    // A clear, dry, cold sky is far below the infrared range of the built-in
    // coefficients; a saturated linear humidity sensor is above 5 V; an
    // unconnected channel reads nothing.
    InstrumentModelConfig config = wired(Channel6Wiring::kInfraredRadiometer, Channel7Wiring::kXInclinometer,
                                         HumiditySensor::kType1);
    // At 95 % the linear sensor would need 0.238 + 95 * 0.0834 = 8.16 V.
    InstrumentModel model(scenario("00:00 temp=260 rh=95 iwv=2 lwp=0 rain=0\n"), kMorning, 3, config);
    // Confirms the scenario is cold enough: -40 C would need (-40 + 3.14) / 17.14 = -2.15 V, far
    // enough below zero that noise cannot lift it into range.
    EXPECT_LT(model.truth().infrared_c, -40.0);
    // The exact comparisons here require the limit to be applied after any noise is added.
    EXPECT_EQ(model.housekeeping_volts(6, 0), 0.0);
    EXPECT_EQ(model.housekeeping_volts(5, 0), InstrumentModel::kFullScaleV);
    // 9 and 0 lie just outside the channels 1 to 8.
    EXPECT_EQ(model.housekeeping_volts(9, 0), 0.0);
    EXPECT_EQ(model.housekeeping_volts(0, 0), 0.0);
}

TEST(InstrumentModelHeater, DigitalOutputBit0WarmsTheHousingAndTheTarget) {
    const Weather air = scenario("00:00 temp=285 rh=60 lwp=0 rain=0\n");
    // Both models share the air, start time and default seed, so the heater bit is what sets them
    // apart.
    InstrumentModel heated(air, kMorning, 3);
    InstrumentModel unheated(air, kMorning, 3);
    heated.digital_outputs(0x1, 0);
    unheated.digital_outputs(0x2, 0);  // another output, not the heater
    const Nanos later = 3 * 3600 * kSecond;
    heated.advance(later);
    unheated.advance(later);
    EXPECT_TRUE(heated.truth().heater);
    EXPECT_FALSE(unheated.truth().heater);
    EXPECT_GT(heated.truth().housing_k - unheated.truth().housing_k, 2.0);
    // On channel 8 at 100 K per volt, this 1 K is the 0.01 V expected of the measured voltages
    // below.
    EXPECT_GT(heated.truth().ambient_target1_k - unheated.truth().ambient_target1_k, 1.0);
    // The ambient target sensor shows it.
    EXPECT_GT(mean_volts(heated, 8, later) - mean_volts(unheated, 8, later), 0.01);

    // Clearing the bit at the instant already reached starts the cooling there. Six hours must be
    // long enough for the extra warmth of more than 2 K to decay to within 0.5 K of the unheated
    // level.
    heated.digital_outputs(0x0, later);
    heated.advance(later + 6 * 3600 * kSecond);
    EXPECT_FALSE(heated.truth().heater);
    EXPECT_NEAR(heated.truth().housing_k, 285.0 + heated.thermal().config().housing_offset_k, 0.5);
}

TEST(InstrumentModelRain, SensorShutterAndVoltageFollowTheWeathersRain) {
    struct Case {
        std::int64_t start;
        bool raining;
    };
    for (const Case c : {Case{kMorning, false}, Case{kShower, true}}) {
        SCOPED_TRACE(c.raining ? "shower" : "dry morning");
        InstrumentModel model(Weather::default_day(), c.start, 3,
                              wired(Channel6Wiring::kYInclinometer, Channel7Wiring::kRainSensor));
        // Read before any time has passed: the state must already be right at construction.
        EXPECT_EQ(model.truth().raining, c.raining);
        EXPECT_EQ(model.rain(kSecond), c.raining);
        EXPECT_EQ(model.shutter(kSecond), !c.raining) << "the shutter closes in rain";
        // Comparing the threshold test with the flag checks both directions: above 1.5 V in the
        // shower, at or below it on the dry morning.
        EXPECT_EQ(model.housekeeping_volts(7, kSecond) > 1.5, c.raining);
    }
}

// Values are interpolated between entries, so each change is written as two entries one second
// apart. Without the repeated 0 at 00:10 the rain would build up gradually from 00:00. The queries
// go forward in time because the model cannot go back.
TEST(InstrumentModelRain, TheRainStartsAndEndsWithTheScenario) {
    InstrumentModel model(scenario("00:00 rain=0\n00:10 rain=0\n00:10:01 rain=2\n00:20 rain=2\n00:20:01 rain=0\n"),
                          kMorning, 3);
    EXPECT_FALSE(model.rain(9 * 60 * kSecond));
    EXPECT_TRUE(model.rain(11 * 60 * kSecond));
    EXPECT_FALSE(model.shutter(12 * 60 * kSecond));
    EXPECT_FALSE(model.rain(21 * 60 * kSecond));
}

TEST(InstrumentModelDetectors, ReceiversAnswerByModelCode) {
    struct Case {
        int model;
        bool receiver1, receiver2;
    };
    // Codes 1 to 3 look like a two-bit mask, but 12 has both low bits clear and still has receiver
    // 1, so the codes cannot be treated as one.
    for (const Case c : {Case{1, false, true}, Case{2, true, false}, Case{3, true, true}, Case{12, true, false},
                         Case{11, true, true}, Case{0, false, false}}) {
        SCOPED_TRACE(c.model);
        InstrumentModel model(Weather::default_day(), kMorning, c.model);
        EXPECT_EQ(model.has_receiver(1), c.receiver1);
        EXPECT_EQ(model.has_receiver(2), c.receiver2);
        // Receiver 1 at even addresses, receiver 2 at odd ones.
        EXPECT_EQ(model.detector_volts(4, 0, 0) > 0.5, c.receiver1);
        EXPECT_EQ(model.detector_volts(7, 0, 0) > 0.5, c.receiver2);
    }
}

TEST(InstrumentModelDetectors, LevelIsSteadyWithNoiseAndRisesWithItsNoiseDiode) {
    InstrumentModel model(Weather::default_day(), kMorning, 3);
    double sum = 0.0, sum2 = 0.0;
    const int n = 400;
    for (int i = 0; i < n; ++i) {
        // 400 samples a millisecond apart span 0.4 s, too short for slow temperature drift to add
        // much to the scatter.
        const double v = model.detector_volts(4, 0, i * sim::kMillisecond);
        sum += v;
        sum2 += v * v;
    }
    const double mean = sum / n;
    // The standard deviation from running sums: the mean of the squares less the square of the
    // mean.
    const double sigma = std::sqrt(sum2 / n - mean * mean);
    EXPECT_GT(mean, 0.5);
    EXPECT_LT(mean, 4.5);
    // The wide factors allow for the scatter of an estimate from random samples while still
    // catching missing or grossly excessive noise.
    EXPECT_GT(sigma, 0.3 * InstrumentModel::kDetectorNoiseV);
    EXPECT_LT(sigma, 3.0 * InstrumentModel::kDetectorNoiseV);
    // Diode 1 belongs to receiver 1 (even addresses), diode 2 to receiver 2.
    EXPECT_GT(model.detector_volts(4, 0x1, 0) - mean, 0.1);
    EXPECT_NEAR(model.detector_volts(4, 0x2, 0), mean, 0.01);
    // Address 5 needs its own reference level, since the mean above belongs to address 4. It is a
    // single reading, so the 0.01 V margin below has to cover the noise of two samples.
    const double rec2_off = model.detector_volts(5, 0x0, 0);
    EXPECT_GT(model.detector_volts(5, 0x2, 0) - rec2_off, 0.1);
    EXPECT_NEAR(model.detector_volts(5, 0x1, 0), rec2_off, 0.01);
}

TEST(InstrumentModelNoise, SameSeedRepeatsTheRunAndAnotherSeedDoesNot) {
    // Builds a new model for each run so that the noise starts again from the seed, and reads the
    // channels in a fixed order. A run gives 50 * 9 = 450 values.
    auto run = [](std::uint64_t seed) {
        InstrumentModelConfig config;
        config.seed = seed;
        InstrumentModel model(Weather::default_day(), kMorning, 3, config);
        std::vector<double> v;
        for (int s = 0; s < 50; ++s) {
            for (int ch = 1; ch <= 8; ++ch) v.push_back(model.housekeeping_volts(ch, s * kSecond));
            v.push_back(model.detector_volts(0, 0, s * kSecond));
        }
        return v;
    };
    // Exact equality of the doubles is intended: the same seed and the same calls must repeat
    // every value, not just come close.
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}

TEST(InstrumentModelTime, AScenarioWithoutItsOwnStartBeginsAtTheClocksStart) {
    InstrumentModel model(scenario("00:00 pressure=900\n01:00 pressure=960\n"), kMorning, 3);
    EXPECT_DOUBLE_EQ(model.weather().start(), static_cast<double>(kMorning));
    EXPECT_NEAR(model.truth().pressure_mbar, 900.0, 1e-9);
    // Half way between the two entries: 900 + 60 * 1800 / 3600 = 930 mbar. The scenario's 00:00 is
    // the model's start at 10:00, not midnight.
    model.advance(1800 * kSecond);
    EXPECT_DOUBLE_EQ(model.calendar_time(), static_cast<double>(kMorning) + 1800.0);
    EXPECT_NEAR(model.truth().pressure_mbar, 930.0, 1e-6);
    // Time never runs backwards.
    model.housekeeping_volts(1, 10 * kSecond);
    EXPECT_EQ(model.now(), 1800 * kSecond);
}

TEST(InstrumentModelConfigTest, OptionSwitchesChooseTheWiring) {
    struct Case {
        int rain_method, humidity, irr, second_amb;
        HumiditySensor sensor;
        Channel6Wiring six;
        Channel7Wiring seven;
    };
    // The third row sets both the rain sensor and the second ambient sensor, which share channel
    // 7, and the ambient sensor takes it. The last row shows that rain method 2, unlike 1, leaves
    // the X inclinometer connected.
    const Case cases[] = {
        {0, 0, 0, 0, HumiditySensor::kType0, Channel6Wiring::kYInclinometer, Channel7Wiring::kXInclinometer},
        {1, 0, 0, 0, HumiditySensor::kType0, Channel6Wiring::kYInclinometer, Channel7Wiring::kRainSensor},
        {1, 1, 1, 1, HumiditySensor::kType1, Channel6Wiring::kInfraredRadiometer, Channel7Wiring::kAmbientTarget2},
        {2, 0, 1, 0, HumiditySensor::kType0, Channel6Wiring::kInfraredRadiometer, Channel7Wiring::kXInclinometer},
    };
    for (const auto& c : cases) {
        const auto config = InstrumentModelConfig::for_options(c.rain_method, c.humidity, c.irr, c.second_amb);
        EXPECT_EQ(config.humidity_sensor, c.sensor);
        EXPECT_EQ(config.channel6, c.six);
        EXPECT_EQ(config.channel7, c.seven);
    }
}

}  // namespace
