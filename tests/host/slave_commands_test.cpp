// The slave synchronisation commands ("X1" .. "X9") against the simulated
// instrument: the slave's ordered integrations and the temperatures it hands
// out, and the master's integration that announces itself and waits for the
// slave's temperatures, with what the master does with bad frames and a host
// that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "platform/platform.h"
#include "sim/calibration_writer.h"
#include "tests/host/link_fixture.h"

namespace {

using hostpc::Bytes;
using hostpc::Frame;
using namespace std::chrono_literals;

Frame floats_frame(const std::vector<float>& values) {
    Bytes b(4 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) put_float(b.data() + 4 * i, values[i]);
    return {0, b};
}
float float_at(const Bytes& b, std::size_t i) { return array_float(b.data() + 4 * i); }

// The simulated instrument of a model code, calibrated and started as at
// power-on, with the host library on its COM1.
class PairCommands : public rmx_test::HostServingTest {
protected:
    explicit PairCommands(int model = 3) : model_(model) {}

    void configure(platform::Options& options) override {
        HostServingTest::configure(options);
        std::filesystem::create_directories(std::filesystem::path(root()) / "RMX");
        std::ofstream(std::filesystem::path(root()) / "RMX" / "RAD.ID") << model_;
    }

    void SetUp() override {
        HostServingTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        rmx_startup();
        ASSERT_EQ(calflag, 1);
        ASSERT_EQ(OwnC, model_);
    }

    std::vector<Frame> call(const char* code, const std::vector<Frame>& parameters, int replies) {
        std::vector<Frame> got;
        auto error = serve([&] { got = instrument().raw(code, parameters, replies); });
        EXPECT_FALSE(error) << code << ": " << *error;
        return got;
    }

    int byte_reply(const char* code) {
        const auto r = call(code, {}, 1);
        if (r.size() != 1 || r[0].payload.size() != 1) {
            ADD_FAILURE() << code << ": not one byte";
            return -1;
        }
        return r[0].payload[0];
    }

    // The slave's temperatures of its last ordered integration.
    std::vector<float> fetch() {
        const auto r = call("X6", {}, 1);
        std::vector<float> out;
        if (r.size() != 1) return out;
        for (std::size_t i = 0; i < r[0].payload.size() / 4; ++i) out.push_back(float_at(r[0].payload, i));
        EXPECT_EQ(r[0].payload.size() % 4, 0u);
        return out;
    }

    // Runs the master's integration in this thread while `host` drives the
    // link from a second one; the host's link error, if any, fails the test.
    template <class Host>
    void integrate_while(int short_integration, bool with_noise, Host host) {
        std::atomic<bool> done{false};
        std::string error;
        std::thread far_end([&] {
            try {
                host(done);
            } catch (const hostpc::LinkError& e) {
                error = e.what();
            }
        });
        float tb1[7] = {}, tb2[7] = {};
        if (with_noise)
            get_1000ms_channel_integration_BTs_plusN(tb1, tb2, short_integration, 1);
        else
            get_1000ms_channel_integration_BTs(tb1, tb2, short_integration, 1);
        done = true;
        far_end.join();
        EXPECT_TRUE(error.empty()) << error;
    }

    // The master's host polls "X1" until the integration is announced.
    static int wait_announced(hostpc::Instrument& host) {
        for (int i = 0; i < 400; ++i) {
            const auto r = host.raw("X1", {}, 1);
            if (r.at(0).payload.at(0) != 0) return r[0].payload[0];
        }
        return 0;
    }

    // A master told of a slave of three channels, measuring.
    void become_master_of_three() {
        MasterSlave = 0;
        SlavePresent = 1;
        SlaveFreqAnz = 3;
        measurementflag = 1;
    }

    int model_;
};

// ---- the slave ----------------------------------------------------------------

struct SlaveModel {
    int model;
    int channels;  // receiver 1 plus receiver 2
};

class SlaveOrders : public PairCommands, public ::testing::WithParamInterface<SlaveModel> {
protected:
    SlaveOrders() : PairCommands(GetParam().model) {}
};

// Before any order the slave hands out no temperature (whatever its array
// holds) and stays not ready; each order integrates, the temperatures come
// receiver 1 first and may be fetched again until the next order, and the
// orders with noise see the noise diodes' temperature on top of the scene's.
TEST_P(SlaveOrders, OrderedIntegrationsHandOutEveryChannelOnceReceiver1First) {
    const int n = GetParam().channels;
    ASSERT_EQ(Rec1FreqAnz + Rec2FreqAnz, n);
    for (int i = 0; i < n; ++i) BRTBrt[i] = 100.0f + static_cast<float>(i);
    std::vector<float> before = fetch();
    ASSERT_EQ(static_cast<int>(before.size()), n);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(std::isnan(before[i])) << i << ": " << before[i];
    EXPECT_EQ(byte_reply("X5"), 0);

    std::vector<std::vector<float>> plain, noisy;
    for (const char* order : {"X4", "X3", "X9", "X8"}) {
        call(order, {}, 0);
        EXPECT_EQ(byte_reply("X5"), 1) << order;
        const std::vector<float> t = fetch();
        EXPECT_EQ(byte_reply("X5"), 0) << order << ": the fetch clears the ready mark";
        ASSERT_EQ(static_cast<int>(t.size()), n) << order;
        const std::vector<float> again = fetch();
        for (int i = 0; i < n; ++i) EXPECT_EQ(again[i], t[i]) << order << ": fetched again";
        (order[1] == '4' || order[1] == '3' ? plain : noisy).push_back(t);
        const bool with_noise = order[1] == '9' || order[1] == '8';
        EXPECT_EQ((DigFlags >> 31) & 1, with_noise ? 1 : 0) << order;
    }
    // Receiver 1's channels lead: the slave's own temperatures of its
    // channels in its own order, as the frequency list has them.
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(std::isfinite(plain[k][i])) << i;
            EXPECT_GT(plain[k][i], 2.7f) << i;
            EXPECT_LT(plain[k][i], 400.0f) << i;
            EXPECT_GT(noisy[k][i], plain[k][i] + 30.0f) << "channel " << i << ": no noise in the noise orders";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, SlaveOrders,
                         ::testing::Values(SlaveModel{1, 7}, SlaveModel{3, 14}, SlaveModel{7, 2}, SlaveModel{11, 11}),
                         [](const auto& info) { return "model" + std::to_string(info.param.model); });

// A new order makes the slave not ready until it has finished, even when the
// last integration's temperatures were never fetched; an order that
// arrives while one runs is not nested in it.
using SlaveIntegrations = PairCommands;

TEST_F(SlaveIntegrations, ANewOrderIsNotReadyUntilItsOwnIntegrationHasFinished) {
    call("X4", {}, 0);
    ASSERT_EQ(byte_reply("X5"), 1);
    int during = -1, nested = -1;
    auto error = serve([&] {
        instrument().raw("X4", {}, 0);
        // Served inside the slave's integration, which serves the host.
        during = instrument().raw("X5", {}, 1).at(0).payload.at(0);
        instrument().raw("X9", {}, 0);
        nested = instrument().raw("X5", {}, 1).at(0).payload.at(0);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(during, 0) << "the last integration's result passed for the new one's";
    EXPECT_EQ(nested, 0) << "the order with noise ran inside the plain one";
    EXPECT_EQ(byte_reply("X5"), 1);
}

// A receiver that gives no signal gives no temperature: its channels go to
// the master as not measured, never as the last values.
class SilentSlave : public PairCommands {
protected:
    void configure(platform::Options& options) override {
        PairCommands::configure(options);
        options.sim_faults = "controller=silent";
    }
    void SetUp() override {
        HostServingTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        rmx_startup();
    }
};

TEST_F(SilentSlave, ChannelsWithoutSignalAreSentAsNotMeasured) {
    const int n = Rec1FreqAnz + Rec2FreqAnz;
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) BRTBrt[i] = 250.0f;
    call("X4", {}, 0);
    ASSERT_EQ(byte_reply("X5"), 1);
    const std::vector<float> t = fetch();
    ASSERT_EQ(static_cast<int>(t.size()), n);
    for (float v : t) EXPECT_TRUE(std::isnan(v)) << v;
}

// ---- the master ---------------------------------------------------------------

struct Announcement {
    int short_integration;
    bool with_noise;
    int tbsync;
};

class MasterAnnounces : public PairCommands, public ::testing::WithParamInterface<Announcement> {};

// The host reads the kind of integration, delivers three temperatures, and
// the integration goes on with them.
TEST_P(MasterAnnounces, EachIntegrationWaitsForTheSlavesTemperatures) {
    become_master_of_three();
    const Announcement a = GetParam();
    int seen = -1;
    std::atomic<bool> returned_early{false};
    integrate_while(a.short_integration, a.with_noise, [&](std::atomic<bool>& done) {
        seen = wait_announced(instrument());
        std::this_thread::sleep_for(300ms);  // three seconds of the instrument's time
        returned_early = done.load();
        instrument().raw("X7", {floats_frame({11.0f, 22.0f, 33.0f})}, 0);
    });
    EXPECT_EQ(seen, a.tbsync);
    EXPECT_FALSE(returned_early) << "the integration did not wait for the slave";
    EXPECT_EQ(TBSync, 0);
    EXPECT_FLOAT_EQ(SLBrt[0], 11.0f);
    EXPECT_FLOAT_EQ(SLBrt[1], 22.0f);
    EXPECT_FLOAT_EQ(SLBrt[2], 33.0f);
    EXPECT_TRUE(std::isnan(SLBrt[3]));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MasterAnnounces,
                         ::testing::Values(Announcement{0, false, 1}, Announcement{1, false, 2},
                                           Announcement{0, true, 5}, Announcement{1, true, 6}),
                         [](const auto& info) {
                             return std::string(info.param.with_noise ? "noise" : "plain") +
                                    (info.param.short_integration ? "Short" : "Full");
                         });

using MasterPair = PairCommands;

TEST_F(MasterPair, WithoutSlaveNothingIsAnnouncedAndNothingWaits) {
    SlavePresent = 0;
    measurementflag = 1;
    float tb1[7] = {}, tb2[7] = {};
    get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
    EXPECT_EQ(TBSync, 0);
    EXPECT_EQ(byte_reply("X1"), 0);
}

// A frame longer than SLBrt is refused and the master goes on waiting; one
// of another channel count than the slave's description answers the
// integration with every slave channel not measured; "X7" outside a wait
// overwrites what the last one left.
TEST_F(MasterPair, FramesThatDoNotFitTheSlaveLeaveNoTemperatureTakenAsMeasured) {
    become_master_of_three();
    for (int i = 0; i < 20; ++i) SLBrt[i] = 200.0f;
    int after_long = -1;
    integrate_while(0, false, [&](std::atomic<bool>&) {
        wait_announced(instrument());
        try {
            instrument().raw("X7", {floats_frame(std::vector<float>(21, 5.0f))}, 0);
        } catch (const hostpc::LinkError&) {
            // Acknowledged and not taken: the instrument may end the
            // command at once.
        }
        after_long = instrument().raw("X1", {}, 1).at(0).payload.at(0);
        instrument().raw("X7", {floats_frame({1.0f, 2.0f})}, 0);
    });
    EXPECT_EQ(after_long, 1) << "a frame of 21 floats ended the wait";
    EXPECT_EQ(TBSync, 0);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isnan(SLBrt[i])) << i;
    EXPECT_EQ(platform::console_row(kRunMessageRow).rfind("Slave: 2 temperatures for 3 slave channels, none taken", 0),
              0u)
        << platform::console_row(kRunMessageRow);

    call("X7", {floats_frame({7.0f, 8.0f, 9.0f})}, 0);
    EXPECT_FLOAT_EQ(SLBrt[2], 9.0f);
    EXPECT_EQ(TBSync, 0);
}

// No time-out: a host that never delivers keeps the master waiting, with
// the last temperatures no longer counting, until the host stops the run.
TEST_F(MasterPair, OnlyTheHostsStopEndsTheWait) {
    for (const char* stop : {"VX3", "A2"}) {
        become_master_of_three();
        SLBrt[0] = 250.0f;
        int still = -1;
        integrate_while(0, false, [&](std::atomic<bool>& done) {
            wait_announced(instrument());
            // Some twenty seconds of the instrument's time, four line waits.
            std::this_thread::sleep_for(2s);
            still = done ? 0 : instrument().raw("X1", {}, 1).at(0).payload.at(0);
            instrument().raw(stop, {}, 0);
        });
        EXPECT_EQ(still, 1) << stop;
        EXPECT_EQ(measurementflag, 0) << stop;
        EXPECT_TRUE(std::isnan(SLBrt[0])) << stop;
    }
}

}  // namespace
