// The once-per-second work: counting seconds, the heater and the rain
// after-run, the power-failure flag, the receivers' thermal stability
// indicators and the measurement status line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "tests/core/core_state.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::padded;

constexpr int kRainBit = 0x00010000;
constexpr int kHeaterBit = 0x00020000;
constexpr int kPowerFailureBit = 0x10000000;

class OncePerSecond : public rmx_test::SimulatedInstrument {
protected:
    void SetUp() override {
        rmx_test::reset_core_state();
        rmx_test::SimulatedInstrument::SetUp();
        // The GPIO lines to the acquisition controller, as startup sets them
        // up; the rain flag and the heater go through them.
        initialize_GPIO();
    }

    // Moves virtual time to 10 ms after the clock's next second change, so
    // that the calls that follow at once all fall into that one second.
    void to_next_second() {
        const sim::Nanos tick = board().rtc.next_tick();
        board().clock.advance(tick - board().clock.now() + 10 * sim::kMillisecond);
    }

    // n new clock seconds, one Timeloop call in each.
    void run_seconds(int n) {
        for (int i = 0; i < n; ++i) {
            to_next_second();
            Timeloop();
        }
    }
};

TEST_F(OncePerSecond, CountsEachNewSecondOnce) {
    to_next_second();
    Timeloop();
    EXPECT_EQ(LaufSeconds, 1);
    EXPECT_EQ(Actualize, 1);
    const int first = oldsec;
    EXPECT_EQ(first, generate_seconds(ActYear, ActMonth, ActDay, ActHour, ActMinute, ActSecond));
    EXPECT_EQ(ActSeconds, first);

    // A second call in the same second only reads the clock.
    Heaterkontrolle = FTD = GPSact = 0;
    Timeloop();
    EXPECT_EQ(LaufSeconds, 1);
    EXPECT_EQ(Actualize, 0);
    EXPECT_EQ(oldsec, first);
    EXPECT_EQ(Heaterkontrolle + FTD + GPSact, 0);

    to_next_second();
    Timeloop();
    EXPECT_EQ(LaufSeconds, 2);
    EXPECT_EQ(Actualize, 1);
    EXPECT_EQ(oldsec, first + 1);
    EXPECT_EQ(Heaterkontrolle, 1);
    EXPECT_EQ(FTD, 1);
    EXPECT_EQ(GPSact, 1);

    // Seconds that pass without a call are not made up.
    board().clock.advance(5 * sim::kSecond);
    to_next_second();
    Timeloop();
    EXPECT_EQ(LaufSeconds, 3);
    EXPECT_EQ(oldsec, first + 7);
}

TEST_F(OncePerSecond, LocalTimeAddsTheShift) {
    UTCflag = 0;
    LocalTimeShift = 3600;
    run_seconds(1);
    EXPECT_EQ(ActSeconds, oldsec + 3600);
    UTCflag = 1;
    run_seconds(1);
    EXPECT_EQ(ActSeconds, oldsec);
}

// The seconds count passes 2^31 on 2069-01-19 at 03:14:08; the local shift
// is added modulo 2^32 like the count, so local time runs on across it.
TEST_F(OncePerSecond, LocalTimeRunsOnPastTheCountsSignBitIn2069) {
    set_date_and_time(69, 1, 19, 2, 59, 58);
    UTCflag = 0;
    LocalTimeShift = 3600;
    run_seconds(2);
    int year, month, day, hour, minute, second;
    generate_date_time(ActSeconds, &year, &month, &day, &hour, &minute, &second);
    EXPECT_EQ(std::vector<int>({year, month, day, hour, minute, second}), std::vector<int>({2069, 1, 19, 4, 0, 0}));
    EXPECT_EQ(static_cast<std::uint32_t>(ActSeconds), static_cast<std::uint32_t>(oldsec) + 3600u);
}

TEST_F(OncePerSecond, HeaterIsCheckedEveryTenSeconds) {
    struct Case {
        const char* name;
        float humidity;   // SmoothFeuchte, %
        float threshold;  // HumidityThresh
        int after_run;    // RegenNachlaufZeit at the start
        bool heater;
    };
    const std::vector<Case> cases = {
        {"exactly at the threshold", 70.0f, 0.7f, 0, true},
        {"just below the threshold", 69.9f, 0.7f, 0, false},
        {"above the threshold", 95.0f, 0.7f, 0, true},
        {"dry but in the rain after-run", 20.0f, 0.7f, 100, true},
        {"after-run ends before the check", 20.0f, 0.7f, 9, false},
        {"lower threshold", 50.0f, 0.5f, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmoothFeuchte = c.humidity;
        HumidityThresh = c.threshold;
        RegenNachlaufZeit = c.after_run;
        const int before = DigFlags & kHeaterBit;
        run_seconds(9);
        EXPECT_EQ(DigFlags & kHeaterBit, before) << "no check before the tenth second";
        run_seconds(1);
        EXPECT_EQ((DigFlags & kHeaterBit) != 0, c.heater);
        EXPECT_EQ(Heaterkontrolle, 0);
    }
}

TEST_F(OncePerSecond, HeaterStaysOnFor900SecondsAfterTheRain) {
    // The last rain second has just passed: the after-run starts at 900 s.
    // The simulated air is humid; the threshold keeps humidity out of it.
    HumidityThresh = 1.01f;
    RegenNachlaufZeit = 900;
    run_seconds(10);
    EXPECT_EQ(RegenNachlaufZeit, 890);
    EXPECT_NE(DigFlags & kHeaterBit, 0);
    EXPECT_EQ(DigFlags & kRainBit, 0) << "no rain now";
    run_seconds(880);
    EXPECT_EQ(RegenNachlaufZeit, 10);
    EXPECT_NE(DigFlags & kHeaterBit, 0);
    run_seconds(10);
    EXPECT_EQ(RegenNachlaufZeit, 0);
    EXPECT_EQ(DigFlags & kHeaterBit, 0);
    run_seconds(5);
    EXPECT_EQ(RegenNachlaufZeit, 0) << "the after-run does not go below zero";
}

TEST_F(OncePerSecond, PowerFailureFlagClearsWhenItsCounterHasRunDown) {
    DigFlags |= kPowerFailureBit;
    PowerFailureCounter = 2;
    run_seconds(1);
    EXPECT_EQ(PowerFailureCounter, 1);
    EXPECT_NE(DigFlags & kPowerFailureBit, 0);
    run_seconds(1);
    EXPECT_EQ(PowerFailureCounter, 0);
    EXPECT_NE(DigFlags & kPowerFailureBit, 0);
    run_seconds(1);
    EXPECT_EQ(DigFlags & kPowerFailureBit, 0);
}

TEST_F(OncePerSecond, StabilityBitsClearForTheFirst600Seconds) {
    struct Case {
        const char* name;
        float step;  // K per second
        int expected_bits;
    };
    // A receiver 0.02 K/s warmer every second has five-minute means 6 K
    // apart: not stable. A constant one is.
    for (const Case& c : {Case{"constant temperature", 0.0f, 0x1}, Case{"drifting temperature", 0.02f, 0x2}}) {
        SCOPED_TRACE(c.name);
        TS1Lauf = 0;
        TS1Fill = 1;
        TS1Sum1 = TS1Sum2 = 0.0f;
        Rec1Stability = -1.0f;
        DigFlags = 0x0C000000;  // receiver 2's bits are not touched
        for (int i = 0; i < 600; ++i) {
            TS1_Indicator(300.0f + c.step * i);
            ASSERT_EQ((DigFlags >> 24) & 0x3, 0) << "call " << i + 1;
            ASSERT_FLOAT_EQ(Rec1Stability, -1.0f);
        }
        TS1_Indicator(300.0f + c.step * 600);
        EXPECT_EQ((DigFlags >> 24) & 0x3, c.expected_bits);
        EXPECT_EQ(DigFlags & 0x0C000000, 0x0C000000);
        EXPECT_NEAR(Rec1Stability, c.step * 300.0f, 0.01f);
    }
}

TEST_F(OncePerSecond, SecondReceiverHasItsOwnIndicator) {
    for (int i = 0; i < 601; ++i) TS2_Indicator(310.0f + 0.01f * i);
    EXPECT_EQ((DigFlags >> 24) & 0xF, 0x8) << "receiver 2 not stable, receiver 1 untouched";
    EXPECT_NEAR(Rec2Stability, 3.0f, 0.01f);
    EXPECT_FLOAT_EQ(Rec1Stability, -1.0f);

    // Over the next ten minutes of constant temperature the older half
    // catches up with the newer and the receiver becomes stable.
    for (int i = 0; i < 600; ++i) TS2_Indicator(316.0f);
    EXPECT_EQ((DigFlags >> 24) & 0xF, 0x4);
    EXPECT_NEAR(Rec2Stability, 0.0f, 0.01f);
}

TEST_F(OncePerSecond, IndicatorsRunFromTheClockStep) {
    run_seconds(600);
    EXPECT_EQ((DigFlags >> 24) & 0xF, 0);
    run_seconds(1);
    const int receiver1 = (DigFlags >> 24) & 0x3, receiver2 = (DigFlags >> 26) & 0x3;
    EXPECT_TRUE(receiver1 == 1 || receiver1 == 2) << "receiver 1 exactly one of its bits: " << receiver1;
    EXPECT_TRUE(receiver2 == 1 || receiver2 == 2) << "receiver 2 exactly one of its bits: " << receiver2;
}

TEST_F(OncePerSecond, MeasurementStatusLine) {
    struct Case {
        int state;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, "Masurement Status: STANDBY                "},
        {1, "Masurement Status: MEASUREMENT RUNNING... "},
        {2, "Masurement Status: CALIBRATING...         "},
        {3, "Masurement Status: MEASUREMENT HALTED     "},
        {4, "Masurement Status: ABSOLUTE CALIBRATION..."},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(std::string(c.text).size(), 42u);
        // Each text overwrites the previous one, which is longer or as long.
        platform::console_goto(1, 24);
        platform::console_write("Masurement Status: ABSOLUTE CALIBRATION...");
        measurementflag = c.state;
        disp_meas_status();
        EXPECT_EQ(platform::console_row(24), padded(c.text)) << c.state;
    }
    for (int state : {10, 5, -1}) {
        platform::console_goto(1, 24);
        platform::console_write(padded("previous").c_str());
        measurementflag = state;
        disp_meas_status();
        EXPECT_EQ(platform::console_row(24), padded("previous")) << state;
    }
}

}  // namespace
