// The real rmx program on the simulated board: the acquisition board's
// answer, the sensor calibration file, the filter shifts and the idle
// sensor rows of the start screen, filled from the simulated instrument;
// and the same screen with a controller that does not answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/instrument_model.h"
#include "tests/core/test_files.h"
#include "tests/support/rmx_process.h"

namespace {

using rmx_test::le_float;
using rmx_test::le_int;
using rmx_test::padded;

// 2025-06-01 10:00:00 UTC.
constexpr const char* kClock = "2025-06-01T10:00:00";
constexpr std::int64_t kClockUnix = 1748772000;

// Air close to the receivers' set point, so that they are regulated within
// a minute of power on; steady weather, so that the screen's moment matters
// little.
constexpr const char* kDryScenario = "00:00 temp=302 rh=50 pressure=1000 iwv=15 lwp=0 rain=0\n";
constexpr const char* kRainScenario = "00:00 temp=302 rh=90 pressure=1000 iwv=25 lwp=500 rain=2\n";

// The pressure sensor's calibration block, 10 % above the built-in gain.
constexpr float kPressureGain = 227.0f * 1.1f;

class StartScreenSensors : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(rmx_.drive() + "/RMX"); }

    void put(const std::string& relative, const std::string& bytes) {
        rmx_test::write_file(rmx_.dir() + "/" + relative, bytes);
    }

    std::string get(const std::string& relative) const { return rmx_test::read_file(rmx_.dir() + "/" + relative); }

    // SENSOR.SCL with only the pressure block in use, and DELTA_F.ADJ.
    void put_calibration_files() {
        std::string scl = le_int(674552314);
        for (int i = 0; i < 8; ++i) scl += le_int(i == 4 ? 1 : 0);
        for (int i = 0; i < 4; ++i) scl += le_float(5.0f) + le_float(50.0f);  // unused blocks
        scl += le_float(0.0f) + le_float(kPressureGain);
        scl += le_float(1.0f) + le_float(1.0f) + le_float(1.0f) + le_int(0);
        scl += le_float(5.0f) + le_float(50.0f) + le_float(5.0f) + le_float(50.0f);
        put("drive/RMX/SENSOR.SCL", scl);
        std::string shifts = le_int(0x03453DFB);
        for (float f : {0.01f, -0.02f, 0.03f, 0.1f, 0.0f, -0.005f, 0.25f}) shifts += le_float(f);
        put("drive/RMX/DELTA_F.ADJ", shifts);
    }

    void start(const std::string& scenario, const std::vector<std::string>& extra = {}) {
        put("scenario.txt", scenario);
        std::vector<std::string> args = {"--clock", kClock, "--scenario", rmx_.dir() + "/scenario.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(rmx_.start_with_screen(args));
    }

    // Waits (bounded) for the status line and the first idle values.
    std::vector<std::string> wait_for_start_screen() {
        return rmx_.wait_for_screen({{23, "Masurement Status:"}, {15, "Rec1T:"}, {16, "Press:"}});
    }

    int end_with_sigterm() { return rmx_.end_with(SIGTERM); }

    rmx_test::RmxProcess rmx_;
};

struct IdleValues {
    float rec1, rec2, amb1, amb2, env, pressure, humidity, infrared;
    int rain;
};

bool parse_idle_rows(const std::string& row16, const std::string& row17, IdleValues& v) {
    return std::sscanf(row16.c_str(), "Rec1T:%f C Rec2T:%f C Amb.T1:%f C Amb.T2:%f C Env.T:%f C", &v.rec1,
                       &v.rec2, &v.amb1, &v.amb2, &v.env) == 5 &&
           std::sscanf(row17.c_str(), "Press:%f mbar Hum:%f IRR:%f C RS:%d", &v.pressure, &v.humidity,
                       &v.infrared, &v.rain) == 4 &&
           rmx_test::idle_temperatures_row(row16) && rmx_test::idle_weather_row(row17);
}

// The range a true value sweeps over the first twenty minutes after power
// on, widened by the tolerance.
struct Range {
    double low = 1e9, high = -1e9;
    void add(double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
};

::testing::AssertionResult within(const char* what, double shown, Range r, double tolerance) {
    if (shown >= r.low - tolerance && shown <= r.high + tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " shows " << shown << ", expected " << r.low << " .. " << r.high
                                         << " within " << tolerance;
}

TEST_F(StartScreenSensors, RowsShowTheBoardTheFilesAndTheSimulatedInstrument) {
    put_calibration_files();
    start(kDryScenario);
    const auto r = wait_for_start_screen();
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(r[3], padded("Data Aquisition Board: OK"));
    EXPECT_EQ(r[4], padded("Sensor Calibration File: FOUND"));
    EXPECT_EQ(r[10], padded("Filter Shifts: 0.010, -0.020, 0.030, 0.100, 0.000, -0.005, 0.250"));

    IdleValues v{};
    ASSERT_TRUE(parse_idle_rows(r[15], r[16], v)) << r[15] << "\n" << r[16];

    // The same instrument, model code 3 with the built-in wiring, as the
    // simulated board runs it.
    std::string error;
    auto weather = sim::Weather::from_text(kDryScenario, error);
    ASSERT_TRUE(weather) << error;
    sim::InstrumentModel model(*weather, kClockUnix, 3);
    Range rec1, rec2, amb1, env, pressure, humidity;
    for (int s = 0; s <= 1200; s += 10) {
        model.advance(s * sim::kSecond);
        const auto t = model.truth();
        rec1.add(t.receiver1_k - 273.15);
        rec2.add(t.receiver2_k - 273.15);
        amb1.add(t.ambient_target1_k - 273.15);
        env.add(t.air_temperature_k - 273.15);
        pressure.add(t.pressure_mbar * 1.1);
        humidity.add(t.relative_humidity_pct);
    }
    const auto t = model.truth();
    EXPECT_TRUE(within("Rec1T", v.rec1, rec1, 0.1));
    EXPECT_TRUE(within("Rec2T", v.rec2, rec2, 0.1));
    EXPECT_TRUE(within("Amb.T1", v.amb1, amb1, 0.15));
    EXPECT_TRUE(within("Env.T", v.env, env, 0.15));
    EXPECT_TRUE(within("Press", v.pressure, pressure, 0.7)) << "the file's pressure gain is in use";
    EXPECT_TRUE(within("Hum", v.humidity, humidity, 0.6));
    // Channel 7 carries the X inclinometer and channel 6 the Y inclinometer:
    // the second ambient and the infrared rows show them through their own
    // conversions.
    Range amb2, infrared;
    amb2.add((t.inclination_x_deg / 17.14 + 3.08) * 100.0 - 273.15);
    infrared.add((t.inclination_y_deg / 17.14 + 3.1399) * 17.14 - 3.1399);
    EXPECT_TRUE(within("Amb.T2", v.amb2, amb2, 0.15));
    EXPECT_TRUE(within("IRR", v.infrared, infrared, 0.15));
    EXPECT_EQ(v.rain, 0);

    EXPECT_EQ(end_with_sigterm(), 27);
}

TEST_F(StartScreenSensors, DamagedFilesAndRainShowAsSuch) {
    // A sensor file cut short, a shift file of three values, a frequency
    // file that claims nine channels: built-in coefficients, no shifts, the
    // model's channel lists; the frequency file stays for the host to see.
    put_calibration_files();
    put("drive/RMX/SENSOR.SCL", get("drive/RMX/SENSOR.SCL").substr(0, 80));
    put("drive/RMX/DELTA_F.ADJ", le_int(0x03453DFB) + le_float(0.5f) + le_float(0.5f) + le_float(0.5f));
    const std::string frequencies = le_int(0x025F1A6F) + le_int(9) + std::string(36, '\x40') + le_int(0);
    put("drive/RMX/FREQU.DAT", frequencies);
    start(kRainScenario);
    const auto r = wait_for_start_screen();
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(r[4], padded("Sensor Calibration File: NOT FOUND"));
    EXPECT_EQ(r[10], padded("Filter Shifts: 0.000, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000"));
    EXPECT_EQ(get("drive/RMX/FREQU.DAT"), frequencies);
    IdleValues v{};
    ASSERT_TRUE(parse_idle_rows(r[15], r[16], v)) << r[15] << "\n" << r[16];
    EXPECT_EQ(v.rain, 1);
    EXPECT_NEAR(v.pressure, 1000.0, 0.7);
    EXPECT_NEAR(v.humidity, 90.0, 0.6);
    EXPECT_EQ(end_with_sigterm(), 27);
}

TEST_F(StartScreenSensors, ASilentControllerShowsNoResponseAndTheLoopRuns) {
    put_calibration_files();
    start(kDryScenario, {"--sim-fault", "controller=silent"});
    const auto r = wait_for_start_screen();
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(r[3], padded("Data Aquisition Board: NO RESPONSE"));
    EXPECT_EQ(r[4], padded("Sensor Calibration File: FOUND"));
    EXPECT_EQ(r[23], padded("Masurement Status: STANDBY                "));
    IdleValues v{};
    ASSERT_TRUE(parse_idle_rows(r[15], r[16], v)) << r[15] << "\n" << r[16];
    // Every housekeeping reading gives up: no sensor has measured anything,
    // so the instrument's temperatures stay at their unset 0 K and the
    // weather at what the program assumes before measuring (290 K,
    // 1000 mbar, 80 %); the fault row names a failed sensor.
    EXPECT_NEAR(v.rec1, -273.15, 0.06);
    EXPECT_NEAR(v.rec2, -273.15, 0.06);
    EXPECT_NEAR(v.amb1, -273.15, 0.06);
    EXPECT_NEAR(v.env, 16.85, 0.06);
    EXPECT_EQ(v.pressure, 1000.0f);
    EXPECT_EQ(v.humidity, 80.0f);
    EXPECT_EQ(v.infrared, 0.0f);
    int channel = 0;
    char sensor[40] = {};
    EXPECT_EQ(std::sscanf(r[22].c_str(), "Sensor %39[^:]: NO READING (channel %d), last value kept", sensor, &channel),
              2)
        << r[22];
    EXPECT_GE(channel, 1);
    EXPECT_LE(channel, 8);
    // The status nibble reads 0, a closed shutter; a controller that does
    // not answer is no rain.
    EXPECT_EQ(v.rain, 0);
    EXPECT_EQ(end_with_sigterm(), 27);
}

}  // namespace
