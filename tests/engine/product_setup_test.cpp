// Product setup of a definition, against lists worked out by hand for the
// model-3 instrument (receiver 1: 22.24 to 31.40 GHz, receiver 2: 51.26 to
// 58.00 GHz), with and without a slave.
#include <gtest/gtest.h>

#include <vector>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"

namespace {

// Fixture tests put a request into the engine's global variables, call setup_products() and
// compare the lists and flags it leaves in other globals. SetUp restores the model-3 receivers
// without a slave and with no product requested. Inputs such as retrieval sets and scan angles are
// not reset there, so a test fills those it relies on before the call. The last test leaves the
// fixture aside and calls BubbleSort on local arrays.
constexpr float kRec1[7] = {22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.40f};
constexpr float kRec2[7] = {51.26f, 52.28f, 53.86f, 54.94f, 56.66f, 57.30f, 58.00f};

// These enumerators are subscripts into Products, from 0 for kLWP to 12 for kBRT, so their order
// has to match the slots of that array.
enum { kLWP, kIWV, kATN, kHKD, kO2L, kWVL, kHPC, kTPC, kTPB, kSENS, kIRR, kBLB, kBRT };

class ProductSetup : public ::testing::Test {
protected:
    // The globals outlive a single test, so a product code or slave left by one would change the
    // lists of the next. Tests that loop over cases call this again for the same reason.
    void SetUp() override {
        OwnC = 3;
        Rec1FreqAnz = 7;
        Rec2FreqAnz = 7;
        MyFreqAnz = 14;
        for (int c = 0; c < 7; ++c) {
            CalFrqRec1[c] = kRec1[c];
            CalFrqRec2[c] = kRec2[c];
        }
        SlavePresent = 0;
        SlaveFreqAnz = 0;
        for (int& p : Products) p = 0;
        LWMFlag = 0;
        ViaTmr = 0;
        TemProfBL = 0;
        HumProfBL = 0;
    }

    // A slave with a channel at one of the own frequencies, one at the
    // 183 GHz water vapour line and one at 89 GHz.
    static void add_slave() {
        // Has to run after SetUp, which switches the slave off. The slave's channels are numbered
        // behind the 14 own ones in the order given here: 183.31 becomes global 14, 23.84 becomes
        // 15 and 89.0 becomes 16.
        SlavePresent = 1;
        SlaveFreqAnz = 3;
        SlaveFreqs[0] = 183.31f;
        SlaveFreqs[1] = 23.84f;
        SlaveFreqs[2] = 89.0f;
    }

    template <class T>
    static std::vector<T> list(const T* values, int count) {
        // Copies the first count elements so that whole lists compare in one expectation; count
        // must not exceed the array's length.
        return std::vector<T>(values, values + count);
    }
};

using Freqs = std::vector<float>;
using Indices = std::vector<int>;

TEST_F(ProductSetup, BrightnessTemperaturesOfTheOwnChannelsInAscendingOrder) {
    Products[kBRT] = 3;
    setup_products();
    ASSERT_EQ(BRTFreqAnz, 14);
    EXPECT_EQ(list(BRTFreq, 14), Freqs({22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.40f, 51.26f, 52.28f, 53.86f,
                                         54.94f, 56.66f, 57.30f, 58.00f}));
    // BRTOrder gives the global index for each sorted position. It is the identity here because
    // both receivers ascend and the second starts above the end of the first.
    EXPECT_EQ(list(BRTOrder, 14), Indices({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

TEST_F(ProductSetup, BrightnessTemperaturesWithASlaveSortTheSlavesChannelsInAndKeepOneOfTwoEqualFrequencies) {
    add_slave();
    Products[kBRT] = 3;
    setup_products();
    // 17 channels, the two at 23.84 GHz counted once. The exchange sort
    // leaves the own 23.84 (global 2) at position 2 and brings the slave's
    // (global 15) right behind it, where it is dropped.
    ASSERT_EQ(BRTFreqAnz, 16);
    EXPECT_EQ(list(BRTFreq, 16), Freqs({22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.40f, 51.26f, 52.28f,
                                         53.86f, 54.94f, 56.66f, 57.30f, 58.00f, 89.0f, 183.31f}));
    float global[kGlobalChannels];
    ASSERT_EQ(global_channel_frequencies(global), 17);
    // Ties both lists together: the channel each order entry names must have the frequency stored
    // at the same position.
    for (int j = 0; j < 16; ++j) EXPECT_FLOAT_EQ(global[BRTOrder[j]], BRTFreq[j]) << j;
    EXPECT_EQ(BRTOrder[2], 2);
    // 89.0 GHz sorts before 183.31 GHz although the slave lists it later, so the last two global
    // indices come out as 16, 14.
    EXPECT_EQ(BRTOrder[14], 16);
    EXPECT_EQ(BRTOrder[15], 14);
}

TEST_F(ProductSetup, LineProductsTakeTheChannelsOfTheirBandsWithTheirGlobalIndices) {
    Products[kO2L] = 3;
    Products[kWVL] = 3;
    setup_products();
    ASSERT_EQ(O2LFreqAnz, 7);
    EXPECT_EQ(list(O2LFreq, 7), list(kRec2, 7));
    EXPECT_EQ(list(O2LIndex, 7), Indices({7, 8, 9, 10, 11, 12, 13}));
    ASSERT_EQ(WVLFreqAnz, 7);
    EXPECT_EQ(list(WVLFreq, 7), list(kRec1, 7));
    EXPECT_EQ(list(WVLIndex, 7), Indices({0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(ProductSetup, TheWaterVapourLineWithASlaveAddsItsLineChannel) {
    add_slave();
    Products[kWVL] = 3;
    Products[kTPC] = 3;  // the temperature profile needs the oxygen list too
    setup_products();
    ASSERT_EQ(WVLFreqAnz, 8);
    EXPECT_EQ(list(WVLFreq, 8), Freqs({22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.40f, 183.31f}));
    // Of the slave's three channels only 183.31 GHz joins, with its global index 14; its 23.84 and
    // 89.0 GHz channels stay out, which keeps the count at 7 + 1.
    EXPECT_EQ(WVLIndex[7], 14);
    for (int j = 0; j < 8; ++j) EXPECT_GE(WVLIndex[j], 0);
    ASSERT_EQ(O2LFreqAnz, 7);
    EXPECT_EQ(list(O2LIndex, 7), Indices({7, 8, 9, 10, 11, 12, 13}));
}

TEST_F(ProductSetup, AttenuationFromTheMeanRadiatingTemperatureCoversEveryChannelSorted) {
    add_slave();
    Products[kATN] = 4;
    ViaTmr = 1;
    setup_products();
    // 14 own and 3 slave channels make 17, less one for the repeated 23.84 GHz.
    EXPECT_EQ(ATNFreqAnz, 16);
    EXPECT_FLOAT_EQ(ATNFreqs[15], 183.31f);
    EXPECT_EQ(ATNRetrieval, 3);
}

TEST_F(ProductSetup, AttenuationOfARetrievalTakesTheSetsFrequencies) {
    Products[kATN] = 3;
    RT[2] = 1;
    RetFreqAnz[2] = 3;
    // Deliberately out of order: the expected list keeps 31.4 before 22.24, so the set's
    // frequencies must not be sorted.
    RetFreqs[2][0] = 31.4f;
    RetFreqs[2][1] = 22.24f;
    RetFreqs[2][2] = 51.26f;
    setup_products();
    EXPECT_EQ(list(ATNFreqs, ATNFreqAnz), Freqs({31.4f, 22.24f, 51.26f}));
    EXPECT_EQ(ATNRetrieval, 1);
}

TEST_F(ProductSetup, BoundaryLayerChannelsStayInGlobalOrderWithASlave) {
    add_slave();
    Products[kBLB] = 3;
    setup_products();
    // No sorting and no merging here, unlike the brightness temperatures: 23.84 GHz stays in
    // twice, at positions 2 and 15.
    ASSERT_EQ(BLBFreqanz, 17);
    EXPECT_EQ(list(BLBFreq, 17), Freqs({22.24f, 23.04f, 23.84f, 25.44f, 26.24f, 27.84f, 31.40f, 51.26f, 52.28f,
                                         53.86f, 54.94f, 56.66f, 57.30f, 58.00f, 183.31f, 23.84f, 89.0f}));
    EXPECT_EQ(BLBFlag, 1);
}

TEST_F(ProductSetup, AltitudeGridsOfTheProfilesComeFromTheirSets) {
    Products[kHPC] = 3;
    Products[kTPC] = 3;
    // Sets have their own numbering, separate from the product slots: 3 feeds the humidity
    // profile, 4 the temperature profile and 5 the boundary layer temperature profile.
    RetAltAnz[3] = 4;
    const int humidity[] = {0, 250, 1000, 5000};
    RetAltAnz[4] = 3;
    const int temperature[] = {0, 500, 10000};
    for (int i = 0; i < 4; ++i) RetAlts[3][i] = humidity[i];
    for (int i = 0; i < 3; ++i) RetAlts[4][i] = temperature[i];
    TemProfBL = 1;
    RetAltAnz[5] = 2;
    RetAlts[5][0] = 0;
    RetAlts[5][1] = 1200;
    IntTimeTPB = 300;
    setup_products();
    EXPECT_EQ(list(HPAltitudes, HPAltAnz), Indices({0, 250, 1000, 5000}));
    EXPECT_EQ(list(TPAltitudes, TPAltAnz), Indices({0, 500, 10000}));
    EXPECT_EQ(list(TPBAltitudes, TPBAltAnz), Indices({0, 1200}));
    EXPECT_EQ(BLProfFlag, 1);
    EXPECT_EQ(IntTimeBLB, 300);
    EXPECT_EQ(RelativeHumidity, 1);
}

TEST_F(ProductSetup, TheLiquidWaterProfileGridHas78Levels) {
    Products[kLWP] = 3;
    setup_products();
    ASSERT_EQ(LWProfAltAnz, 78);
    // The pairs sit on both sides of each change of step: 20 up to level 15 (15 * 20 = 300), 50 up
    // to level 29, 100 up to level 49, then 250 up to level 77 (3000 + 28 * 250 = 10000).
    const std::pair<int, int> checks[] = {{0, 0},      {1, 20},     {15, 300},   {16, 350},  {29, 1000},
                                          {30, 1100},  {49, 3000},  {50, 3250},  {77, 10000}};
    for (const auto& [level, altitude] : checks) EXPECT_EQ(LWProfAlts[level], altitude) << level;
}

TEST_F(ProductSetup, TheLiquidWaterProfileNeedsTheSetAndLwpTemperatureAndInfrared) {
    struct Case {
        int lwp, tpc, irr, expected;
    };
    for (const Case& c : {Case{3, 3, 3, 4}, Case{3, 3, 0, 3}, Case{0, 3, 3, 3}}) {
        SetUp();
        // Must follow SetUp, which clears the flag. setup_products() replaces this 1 with the
        // result, 4 when all three products are requested and 3 when LWP or infrared is missing,
        // so it is set anew for each case.
        LWMFlag = 1;
        Products[kLWP] = c.lwp;
        Products[kTPC] = c.tpc;
        Products[kIRR] = c.irr;
        setup_products();
        EXPECT_EQ(LWMFlag, c.expected) << c.lwp << c.tpc << c.irr;
    }
}

TEST_F(ProductSetup, BoundaryLayerModeFollowsTheLastCodeThatHolds) {
    struct Case {
        int tpb, blb, mode;
    };
    // In these cases the mode is the larger of the two codes less 3: 5 and 4 give 2, 0 and 6 give
    // 3. SetUp does not reset BLBMode, so the second case also shows that 0 is written over the 2
    // left by the first.
    for (const Case& c : {Case{5, 4, 2}, Case{3, 0, 0}, Case{0, 6, 3}, Case{4, 3, 1}}) {
        SetUp();
        Products[kTPB] = c.tpb;
        Products[kBLB] = c.blb;
        setup_products();
        EXPECT_EQ(BLBMode, c.mode) << c.tpb << " " << c.blb;
    }
}

TEST_F(ProductSetup, BoundaryLayerScanAnglesAreTheDescendingUnionOfBothSets) {
    TemProfBL = 1;
    HumProfBL = 1;
    const float temperature[] = {90.0f, 42.0f, 30.0f, 19.2f, 10.2f, 5.4f};
    const float humidity[] = {90.0f, 60.0f, 5.4f};
    BLBAngAnz = 6;
    for (int i = 0; i < 6; ++i) BLAngles[i] = temperature[i];
    HBLBAngAnz = 3;
    for (int i = 0; i < 3; ++i) HBLAngles[i] = humidity[i];
    setup_products();
    // Six and three angles give seven, since 90.0 and 5.4 occur in both sets and are listed once;
    // 60.0 is sorted in between 90.0 and 42.0.
    EXPECT_EQ(list(BLScanAngles, BLScanAngAnz), Freqs({90.0f, 60.0f, 42.0f, 30.0f, 19.2f, 10.2f, 5.4f}));

    // Only a humidity set: its angles alone.
    TemProfBL = 0;
    // The temperature angles are still in BLAngles, so the cleared flag alone must keep them out,
    // and the list has to be rebuilt from seven entries down to three.
    setup_products();
    EXPECT_EQ(list(BLScanAngles, BLScanAngAnz), Freqs({90.0f, 60.0f, 5.4f}));
}

// BubbleSort works in place, fills order with the original positions and lowers count. Equality
// has a tolerance: 23.8405 is 0.0005 from 23.84 and merges with both copies, so five values become
// three.
TEST(BubbleSortRule, EqualValuesLeaveOneEntryAndTheOrderFollowsTheValues) {
    float values[] = {23.84f, 22.24f, 23.84f, 23.8405f, 21.0f};
    int order[5];
    int count = 5;
    BubbleSort(values, order, &count);
    ASSERT_EQ(count, 3);
    EXPECT_FLOAT_EQ(values[0], 21.0f);
    EXPECT_FLOAT_EQ(values[1], 22.24f);
    // 21.0 was at position 4 of the input and 22.24 at position 1.
    EXPECT_EQ(order[0], 4);
    EXPECT_EQ(order[1], 1);
    // Either 23.84 or 23.8405 may be the survivor, hence the wider tolerance and no check of
    // order[2].
    EXPECT_NEAR(values[2], 23.84f, 0.001f);
}

}  // namespace
