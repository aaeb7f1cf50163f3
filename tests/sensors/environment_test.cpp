// The environmental sensors: every reading against the simulated
// instrument's true value through the whole chain (conversion, housekeeping
// reading, controller, instrument), with the built-in and with file
// coefficients; the channel and reading count of each; the ambient target
// flag; the plausibility fallback of the air temperature; the humidity
// threshold; SENSOR.SCL with its use flags and damaged files; the sliding
// means.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "platform/platform.h"
#include "sensors/sensors.h"
#include "sim/instrument_model.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::le_float;
using rmx_test::le_int;
using rmx_test::padded;
using rmx_test::put_file;
using sim::InstrumentModel;
using sim::InstrumentModelConfig;
using sim::InstrumentTruth;

constexpr std::int32_t kSensorMagic = 674552314;
constexpr int kAmbientFlag = 0x20000000;  // DigFlags bit 29
// One ADC count in volts.
constexpr double kCount = 1.0 / 13107.2;

// SENSOR.SCL as the instrument's calibration tools write it.
struct SensorFileImage {
    std::int32_t magic = kSensorMagic;
    // A zero flag leaves its block unused, so a fresh image changes nothing until a test raises
    // flags. Flags 0 to 3 stand for the four temperature pairs, 4 for pressure, 5 for humidity, 6
    // for ambient2 and 7 for inclination_y.
    std::array<std::int32_t, 8> flags{};
    // Every pair holds the offset first, then the gain. The defaults here and below equal the
    // built-in coefficients; EachBlockIsTakenOnlyWhenItsFlagIsExactlyOne relies on that when it
    // uses a default image to go back to them.
    std::array<std::array<float, 2>, 4> temperature{{{0.0f, 100.0f}, {0.0f, 100.0f}, {0.0f, 100.0f}, {0.0f, 100.0f}}};
    std::array<float, 2> pressure{0.0f, 227.0f};
    std::array<float, 3> humidity{0.238f, 0.0834f, 293.0f};
    std::int32_t humidity_eval = 0;
    // The fifth temperature sensor, index 4 in the program's arrays, lies behind the humidity
    // block and not with the other four.
    std::array<float, 2> ambient2{0.0f, 100.0f};
    std::array<float, 2> inclination_y{-3.1399f, 17.14f};

    // The order of the appends is the file layout, with no padding: 4 bytes of magic, 32 of flags,
    // 32 of temperatures, 8 of pressure, 16 of humidity with its integer, 8 of ambient2 and 8 of
    // inclination_y, 108 in all. A change here must agree with the size the short-file test
    // asserts.
    std::string bytes() const {
        std::string s = le_int(magic);
        for (auto f : flags) s += le_int(f);
        for (const auto& t : temperature) s += le_float(t[0]) + le_float(t[1]);
        s += le_float(pressure[0]) + le_float(pressure[1]);
        s += le_float(humidity[0]) + le_float(humidity[1]) + le_float(humidity[2]) + le_int(humidity_eval);
        s += le_float(ambient2[0]) + le_float(ambient2[1]);
        s += le_float(inclination_y[0]) + le_float(inclination_y[1]);
        return s;
    }

    // The file that describes a model's sensors, every block in use.
    static SensorFileImage of(const sim::SensorCharacteristics& c) {
        SensorFileImage f;
        // The loader takes a block only if its flag is exactly one, so without this line the
        // model's coefficients would be written but ignored.
        f.flags.fill(1);
        for (std::size_t i = 0; i < 4; ++i)
            f.temperature[i] = {static_cast<float>(c.temperature_offset[i]), static_cast<float>(c.temperature_gain[i])};
        f.pressure = {static_cast<float>(c.pressure_offset), static_cast<float>(c.pressure_gain)};
        // humidity_eval keeps its default of zero, since the sensor characteristics are not asked
        // for such a value.
        f.humidity = {static_cast<float>(c.humidity_offset), static_cast<float>(c.humidity_gain),
                      static_cast<float>(c.humidity_reference_k)};
        f.ambient2 = {static_cast<float>(c.temperature_offset[4]), static_cast<float>(c.temperature_gain[4])};
        f.inclination_y = {static_cast<float>(c.inclination_y_offset), static_cast<float>(c.inclination_y_gain)};
        return f;
    }
};

// A stand-in instrument whose housekeeping channels hold set voltages.
class FixedVolts : public sim::InstrumentSignals {
public:
    // The index is the channel number as the program counts it, from 1; element 0 is a filler in
    // the voltage lists below. The array starts at 0 V, which a test must bear in mind for
    // channels it does not set.
    std::array<double, 17> volts{};
    double housekeeping_volts(int channel, sim::Nanos) override {
        // A channel outside 0 to 16 gives 0 V instead of an access beyond the array.
        return channel >= 0 && channel < 17 ? volts[static_cast<std::size_t>(channel)] : 0.0;
    }
    double detector_volts(int, unsigned, sim::Nanos) override { return 1.0; }
    bool rain(sim::Nanos) override { return false; }
    bool shutter(sim::Nanos) override { return true; }
    void digital_outputs(unsigned, sim::Nanos) override {}
};

// Coefficients, options and last values are globals of the program, so what one test leaves in
// them would reach the next. SetUp therefore writes back the ones the cases change.
class SensorFixture : public rmx_test::SimulatedInstrument {
protected:
    void SetUp() override {
        SimulatedInstrument::SetUp();
        // A failed ASSERT in the base class only leaves the base SetUp; without this check the
        // code below would go on with a board that may not be there.
        if (HasFatalFailure()) return;
        // The options, coefficients and values the cases change.
        for (int i = 0; i < 5; ++i) {
            Tsenoffs[i] = 0.0f;
            Tsengain[i] = 100.0f;
        }
        Psenoffs = 0.0f;
        Psengain = 227.0f;
        Fsenoffs = 0.238f;
        Fsengain = 0.0834f;
        Fsentemp = 293.0f;
        FsenEvalFlag = 0;
        // The X inclinometer's pair is not written back because no block of SENSOR.SCL carries it.
        InclYsenoffs = -3.1399f;
        InclYsengain = 17.14f;
        for (int& flag : sensorcal) flag = 0;
        // Zero selects the humidity sensor whose conversion works on the reciprocal of the
        // voltage, one the linear sensor.
        FeuchteSensor = 0;
        InclinationFlag = 1;
        SecondAmbSensor = 0;
        VerifyLCA = 0;
        DigFlags = 0;
        TAmbient1 = TAmbient2 = TReceiver1 = TReceiver2 = 0.0f;
        // These are the values a sensor returns while no reading succeeds.
        // ASilentControllerGivesNoMeasurements expects 1000, 290 and 0.8 from here, so they must
        // be changed together.
        LastPressure = 1000.0f;
        LastEnvTemp = 290.0f;
        LastHumidity = 0.8f;
        LastInclY = LastInclX = LastIRRTemp = 0.0f;
        initialize_GPIO();
    }

    // The ASSERT leaves this helper and not the calling test, so after a refused fault setting the
    // test still runs on.
    void silence(bool silent) {
        std::string error;
        ASSERT_TRUE(board().acquisition_controller().set_faults(silent ? "controller=silent" : "", error)) << error;
    }

    void attach(std::shared_ptr<sim::InstrumentSignals> signals) {
        board().acquisition_controller().set_signals(std::move(signals));
    }

    // The caller and the controller share one object, so a voltage written between two readings is
    // what the next reading sees.
    std::shared_ptr<FixedVolts> fixed() {
        auto f = std::make_shared<FixedVolts>();
        attach(f);
        return f;
    }
};

// ---------------------------------------------------------------------------
// The whole chain against the simulated instrument
// ---------------------------------------------------------------------------

// Cool, fairly dry air under a low warm cloud: within the built-in ranges of
// both humidity sensor types and of the infrared radiometer.
const char* kScenario = "00:00 temp=285 rh=45 pressure=990 lwp=400 cloud_base=500 iwv=20 rain=0\n";

// One row of the comparison: both functions must give the same unit, which is why humidity is
// scaled to percent where the rows are built.
struct Reading {
    const char* what;
    std::function<float()> read;
    std::function<double(const InstrumentTruth&)> truth;
    double tolerance;  // the sensor's noise, five sigma, and an ADC count or two
};

// The instrument's sensors other than the built-in ones, as a calibration
// file describes them.
sim::SensorCharacteristics calibrated_sensors(bool linear_humidity) {
    sim::SensorCharacteristics s;
    // The values differ from the built-in ones sensor by sensor, so a pair assigned to the wrong
    // sensor shows up as a wrong temperature.
    s.temperature_offset = {-1.0, 0.5, -2.0, -2.5, 0.25};
    s.temperature_gain = {150.0, 80.0, 200.0, 210.0, 120.0};
    s.pressure_offset = 1.0;
    s.pressure_gain = 200.0;
    if (linear_humidity) {
        // The linear sensor's gain is in volts per percent: at 45 % it gives 0.1 + 0.045 * 45 =
        // 2.125 V, which the conversion turns back with (2.125 - 0.1) / 0.045.
        s.humidity_offset = 0.1;
        s.humidity_gain = 0.045;
    } else {
        // Here offset and gain describe the reciprocal of the voltage over the humidity as a
        // fraction. Apart from the temperature term, 45 % means 1/V = 0.2 + 0.09 * 0.45 = 0.2405,
        // or about 4.16 V.
        s.humidity_offset = 0.2;
        s.humidity_gain = 0.09;
        // The reference temperature is set in this branch alone because the linear conversion has
        // no temperature term.
        s.humidity_reference_k = 300.0;
    }
    s.inclination_y_offset = -2.5;
    s.inclination_y_gain = 20.0;
    return s;
}

struct ChainCase {
    // Becomes the last part of the test's name, so it must be unique and hold letters, digits or
    // underscores only.
    const char* name;
    bool second_wiring;  // infrared radiometer on 6, second target sensor on 7, linear humidity
    bool file;           // sensors with their own coefficients, given by SENSOR.SCL
};

// The fixture provides the board and the reset globals, the second base the parameter, so every
// case starts from the same state.
class SensorChain : public SensorFixture, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(SensorChain, EachReadingIsTheInstrumentsTrueValue) {
    const ChainCase& c = GetParam();
    // This wires the model; FeuchteSensor and SecondAmbSensor below tell the program about the
    // same wiring. Both must follow c.second_wiring, or the program would convert a voltage with
    // the formula of another sensor.
    InstrumentModelConfig config = c.second_wiring ? InstrumentModelConfig::for_options(0, 1, 1, 1)
                                                   : InstrumentModelConfig::for_options(0, 0, 0, 0);
    config.thermal.receiver2_set_point_k = 310.0;   // so that the receivers differ
    // 0.6 K is more than the 0.5 K up to which two sensors agree. With the first wiring the second
    // sensor is not read, so the same offset must leave the flag clear.
    config.thermal.ambient_sensor2_offset_k = 0.6;  // and the target sensors disagree
    if (c.file) {
        config.sensors = calibrated_sensors(c.second_wiring);
        put_file("SENSOR.SCL", SensorFileImage::of(config.sensors).bytes());
        // The program now converts with the coefficients the model's sensors have. If the load
        // failed, every comparison below would fail for that one reason, so the test stops here.
        ASSERT_EQ(load_sensor_calibration(), 1);
    }
    std::string error;
    auto weather = sim::Weather::from_text(kScenario, error);
    ASSERT_TRUE(weather) << error;
    auto model = std::make_shared<InstrumentModel>(*weather, 1735689600, 3, config);
    // Three hours after power on: the receivers are regulated and the target
    // is warmer than the air.
    model->advance(3 * 3600 * sim::kSecond);
    attach(model);
    FeuchteSensor = c.second_wiring ? 1 : 0;
    SecondAmbSensor = c.second_wiring ? 1 : 0;

    // A count is 100 / 13107.2 = 0.0076 K at the built-in gain and 210 / 13107.2 = 0.016 K at the
    // largest temperature gain of the file; the allowance grows accordingly from 0.02 to 0.05 K.
    const double g = c.file ? 2.5 : 1.0;  // the larger gains spread an ADC count further
    std::vector<Reading> readings = {
        {"pressure", get_pressure, [](const InstrumentTruth& t) { return t.pressure_mbar; }, 0.5 + g * 0.05},
        {"receiver 1", get_receiver1_temp, [](const InstrumentTruth& t) { return t.receiver1_k; }, 0.015 + g * 0.02},
        {"receiver 2", get_receiver2_temp, [](const InstrumentTruth& t) { return t.receiver2_k; }, 0.015 + g * 0.02},
        {"air", get_environmental_temp, [](const InstrumentTruth& t) { return t.air_temperature_k; }, 0.25 + g * 0.02},
        {"humidity", [] { return 100.0f * get_humidity(); },
         [](const InstrumentTruth& t) { return t.relative_humidity_pct; }, 1.5 + g * 0.05},
        {"ambient target", get_ambient_temp, [](const InstrumentTruth& t) { return t.ambient_target1_k; }, 0.1 + g * 0.02},
    };
    // Channels 6 and 7 each carry one of two instruments, so only those belonging to the wiring in
    // use can be compared with a true value.
    if (c.second_wiring) {
        readings.push_back({"second ambient target sensor", get_ambient_temp2,
                            [](const InstrumentTruth& t) { return t.ambient_target2_k; }, 0.1 + g * 0.02});
        readings.push_back({"infrared", get_IRR_temp, [](const InstrumentTruth& t) { return t.infrared_c; },
                            1.5 + g * 0.01});
    } else {
        readings.push_back({"Y inclinometer", get_Y_Inclinometer,
                            [](const InstrumentTruth& t) { return t.inclination_y_deg; }, 0.05 + g * 0.01});
        // No factor g here: the file cannot change the X inclinometer's gain, so its count stays
        // the same in all cases.
        readings.push_back({"X inclinometer", get_X_Inclinometer,
                            [](const InstrumentTruth& t) { return t.inclination_x_deg; }, 0.05 + 0.01});
    }
    for (const auto& r : readings) {
        SCOPED_TRACE(r.what);
        // The reading comes first and the truth is asked for afterwards, so both belong to the
        // state the model has once the reading is done.
        const float value = r.read();
        EXPECT_NEAR(value, r.truth(model->truth()), r.tolerance);
    }
    // The readings also leave their values in globals. The bounds are wide enough for both sets of
    // coefficients: the widest receiver tolerance is 0.015 + 2.5 * 0.02 = 0.065 K, that of the
    // target 0.15 K.
    EXPECT_NEAR(TReceiver1, model->truth().receiver1_k, 0.1);
    EXPECT_NEAR(TAmbient1, model->truth().ambient_target1_k, 0.2);
    // The two target sensors 0.6 K apart are flagged; one sensor in range is not.
    EXPECT_EQ((DigFlags & kAmbientFlag) != 0, c.second_wiring);
}

// The two switches in all four combinations. The last argument names each case after its
// parameter, where the default would be a running number.
INSTANTIATE_TEST_SUITE_P(Sensors, SensorChain,
                         ::testing::Values(ChainCase{"BuiltIn", false, false}, ChainCase{"BuiltInSecondWiring", true, false},
                                           ChainCase{"File", false, true}, ChainCase{"FileSecondWiring", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the file cases above: it shows that the calibrated sensors really need their
// file. The errors demanded here, 50 mbar and 3 K, are far beyond the tolerances of 0.625 mbar and
// 0.15 K used there, so those cases cannot pass on built-in coefficients.
TEST_F(SensorFixture, WithoutTheFileTheCalibratedSensorsReadWrong) {
    InstrumentModelConfig config;
    config.sensors = calibrated_sensors(false);
    auto model = std::make_shared<InstrumentModel>(sim::Weather::default_day(), 1735689600, 3, config);
    attach(model);
    EXPECT_GT(std::abs(get_pressure() - model->truth().pressure_mbar), 50.0);
    EXPECT_GT(std::abs(get_ambient_temp() - model->truth().ambient_target1_k), 3.0);
}

// ---------------------------------------------------------------------------
// Channels and reading counts
// ---------------------------------------------------------------------------

TEST_F(SensorFixture, EachReadingAsksItsChannelItsNumberOfTimes) {
    struct Case {
        const char* what;
        std::function<void()> read;
        int channel;
        int readings;
    };
    // Channels 6 and 7 occur twice because two instruments share each of them. SecondAmbSensor is
    // zero here, so get_ambient_temp asks channel 8 alone; with a second sensor it would read
    // channel 7 as well.
    const Case cases[] = {
        {"pressure", [] { get_pressure(); }, 1, 10},
        {"receiver 2", [] { get_receiver2_temp(); }, 2, 10},
        {"receiver 1", [] { get_receiver1_temp(); }, 3, 10},
        {"air", [] { get_environmental_temp(); }, 4, 20},
        {"humidity", [] { get_humidity(); }, 5, 10},
        {"Y inclinometer", [] { get_Y_Inclinometer(); }, 6, 10},
        {"infrared", [] { get_IRR_temp(); }, 6, 10},
        {"X inclinometer", [] { get_X_Inclinometer(); }, 7, 10},
        {"second ambient", [] { get_ambient_temp2(); }, 7, 20},
        {"ambient", [] { get_ambient_temp(); }, 8, 20},
    };
    auto& controller = board().acquisition_controller();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the words of the previous case would be counted too.
        controller.clear_words();
        c.read();
        const auto& words = controller.words();
        ASSERT_EQ(static_cast<int>(words.size()), c.readings);
        // The word counts channels from zero, in the bits from 4 upwards, over a fixed low part of
        // 2: channel 1 is sent as 0x02, channel 8 as 0x72.
        for (const auto& w : words) EXPECT_EQ(w.value, static_cast<std::uint32_t>(((c.channel - 1) << 4) | 2));
    }
}

TEST_F(SensorFixture, WithoutInclinometersTheirReadingsAreZeroAndNotTaken) {
    auto v = fixed();
    // 3.0 V would convert to about -2.4 and -1.4 degrees, so a result of zero cannot come from the
    // voltage.
    v->volts[6] = 3.0;
    v->volts[7] = 3.0;
    InclinationFlag = 0;
    board().acquisition_controller().clear_words();
    EXPECT_EQ(get_Y_Inclinometer(), 0.0f);
    EXPECT_EQ(get_X_Inclinometer(), 0.0f);
    // Zero must be returned without asking the controller at all, not after a reading whose result
    // is dropped.
    EXPECT_TRUE(board().acquisition_controller().words().empty());
    // The infrared radiometer on the same channel is read all the same.
    EXPECT_NEAR(get_IRR_temp(), 3.0 * 17.14 - 3.1399, 17.14 * kCount);
}

// ---------------------------------------------------------------------------
// Conversions against set voltages
// ---------------------------------------------------------------------------

TEST_F(SensorFixture, ConversionsWithTheBuiltInCoefficients) {
    auto v = fixed();
    // Element 0 is the filler, then channels 1 to 8. The voltages differ between the sensors
    // except on channels 3 and 7, so most mixed-up channels give a wrong value.
    v->volts = {0.0, 4.4, 3.05, 3.1, 2.9, 3.4, 3.2, 3.1, 2.95};
    EXPECT_NEAR(get_pressure(), 4.4 * 227.0, 227.0 * kCount);
    // Receiver 2 is on channel 2 and receiver 1 on channel 3, and 3.05 V and 3.1 V tell them
    // apart: 305 K against 310 K.
    EXPECT_NEAR(get_receiver2_temp(), 305.0, 100.0 * kCount);
    EXPECT_NEAR(TReceiver2, 305.0, 100.0 * kCount);
    EXPECT_NEAR(get_receiver1_temp(), 310.0, 100.0 * kCount);
    EXPECT_NEAR(get_environmental_temp(), 290.0, 100.0 * kCount);
    // 1 / 3.4 = 0.2941 gives x = 0.6729. The temperature term adds about 0.0003, because the
    // reference of 293 K lies 0.16 K below 293.16 K, so the result is a fraction near 0.673.
    const double x = (1.0 / 3.4 - 0.238) / 0.0834;
    EXPECT_NEAR(get_humidity(), x - 0.003 * x * (293.0 - 293.16), 0.001);
    // The inclinometers subtract the offset before the gain: 0.0601 V * 17.14 is about 1.03
    // degrees. The infrared reading of the same 3.2 V is 54.85 - 3.14, about 51.7.
    EXPECT_NEAR(get_Y_Inclinometer(), (3.2 - 3.1399) * 17.14, 17.14 * kCount);
    // The infrared temperature takes the gain first, then the offset.
    EXPECT_NEAR(get_IRR_temp(), 3.2 * 17.14 - 3.1399, 17.14 * kCount);
    EXPECT_NEAR(get_X_Inclinometer(), (3.1 - 3.08) * 17.14, 17.14 * kCount);
    EXPECT_NEAR(get_ambient_temp2(), 310.0, 100.0 * kCount);
    EXPECT_NEAR(get_ambient_temp(), 295.0, 100.0 * kCount);
    EXPECT_NEAR(TAmbient1, 295.0, 100.0 * kCount);

    // The same 3.4 V through the linear formula is 37.9 %, returned as 0.379. The option is looked
    // at on every call, so no new start is needed.
    FeuchteSensor = 1;
    EXPECT_NEAR(get_humidity(), (3.4 - 0.238) / 0.0834 / 100.0, 0.001);
}

TEST_F(SensorFixture, AmbientTargetFlagFollowsItsRange) {
    auto v = fixed();
    struct Case {
        double volts;
        float kelvin;
        bool flagged;
    };
    // The accepted range lies between 200 K and 350 K; the cases step 1 K to either side of both
    // limits.
    for (const Case c : {Case{3.0, 300.0f, false}, Case{1.5, 150.0f, true}, Case{1.99, 199.0f, true},
                         Case{2.01, 201.0f, false}, Case{3.49, 349.0f, false}, Case{3.51, 351.0f, true}}) {
        SCOPED_TRACE(c.volts);
        // The flag starts opposite to what is expected, so each case shows that the reading
        // changes it, in both directions. Bit 0 stands for the rest of the word and must survive
        // the setting and the clearing.
        DigFlags = c.flagged ? 0 : kAmbientFlag | 0x1;
        v->volts[8] = c.volts;
        EXPECT_NEAR(get_ambient_temp(), c.kelvin, 0.01);
        EXPECT_EQ((DigFlags & kAmbientFlag) != 0, c.flagged);
        EXPECT_EQ(DigFlags & 0x1, c.flagged ? 0 : 0x1) << "other bits stay";
    }
}

TEST_F(SensorFixture, WithTwoTargetSensorsTheirDifferenceDecidesTheFlag) {
    auto v = fixed();
    SecondAmbSensor = 1;
    struct Case {
        double amb1, amb2;
        bool flagged;
    };
    // 0.5 K apart is still agreement; a sensor out of range but agreeing
    // with the other is not flagged.
    for (const Case c : {Case{3.0, 3.004, false}, Case{3.0, 3.006, true}, Case{3.0, 2.994, true},
                         Case{1.5, 1.501, false}, Case{3.0, 3.0, false}}) {
        SCOPED_TRACE(c.amb2);
        v->volts[8] = c.amb1;
        v->volts[7] = c.amb2;
        // The returned temperature is not needed: the call is made for the flag and for TAmbient2,
        // which it fills as well.
        get_ambient_temp();
        EXPECT_NEAR(TAmbient2, c.amb2 * 100.0, 0.01) << "the second sensor is read with the first";
        EXPECT_EQ((DigFlags & kAmbientFlag) != 0, c.flagged);
    }
}

TEST_F(SensorFixture, AnImplausibleAirTemperatureFallsBackOnTheAmbientTarget) {
    auto v = fixed();
    // 300 K on the target gives 290.7 K for the air, 9.3 K less.
    TAmbient1 = 300.0f;
    struct Case {
        double volts;
        float expected;
    };
    // 150, 360 and 0 K are refused, while 181 and 349 K are taken as measured.
    for (const Case c : {Case{1.5, 290.7f}, Case{3.6, 290.7f}, Case{0.0, 290.7f}, Case{1.81, 181.0f},
                         Case{3.49, 349.0f}}) {
        SCOPED_TRACE(c.volts);
        v->volts[4] = c.volts;
        EXPECT_NEAR(get_environmental_temp(), c.expected, 0.01);
    }
    // Channel 8 still holds 0 V, so a new reading of the target would have overwritten the 300 K
    // set above.
    EXPECT_EQ(TAmbient1, 300.0f) << "the fallback does not read the target again";
}

TEST_F(SensorFixture, HumidityOfTheFirstSensorTypeNeedsMoreThanHalfAVolt) {
    auto v = fixed();
    // The conversion divides by the voltage, so 0 V must be caught before it; the result is then
    // exactly zero.
    for (double volts : {0.0, 0.2, 0.49, 0.4999}) {
        SCOPED_TRACE(volts);
        v->volts[5] = volts;
        EXPECT_EQ(get_humidity(), 0.0f);
    }
    v->volts[5] = 0.52;
    // Just above the threshold the formula gives (1 / 0.52 - 0.238) / 0.0834, about 20. That is no
    // real humidity, but it shows that the conversion is applied and its result is not limited.
    EXPECT_GT(get_humidity(), 10.0f);
    // The other type knows no threshold.
    FeuchteSensor = 1;
    v->volts[5] = 0.2;
    // The result is slightly negative, about -0.0046, and is passed on like that.
    EXPECT_NEAR(get_humidity(), (0.2 - 0.238) / 0.0834 / 100.0, 0.001);
}

// Each sensor reads well, then its controller falls silent: the conversion
// keeps the sensor's last good value and the fault row names the sensor;
// once the controller answers again the sensor reads again.
TEST_F(SensorFixture, AFailedReadingKeepsTheLastGoodValueAndSaysSo) {
    struct Case {
        const char* sensor;
        int channel;
        std::function<float()> read;
    };
    // For the receivers and the two targets the rows look at the global in which the value is
    // kept, for the others at the returned value.
    const Case cases[] = {
        {"Air Pressure", 1, get_pressure},
        {"Receiver 2 Temperature", 2, [] { get_receiver2_temp(); return TReceiver2; }},
        {"Receiver 1 Temperature", 3, [] { get_receiver1_temp(); return TReceiver1; }},
        {"Air Temperature", 4, get_environmental_temp},
        {"Humidity", 5, get_humidity},
        {"Y Inclinometer", 6, get_Y_Inclinometer},
        {"Infrared Radiometer", 6, get_IRR_temp},
        {"X Inclinometer", 7, get_X_Inclinometer},
        {"Ambient Target 2 Temperature", 7, [] { get_ambient_temp2(); return TAmbient2; }},
        {"Ambient Target 1 Temperature", 8, [] { get_ambient_temp(); return TAmbient1; }},
    };
    auto v = fixed();
    // These voltages and those 0.5 V higher stay within what the conversions accept. The air
    // temperature, for example, goes from 290 to 340 K, so no fallback hides whether a new reading
    // was taken.
    v->volts = {0.0, 4.4, 3.05, 3.1, 2.9, 3.4, 3.2, 3.1, 2.95};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sensor);
        const float good = k.read();
        silence(true);
        platform::console_goto(1, kSensorFailureRow);
        // The row is filled to 79 characters first. If the fault text did not clear the rest of
        // the line, remains of the old one would show in the comparison below.
        platform::console_printf("%-79s", "an earlier fault, longer than the sensor's line of text will be");
        v->volts[static_cast<std::size_t>(k.channel)] += 0.5;  // what a reading would show now
        EXPECT_EQ(k.read(), good);
        EXPECT_EQ(platform::console_row(kSensorFailureRow),
                  padded(std::string("Sensor ") + k.sensor + ": NO READING (channel " + std::to_string(k.channel) +
                         "), last value kept"));
        silence(false);
        // The voltage is still the raised one, so a fresh reading must differ from the value kept.
        EXPECT_NE(k.read(), good) << "reads again";
        // Two channels serve two sensors each, so the voltage goes back for the row that uses it
        // next.
        v->volts[static_cast<std::size_t>(k.channel)] -= 0.5;
    }
}

// A silent controller from the start: the sensors keep what the program
// assumes before it has measured, and the ambient target's flag, which
// nothing measured has set, stays as it was.
TEST_F(SensorFixture, ASilentControllerGivesNoMeasurements) {
    silence(true);
    TAmbient1 = 0.0f;
    // The first pass runs with one target sensor and a clear flag. SecondAmbSensor is set at the
    // end of the body, so the second pass runs with two sensors and a set flag.
    for (int flags : {0, kAmbientFlag}) {
        DigFlags = flags;
        EXPECT_EQ(get_pressure(), 1000.0f);
        EXPECT_EQ(get_receiver1_temp(), 0.0f);
        EXPECT_EQ(get_ambient_temp(), 0.0f);
        EXPECT_EQ(DigFlags & kAmbientFlag, flags);
        // A reading that failed is not an implausible one. The fallback would have worked on a
        // target temperature of zero and could not give 290 K.
        EXPECT_EQ(get_environmental_temp(), 290.0f) << "no fallback on the target either";
        EXPECT_EQ(get_humidity(), 0.8f);
        SecondAmbSensor = 1;
    }
}

// ---------------------------------------------------------------------------
// SENSOR.SCL
// ---------------------------------------------------------------------------

// Every coefficient the file can hold, as a list to compare.
std::vector<float> coefficients() {
    // The positions matter: block_fields below names the coefficients by their index in this list,
    // and kBuiltIn has the same order. The integer FsenEvalFlag is converted so that one vector
    // can hold everything.
    return {Tsenoffs[0], Tsengain[0], Tsenoffs[1], Tsengain[1], Tsenoffs[2], Tsengain[2], Tsenoffs[3],
            Tsengain[3], Tsenoffs[4], Tsengain[4], Psenoffs, Psengain, Fsenoffs, Fsengain, Fsentemp,
            static_cast<float>(FsenEvalFlag), InclYsenoffs, InclYsengain, InclXsenoffs, InclXsengain};
}

const std::vector<float> kBuiltIn = {0.0f, 100.0f, 0.0f, 100.0f, 0.0f, 100.0f, 0.0f, 100.0f, 0.0f, 100.0f,
                                     0.0f, 227.0f, 0.238f, 0.0834f, 293.0f, 0.0f, -3.1399f, 17.14f, -3.08f, 17.14f};

// A file whose blocks all differ from the built-in coefficients.
SensorFileImage other_coefficients() {
    // The flags stay zero, so a test has to raise those of the blocks it wants to be taken.
    SensorFileImage f;
    f.temperature = {{{1.0f, 101.0f}, {2.0f, 102.0f}, {3.0f, 103.0f}, {4.0f, 104.0f}}};
    f.pressure = {5.0f, 205.0f};
    f.humidity = {0.3f, 0.09f, 300.0f};
    f.humidity_eval = 7;
    f.ambient2 = {6.0f, 106.0f};
    f.inclination_y = {-2.0f, 18.0f};
    return f;
}

// Fixes the starting point for the file tests: kBuiltIn must match what SetUp assigns, or their
// comparisons would fail before a file has any effect.
TEST_F(SensorFixture, TheBuiltInCoefficients) { EXPECT_EQ(coefficients(), kBuiltIn); }

TEST_F(SensorFixture, EachBlockIsTakenOnlyWhenItsFlagIsExactlyOne) {
    // Per block, the coefficients it carries (indices into coefficients()).
    const std::vector<std::vector<int>> block_fields = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {10, 11},
                                                        {12, 13, 14, 15}, {8, 9}, {16, 17}};
    SensorFileImage f = other_coefficients();
    f.flags.fill(1);
    put_file("SENSOR.SCL", f.bytes());
    ASSERT_EQ(load_sensor_calibration(), 1);
    // A load with every flag set yields the values each single block is expected to bring, taken
    // from here by index.
    const std::vector<float> all = coefficients();

    for (int block = 0; block < 8; ++block) {
        SCOPED_TRACE(block);
        // Two and minus one are there because a test for nonzero would accept them.
        for (std::int32_t flag : {0, 2, -1, 1}) {
            // Back to the built-in values by a file that holds them.
            SensorFileImage reset;
            reset.flags.fill(1);
            put_file("SENSOR.SCL", reset.bytes());
            ASSERT_EQ(load_sensor_calibration(), 1);
            ASSERT_EQ(coefficients(), kBuiltIn);

            SensorFileImage one = other_coefficients();
            one.flags[static_cast<std::size_t>(block)] = flag;
            put_file("SENSOR.SCL", one.bytes());
            EXPECT_EQ(load_sensor_calibration(), 1);
            // The flag is kept as the file has it, even where its value means that the block is
            // not used.
            EXPECT_EQ(sensorcal[block], flag);
            // Starting from the built-in list also proves that the blocks whose flags are zero
            // were left alone.
            std::vector<float> expected = kBuiltIn;
            if (flag == 1) {
                for (int i : block_fields[static_cast<std::size_t>(block)])
                    expected[static_cast<std::size_t>(i)] = all[static_cast<std::size_t>(i)];
            }
            EXPECT_EQ(coefficients(), expected) << "flag " << flag;
        }
    }
    // The X inclinometer has no block.
    EXPECT_FLOAT_EQ(InclXsenoffs, -3.08f);
}

TEST_F(SensorFixture, AFileWithAllFlagsClearChangesNothingYetCounts) {
    SensorFileImage f = other_coefficients();
    put_file("SENSOR.SCL", f.bytes());
    // The result says that a valid file was read, not that a coefficient has changed.
    EXPECT_EQ(load_sensor_calibration(), 1);
    EXPECT_EQ(coefficients(), kBuiltIn);
}

TEST_F(SensorFixture, TheHumidityBlockReplacesItsFourValuesTogether) {
    SensorFileImage f = other_coefficients();
    f.flags[5] = 1;
    put_file("SENSOR.SCL", f.bytes());
    ASSERT_EQ(load_sensor_calibration(), 1);
    EXPECT_FLOAT_EQ(Fsenoffs, 0.3f);
    EXPECT_FLOAT_EQ(Fsengain, 0.09f);
    EXPECT_FLOAT_EQ(Fsentemp, 300.0f);
    EXPECT_EQ(FsenEvalFlag, 7);
    auto v = fixed();
    v->volts[5] = 2.5;
    // x = 0.1 / 0.09 = 1.111, and the reference 6.84 K above 293.16 K lowers it to about 1.088.
    // Two things show here: the result is not cut at 1, and an FsenEvalFlag of 7 leaves the
    // formula as it is.
    const double x = (1.0 / 2.5 - 0.3) / 0.09;
    EXPECT_NEAR(get_humidity(), x - 0.003 * x * (300.0 - 293.16), 0.001);
}

TEST_F(SensorFixture, MissingForeignOrShortFilesChangeNothing) {
    EXPECT_EQ(load_sensor_calibration(), 0) << "no file";
    SensorFileImage f = other_coefficients();
    f.flags.fill(1);
    const std::string good = f.bytes();
    ASSERT_EQ(good.size(), 108u);

    // The intact bytes were copied before the magic is changed, so the short files below fail by
    // their length alone.
    f.magic = kSensorMagic + 1;
    put_file("SENSOR.SCL", f.bytes());
    EXPECT_EQ(load_sensor_calibration(), 0) << "another magic";
    EXPECT_EQ(coefficients(), kBuiltIn);

    // Every length from 0 to 107 is tried. Many of them hold complete blocks with their flags set,
    // yet nothing may be taken: the file counts as a whole or not at all, and sensorcal stays
    // clear too.
    for (std::size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        put_file("SENSOR.SCL", good.substr(0, size));
        EXPECT_EQ(load_sensor_calibration(), 0);
        EXPECT_EQ(coefficients(), kBuiltIn);
        EXPECT_EQ(sensorcal[0], 0);
    }
    // Bytes after the last block are not looked at.
    put_file("SENSOR.SCL", good + "trailing");
    EXPECT_EQ(load_sensor_calibration(), 1);
    EXPECT_FLOAT_EQ(Psengain, 205.0f);
}

// ---------------------------------------------------------------------------
// Sliding means
// ---------------------------------------------------------------------------

class SlidingMeans : public ::testing::Test {
protected:
    // Both means live in globals, so the sum, the position and the first-loop mark have to go back
    // together; a sum left over from another test would distort the first means.
    void SetUp() override {
        SmoothEnvTemp = 290.0f;
        SmoothFeuchte = 80.0f;
        TSSmoothSum = HSSmoothSum = 0.0f;
        TSSmoothLauf = HSSmoothLauf = 0;
        TSFirstLoop = HSFirstLoop = 1;
    }
};

TEST_F(SlidingMeans, FirstValueThenTheMeanOfTheLastSixty) {
    // The function and the address of its result, so that the same steps run on both means.
    struct Smoother {
        const char* what;
        void (*add)(float);
        float* mean;
        float start;
    };
    for (const Smoother s : {Smoother{"air temperature", Smooth_Env_TS, &SmoothEnvTemp, 290.0f},
                             Smoother{"humidity", Smooth_HS, &SmoothFeuchte, 80.0f}}) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(*s.mean, s.start);
        s.add(270.0f);
        // The first value replaces the start value and is not averaged with it: 270, not the 280
        // that 290 and 270 would give.
        EXPECT_FLOAT_EQ(*s.mean, 270.0f);
        s.add(280.0f);
        EXPECT_FLOAT_EQ(*s.mean, 275.0f);
        // 60 values 1..60 in all (the first two replaced below by the ring).
        for (int i = 3; i <= 60; ++i) s.add(static_cast<float>(i));
        float expected = 270.0f + 280.0f;
        for (int i = 3; i <= 60; ++i) expected += static_cast<float>(i);
        EXPECT_NEAR(*s.mean, expected / 60.0f, 1e-3);
        // The 61st value pushes out the first.
        s.add(1000.0f);
        // (2377 - 270 + 1000) / 60 is about 51.8; a mean over 61 values would be about 55.4.
        EXPECT_NEAR(*s.mean, (expected - 270.0f + 1000.0f) / 60.0f, 1e-3);
        // After two more whole rounds only the last 60 count.
        for (int i = 0; i < 120; ++i) s.add(static_cast<float>(i % 60) * 0.5f + 100.0f);
        EXPECT_NEAR(*s.mean, 100.0f + 0.5f * 29.5f, 1e-3);
    }
}

TEST_F(SlidingMeans, TheTwoMeansKeepTheirOwnState) {
    Smooth_Env_TS(280.0f);
    Smooth_HS(50.0f);
    Smooth_HS(70.0f);
    EXPECT_FLOAT_EQ(SmoothEnvTemp, 280.0f);
    EXPECT_FLOAT_EQ(SmoothFeuchte, 60.0f);
    // One value and two values were added, so a shared counter would stand at 3.
    EXPECT_EQ(TSSmoothLauf, 1);
    EXPECT_EQ(HSSmoothLauf, 2);
}

}  // namespace
