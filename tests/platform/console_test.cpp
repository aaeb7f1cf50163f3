// The 80x25 console: positioned writes, wrapping, scrolling and the screen
// file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "platform/platform.h"
#include "tests/support/simulated_instrument.h"

namespace {

// Drives the console through its cursor and write calls and reads it back by row and through the
// screen file. console_goto takes the column first, then the row, both from 1, while substr counts
// from 0, so column 41 is offset 40. The process id in the screen file's name keeps test processes
// running side by side from sharing one file.
class Console : public rmx_test::SimulatedInstrument {
protected:
    void configure(platform::Options& options) override {
        screen_ = "/tmp/rmx-screen-" + std::to_string(::getpid()) + ".txt";
        options.screen_file = screen_;
    }
    void TearDown() override {
        rmx_test::SimulatedInstrument::TearDown();
        // Removed only after the base teardown, when the fixture is done with the file.
        std::remove(screen_.c_str());
    }
    std::string screen_;
};

TEST_F(Console, WritesOverwriteAtTheCursorWithoutLineFeed) {
    platform::console_goto(1, 24);
    platform::console_write("Masurement Status: MEASUREMENT RUNNING... ");
    platform::console_goto(1, 24);
    platform::console_write("Masurement Status: STANDBY                ");
    // The second text's trailing blanks wipe the rest of the longer first one; 26 characters and
    // 54 blanks make the 80 columns.
    EXPECT_EQ(platform::console_row(24), "Masurement Status: STANDBY" + std::string(54, ' '));
    platform::console_goto(41, 9);
    platform::console_printf("Azi: %d", 7);
    EXPECT_EQ(platform::console_row(9).substr(40, 6), "Azi: 7");
    EXPECT_EQ(platform::console_row(9).substr(0, 40), std::string(40, ' '));
}

TEST_F(Console, LongTextWrapsAndTheBottomRowScrolls) {
    platform::console_goto(75, 1);
    // From column 75 six characters fit up to column 80, and the other four go on at the start of
    // row 2.
    platform::console_write("0123456789");
    EXPECT_EQ(platform::console_row(1).substr(74), "012345");
    EXPECT_EQ(platform::console_row(2).substr(0, 4), "6789");
    platform::console_goto(1, 25);
    platform::console_write("last");
    platform::console_write("\r\nnew");
    EXPECT_EQ(platform::console_row(24).substr(0, 4), "last");
    EXPECT_EQ(platform::console_row(25).substr(0, 3), "new");
    EXPECT_EQ(platform::console_row(1).substr(0, 4), "6789");  // scrolled up one row
    platform::console_clear();
    EXPECT_EQ(platform::console_row(25), std::string(80, ' '));
}

TEST_F(Console, ScreenFileFollowsTheConsole) {
    platform::console_goto(1, 3);
    platform::console_write("Calibration File: NOT FOUND");
    std::string text;
    // The file is not expected at once after a write, so it is polled for up to 50 * 50 ms = 2.5
    // s.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(screen_);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        if (text.find("NOT FOUND") != std::string::npos) break;
    }
    // Each of the 25 rows is 80 characters and a newline, so row 3 starts at 2 * 81.
    ASSERT_EQ(text.size(), 25u * 81u);
    EXPECT_EQ(text.substr(2 * 81, 81), "Calibration File: NOT FOUND" + std::string(53, ' ') + "\n");
}

TEST_F(Console, InjectedKeysArriveInOrder) {
    EXPECT_FALSE(platform::key_waiting());
    platform::inject_key('e');
    platform::inject_key(27);
    // Asking does not take the key: the same one is still there for read_key.
    ASSERT_TRUE(platform::key_waiting());
    EXPECT_EQ(platform::read_key(), 'e');
    EXPECT_EQ(platform::read_key(), 27);
    EXPECT_FALSE(platform::key_waiting());
}

}  // namespace
