// The host link's rate on the simulated cable: a host port that did not
// follow the instrument to its new rate is not served, one that follows is.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "hostpc/instrument.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"

namespace {

using namespace std::chrono_literals;

TEST(HostLinkRate, AHostLeftAtTheOldRateIsNotServedAndOneThatFollowsIs) {
    rmx_test::RmxProcess rmx;
    const int port = rmx_test::free_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(rmx.start({"--root", rmx.drive(), "--host-port", std::to_string(port), "--speed", "10"}));
    ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port, 20s)) << "rmx did not open its host port";
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
    hostpc::FrameLink::Timing quick;
    quick.reply = 3s;
    quick.line = 2s;
    quick.nak_limit = 2;
    // The hosts that are served wait as long as a loaded machine needs; only
    // the one left at the old rate is meant to give up soon.
    hostpc::FrameLink::Timing patient;
    patient.reply = 15s;
    patient.line = 10s;

    {
        hostpc::Instrument instrument(hostpc::open_line(url, 115200), patient);
        instrument.set_baudrate(1200);  // "B1"; the host port follows
        EXPECT_EQ(instrument.identify().model_code, 3);
    }
    {
        // A host whose port is still at the old rate.
        hostpc::Instrument instrument(hostpc::open_line(url, 115200), quick);
        EXPECT_THROW(instrument.identify(), hostpc::LinkError);
    }
    {
        // A host opening its port at the instrument's new rate is served.
        hostpc::Instrument instrument(hostpc::open_line(url, 1200), patient);
        const hostpc::Identity id = instrument.identify();
        EXPECT_EQ(id.model_code, 3);
        EXPECT_FALSE(id.description.empty());
    }
    EXPECT_EQ(rmx.end_with(SIGTERM, 10s), 27);
}

}  // namespace
