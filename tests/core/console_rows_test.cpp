// Console status lines replace the whole of what stood before them, within
// their own span: a shorter value leaves nothing of a longer one, and a
// second text further right on the same row stays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "platform/platform.h"
#include "tests/core/core_state.h"
#include "tests/core/test_files.h"
#include "tests/host/link_fixture.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::padded;

// A row full of an older, longer text.
void stale_row(int row) { platform::console_line(1, row, std::string(80, 'X').c_str()); }

class ConsoleRows : public rmx_test::SimulatedInstrument {
protected:
    void SetUp() override {
        rmx_test::reset_core_state();
        rmx_test::SimulatedInstrument::SetUp();
    }
};

TEST_F(ConsoleRows, LineClearsTheRestOfItsSpanOnly) {
    struct Case {
        const char* name;
        int column;
        int last_column;
        const char* text;
        std::string expected;
    };
    const std::string rest(80, 'X');
    const Case cases[] = {
        {"to the row's end", 1, 80, "short", padded("short")},
        {"up to a second text", 1, 44, "GPS-Clock: FOUND", padded("GPS-Clock: FOUND").substr(0, 44) + rest.substr(44)},
        {"from the middle", 41, 65, "Elevation Contr.: OK",
         rest.substr(0, 40) + padded("Elevation Contr.: OK").substr(0, 25) + rest.substr(65)},
        {"longer than its span", 1, 10, "a text of twenty-four..",
         "a text of twenty-four.." + rest.substr(23)},
    };
    for (const Case& c : cases) {
        stale_row(8);
        platform::console_line(c.column, 8, c.text, c.last_column);
        EXPECT_EQ(platform::console_row(8), c.expected) << c.name;
        EXPECT_EQ(platform::console_row(9), padded("")) << c.name << ": nothing spills onto the next row";
    }
    stale_row(12);
    platform::console_line_printf(1, 12, 80, "Baudrate: %d           ", 9600);
    EXPECT_EQ(platform::console_row(12), padded("Baudrate: 9600           "));
}

// The rows the main loop and the host link rewrite while the program runs.
TEST_F(ConsoleRows, RowsRewrittenWhileRunningLeaveNothingOfTheOlderText) {
    rmx_startup();
    for (int row : {16, 17, 24}) stale_row(row);
    measurementflag = 0;
    StartApplication = 1;
    rmx_main_loop_pass();
    EXPECT_TRUE(rmx_test::idle_temperatures_row(platform::console_row(16))) << platform::console_row(16);
    EXPECT_TRUE(rmx_test::idle_weather_row(platform::console_row(17))) << platform::console_row(17);
    disp_meas_status();
    EXPECT_EQ(platform::console_row(24), padded("Masurement Status: STANDBY                "));

    stale_row(23);
    rmx_test::put_file("C:\\RMX\\MEAS.PAR", "xx");
    EXPECT_EQ(check_for_Measurement_Parameters(), 0);
    EXPECT_EQ(platform::console_row(23), padded("Stored Measurement Parameters: DAMAGED, IGNORED"));

    stale_row(12);
    init_com(4, 12345);
    EXPECT_EQ(platform::console_row(12), padded("Baudrate: 12345 not supported           "));
}

class HierarchyRow : public rmx_test::HostServingTest {
protected:
    static hostpc::Frame slave_description(int present) {
        hostpc::Frame f{0, {}};
        auto put_int = [&f](std::int32_t v) {
            const auto u = static_cast<std::uint32_t>(v);
            for (int i = 0; i < 4; ++i) f.payload.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
        };
        put_int(present);
        if (present) {
            put_int(2);  // SLOwnC
            put_int(1);
            put_int(0);
            float values[3] = {22.24f, 1.0f, 0.0f};  // frequency, alpha, delta-T
            for (float v : values) {
                std::int32_t u;
                std::memcpy(&u, &v, 4);
                put_int(u);
            }
        }
        return f;
    }
};

// "No Slave Present" and then "Slave Present": the shorter line leaves
// nothing of the longer one ("Slave Presentsent").
TEST_F(HierarchyRow, SlaveLineAfterTheLongerNoSlaveLine) {
    MasterSlave = 0;
    for (int present : {0, 1}) {
        auto error = serve([&] { instrument().raw("T4", {slave_description(present)}, 0); });
        ASSERT_FALSE(error) << *error;
    }
    EXPECT_EQ(SlavePresent, 1);
    EXPECT_EQ(platform::console_row(18), padded("Radiometer Hirarchy: Master    Slave: Slave Present"));
}

}  // namespace
