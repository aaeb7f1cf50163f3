// The positions a scan visits, in order: stepping scans with and without an
// azimuth, stops off the grid, increments of 0 of either axis and of either
// sign, start equal to stop, the noise-diode code of the start elevation,
// sweeps that take the zenith once or, marked, at every pass of their first
// run; and scans that cannot run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "definitions/definitions.h"
#include "engine/scanning.h"

namespace {

// One scan in the order the aggregate initializers list it: elevation start, stop and increment,
// the same three for the azimuth, then samples. A negative samples value makes the scan a sweep,
// and its magnitude is the sample count; -1000001 is a sweep of 1 sample that also carries the
// no-zenith-skipping mark.
struct Scan {
    float start_e, stop_e, inc_e, start_a, stop_a, inc_a;
    int samples;
};

// Writes the scan straight into the global definition arrays at index s, overwriting all seven
// values, so a test can reuse index 0 for one scan after another.
void define(int s, const Scan& d) {
    ScanStartAngles[s] = d.start_e;
    ScanStopAngles[s] = d.stop_e;
    ScanIncAngles[s] = d.inc_e;
    ScanStartAngles2[s] = d.start_a;
    ScanStopAngles2[s] = d.stop_a;
    ScanIncAngles2[s] = d.inc_a;
    ScanSamples[s] = d.samples;
    // The count only grows here, so a test that depends on the exact number of scans has to set
    // ScanAnz itself first.
    if (ScanAnz <= s) ScanAnz = s + 1;
}

// "azimuth/elevation" of every position, blank separated.
std::string walk(int s, ScanWalk* first = nullptr) {
    ScanWalk w = begin_scan(s);
    // Copied before the first step, so the caller sees the state begin_scan produced and not the
    // one at the end of the walk.
    if (first) *first = w;
    std::ostringstream out;
    // The position is written before the step, so the start position is part of the result and a
    // scan of one position gives one entry.
    for (int k = 0; !w.done; ++k) {
        EXPECT_LT(k, 1000) << "the scan does not end";
        // EXPECT_LT does not stop the function, so this break is what ends a walk that never
        // reports done.
        if (k >= 1000) break;
        out << (k ? " " : "") << w.azimuth << "/" << w.elevation;
        next_position(w);
    }
    return out.str();
}

struct Case {
    const char* what;
    Scan scan;
    const char* positions;
};

// Both axes of a stepping scan move together: 90 to 70 by 10 with azimuth 0 to 90 by 30 gives
// 30/80 and 60/70, then 90/70 with the elevation held. A sweep moves the azimuth only between
// elevation runs and reverses direction each time; after 0/90 it goes on at 30/70, leaving out the
// second zenith.
TEST(ScanWalk, VisitsThePositionsOfEachScanInOrder) {
    const Case cases[] = {
        {"elevation 90 to 30 by 15", {90, 30, 15, 0, 0, 0, 2}, "0/90 0/75 0/60 0/45 0/30"},
        {"the increment's sign is the direction's", {90, 30, -15, 0, 0, 0, 1}, "0/90 0/75 0/60 0/45 0/30"},
        {"upwards, a stop off the grid", {20, 50, 20, 0, 0, 0, 1}, "0/20 0/40"},
        {"within 0.1 of the stop", {20, 60.1f, 20, 0, 0, 0, 1}, "0/20 0/40 0/60"},
        {"elevation 30 to 30 with an azimuth circle", {30, 30, 0, 0, 90, 30, 1}, "0/30 30/30 60/30 90/30"},
        {"start equal to stop with an increment", {30, 30, 10, 0, 90, 30, 1}, "0/30 30/30 60/30 90/30"},
        {"azimuth backwards", {45, 45, 0, 90, 0, 45, 1}, "90/45 45/45 0/45"},
        {"the first axis done waits at its stop", {90, 70, 10, 0, 90, 30, 1}, "0/90 30/80 60/70 90/70"},
        {"an increment of 0 stands at the stop", {90, 30, 0, 10, 50, 0, 1}, "10/90"},
        {"both increments 0: one position", {60, 60, 0, 0, 0, 0, 3}, "0/60"},
        {"noise-diode code 2030", {2030, 90, 20, 0, 0, 0, 1}, "0/30 0/50 0/70 0/90"},
        {"the start azimuth to a tenth of a degree", {90, 90, 0, 12.37f, 12.37f, 0, 1}, "12.3/90"},
        {"an increment too small to move the angle", {30, 60, 1e-7f, 0, 0, 0, 1}, "0/30"},
        {"a sweep up and down, three azimuths", {30, 90, 20, 0, 60, 30, -1},
         "0/30 0/50 0/70 0/90 30/70 30/50 30/30 60/30 60/50 60/70"},
        {"a sweep down from the zenith", {90, 50, 20, 0, 60, 30, -2}, "0/90 0/70 0/50 30/50 30/70 60/70 60/50"},
        {"a sweep of one azimuth", {30, 70, 20, 0, 0, 0, -1}, "0/30 0/50 0/70"},
        {"a sweep at one elevation", {45, 45, 0, 0, 60, 30, -1}, "0/45 30/45 60/45"},
        {"a sweep marked no-zenith-skipping", {30, 90, 20, 0, 60, 30, -1000001},
         "0/30 0/50 0/70 0/90 30/90 30/70 30/50 30/30 60/30 60/50 60/70 60/90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        define(0, c.scan);
        EXPECT_EQ(walk(0), c.positions);
    }
}

// A start elevation of 2030 means 30 degrees with the noise diodes on, and a samples value of -4
// means a sweep with 4 samples.
TEST(ScanWalk, KnowsHowEachScanIntegrates) {
    ScanWalk w;
    define(0, {2030, 90, 20, 0, 0, 0, 3});
    walk(0, &w);
    EXPECT_TRUE(w.noise_diodes);
    EXPECT_FALSE(w.sweeping);
    EXPECT_EQ(w.samples, 3);
    EXPECT_FLOAT_EQ(w.start_elevation, 30.0f);

    define(1, {30, 90, 20, 0, 0, 0, -4});
    walk(1, &w);
    EXPECT_FALSE(w.noise_diodes);
    EXPECT_TRUE(w.sweeping);
    EXPECT_EQ(w.samples, 4);
    EXPECT_FALSE(w.no_zenith_skipping);
}

// The first walk turns the stored -1000002 into -2, so the second walk, made without another
// define, skips the repeated zenith.
TEST(ScanWalk, TheNoZenithSkippingMarkHoldsForTheFirstRunOnly) {
    define(0, {30, 90, 20, 0, 60, 30, -1000002});
    ScanWalk w;
    const std::string first = walk(0, &w);
    EXPECT_TRUE(w.no_zenith_skipping);
    EXPECT_EQ(w.samples, 2);
    EXPECT_EQ(ScanSamples[0], -2) << "the definition keeps the plain sweep";
    EXPECT_EQ(first, "0/30 0/50 0/70 0/90 30/90 30/70 30/50 30/30 60/30 60/50 60/70 60/90");
    EXPECT_EQ(walk(0, &w), "0/30 0/50 0/70 0/90 30/70 30/50 30/30 60/30 60/50 60/70");
    EXPECT_FALSE(w.no_zenith_skipping);
}

TEST(ScanWalk, ScansThatCannotRunAreNamed) {
    // Makes index 2 the first one past the end, whatever count earlier tests left.
    ScanAnz = 2;
    define(0, {90, 30, 15, 0, 0, 0, 1});
    define(1, {90, 30, 15, 0, 0, 0, 0});
    EXPECT_EQ(scan_fault(0), nullptr);
    EXPECT_STREQ(scan_fault(1), "takes 0 samples per position");
    EXPECT_STREQ(scan_fault(2), "does not exist");
    EXPECT_STREQ(scan_fault(-1), "does not exist");
    EXPECT_STREQ(scan_fault(kMaxScans), "does not exist");
    for (float* angle : {&ScanStopAngles[0], &ScanIncAngles2[0]}) {
        // The angle is put back after its two checks, so the next one is tested with every other
        // angle finite.
        const float kept = *angle;
        *angle = std::numeric_limits<float>::quiet_NaN();
        EXPECT_STREQ(scan_fault(0), "has an angle that is not a number");
        *angle = std::numeric_limits<float>::infinity();
        EXPECT_STREQ(scan_fault(0), "has an angle that is not a number");
        *angle = kept;
    }
}

}  // namespace
