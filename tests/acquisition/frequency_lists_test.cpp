// The channel lists: FREQU.DAT read as it is, the model's lists written to a
// new file when there is none and read back from it, damaged files that
// change nothing they should not; the receiver-2 filter shifts and their
// correction of the brightness temperatures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "tests/support/drive_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using namespace rmx_test::drive_files;

// Checks how the channel lists and filter shifts get from disk into the global arrays, and how the
// shifts then correct brightness temperatures. The list cases write FREQU.DAT byte by byte or
// remove it, set the model in OwnC, call a loader and inspect counts, frequencies, factors and the
// file itself. load_frequency_list falls back on the model's lists, whereas
// get_calibration_frequencies keeps what is in memory. The globals outlive a load, so cases put
// marker values in them beforehand to prove that something was cleared or kept.
constexpr const char* kFrequencyFile = "C:\\RMX\\FREQU.DAT";
// Written at the head of a new list file but not tested on reading, unlike the shift file's magic,
// where any other value rejects the file.
constexpr std::int32_t kFrequencyMagic = 0x025F1A6F;
constexpr std::int32_t kShiftMagic = 0x03453DFB;

// Layout: magic, receiver-1 count, its floats, receiver-2 count, its floats, four bytes each. The
// second count therefore sits at offset 8 + 4 * n1, and the size is 12 + 4 * (n1 + n2), which is
// 68 bytes for seven and seven.
std::string frequency_file(std::int32_t magic, const std::vector<float>& rec1, const std::vector<float>& rec2) {
    std::string s = le_int(magic) + le_int(static_cast<std::int32_t>(rec1.size()));
    for (float f : rec1) s += le_float(f);
    s += le_int(static_cast<std::int32_t>(rec2.size()));
    for (float f : rec2) s += le_float(f);
    return s;
}

// Has no count: the reader expects seven floats after the magic, so a shorter list makes a file
// that is too short.
std::string shift_file(std::int32_t magic, const std::vector<float>& shifts) {
    std::string s = le_int(magic);
    for (float f : shifts) s += le_float(f);
    return s;
}

class FrequencyLists : public rmx_test::SimulatedInstrument {};

TEST_F(FrequencyLists, FirstStartOfACedarWritesItsListsAndReadsThemBack) {
    OwnC = 3;
    load_frequency_list();
    EXPECT_EQ(Rec1FreqAnz, 7);
    EXPECT_EQ(Rec2FreqAnz, 7);
    EXPECT_FLOAT_EQ(CalFrqRec1[0], 22.24f);
    EXPECT_FLOAT_EQ(CalFrqRec2[6], 58.0f);
    // Ffactors hold the frequency times 0.024 and have to be renewed with every load, or they
    // would belong to the old channels.
    EXPECT_FLOAT_EQ(Ffactors1[0], 22.24f * 0.024f);
    EXPECT_FLOAT_EQ(Ffactors2[6], 58.0f * 0.024f);

    const std::string bytes = file_bytes(kFrequencyFile);
    ASSERT_EQ(bytes.size(), 68u) << "magic, 7, seven floats, 7, seven floats";
    EXPECT_EQ(bytes, frequency_file(kFrequencyMagic, {22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.4f},
                                    {51.26f, 52.28f, 53.86f, 54.94f, 56.66f, 57.3f, 58.0f}));

    // The next start reads the file, not the defaults: change it and see.
    put_file(kFrequencyFile, frequency_file(kFrequencyMagic, {20.0f, 21.0f}, {50.0f}));
    load_frequency_list();
    EXPECT_EQ(Rec1FreqAnz, 2);
    EXPECT_EQ(Rec2FreqAnz, 1);
    EXPECT_FLOAT_EQ(CalFrqRec1[1], 21.0f);
    // Index 2 held 23.84 from the first load; with two channels in the new file it must not
    // survive.
    EXPECT_FLOAT_EQ(CalFrqRec1[2], 0.0f) << "entries past the count are cleared before a load";
    EXPECT_FLOAT_EQ(CalFrqRec2[0], 50.0f);
    EXPECT_FLOAT_EQ(CalFrqRec2[1], 0.0f);
    EXPECT_FLOAT_EQ(Ffactors2[0], 50.0f * 0.024f);
}

TEST_F(FrequencyLists, EachModelFallsBackOnItsOwnLists) {
    struct Case {
        int code, n1;
        float first1, last1;
        int n2;
        float first2;
        // Follows from the counts: model 5 has 6 + 7 channels, so 12 + 4 * 13 = 64 bytes; model 10
        // has three, so 24.
        std::size_t file_size;
    };
    const Case cases[] = {
        {1, 0, 0.0f, 0.0f, 7, 51.26f, 40},    {2, 7, 22.24f, 31.4f, 0, 0.0f, 40},
        {4, 2, 15.3f, 90.0f, 0, 0.0f, 20},    {5, 6, 183.91f, 190.81f, 7, 51.26f, 64},
        {6, 2, 90.0f, 150.0f, 0, 0.0f, 20},   {7, 2, 36.5f, 90.0f, 0, 0.0f, 20},
        {10, 3, 90.0f, 150.1f, 0, 0.0f, 24},  {11, 7, 22.24f, 31.4f, 4, 50.3f, 56},
        {12, 7, 183.91f, 195.96f, 0, 0.0f, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Without this the next model would read the file written for the one before and never
        // reach its own lists.
        std::filesystem::remove(path(kFrequencyFile));
        OwnC = c.code;
        load_frequency_list();
        EXPECT_EQ(Rec1FreqAnz, c.n1);
        EXPECT_EQ(Rec2FreqAnz, c.n2);
        if (c.n1 > 0) {
            // Guarded because a model may lack this receiver, and then n1 - 1 would index before
            // the array.
            EXPECT_FLOAT_EQ(CalFrqRec1[0], c.first1);
            EXPECT_FLOAT_EQ(CalFrqRec1[c.n1 - 1], c.last1);
        }
        if (c.n2 > 0) {
            EXPECT_FLOAT_EQ(CalFrqRec2[0], c.first2);
        }
        const std::string bytes = file_bytes(kFrequencyFile);
        ASSERT_EQ(bytes.size(), c.file_size);
        EXPECT_EQ(int_at(bytes, 4), c.n1);
        EXPECT_EQ(int_at(bytes, 8 + 4 * c.n1), c.n2);
    }
    // The low-humidity profiler's seventh receiver-1 entry is cleared.
    EXPECT_FLOAT_EQ(CalFrqRec1[6], 195.96f);
    // Model 12 ran last and left seven entries, as the line above confirms. Model 5 has only six,
    // so a load that did not clear would leave 195.96 in the seventh.
    std::filesystem::remove(path(kFrequencyFile));
    OwnC = 5;
    load_frequency_list();
    EXPECT_FLOAT_EQ(CalFrqRec1[6], 0.0f);
    // Offset 28 is the sixth and last receiver-1 float: 8 bytes of magic and count, then five
    // floats.
    EXPECT_FLOAT_EQ(float_at(file_bytes(kFrequencyFile), 8 + 4 * 5), 190.81f);
}

TEST_F(FrequencyLists, AModelWithoutListsKeepsTheCountsWithNoFrequencies) {
    OwnC = 8;
    // With no list for the model, the counts already in memory decide how many entries are
    // written. The 99.0 is a marker: it must turn into 0.0, both in memory and in the file.
    Rec1FreqAnz = 2;
    Rec2FreqAnz = 0;
    CalFrqRec1[0] = 99.0f;
    load_frequency_list();
    EXPECT_EQ(Rec1FreqAnz, 2);
    EXPECT_EQ(Rec2FreqAnz, 0);
    EXPECT_FLOAT_EQ(CalFrqRec1[0], 0.0f);
    EXPECT_EQ(file_bytes(kFrequencyFile), frequency_file(kFrequencyMagic, {0.0f, 0.0f}, {}));
}

TEST_F(FrequencyLists, TheFirstWordIsNotTested) {
    OwnC = 3;
    put_file(kFrequencyFile, frequency_file(12345, {90.0f}, {}));
    load_frequency_list();
    EXPECT_EQ(Rec1FreqAnz, 1);
    EXPECT_EQ(Rec2FreqAnz, 0);
    EXPECT_FLOAT_EQ(CalFrqRec1[0], 90.0f);
}

// A file that is short, gives more channels than a receiver has, or holds
// garbage counts: the model's lists in memory, the file left as it is.
TEST_F(FrequencyLists, ADamagedFileGivesTheModelsListsAndStays) {
    // A sound file of 32 bytes to cut from. Twelve bytes keep the magic, the count of 3 and one
    // float; twenty end just before the second count; two less than the full size splits the last
    // float.
    const std::string full = frequency_file(kFrequencyMagic, {20.0f, 21.0f, 22.0f}, {50.0f, 51.0f});
    // The eight-channel and eleven-channel files hold as many floats as they announce, so only a
    // check of the count can reject them. With the huge count, the size in bytes, 4 * 0x7FFFFFFF,
    // no longer fits in 32 bits. The garbage string gives its length of 24 because it contains a
    // zero byte, at which a plain C string would end.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"magic only", le_int(kFrequencyMagic)},
        {"receiver-1 list cut short", full.substr(0, 12)},
        {"receiver-2 count missing", full.substr(0, 20)},
        {"receiver-2 list cut short", full.substr(0, full.size() - 2)},
        {"eight receiver-1 channels", frequency_file(kFrequencyMagic, std::vector<float>(8, 30.0f), {})},
        {"receiver-2 count of 11",
         le_int(kFrequencyMagic) + le_int(0) + le_int(11) + std::string(44, '\x42')},
        {"negative count", le_int(kFrequencyMagic) + le_int(-1) + le_int(0)},
        {"huge count", le_int(kFrequencyMagic) + le_int(0x7FFFFFFF) + std::string(64, '\x41')},
        {"garbage", std::string("\xff\xfe\xfd\xfc\x13\x37\x00\x80garbage!garbage!", 24)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        OwnC = 11;
        Rec1FreqAnz = 0;
        Rec2FreqAnz = 0;
        // Model 11 has four receiver-2 channels, so the marker -1 in entry 4 must become 0.0; this
        // shows that the array is cleared on the fallback path too.
        for (float& f : CalFrqRec2) f = -1.0f;
        put_file(kFrequencyFile, bytes);
        load_frequency_list();
        EXPECT_EQ(Rec1FreqAnz, 7);
        EXPECT_EQ(Rec2FreqAnz, 4);
        EXPECT_FLOAT_EQ(CalFrqRec1[6], 31.4f);
        EXPECT_FLOAT_EQ(CalFrqRec2[3], 53.75f);
        EXPECT_FLOAT_EQ(CalFrqRec2[4], 0.0f);
        EXPECT_FLOAT_EQ(Ffactors2[3], 53.75f * 0.024f);
        EXPECT_EQ(file_bytes(kFrequencyFile), bytes) << "a damaged file is not overwritten";
    }
}

TEST_F(FrequencyLists, AFileThatCannotBeCreatedLeavesTheListsInMemory) {
    // A directory where the file would go.
    std::filesystem::create_directory(path(kFrequencyFile));
    OwnC = 2;
    load_frequency_list();
    EXPECT_EQ(Rec1FreqAnz, 7);
    EXPECT_FLOAT_EQ(CalFrqRec1[3], 25.44f);
    EXPECT_TRUE(std::filesystem::is_directory(path(kFrequencyFile)));
}

TEST_F(FrequencyLists, CalibrationFrequenciesFollowTheFileOnly) {
    OwnC = 3;
    put_file(kFrequencyFile, frequency_file(kFrequencyMagic, {20.0f, 21.0f, 22.0f}, {50.0f}));
    load_frequency_list();
    // Changed on disk (as the host's list upload does): memory follows,
    // entries past the new count stay as they were.
    put_file(kFrequencyFile, frequency_file(kFrequencyMagic, {30.0f}, {60.0f, 61.0f}));
    // Unlike load_frequency_list this does not clear first: with one receiver-1 channel in the new
    // file, entry 1 keeps the 21.0 of the first load.
    get_calibration_frequencies();
    EXPECT_EQ(Rec1FreqAnz, 1);
    EXPECT_EQ(Rec2FreqAnz, 2);
    EXPECT_FLOAT_EQ(CalFrqRec1[0], 30.0f);
    EXPECT_FLOAT_EQ(CalFrqRec1[1], 21.0f);
    EXPECT_FLOAT_EQ(Ffactors2[1], 61.0f * 0.024f);

    // Gone or damaged: the lists stay, no defaults, nothing written.
    std::filesystem::remove(path(kFrequencyFile));
    get_calibration_frequencies();
    EXPECT_EQ(Rec1FreqAnz, 1);
    EXPECT_EQ(Rec2FreqAnz, 2);
    EXPECT_FALSE(std::filesystem::exists(path(kFrequencyFile)));
    // Announces nine receiver-1 channels and then ends, so it is both out of range and too short.
    // The counts 1 and 2 and the entry 61.0 must come through unchanged.
    put_file(kFrequencyFile, le_int(kFrequencyMagic) + le_int(9));
    get_calibration_frequencies();
    EXPECT_EQ(Rec1FreqAnz, 1);
    EXPECT_FLOAT_EQ(CalFrqRec2[1], 61.0f);
}

class FilterShifts : public rmx_test::SimulatedInstrument {};

TEST_F(FilterShifts, AValidFileGivesTheShiftsAndAnythingElseNone) {
    const std::vector<float> shifts = {0.01f, -0.02f, 0.03f, 0.1f, 0.0f, -0.005f, 0.25f};
    put_file("DELTA_F.ADJ", shift_file(kShiftMagic, shifts));
    load_frequency_shifts();
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(DelF[i], shifts[static_cast<std::size_t>(i)]);

    // A file is taken whole or not at all: the short one starts with three good shifts, and they
    // must not be applied. NaN stands in the second place and infinity in the last, so the test
    // for finite values has to cover more than the first entry.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"other magic", shift_file(kShiftMagic + 1, shifts)},
        {"short", shift_file(kShiftMagic, {0.1f, 0.2f, 0.3f})},
        {"magic only", le_int(kShiftMagic)},
        {"empty", ""},
        {"not a number", shift_file(kShiftMagic, {0.1f, NAN, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f})},
        {"infinite", shift_file(kShiftMagic, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, INFINITY})},
    };
    for (const auto& [what, bytes] : bad) {
        SCOPED_TRACE(what);
        // Loads good shifts before each bad file, so that the zeros below are the work of the bad
        // file and not left from the pass before. The assertion on entry 6 confirms that starting
        // point.
        put_file("DELTA_F.ADJ", shift_file(kShiftMagic, shifts));
        load_frequency_shifts();
        ASSERT_FLOAT_EQ(DelF[6], 0.25f);
        put_file("DELTA_F.ADJ", bytes);
        load_frequency_shifts();
        for (int i = 0; i < 7; ++i) EXPECT_EQ(DelF[i], 0.0f) << i;
    }
    std::filesystem::remove(path("DELTA_F.ADJ"));
    // A marker: with no file present the loader must still set the shifts to zero rather than
    // return early.
    DelF[2] = 1.0f;
    load_frequency_shifts();
    EXPECT_EQ(DelF[2], 0.0f);
}

// Needs no simulated board, because frequency_shift works on the global frequencies and shifts and
// on the array passed in. SetUp writes both globals afresh, since other tests leave their own
// values there.
class FrequencyShift : public ::testing::Test {
protected:
    void SetUp() override {
        const float oxygen[7] = {51.26f, 52.28f, 53.86f, 54.94f, 56.66f, 57.3f, 58.0f};
        for (int i = 0; i < 7; ++i) CalFrqRec2[i] = oxygen[i];
        for (float& d : DelF) d = 0.0f;
    }
    // Corrected in place by the calls; GoogleTest builds a new fixture object for each test, so
    // the values start afresh.
    float tb_[7] = {120.0f, 180.0f, 240.0f, 250.0f, 262.0f, 270.0f, 275.0f};
};

TEST_F(FrequencyShift, NoShiftLeavesTheTemperatures) {
    const std::vector<float> before(tb_, tb_ + 7);
    for (int c = 0; c < 7; ++c) frequency_shift(c, tb_);
    EXPECT_EQ(std::vector<float>(tb_, tb_ + 7), before);
}

TEST_F(FrequencyShift, AMiddleChannelUsesTheMeanOfBothSlopes) {
    DelF[3] = 0.1f;
    frequency_shift(3, tb_);
    // The slope to the channel above is 12 K over 1.72 GHz, about 6.98, and the one from the
    // channel below 10 K over 1.08 GHz, about 9.26. Their mean, 8.12 K/GHz, times the shift of 0.1
    // GHz adds 0.81 K.
    EXPECT_NEAR(tb_[3], 250.0 + 0.1 * (12.0 / 1.72 + 10.0 / 1.08) / 2.0, 1e-3);
    EXPECT_NEAR(tb_[3], 250.81, 0.005);
    EXPECT_EQ(tb_[2], 240.0f);
    EXPECT_EQ(tb_[4], 262.0f);
}

TEST_F(FrequencyShift, EdgeChannelsUseTheirOneSlopeAndLaterChannelsTheCorrectedOnes) {
    DelF[0] = 0.2f;
    DelF[1] = 0.1f;
    DelF[6] = -0.3f;
    const float slope01 = (180.0f - 120.0f) / (52.28f - 51.26f);
    const float slope56 = (275.0f - 270.0f) / (58.0f - 57.3f);
    // The ascending order matters, as each call changes the array that the next one reads. Channel
    // 0 rises from 120 to about 131.76 K, so channel 1 sees a backward slope of about 47.3 K/GHz
    // instead of 58.8.
    for (int c = 0; c < 7; ++c) frequency_shift(c, tb_);
    const float t0 = 120.0f + slope01 * 0.2f;
    EXPECT_NEAR(tb_[0], t0, 1e-3);
    // Channel 1's backward slope starts from the corrected channel 0.
    const float forward = (240.0f - 180.0f) / (53.86f - 52.28f);
    const float backward = (180.0f - t0) / (52.28f - 51.26f);
    EXPECT_NEAR(tb_[1], 180.0f + (forward + backward) / 2.0f * 0.1f, 1e-3);
    // Only the slope from channel 5 is available: 5 K over 0.7 GHz times -0.3 gives about 272.86
    // K. Channel 5 has no shift of its own and is still at 270 K.
    EXPECT_NEAR(tb_[6], 275.0f - slope56 * 0.3f, 1e-3);
}

TEST_F(FrequencyShift, ChannelsOutsideTheFiltersAndCoincidentFrequenciesChangeNothing) {
    DelF[0] = 0.1f;
    const std::vector<float> before(tb_, tb_ + 7);
    // The indices just below and just above the seven filters; DelF[0] is not zero, so a call that
    // strayed onto channel 0 would show.
    frequency_shift(-1, tb_);
    frequency_shift(7, tb_);
    EXPECT_EQ(std::vector<float>(tb_, tb_ + 7), before);

    // A four-channel receiver 2: the unused entries all sit at 0.0 GHz.
    for (int i = 4; i < 7; ++i) CalFrqRec2[i] = 0.0f;
    for (int c = 0; c < 7; ++c) frequency_shift(c, tb_);
    for (int c = 0; c < 7; ++c) EXPECT_TRUE(std::isfinite(tb_[c])) << c;
    // Both neighbours of channel 5 lie at the same frequency as itself, so it has no usable slope
    // and must stay exactly as it was.
    EXPECT_EQ(tb_[5], 270.0f);
}

}  // namespace
