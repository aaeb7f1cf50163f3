// The host's side of a pair against the instrument's: the slave description
// and channel frames rmxctl pair builds are taken by the master's dispatcher
// field by field, and each announced integration maps to the slave order of
// the same kind.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "hostpc/instrument.h"
#include "hostpc/pair_commands.h"
#include "platform/platform.h"
#include "tests/host/link_fixture.h"

namespace {

using hostpc::Frame;

class PairFrames : public rmx_test::HostServingTest {};

TEST_F(PairFrames, TheMasterTakesTheSlavesDescriptionAndChannelsAsBuilt) {
    hostpc::SlaveDescription slave;
    slave.model_code = 1;
    slave.frequency[0] = {22.24f, 23.04f};
    slave.frequency[1] = {51.26f, 52.28f, 53.86f};
    slave.alpha = {1.01f, 1.02f, 1.03f, 1.04f, 1.05f};
    slave.delta_t = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    auto error = serve([&] {
        instrument().raw("T4", {Frame{0, hostpc::slave_description_frame(slave)}}, 0);
        instrument().raw("V5", {Frame{0, hostpc::slave_channels_frame(slave)}}, 0);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(SlavePresent, 1);
    EXPECT_EQ(SLOwnC, 1);
    EXPECT_EQ(SLRec1FreqAnz, 2);
    EXPECT_EQ(SLRec2FreqAnz, 3);
    ASSERT_EQ(SlaveFreqAnz, 5);
    EXPECT_FLOAT_EQ(SLCalFrqRec1[1], 23.04f);
    EXPECT_FLOAT_EQ(SLCalFrqRec2[2], 53.86f);
    const float frequencies[5] = {22.24f, 23.04f, 51.26f, 52.28f, 53.86f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(SlaveFreqs[i], frequencies[i]) << i;
        EXPECT_FLOAT_EQ(SL_Alpha[i], slave.alpha[static_cast<std::size_t>(i)]) << i;
        EXPECT_FLOAT_EQ(SL_DelT[i], slave.delta_t[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(platform::console_row(18).rfind("Radiometer Hirarchy: Master    Slave: Slave Present", 0), 0u);
}

TEST(PairOrders, EachAnnouncedIntegrationHasTheSlaveOrderOfItsKind) {
    struct Case {
        int announced;
        const char* order;
    };
    // 1 plain, 2 short, 5 plain with noise, 6 short with noise.
    for (const Case& c : {Case{1, "X4"}, Case{2, "X3"}, Case{5, "X9"}, Case{6, "X8"}}) {
        ASSERT_NE(hostpc::slave_order(c.announced), nullptr) << c.announced;
        EXPECT_EQ(std::string(hostpc::slave_order(c.announced)), c.order) << c.announced;
    }
    for (int none : {0, 3, 4, 7, 255}) EXPECT_EQ(hostpc::slave_order(none), nullptr) << none;
}

}  // namespace
