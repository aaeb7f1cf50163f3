// The instrument's identity: the model code from RAD.ID, the option
// switches from RMX.CFG, and what startup shows and sets for each model.
#include <gtest/gtest.h>

#include <cstring>

#include <array>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/platform.h"
#include "tests/core/core_state.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::padded;
using rmx_test::put_file;

// Plants RAD.ID or RMX.CFG on the simulated drive, runs get_id, get_config or the whole of
// rmx_startup, and compares the core's globals and the console rows with a table of expected
// values. Startup reads the files, so each case puts its file in place first. The results land in
// process-wide globals that outlive a test: the fixture resets them before every test, and the
// tests that loop over startups set back what an earlier pass could leave behind. The last test
// asks the model table directly, without files or startup.
class Identity : public rmx_test::SimulatedInstrument {
protected:
    // The core's globals are reset before the base class sets up, so that the simulated instrument
    // comes up on initial values and not on those of the preceding test.
    void SetUp() override {
        rmx_test::reset_core_state();
        rmx_test::SimulatedInstrument::SetUp();
    }
};

// The order is that of the lines in RMX.CFG, so element i answers to character i of the string
// given to config(). SwitchDelay is element 11, between FullDickeFlag and IRR2Flag; a new option
// has to go in at the same place here, in config()'s strings and in the expected arrays.
std::array<int, 13> options() {
    return {InclinationFlag, RainFlagMethod, FeuchteSensor, DickeSwitch1, DickeSwitch2, EncoderFlag, IRRInterface,
            SecondAmbSensor, VerifyLCA, GPSClock, FullDickeFlag, SwitchDelay, IRR2Flag};
}

// The same option values as in reset_core_state(), for use between the cases of one test, where
// SetUp does not run again. The two lists have to stay in step.
void restore_default_options() {
    InclinationFlag = 1;
    RainFlagMethod = FeuchteSensor = DickeSwitch1 = DickeSwitch2 = EncoderFlag = IRRInterface = 0;
    SecondAmbSensor = VerifyLCA = GPSClock = FullDickeFlag = IRR2Flag = 0;
    SwitchDelay = 40;
}

// Thirteen option lines with the given value characters, CR LF ended.
std::string config(const std::string& values) {
    std::string text;
    for (char v : values) {
        text += v;
        // The text behind the value makes the reader skip to the line end: only the first
        // character of a line may count.
        text += " comment\r\n";
    }
    return text;
}

TEST_F(Identity, ModelCodeFromRadId) {
    struct Case {
        const char* name;
        std::string bytes;
        int expected;
    };
    // The expected codes are those of a decimal number read from the first two bytes: a leading
    // blank is passed over, the number ends at the first other character, and no digits give 0. So
    // "123" gives 12 and "x3" gives 0. The binary case passes its length because the string would
    // otherwise end at its zero byte.
    const std::vector<Case> cases = {
        {"two digits", "12", 12},
        {"one digit then line end", "7\r\n", 7},
        {"one digit then blank", "5 ", 5},
        {"only the first two bytes count", "123", 12},
        {"leading blank", " 4", 4},
        {"not a number", "AB", 0},
        {"digit after junk", "x3", 0},
        {"empty file", "", 0},
        {"binary bytes", std::string("\xff\x00", 2), 0},
    };
    for (const auto& c : cases) {
        put_file("C:\\RMX\\RAD.ID", c.bytes);
        EXPECT_EQ(get_id(), c.expected) << c.name;
    }
    // The last case's file has to go first, or its bytes would give 0 again. An absent file and an
    // empty one differ: 3 against 0.
    platform::remove_file("C:\\RMX\\RAD.ID");
    EXPECT_EQ(get_id(), 3) << "missing RAD.ID is the CEDAR";
}

TEST_F(Identity, OptionSwitchesFromRmxCfgAndOnTheConfigurationRow) {
    struct Case {
        const char* name;
        std::string bytes;
        std::array<int, 13> expected;
    };
    std::string lf_only = config("1211111121191");
    // Each pass shortens one CR LF to a single LF, so the search runs dry after the thirteen
    // lines.
    for (std::size_t p; (p = lf_only.find("\r\n")) != std::string::npos;) lf_only.replace(p, 2, "\n");
    std::string cr_only = config("0200000020050");
    for (std::size_t p; (p = cr_only.find("\r\n")) != std::string::npos;) cr_only.replace(p, 2, "\r");
    const std::vector<Case> cases = {
        {"CR LF lines", config("1211111121191"), {1, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 90, 1}},
        {"LF-only lines read the same", lf_only, {1, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 90, 1}},
        {"CR-only lines", cr_only, {0, 2, 0, 0, 0, 0, 0, 0, 2, 0, 0, 50, 0}},
        // An empty line: its line end is taken as the value of the option
        // whose line it stands on, which is invalid.
        {"empty line 2", "1\r\n\r\n1\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n9\r\n1\r\n",
         {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 90, 1}},
        {"empty line 12", config("12111111211") + "\r\n1\r\n", {1, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 40, 1}},
        {"SwitchDelay 9 is 90 ms", config("1000000000090"), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90, 0}},
        {"SwitchDelay 0 is out of range", config("1000000000000"), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}},
        {"SwitchDelay A is not a digit", config("10000000000A0"), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}},
        {"RainFlagMethod 3 becomes 0, VerifyLCA 2 stays", config("1300000020010"),
         {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 10, 0}},
        {"a switch of 2 becomes 0", config("2020202020222"), {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 20, 0}},
        {"short file keeps the defaults of the missing lines", "0\r\n2", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}},
        {"empty file keeps every default", "", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}},
        {"binary junk", std::string("\x01\xff\x00\x80\r\n\xfe\x31\x32\n\x00\x00", 12),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}},
    };
    for (const auto& c : cases) {
        // Needed before every case, since the short and empty files would otherwise show the
        // options of the case before them.
        restore_default_options();
        put_file("C:\\RMX\\RMX.CFG", c.bytes);
        rmx_startup();
        EXPECT_EQ(options(), c.expected) << c.name;
        char row[81];
        // Twelve of the thirteen options stand on the row; IRR2Flag is read and checked through
        // options() but not shown.
        std::snprintf(row, sizeof row, "Configuration: %d %d %d %d %d %d %d %d %d %d %d %d", c.expected[0],
                      c.expected[1], c.expected[2], c.expected[3], c.expected[4], c.expected[5], c.expected[6],
                      c.expected[7], c.expected[8], c.expected[9], c.expected[10], c.expected[11]);
        EXPECT_EQ(platform::console_row(10), padded(row)) << c.name;
    }
}

// Both values differ from the defaults, so the test fails if get_config writes defaults when the
// file is missing, and not only if it writes garbage.
TEST_F(Identity, MissingRmxCfgKeepsTheDefaults) {
    InclinationFlag = 0;  // as if set by an earlier reading
    SwitchDelay = 70;
    get_config();
    EXPECT_EQ(InclinationFlag, 0);
    EXPECT_EQ(SwitchDelay, 70);
}

TEST_F(Identity, EveryModelCodeAtStartup) {
    struct Case {
        int code;
        const char* row1;  // nullptr: the configuration line
        const char* ownid;
        const char* row9;
        // Steps in one full turn of the mirror; the resolution, the encoder scale and the parking
        // position are checked against it.
        int stepper_count;
        std::array<int, 14> gain_smoothing;
    };
    const std::array<int, 14> none{};
    const std::array<int, 14> seven20 = {20, 20, 20, 20, 20, 20, 20, 0, 0, 0, 0, 0, 0, 0};
    const std::array<int, 14> two20 = {20, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::array<int, 14> six30 = {30, 30, 30, 30, 30, 30, 0, 0, 0, 0, 0, 0, 0, 0};
    // The simulated board's mirror answers every model's startup; model code
    // 11 has none to start.
    const char* no_elevation = "Elevation Mirror Controller: OK";
    const std::vector<Case> cases = {
        {1, "ID: ORV-ALDER, Temperature Profiler (Version 7.61)", "Temperature Profiler (51-58 GHz)",
         no_elevation, 600, none},
        {2, "ID: ORV-BIRCH, Humidity Profiler (Version 7.61)", "Water Vapour Profiler (22-32 GHz)", no_elevation,
         600, seven20},
        {3, "ID: ORV-CEDAR, Humidity and Temperature Profiler (Version 7.61)",
         "Water Vapour Profiler (22-32 GHz) + Temperature Profiler (51-58 GHz)", no_elevation, 600, seven20},
        {4, "ID: ORV-ELM, Two Channel Radiometer (Version 7.61)", "Two Channel Radiometer (15.3 + 90.0 GHz)",
         no_elevation, 600, two20},
        {5, "ID: ORV-DOGWOOD, Low Humidity and Temperature Profiler (Version 7.61)",
         "Low Water Vapour Profiler (183-191 GHz) + Temperature Profiler (51-58 GHz)", no_elevation, 600, six30},
        {6, "ID: ORV-GUM, Two Channel LWP Radiometer (Version 7.61)",
         "Two Channel LWP Radiometer (90.0 + 150.0 GHz)", no_elevation, 600,
         {10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {7, "ID: ORV-FIR, Two Channel LWP Radiometer (Version 7.61)",
         "Two Channel LWP Radiometer (36.5 + 90.0 GHz)", no_elevation, 600, two20},
        {10, "ID: ORV-HAZEL, Three Channel LWP/Snow Radiometer (Version 7.61)",
         "Three Channel LWP/Snow Radiometer (90.0 + DP 150.0 GHz)",
         "Calib. Mirror Contr.: OK                Elevation Contr.: OK", 200, none},
        {11, "ID: ORV-JUNIPER-KV, Humidity and Temperature Profiler (Version 7.61)",
         "Water Vapour Profiler (22-32 GHz) + Temperature Profiler (50-55 GHz)",
         "Elevation Mirror Controller: NOT OPERATING", 600,
         {20, 20, 20, 20, 20, 20, 20, 8, 8, 8, 8, 8, 8, 8}},
        {12, "ID: ORV-JUNIPER-183, Low Humidity Profiler (Version 7.61)", "Low Water Vapour Profiler (183-197 GHz)",
         no_elevation, 100, six30},
        {0, nullptr, "", no_elevation, 600, none},
        {8, nullptr, "", no_elevation, 600, none},
        {9, nullptr, "", no_elevation, 600, none},
    };
    // This test writes no RMX.CFG, so the options keep their reset values: InclinationFlag 1 and
    // SwitchDelay 40.
    const std::string configuration = "Configuration: 1 0 0 0 0 0 0 0 0 0 0 40";
    for (const auto& c : cases) {
        SCOPED_TRACE("model code " + std::to_string(c.code));
        // A one-digit code needs a line end behind it, while 10 to 12 fill both bytes that get_id
        // looks at and are written without one.
        put_file("C:\\RMX\\RAD.ID", c.code < 10 ? std::to_string(c.code) + "\r\n" : std::to_string(c.code));
        // Model 10 parks at 100, half of its 200 steps, and model 11 comes next with 0 expected.
        // Clearing the position here keeps that 0 from resting on the model before it. Model 12
        // stops at 25, a quarter of its 100 steps.
        steppos = 0;
        rmx_startup();
        EXPECT_EQ(OwnC, c.code);
        EXPECT_EQ(platform::console_row(1), padded(c.row1 ? c.row1 : configuration));
        EXPECT_EQ(platform::console_row(2), padded(std::string(75, '-')));
        EXPECT_STREQ(ownid, c.ownid);
        // Row 9 is shared with the azimuth controller's search from column
        // 40 on: the elevation lines are checked over their own spans.
        const std::string row9 = platform::console_row(9), want9 = padded(c.row9);
        // Model 10 has two texts on the row: one from column 1 and one in columns 41 to 65, which
        // is index 40 and 25 characters.
        if (c.code == 10) {
            EXPECT_EQ(row9.substr(0, 39), want9.substr(0, 39));
            EXPECT_EQ(row9.substr(40, 25), want9.substr(40, 25));
        } else {
            EXPECT_EQ(row9.substr(0, std::strlen(c.row9)), c.row9);
        }
        EXPECT_EQ(StepperCount, c.stepper_count);
        // With 600 steps the scale is 4096 / 600, about 6.83, and one step is 0.6 degrees; with
        // 200 steps they are 20.48 and 1.8.
        EXPECT_FLOAT_EQ(EncoderScale, 4096.0f / static_cast<float>(c.stepper_count));
        EXPECT_FLOAT_EQ(StepperResolution, 360.0f / static_cast<float>(c.stepper_count));
        std::array<int, 14> gain{}, noise{};
        for (int i = 0; i < 14; ++i) {
            gain[i] = GSmoothFactor[i];
            noise[i] = SNSmoothFactor[i];
        }
        EXPECT_EQ(gain, c.gain_smoothing);
        EXPECT_EQ(noise, (std::array<int, 14>{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
        // The mirror at its zero mark, or parked at a quarter turn.
        EXPECT_EQ(steppos, c.code == 12 ? 25 : c.code == 11 ? 0 : c.stepper_count / 2);
    }
}

TEST_F(Identity, DefaultChannelsOfTheModelTable) {
    const ModelEntry& cedar = model_entry(3);
    EXPECT_EQ(cedar.rec1_count, 7);
    EXPECT_FLOAT_EQ(cedar.rec1[0], 22.24f);
    EXPECT_FLOAT_EQ(cedar.rec1[6], 31.40f);
    EXPECT_EQ(cedar.rec2_count, 7);
    EXPECT_FLOAT_EQ(cedar.rec2[6], 58.00f);
    const ModelEntry& dogwood = model_entry(5);
    EXPECT_EQ(dogwood.rec1_count, 6);
    // The count is 6, so index 6 lies behind the last channel and has to read as zero.
    EXPECT_FLOAT_EQ(dogwood.rec1[6], 0.0f);
    const ModelEntry& juniper = model_entry(11);
    EXPECT_EQ(juniper.rec2_count, 4);
    EXPECT_FLOAT_EQ(juniper.rec2[3], 53.75f);
    EXPECT_EQ(model_entry(12).rec1_count, 7);
    EXPECT_FLOAT_EQ(model_entry(12).rec1[6], 195.96f);
    // Codes in the gap, above the table and below zero all give an entry without channels or ID
    // text. For 0, 8 and 9 startup then shows the configuration on row 1.
    for (int code : {0, 8, 9, 13, -1}) {
        EXPECT_EQ(model_entry(code).rec1_count, 0) << code;
        EXPECT_EQ(model_entry(code).rec2_count, 0) << code;
        EXPECT_EQ(model_entry(code).id_format, nullptr) << code;
    }
}

}  // namespace
