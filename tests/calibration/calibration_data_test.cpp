// The calibration parameters and their files: ABSCAL.CLB with its three load
// results and plausibility limits, the save after an absolute calibration
// with the merge of a one-receiver calibration and the history ABSCAL.HIS,
// and GAIN.DAT / TSYS.DAT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using namespace rmx_test::drive_files;
using rmx_test::padded;

// DOS-style names. path() and platform::host_path() turn them into host names where a test has to
// create, look for or remove something through std::filesystem.
constexpr const char kClb[] = "C:\\RMX\\ABSCAL.CLB";
constexpr const char kTmp[] = "C:\\RMX\\ABSCAL.TMP";
constexpr const char kHis[] = "C:\\RMX\\ABSCAL.HIS";
constexpr const char kGainDat[] = "C:\\RMX\\GAIN.DAT";
constexpr const char kTsysDat[] = "C:\\RMX\\TSYS.DAT";
constexpr const char kDeltDat[] = "C:\\RMX\\DELT.DAT";
// ABSCAL.CLB begins with this number. The history has its own at its start, and its records leave
// this one out.
constexpr std::int32_t kClbMagic = 0x1B4DF902;
constexpr std::int32_t kHisMagic = 0x025BFDE9;

// An ABSCAL.CLB written field by field as the instrument lays it out.
struct ClbFile {
    // The defaults make a file that passes the load's limits in total power, so a test spoils one
    // field and knows that field decides the result.
    std::int32_t magic = kClbMagic;
    std::int32_t model = 3;
    // In every pair element 0 belongs to receiver 1 and element 1 to receiver 2. Type 1 is what
    // the save writes for an absolute calibration, and 0 stands for a receiver without one.
    std::int32_t caltype[2] = {1, 1};
    std::int32_t time[2] = {755000000, 755000100};
    float ambient[2] = {288.5f, 289.5f};
    float pressure[2] = {1001.0f, 1002.0f};
    float hot[2] = {290.25f, 291.25f};
    float cold[2] = {77.25f, 77.5f};
    // The lists are vectors because their length is part of the layout: a test that shortens one
    // also changes the count that bytes() writes and moves everything stored behind it.
    std::vector<float> freq[2] = {{22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.4f},
                                  {51.26f, 52.28f, 53.86f, 54.94f, 56.66f, 57.3f, 58.0f}};
    // Entries 0 to 6 are receiver 1's channels and 7 to 13 receiver 2's. The flags and the four
    // parameter blocks keep these 14 slots however short the frequency lists are.
    std::int32_t flags[14] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    float gain[14], noise[14], sysnoise[14], alpha[14];

    // Gain, noise and system noise differ in every slot, so a value that lands at a wrong index
    // shows. Gain runs from 0.004 to 0.0053. Alpha repeats after seven, from 0.95 to 1.01 for each
    // receiver, and so stays between 0.9 and 1.1 but does not tell the receivers apart.
    ClbFile() {
        for (int i = 0; i < 14; ++i) {
            gain[i] = 0.004f + 0.0001f * i;
            noise[i] = 200.0f + i;
            sysnoise[i] = 400.0f + 10.0f * i;
            alpha[i] = 0.95f + 0.01f * (i % 7);
        }
    }

    // Lays the fields out in file order. With seven channels on each receiver the counts are at
    // offsets 76 and 108, the flags at 140, gain at 196, noise at 252, system noise at 308 and
    // alpha at 364. The offsets in the tests below rest on this order.
    std::string bytes() const {
        std::string b = le_int(magic) + le_int(model);
        for (int v : caltype) b += le_int(v);
        for (int v : time) b += le_int(v);
        for (const float* pair : {ambient, pressure, hot, cold}) b += le_float(pair[0]) + le_float(pair[1]);
        // Five zero integers fill offsets 56 to 75, between the header pairs and the first
        // frequency count.
        for (int k = 0; k < 5; ++k) b += le_int(0);
        for (const auto& list : freq) {
            // The count stands directly before its list. Each frequency less shortens the file by
            // 4 bytes and moves the later blocks forward by as much.
            b += le_int(static_cast<std::int32_t>(list.size()));
            for (float f : list) b += le_float(f);
        }
        for (int v : flags) b += le_int(v);
        for (const float* block : {gain, noise, sysnoise, alpha}) {
            for (int i = 0; i < 14; ++i) b += le_float(block[i]);
        }
        return b;
    }
};

// Bare floats with no count or magic, as GAIN.DAT and TSYS.DAT hold them: 14 values give 56 bytes.
std::string floats_bytes(const float* v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += le_float(v[i]);
    return b;
}

class CalibrationData : public rmx_test::SimulatedInstrument {
protected:
    // Sets up model 3 in total power with seven channels on each receiver, the case that ClbFile's
    // defaults fit. The base class runs first so that these values stand over whatever it sets.
    void SetUp() override {
        SimulatedInstrument::SetUp();
        OwnC = 3;
        FullDickeFlag = 0;
        Rec1FreqAnz = 7;
        Rec2FreqAnz = 7;
        MyFreqAnz = 14;
    }

    // Memory that a load must leave or replace.
    static void mark_memory(float value) {
        // Twenty entries are marked although a file holds 14, so a load that writes past entry 13
        // can be noticed.
        for (int i = 0; i < 20; ++i) Gain[i] = NoiseTemp[i] = SystemNoise[i] = Alpha[i] = value;
        // The flags start at 1 over the whole array, because a load that has to clear them would
        // otherwise pass without doing anything.
        for (int& flag : calibrated) flag = 1;
    }

    // Looks at the whole array, including the entries past the 14 channels that a file stores.
    static bool any_calibrated() {
        for (int flag : calibrated) {
            if (flag) return true;
        }
        return false;
    }

    // The values of a calibration in memory that an absolute calibration of
    // both receivers leaves, distinct per channel.
    static void calibration_in_memory(float base) {
        // The base tells one calibration from another. Base 3 gives Gain[0] 0.003, hot loads of
        // 283 and 284 and first frequencies of 23 and 53. Alpha[13] becomes 1 + 0.013 * base, so a
        // base of 8 would give 1.104 and no longer load as plausible.
        for (int i = 0; i < 14; ++i) {
            Gain[i] = 0.001f * base + 0.0001f * i;
            NoiseTemp[i] = 100.0f * base + i;
            SystemNoise[i] = 300.0f * base + i;
            Alpha[i] = 1.0f + 0.001f * base * i;
        }
        for (int c = 0; c < 7; ++c) {
            CalFrqRec1[c] = 20.0f + base + c;
            CalFrqRec2[c] = 50.0f + base + c;
        }
        CalHT1 = 280.0f + base;
        CalHT2 = 281.0f + base;
        LNTemp = 77.0f + 0.01f * base;
    }
};

// ---- Load results -----------------------------------------------------------------

TEST_F(CalibrationData, PlausibleFileLoadsAsFoundWithItsValues) {
    put_file(kClb, ClbFile().bytes());
    mark_memory(-1.0f);
    calibrated[20] = 1;
    EXPECT_EQ(load_calibration_data(), 1);
    // A second default ClbFile holds the same values as the one written. Exact comparison is right
    // here because the floats travel as their bits and are not recomputed.
    const ClbFile file;
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(calibrated[i], 1);
        EXPECT_EQ(Gain[i], file.gain[i]);
        EXPECT_EQ(NoiseTemp[i], file.noise[i]);
        EXPECT_EQ(SystemNoise[i], file.sysnoise[i]);
        EXPECT_EQ(Alpha[i], file.alpha[i]);
    }
    EXPECT_EQ(Gain[14], -1.0f) << "only entries 0..13 are stored";
    EXPECT_EQ(calibrated[20], 1) << "a valid file leaves the entries it does not hold";
    EXPECT_EQ(AmbT1, 288.5f);
    EXPECT_EQ(AmbT2, 289.5f);
    EXPECT_EQ(CalFrqRec1[3], 25.44f);
    EXPECT_EQ(CalFrqRec2[6], 58.0f);
}

TEST_F(CalibrationData, GainAndTsysFilesReplaceTheFilesValuesOnlyWhenPresent) {
    put_file(kClb, ClbFile().bytes());
    float newer[14];
    // These gains fall from 0.009 to 0.0077 while the file's rise from 0.004 to 0.0053, so the two
    // sources agree in no channel.
    for (int i = 0; i < 14; ++i) newer[i] = 0.009f - 0.0001f * i;
    put_file(kGainDat, floats_bytes(newer, 14));
    EXPECT_EQ(load_calibration_data(), 1);
    const ClbFile file;
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(Gain[i], newer[i]);
        EXPECT_EQ(SystemNoise[i], file.sysnoise[i]) << "no TSYS.DAT: the file's system noise";
    }

    // The gains of the first load are still in memory. The second load must bring the file's own
    // gains back, which shows that GAIN.DAT leaves no lasting effect once it is gone.
    std::filesystem::remove(path(kGainDat));
    float tsys[14];
    for (int i = 0; i < 14; ++i) tsys[i] = 700.0f + i;
    put_file(kTsysDat, floats_bytes(tsys, 14));
    EXPECT_EQ(load_calibration_data(), 1);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(Gain[i], file.gain[i]) << "no GAIN.DAT: the file's gains";
        EXPECT_EQ(SystemNoise[i], tsys[i]);
    }
}

TEST_F(CalibrationData, ImplausibleFileLoadsAsCorruptedKeepingWhatItRead) {
    ClbFile file;
    file.sysnoise[9] = -5.0f;  // receiver 2, channel 2
    // One cleared flag shows that the load takes the flags one by one from the file, rather than
    // setting or clearing them together because of the failed check.
    file.flags[3] = 0;
    put_file(kClb, file.bytes());
    float newer[14];
    // 0.05 is within the gain limit of 0.1, so these values would be accepted if GAIN.DAT were
    // read. Gain[0] therefore tells whether it was.
    for (float& v : newer) v = 0.05f;
    put_file(kGainDat, floats_bytes(newer, 14));
    EXPECT_EQ(load_calibration_data(), 2);
    EXPECT_EQ(SystemNoise[9], -5.0f);
    EXPECT_EQ(Gain[0], file.gain[0]) << "GAIN.DAT is not read after a failed check";
    EXPECT_EQ(calibrated[3], 0);
    EXPECT_EQ(calibrated[4], 1) << "the channels keep the flags read from the file";
}

TEST_F(CalibrationData, OnlyTheChannelsInUseAreChecked) {
    ClbFile file;
    file.gain[6] = 0.0f;   // receiver 1, channel 6
    file.alpha[13] = 5.0f; // receiver 2, channel 6
    put_file(kClb, file.bytes());
    // The channels to check come from the counts in memory, not from the file, whose lists still
    // have seven entries. With six in use, indices 6 and 13 hold the two bad values unseen.
    Rec1FreqAnz = 6;
    Rec2FreqAnz = 6;
    EXPECT_EQ(load_calibration_data(), 1);
    // Receiver 1's seventh channel is in use again and its gain of 0 fails. Receiver 2 stays at
    // six, so its alpha of 5 has no part in this result.
    Rec1FreqAnz = 7;
    EXPECT_EQ(load_calibration_data(), 2);
    // At startup the file is read before the frequency list: no channel is
    // in use yet and nothing is checked.
    Rec1FreqAnz = Rec2FreqAnz = 0;
    EXPECT_EQ(load_calibration_data(), 1);
}

TEST_F(CalibrationData, WrongMagicLoadsAsNotFoundAndLeavesTheParameters) {
    ClbFile file;
    // One more than the right number, with everything behind it correct, so the magic alone
    // decides.
    file.magic = 0x1B4DF903;
    put_file(kClb, file.bytes());
    mark_memory(-1.0f);
    // Model 3's defaults would set this count to 7. The 5 that remains shows that the defaults
    // were not applied.
    Rec1FreqAnz = 5;
    EXPECT_EQ(load_calibration_data(), 0);
    EXPECT_FALSE(any_calibrated()) << "all 50 flags cleared";
    EXPECT_EQ(Gain[0], -1.0f) << "no defaults over a file that is there";
    EXPECT_EQ(Alpha[13], -1.0f);
    EXPECT_EQ(Rec1FreqAnz, 5);
}

// Files that are not a calibration as the instrument writes it: each loads
// as not found, reads nothing beyond its layout into the arrays, and takes
// none of its values.
TEST_F(CalibrationData, DamagedFilesLoadAsNotFoundWithoutTakingAnything) {
    const std::string good = ClbFile().bytes();
    // 76 bytes of header, two lists of 4 + 28 bytes and five blocks of 56 make 420. The cut points
    // and count offsets below depend on this size.
    ASSERT_EQ(good.size(), 420u);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Replaces a count in place and keeps the length at 420, so the count no longer agrees with
    // the data behind it. Offset 76 is receiver 1's count and 108 receiver 2's.
    auto with_count = [&](std::size_t offset, std::int32_t n) {
        std::string b = good;
        b.replace(offset, 4, le_int(n));
        return b;
    };
    // The cuts fall in different parts of the layout: 60 within the five zero integers, 90 in the
    // middle of receiver 1's third frequency, and 419 one byte before the end of alpha. The
    // garbage has the right length, so its size cannot be what rejects it.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"magic only, short", good.substr(0, 3)},
        {"magic only", good.substr(0, 4)},
        {"ends in the header", good.substr(0, 60)},
        {"ends in the frequencies", good.substr(0, 90)},
        {"ends in the last block", good.substr(0, good.size() - 1)},
        {"one byte too many", good + '\0'},
        {"a second file appended", good + good},
        {"receiver 1 count 8", with_count(76, 8)},
        {"receiver 1 count -1", with_count(76, -1)},
        {"receiver 1 count huge", with_count(76, 0x7FFFFFFF)},
        {"receiver 2 count 1000", with_count(108, 1000)},
        {"garbage", std::string(420, '\xA5')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(kClb, c.bytes);
        // Marked again for each case, because the load before it has cleared the flags.
        mark_memory(-1.0f);
        // mark_memory does not reach these two. They come from the header and from the end of the
        // second list, so a load that stores fields while it is still reading would be caught
        // here.
        AmbT1 = -1.0f;
        CalFrqRec2[6] = -1.0f;
        EXPECT_EQ(load_calibration_data(), 0);
        EXPECT_FALSE(any_calibrated());
        EXPECT_EQ(Gain[0], -1.0f);
        EXPECT_EQ(SystemNoise[13], -1.0f);
        EXPECT_EQ(AmbT1, -1.0f);
        EXPECT_EQ(CalFrqRec2[6], -1.0f);
    }
}

// ---- Defaults without a file --------------------------------------------------------

struct DefaultsCase {
    int model;
    // The channel counts that the load itself must set when there is no file. Receiver 2's
    // channels start at index 7 whatever receiver 1's count is, so model 11 with 7 and 4 uses
    // indices 0 to 10.
    int rec1, rec2;
    float gain[14];
    float sysnoise[14];
    // The noise temperatures do not always follow the channels in use: model 11 has 11 channels
    // but 1000 in all 14 entries, and model 10 has three channels but 0 throughout.
    float noise[14];
};

// Entry 6 of model 5 keeps what it held (marked -1 here).
const DefaultsCase kDefaults[] = {
    {1, 0, 7,
     {0, 0, 0, 0, 0, 0, 0, .0032f, .0032f, .0032f, .0032f, .0032f, .0032f, .0032f},
     {0, 0, 0, 0, 0, 0, 0, 800, 800, 800, 800, 800, 800, 800},
     {0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 200, 200, 200, 200}},
    {2, 7, 0,
     {.005f, .005f, .005f, .005f, .005f, .005f, .005f, 0, 0, 0, 0, 0, 0, 0},
     {300, 300, 300, 300, 300, 300, 300, 0, 0, 0, 0, 0, 0, 0},
     {200, 200, 200, 200, 200, 200, 200, 0, 0, 0, 0, 0, 0, 0}},
    {3, 7, 7,
     {.005f, .005f, .005f, .005f, .005f, .005f, .005f, .0032f, .0032f, .0032f, .0032f, .0032f, .0032f, .0032f},
     {300, 300, 300, 300, 300, 300, 300, 800, 800, 800, 800, 800, 800, 800},
     {250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250}},
    {4, 2, 0,
     {.002f, .002f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {600, 600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {200, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {5, 6, 7,
     {.005f, .005f, .005f, .005f, .005f, .005f, -1, .0032f, .0032f, .0032f, .0032f, .0032f, .0032f, .0032f},
     {300, 300, 300, 300, 300, 300, -1, 800, 800, 800, 800, 800, 800, 800},
     {250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250}},
    {6, 2, 0,
     {.002f, .002f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {600, 600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {500, 500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {7, 2, 0,
     {.002f, .002f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {600, 600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {500, 500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {10, 3, 0,
     {.002f, .002f, .002f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {600, 600, 600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {11, 7, 4,
     {.005f, .005f, .005f, .005f, .005f, .005f, .005f, .005f, .005f, .005f, .005f, 0, 0, 0},
     {500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 0, 0, 0},
     {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
    {12, 7, 0,
     {.005f, .005f, .005f, .005f, .005f, .005f, .005f, 0, 0, 0, 0, 0, 0, 0},
     {500, 500, 500, 500, 500, 500, 500, 0, 0, 0, 0, 0, 0, 0},
     {500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500}},
};

// Takes over the fixture's set-up and adds the table row. The set-up chooses model 3 first, so
// each test has to put its own model code over it.
class CalibrationDefaults : public CalibrationData, public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(CalibrationDefaults, MissingFileLoadsAsNotFoundWithTheModelsDefaults) {
    const DefaultsCase& d = GetParam();
    OwnC = d.model;
    mark_memory(-1.0f);
    // -1 is no count in the table, so even an expected 0 has to be written by the load and cannot
    // be left over.
    Rec1FreqAnz = Rec2FreqAnz = -1;
    EXPECT_EQ(load_calibration_data(), 0);
    EXPECT_FALSE(any_calibrated());
    EXPECT_EQ(Rec1FreqAnz, d.rec1);
    EXPECT_EQ(Rec2FreqAnz, d.rec2);
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Gain[i], d.gain[i]);
        EXPECT_EQ(SystemNoise[i], d.sysnoise[i]);
        EXPECT_EQ(NoiseTemp[i], d.noise[i]);
        // Alpha is 1 in all 14 entries for every model in the table, also where the receiver has
        // no channels.
        EXPECT_EQ(Alpha[i], 1.0f);
    }
    // The clearing reaches the last marked entry, well past the 14 that a file would hold.
    EXPECT_EQ(Gain[19], 0.0f);

    // In full Dicke operation the default alpha is 0 rather than 1. The second load must replace
    // the ones that the first has just written.
    FullDickeFlag = 1;
    EXPECT_EQ(load_calibration_data(), 0);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(Alpha[i], 0.0f);
}

// The test names are built from the model codes. GoogleTest requires unique names within a suite,
// so a code may appear only once in the table.
INSTANTIATE_TEST_SUITE_P(ModelCodes, CalibrationDefaults, ::testing::ValuesIn(kDefaults),
                         [](const auto& info) { return "Model" + std::to_string(info.param.model); });

// Code 9 has no row in the table above. The arrays must end at 0 and not at the -1 they were
// marked with: the load clears them even when it has no defaults to fill in.
TEST_F(CalibrationData, ModelCodeWithoutDefaultsHasNoChannelsAndNoParameters) {
    OwnC = 9;
    mark_memory(-1.0f);
    EXPECT_EQ(load_calibration_data(), 0);
    EXPECT_EQ(Rec1FreqAnz, 0);
    EXPECT_EQ(Rec2FreqAnz, 0);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(Gain[i], 0.0f);
        EXPECT_EQ(SystemNoise[i], 0.0f);
        EXPECT_EQ(NoiseTemp[i], 0.0f);
    }
}

// ---- Plausibility limits ------------------------------------------------------------

enum class Param { kGain, kNoise, kSysNoise, kAlpha };

// One parameter value and the load result it must lead to: 1 for plausible or 2 for corrupted.
// full_dicke goes into FullDickeFlag, which decides the limits that alpha is held to.
struct LimitCase {
    const char* what;
    Param param;
    float value;
    int full_dicke;
    int expected;
};

// The next float up or down, the smallest step past a limit. Above 20000 that is about
// 20000.00195, so a comparison that is off by any margin fails the edge cases.
float above(float v) { return std::nextafter(v, std::numeric_limits<float>::infinity()); }
float below(float v) { return std::nextafter(v, -std::numeric_limits<float>::infinity()); }

class CalibrationLimits : public CalibrationData, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CalibrationLimits, LoadChecksEachParameterAtItsEdges) {
    const LimitCase& c = GetParam();
    FullDickeFlag = c.full_dicke;
    // The value goes to receiver 1's channel 2 in one file and receiver 2's
    // channel 4 in another: both receivers are checked alike.
    for (int index : {2, 11}) {
        SCOPED_TRACE(index);
        // A fresh file in each round, so the value put at index 2 is not still there when index 11
        // is tested.
        ClbFile file;
        // Full Dicke allows alpha from 0 to 0.1, and the default alphas of 0.95 and more would all
        // fail. This has to come before the tested value is stored, or it would overwrite an alpha
        // case.
        if (c.full_dicke) {
            for (float& a : file.alpha) a = 0.05f;
        }
        // Param is used as an index into this array, so its enumerators and these four blocks must
        // keep the same order.
        float* block[] = {file.gain, file.noise, file.sysnoise, file.alpha};
        block[static_cast<int>(c.param)][index] = c.value;
        put_file(kClb, file.bytes());
        EXPECT_EQ(load_calibration_data(), c.expected);
    }
}

// A NaN makes every ordered comparison false. A check that rejects only values found too small or
// too large would let it through, so the limits have to be written as conditions that a good value
// meets.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Edges, CalibrationLimits,
    ::testing::Values(LimitCase{"GainZero", Param::kGain, 0.0f, 0, 2},
                      LimitCase{"GainSmallest", Param::kGain, 1e-30f, 0, 1},
                      LimitCase{"GainNegative", Param::kGain, -0.004f, 0, 2},
                      LimitCase{"GainExactly01", Param::kGain, 0.1f, 0, 1},
                      LimitCase{"GainAbove01", Param::kGain, above(0.1f), 0, 2},
                      LimitCase{"GainNaN", Param::kGain, kNaN, 0, 2},
                      LimitCase{"NoiseTempZero", Param::kNoise, 0.0f, 0, 1},
                      LimitCase{"NoiseTempBelowZero", Param::kNoise, -1e-6f, 0, 2},
                      LimitCase{"NoiseTempMax", Param::kNoise, 20000.0f, 0, 1},
                      LimitCase{"NoiseTempAboveMax", Param::kNoise, above(20000.0f), 0, 2},
                      LimitCase{"SystemNoiseZero", Param::kSysNoise, 0.0f, 0, 2},
                      LimitCase{"SystemNoiseSmallest", Param::kSysNoise, 1e-30f, 0, 1},
                      LimitCase{"SystemNoiseMax", Param::kSysNoise, 100000.0f, 0, 1},
                      LimitCase{"SystemNoiseAboveMax", Param::kSysNoise, above(100000.0f), 0, 2},
                      LimitCase{"SystemNoiseInfinite", Param::kSysNoise, std::numeric_limits<float>::infinity(), 0, 2},
                      LimitCase{"AlphaMin", Param::kAlpha, 0.9f, 0, 1},
                      LimitCase{"AlphaBelowMin", Param::kAlpha, below(0.9f), 0, 2},
                      LimitCase{"AlphaMax", Param::kAlpha, 1.1f, 0, 1},
                      LimitCase{"AlphaAboveMax", Param::kAlpha, above(1.1f), 0, 2},
                      LimitCase{"AlphaFullDickeValueWithoutFullDicke", Param::kAlpha, 0.05f, 0, 2},
                      LimitCase{"FullDickeAlpha005", Param::kAlpha, 0.05f, 1, 1},
                      LimitCase{"FullDickeAlphaZero", Param::kAlpha, 0.0f, 1, 1},
                      LimitCase{"FullDickeAlphaBelowZero", Param::kAlpha, below(0.0f), 1, 2},
                      LimitCase{"FullDickeAlphaMax", Param::kAlpha, 0.1f, 1, 1},
                      LimitCase{"FullDickeAlphaAboveMax", Param::kAlpha, above(0.1f), 1, 2},
                      LimitCase{"FullDickeAlphaOne", Param::kAlpha, 1.0f, 1, 2}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Saving an absolute calibration ----------------------------------------------------

TEST_F(CalibrationData, SavedCalibrationOfBothReceiversLoadsBackAndStartsTheHistory) {
    // Base 5 gives the numbers checked below: hot loads of 285 and 286, a first receiver 1
    // frequency of 25 and a last receiver 2 frequency of 50 + 5 + 6 = 61.
    calibration_in_memory(5.0f);
    for (int& flag : calibrated) flag = 0;
    AbsCalRec1Enable = AbsCalRec2Enable = 1;
    AbsCalBaroFlag = 1;
    AbsCalBaroPress = 955.5f;
    std::uint8_t y, mo, d, h, mi, s;
    // The clock is read before the save, so the stored time can be equal or slightly later. The
    // check below allows two seconds for that.
    get_stable_clock(&y, &mo, &d, &h, &mi, &s);
    const int before = generate_seconds(y, mo, d, h, mi, s);
    save_calibration_data_AC();

    const std::string clb = file_bytes(kClb);
    ASSERT_EQ(clb.size(), 420u);
    EXPECT_EQ(int_at(clb, 0), kClbMagic);
    EXPECT_EQ(int_at(clb, 4), 3);
    EXPECT_EQ(int_at(clb, 8), 1);
    EXPECT_EQ(int_at(clb, 12), 1);
    EXPECT_GE(int_at(clb, 16), before);
    EXPECT_LE(int_at(clb, 16), before + 2);
    // Both receivers get the same time stamp when they are calibrated together.
    EXPECT_EQ(int_at(clb, 20), int_at(clb, 16));
    EXPECT_EQ(float_at(clb, 24), float_at(clb, 28)) << "one air temperature for both";
    EXPECT_EQ(float_at(clb, 32), 955.5f) << "the operator's pressure";
    EXPECT_EQ(float_at(clb, 36), 955.5f);
    EXPECT_EQ(float_at(clb, 40), 285.0f);
    EXPECT_EQ(float_at(clb, 44), 286.0f);
    EXPECT_EQ(float_at(clb, 48), LNTemp);
    EXPECT_EQ(float_at(clb, 52), LNTemp);
    EXPECT_EQ(clb.substr(56, 20), std::string(20, '\0'));
    EXPECT_EQ(int_at(clb, 76), 7);
    EXPECT_EQ(float_at(clb, 80), 25.0f);
    EXPECT_EQ(int_at(clb, 108), 7);
    // Receiver 2's list starts at 112 behind its count, and 24 bytes further is its seventh
    // frequency.
    EXPECT_EQ(float_at(clb, 112 + 24), 61.0f);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(int_at(clb, 140 + 4 * i), 1);
        EXPECT_EQ(float_at(clb, 196 + 4 * i), Gain[i]);
        EXPECT_EQ(float_at(clb, 252 + 4 * i), NoiseTemp[i]);
        EXPECT_EQ(float_at(clb, 308 + 4 * i), SystemNoise[i]);
        EXPECT_EQ(float_at(clb, 364 + 4 * i), Alpha[i]);
        EXPECT_EQ(calibrated[i], 1);
    }
    // The save also brings the header values in memory up to date, so they agree with the file
    // without a load.
    EXPECT_EQ(caltype1, 1);
    EXPECT_EQ(CalTime1, int_at(clb, 16));
    EXPECT_EQ(CalCT2, LNTemp);
    // The save goes by way of ABSCAL.TMP, and nothing of it may remain once ABSCAL.CLB is in
    // place.
    EXPECT_FALSE(std::filesystem::exists(path(kTmp)));

    // The newest gains and system noise temperatures go to their files too.
    EXPECT_EQ(file_bytes(kGainDat), clb.substr(196, 56));
    EXPECT_EQ(file_bytes(kTsysDat), clb.substr(308, 56));

    // The history: magic, one record, the record the file without its magic
    // behind its length.
    const std::string his = file_bytes(kHis);
    // 8 bytes of magic and record count, a 4-byte length, and the 420-byte file less its 4-byte
    // magic.
    ASSERT_EQ(his.size(), 8u + 4u + 416u);
    EXPECT_EQ(int_at(his, 0), kHisMagic);
    EXPECT_EQ(int_at(his, 4), 1);
    EXPECT_EQ(int_at(his, 8), 416);
    EXPECT_EQ(his.substr(12), clb.substr(4));

    // Loaded back into cleared memory.
    const float saved_gain = Gain[9], saved_alpha = Alpha[13], saved_freq = CalFrqRec2[2];
    mark_memory(0.0f);
    CalFrqRec2[2] = 0.0f;
    EXPECT_EQ(load_calibration_data(), 1);
    EXPECT_EQ(Gain[9], saved_gain);
    EXPECT_EQ(Alpha[13], saved_alpha);
    EXPECT_EQ(CalFrqRec2[2], saved_freq);
    EXPECT_EQ(calibrated[13], 1);

    // A second calibration appends its record and counts it.
    calibration_in_memory(6.0f);
    save_calibration_data_AC();
    const std::string his2 = file_bytes(kHis);
    ASSERT_EQ(his2.size(), 8u + 2u * (4u + 416u));
    EXPECT_EQ(int_at(his2, 4), 2);
    // The comparison starts at offset 8, since the record count at 4 has changed from 1 to 2. The
    // second record's length follows at 8 + 420 = 428 and its data at 432.
    EXPECT_EQ(his2.substr(8, 420), his.substr(8)) << "the first record stays as it was";
    EXPECT_EQ(int_at(his2, 428), 416);
    EXPECT_EQ(his2.substr(432), file_bytes(kClb).substr(4));
}

// Without frequencies the two lists shrink to their counts, 420 - 56 = 364 bytes. The second count
// moves from 108 to 80 and the flags from 140 to 84, so a reader must follow the counts and not
// fixed offsets.
TEST_F(CalibrationData, CalibrationWithoutChannelsIs364BytesWithARecordLength360) {
    Rec1FreqAnz = Rec2FreqAnz = 0;
    calibration_in_memory(1.0f);
    AbsCalRec1Enable = AbsCalRec2Enable = 1;
    save_calibration_data_AC();
    const std::string clb = file_bytes(kClb);
    ASSERT_EQ(clb.size(), 364u);
    EXPECT_EQ(int_at(clb, 76), 0);
    EXPECT_EQ(int_at(clb, 80), 0);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(int_at(clb, 84 + 4 * i), 0) << "no channel is calibrated";
    const std::string his = file_bytes(kHis);
    ASSERT_EQ(his.size(), 8u + 364u);
    EXPECT_EQ(int_at(his, 8), 360);
    // With no channel in use no parameter is checked, and the file loads as plausible.
    EXPECT_EQ(load_calibration_data(), 1);
}

// With no stored calibration to merge, the receiver left out gets type 0 and cleared flags. Its
// frequencies are still written, since the file keeps the full 420 bytes.
TEST_F(CalibrationData, FirstCalibrationOfOneReceiverMarksOnlyItsChannels) {
    calibration_in_memory(2.0f);
    AbsCalRec1Enable = 0;
    AbsCalRec2Enable = 1;
    save_calibration_data_AC();
    const std::string clb = file_bytes(kClb);
    ASSERT_EQ(clb.size(), 420u);
    EXPECT_EQ(int_at(clb, 8), 0);
    EXPECT_EQ(int_at(clb, 12), 1);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(int_at(clb, 140 + 4 * c), 0);
        EXPECT_EQ(int_at(clb, 140 + 4 * (7 + c)), 1);
    }
}

// Offsets of receiver r's fields in a file with seven channels on each
// receiver: the header fields, the frequency list with its count, and the
// flags and parameters of its channel indices.
std::vector<std::pair<std::size_t, std::size_t>> receiver_fields(int r) {
    // Pairs of offset and length. The model code at 4 and the zero integers from 56 to 75 belong
    // to neither receiver and are left out. The fixed offsets hold for seven channels on each
    // receiver and for no other counts.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t field : {8u, 16u, 24u, 32u, 40u, 48u}) spans.push_back({field + 4u * r, 4});
    // A count and seven frequencies take 32 bytes, so receiver 2's list begins at 76 + 32 = 108.
    spans.push_back({76u + 32u * r, 32});
    // The flags and four parameter blocks are 56 bytes each, and receiver 2's half starts 28 bytes
    // into each of them.
    for (std::size_t block = 0; block < 5; ++block) spans.push_back({140 + 56 * block + 28u * r, 28});
    return spans;
}

class OneReceiverMerge : public CalibrationData, public ::testing::WithParamInterface<int> {};

TEST_P(OneReceiverMerge, KeepsTheOtherReceiverByteForByte) {
    const int calibrated_receiver = GetParam();  // 0 receiver 1, 1 receiver 2
    const int other = 1 - calibrated_receiver;
    ClbFile old;
    // Type 2 and the two cleared flags differ from the 1 that a save writes. They must survive for
    // the receiver that is kept and turn into 1 for the one just calibrated, so the two runs test
    // both sides.
    old.caltype[0] = 2;  // receiver 1 last from a sky tip
    old.flags[2] = 0;
    old.flags[12] = 0;
    put_file(kClb, old.bytes());
    const std::string before = file_bytes(kClb);

    // Memory is filled for both receivers, including values for the one not calibrated that differ
    // from its stored ones. The save must prefer the stored ones.
    calibration_in_memory(3.0f);
    AbsCalRec1Enable = calibrated_receiver == 0;
    AbsCalRec2Enable = calibrated_receiver == 1;
    AbsCalBaroFlag = 0;
    save_calibration_data_AC();

    const std::string after = file_bytes(kClb);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_FALSE(std::filesystem::exists(path(kTmp)));
    EXPECT_EQ(int_at(after, 0), kClbMagic);
    for (const auto& [offset, length] : receiver_fields(other)) {
        EXPECT_EQ(after.substr(offset, length), before.substr(offset, length)) << "offset " << offset;
    }
    // The calibrated receiver: new header fields, its channels calibrated,
    // its parameters from memory.
    const std::size_t r = static_cast<std::size_t>(calibrated_receiver);
    EXPECT_EQ(int_at(after, 8 + 4 * r), 1);
    // The stored stamps are 755000000 and 755000100, and the new one comes from the instrument's
    // clock.
    EXPECT_NE(int_at(after, 16 + 4 * r), old.time[r]);
    EXPECT_EQ(float_at(after, 40 + 4 * r), calibrated_receiver == 0 ? 283.0f : 284.0f);
    EXPECT_EQ(float_at(after, 48 + 4 * r), LNTemp);
    // The first frequency of either list, at 80 for receiver 1 and 112 for receiver 2, is 20 + 3
    // or 50 + 3 from base 3.
    EXPECT_EQ(float_at(after, 80 + 32 * r), calibrated_receiver == 0 ? 23.0f : 53.0f);
    const int first = calibrated_receiver == 0 ? 0 : 7;
    const int other_first = 7 - first;
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(int_at(after, 140 + 4 * (first + c)), 1);
        EXPECT_EQ(float_at(after, 196 + 4 * (first + c)), Gain[first + c]);
        EXPECT_EQ(float_at(after, 364 + 4 * (first + c)), Alpha[first + c]);
    }
    // The other receiver's stored values are now the ones in memory.
    for (int c = 0; c < 7; ++c) {
        // The merge works back into memory too. Gain[7] was 0.0037 from base 3 and must now be the
        // stored 0.0047, or the instrument would go on measuring with values that its file does
        // not hold.
        const int i = other_first + c;
        EXPECT_EQ(calibrated[i], old.flags[i]);
        EXPECT_EQ(Gain[i], old.gain[i]);
        EXPECT_EQ(NoiseTemp[i], old.noise[i]);
        EXPECT_EQ(SystemNoise[i], old.sysnoise[i]);
        EXPECT_EQ(Alpha[i], old.alpha[i]);
        EXPECT_EQ((other == 0 ? CalFrqRec1 : CalFrqRec2)[c], old.freq[other][c]);
    }
    EXPECT_EQ(other == 0 ? caltype1 : caltype2, old.caltype[other]);
    EXPECT_EQ(other == 0 ? CalHT1 : CalHT2, old.hot[other]);
    // The history records the merged calibration.
    EXPECT_EQ(file_bytes(kHis).substr(12), after.substr(4));
}

INSTANTIATE_TEST_SUITE_P(Receivers, OneReceiverMerge, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Receiver1" : "Receiver2"; });

// The other receiver's stored channels stay as they were stored, even when
// the frequency list now gives it another count.
TEST_F(CalibrationData, MergeKeepsTheOtherReceiversStoredChannelCount) {
    ClbFile old;
    // Receiver 2 is stored with four frequencies while Rec2FreqAnz stays 7. The file is then 364 +
    // 4 * 11 = 408 bytes, and the save must not bring it back to 420.
    old.freq[1].resize(4);
    put_file(kClb, old.bytes());
    const std::string before = file_bytes(kClb);
    ASSERT_EQ(before.size(), 364u + 4u * 11u);
    calibration_in_memory(3.0f);
    AbsCalRec1Enable = 1;
    AbsCalRec2Enable = 0;
    save_calibration_data_AC();
    const std::string after = file_bytes(kClb);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(108, 20), before.substr(108, 20)) << "count 4 and its frequencies";
    // Flags from offset 128, gains from 184; receiver 2's half of each.
    EXPECT_EQ(after.substr(156, 28), before.substr(156, 28));
    EXPECT_EQ(after.substr(212, 28), before.substr(212, 28));
    EXPECT_EQ(load_calibration_data(), 1);
}

TEST_F(CalibrationData, OneReceiverOverAnUnreadableFileIsStoredAlone) {
    // The cut at 200 lies just inside the gain block, so header, frequencies and flags are still
    // complete. None of them may be merged: receiver 2 ends with type 0 and cleared flags, as if
    // no file had been there.
    put_file(kClb, ClbFile().bytes().substr(0, 200));
    calibration_in_memory(4.0f);
    AbsCalRec1Enable = 1;
    AbsCalRec2Enable = 0;
    save_calibration_data_AC();
    const std::string clb = file_bytes(kClb);
    ASSERT_EQ(clb.size(), 420u);
    EXPECT_EQ(int_at(clb, 8), 1);
    EXPECT_EQ(int_at(clb, 12), 0);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(int_at(clb, 140 + 4 * c), 1);
        EXPECT_EQ(int_at(clb, 140 + 4 * (7 + c)), 0);
    }
    EXPECT_EQ(load_calibration_data(), 1);
}

// The new contents have to be complete in ABSCAL.TMP before ABSCAL.CLB is touched. If the
// temporary file fails, the old calibration stays byte for byte and the console's fault row says
// so.
TEST_F(CalibrationData, MergeThatCannotBeWrittenKeepsTheStoredCalibration) {
    put_file(kClb, ClbFile().bytes());
    const std::string before = file_bytes(kClb);
    std::filesystem::create_directories(path(kTmp));  // ABSCAL.TMP cannot be created
    calibration_in_memory(3.0f);
    AbsCalRec1Enable = 0;
    AbsCalRec2Enable = 1;
    save_calibration_data_AC();
    EXPECT_EQ(file_bytes(kClb), before);
    EXPECT_EQ(platform::console_row(23), padded("Calibration File: NOT SAVED"));
}

// With both enables at 0 there is nothing new to store. Writing anyway would put the values in
// memory over a good calibration.
TEST_F(CalibrationData, NeitherReceiverCalibratedLeavesTheStoredCalibration) {
    put_file(kClb, ClbFile().bytes());
    const std::string before = file_bytes(kClb);
    calibration_in_memory(3.0f);
    AbsCalRec1Enable = AbsCalRec2Enable = 0;
    save_calibration_data_AC();
    EXPECT_EQ(file_bytes(kClb), before);
}

TEST_F(CalibrationData, SaveResetsTheLiquidWaterPathOffset) {
    calibration_in_memory(1.0f);
    AbsCalRec1Enable = AbsCalRec2Enable = 1;
    LWPOffset = 0.25f;
    LWPAdjust = 1;
    // The old offset is also put on disk, so the check below proves that the save rewrites the
    // file with 0 and does not merely reset memory.
    put_file("C:\\RMX\\LWP.OFF", le_float(0.25f));
    save_calibration_data_AC();
    EXPECT_EQ(LWPOffset, 0.0f);
    EXPECT_EQ(LWPAdjust, 0);
    EXPECT_EQ(file_bytes("C:\\RMX\\LWP.OFF"), le_float(0.0f));
}

// DELT.DAT is text with one line per channel: the value with one decimal in a width of five, then
// CR and LF. 1.26 becomes "  1.3", and 14 lines of 7 bytes make 98.
TEST_F(CalibrationData, SaveStoresTheOffsetsInFullDickeOperationUnlessBlocked) {
    calibration_in_memory(1.0f);
    AbsCalRec1Enable = AbsCalRec2Enable = 1;
    DelT[0] = 1.26f;
    DelT[13] = -0.5f;
    save_calibration_data_AC();
    EXPECT_FALSE(std::filesystem::exists(path(kDeltDat))) << "total power on model 3: no offsets";

    FullDickeFlag = 1;
    save_calibration_data_AC();
    const std::string delt = file_bytes(kDeltDat);
    EXPECT_EQ(delt.substr(0, 7), "  1.3\r\n");
    EXPECT_EQ(delt.size(), 14u * 7u);

    put_file("C:\\RMX\\DelT.BLK", "ACTIVE\r\n");
    // A changed offset makes a forbidden write visible, because the first line would then read
    // 9.0. DelT.BLK with ACTIVE in it has to keep the file as it was even in full Dicke.
    DelT[0] = 9.0f;
    save_calibration_data_AC();
    EXPECT_EQ(file_bytes(kDeltDat), delt);
}

TEST_F(CalibrationData, Model12StoresTheOffsetsWithoutFullDicke) {
    // Model 12 runs here with receiver 1 alone, so seven lines are expected instead of 14.
    // FullDickeFlag stays 0 from the set-up, which leaves the model code as the reason for the
    // write.
    OwnC = 12;
    Rec2FreqAnz = 0;
    MyFreqAnz = 7;
    calibration_in_memory(1.0f);
    AbsCalRec1Enable = 1;
    DelT[6] = -2.0f;
    save_calibration_data_AC();
    const std::string delt = file_bytes(kDeltDat);
    ASSERT_EQ(delt.size(), 7u * 7u);
    // Six lines of 7 bytes come first, so the seventh channel's line starts at 42.
    EXPECT_EQ(delt.substr(42), " -2.0\r\n");
}

// ---- History ---------------------------------------------------------------------------

TEST_F(CalibrationData, HistoryThatDoesNotStartAsAHistoryIsBegunAnew) {
    put_file(kHis, "JUNK");
    calibration_in_memory(1.0f);
    // Called directly and with no ABSCAL.CLB stored, so the record is built from the calibration
    // in memory. The four bytes of JUNK are dropped, not kept in front of the new header.
    save_to_history_data();
    const std::string his = file_bytes(kHis);
    ASSERT_EQ(his.size(), 8u + 420u);
    EXPECT_EQ(int_at(his, 0), kHisMagic);
    EXPECT_EQ(int_at(his, 4), 1);
    EXPECT_EQ(int_at(his, 8), 416);
}

TEST_F(CalibrationData, HistoryThatCannotBeWrittenIsReported) {
    std::filesystem::create_directories(path(kHis));
    // A directory with something in it cannot be removed like a file, so the save cannot clear the
    // way by deleting what has the history's name.
    std::filesystem::create_directories(path(kHis) + "/keep");  // a directory that stays
    calibration_in_memory(1.0f);
    save_to_history_data();
    EXPECT_EQ(platform::console_row(23), padded("Calibration History: NOT SAVED"));
}

// ---- GAIN.DAT and TSYS.DAT -------------------------------------------------------------

struct ChannelFileCase {
    const char* name;
    const char* dos_path;
    // Points at the global array itself, because save and load take no arguments and work on that
    // array directly.
    float* array;
    int (*save)();  // 1 written and closed
    // Returns nothing, so a test can tell a refused file only by the array staying as it was
    // marked.
    void (*load)();
};

class ChannelFiles : public CalibrationData, public ::testing::WithParamInterface<ChannelFileCase> {};

TEST_P(ChannelFiles, RoundTripOf14Floats) {
    const ChannelFileCase& c = GetParam();
    // More entries are filled than the file holds. The size check then shows that the save stops
    // after 14, and entry 14 further down that the load does too.
    for (int i = 0; i < 20; ++i) c.array[i] = 0.5f + i;
    c.save();
    const std::string bytes = file_bytes(c.dos_path);
    ASSERT_EQ(bytes.size(), 56u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(float_at(bytes, 4 * i), 0.5f + i);
    for (int i = 0; i < 20; ++i) c.array[i] = -1.0f;
    c.load();
    for (int i = 0; i < 14; ++i) EXPECT_EQ(c.array[i], 0.5f + i);
    EXPECT_EQ(c.array[14], -1.0f);
}

TEST_P(ChannelFiles, MissingShortLongOrGarbageFileLeavesTheArray) {
    const ChannelFileCase& c = GetParam();
    float values[14];
    for (int i = 0; i < 14; ++i) values[i] = 7.0f + i;
    const std::string good = floats_bytes(values, 14);
    std::string nan_inside = good;
    // Byte 20 is the start of entry 5. The length stays right, so the value itself must lead to
    // the refusal, and the five good entries before it must not be taken either.
    nan_inside.replace(20, 4, le_float(std::numeric_limits<float>::quiet_NaN()));
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"empty", ""},
        {"one float short", good.substr(0, 52)},
        {"one byte short", good.substr(0, 55)},
        {"one byte long", good + 'x'},
        {"not a number", nan_inside},
    };
    for (int i = 0; i < 20; ++i) c.array[i] = -1.0f;
    // No file has been written yet at this point, so this load covers the missing file.
    c.load();
    EXPECT_EQ(c.array[0], -1.0f) << "missing";
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        put_file(c.dos_path, bytes);
        c.load();
        for (int i = 0; i < 14; ++i) EXPECT_EQ(c.array[i], -1.0f);
    }
}

// A file that cannot be written (a directory in its place) is not reported
// as saved: the fault row names it.
TEST_P(ChannelFiles, AFileThatCannotBeWrittenIsReported) {
    const ChannelFileCase& c = GetParam();
    std::filesystem::create_directories(platform::host_path(c.dos_path));
    EXPECT_EQ(c.save(), 0);
    const std::string row = platform::console_row(23);
    // The part behind the last backslash, such as GAIN.DAT, is the name the fault row is expected
    // to show.
    const std::string name = std::string(c.dos_path).substr(std::string(c.dos_path).rfind('\\') + 1);
    EXPECT_NE(row.find(name + ": NOT SAVED"), std::string::npos) << row;
    // The directory is empty, so remove() takes it away. The save after it must succeed, which
    // shows that the earlier failure does not persist.
    std::filesystem::remove(platform::host_path(c.dos_path));
    EXPECT_EQ(c.save(), 1);
}

// Each row ties a file name to its array and its pair of functions. Both files share one format,
// so the same tests serve for the gains and the system noise.
INSTANTIATE_TEST_SUITE_P(
    Files, ChannelFiles,
    ::testing::Values(ChannelFileCase{"Gain", kGainDat, Gain, save_Gain, load_Gain},
                      ChannelFileCase{"Tsys", kTsysDat, SystemNoise, save_Tsys, load_Tsys}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
