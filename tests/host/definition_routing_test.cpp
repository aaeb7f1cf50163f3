// Routing of the measurement definition commands: "MD9", "MS7", "MS8" and
// "MS9" reach their handlers through the families "M" and "V", while a
// binary frame with such a code, or a code the family does not know, is
// acknowledged and ignored without an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "tests/host/link_fixture.h"
#include "tests/host/scripted_host.h"
#include "tests/hostpc/cable_line.h"
#include "tests/support/drive_files.h"

namespace {

using hostpc::Bytes;
using hostpc::Frame;
using hostpc::LinkError;
using rmx_test::ScriptedHost;

class DefinitionRoutingTest : public rmx_test::HostServingTest {
protected:
    static Frame int_frame(std::int32_t v) { return {0, ScriptedHost::int_bytes(v)}; }
    static Frame text_frame(const char* s) { return {1, ScriptedHost::text(s)}; }
};

TEST_F(DefinitionRoutingTest, DefinitionCommandsReachTheirHandlers) {
    rmx_test::put_file("C:\\RMX\\M1", "one");
    rmx_test::put_file("C:\\RMX\\M2", "two");
    CurMDF = 1;
    std::vector<Frame> names, current;
    auto error = serve([&] {
        instrument().raw("MD9", {}, 0);
        instrument().raw("MS7", {int_frame(2), text_frame("ab"), text_frame("cde")}, 0);
        names = instrument().raw("MS8", {}, 3);
        current = instrument().raw("MS9", {}, 1);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_FALSE(std::filesystem::exists(path("C:\\RMX\\M1")));
    EXPECT_FALSE(std::filesystem::exists(path("C:\\RMX\\M2")));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].payload, ScriptedHost::int_bytes(2));
    EXPECT_EQ(names[1].text(), "ab");
    EXPECT_EQ(names[2].text(), "cde");
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].payload, ScriptedHost::int_bytes(-1));
}

TEST_F(DefinitionRoutingTest, BinaryFramesAndUnknownCodesOfTheFamiliesAreIgnored) {
    rmx_test::put_file("C:\\RMX\\M1", "one");
    const Bytes frames[] = {
        ScriptedHost::frame(0, ScriptedHost::text("MS8")),  // would reply
        ScriptedHost::frame(0, ScriptedHost::text("MD9")),  // would remove M1
        ScriptedHost::frame(0, ScriptedHost::text("VC7")),  // would await a count
        ScriptedHost::frame(1, ScriptedHost::text("MS8x")),
        ScriptedHost::frame(1, ScriptedHost::text("MSZ")),
        ScriptedHost::frame(1, ScriptedHost::text("MS")),
        ScriptedHost::frame(1, ScriptedHost::text("MD9x")),
        ScriptedHost::frame(1, ScriptedHost::text("VCZ")),
        ScriptedHost::frame(1, ScriptedHost::text("VC")),
        ScriptedHost::frame(1, ScriptedHost::text("V7")),
    };
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        ScriptedHost host(cable());
        ScriptedHost::Answer verdict = ScriptedHost::Answer::None;
        bool replied = false;
        std::vector<Frame> current;
        auto error = serve([&] {
            verdict = host.send_frame(frames[i]);
            // A reply would start with the instrument's RTS right after the
            // acknowledgement.
            replied = host.wait([](bool rts, bool) { return rts; }, std::chrono::milliseconds(300));
            if (replied) host.receive_frame(ScriptedHost::Answer::Ack);
        });
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(verdict, ScriptedHost::Answer::Ack) << "frame " << i;
        EXPECT_FALSE(replied) << "frame " << i;
        // The instrument waits for nothing more: the next command is served.
        error = serve([&] { current = instrument().raw("MS9", {}, 1); });
        ASSERT_FALSE(error) << "frame " << i << ": " << *error;
        ASSERT_EQ(current.size(), 1u) << "frame " << i;
        EXPECT_EQ(current[0].payload, ScriptedHost::int_bytes(CurMDF)) << "frame " << i;
    }
    EXPECT_TRUE(std::filesystem::exists(path("C:\\RMX\\M1")));
}

}  // namespace
