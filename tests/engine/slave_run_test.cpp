// The slave's run against the simulated instrument: what it keeps going
// second by second, what the host makes it do through the link, and how it
// ends (the host's stop, a key) with MEAS.PAR and the name list gone.
#include <gtest/gtest.h>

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
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "platform/platform.h"
#include "sim/calibration_writer.h"
#include "tests/host/link_fixture.h"
#include "tests/support/drive_files.h"

namespace {

using hostpc::Bytes;
using hostpc::Frame;
using namespace std::chrono_literals;

Frame int_frame(int v) {
    Bytes b(4);
    put_int(b.data(), v);
    return {0, b};
}

class SlaveRun : public rmx_test::HostServingTest {
protected:
    void SetUp() override {
        HostServingTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        rmx_startup();
        ASSERT_EQ(calflag, 1);
        GPSflag = 0;
        MasterSlave = 1;
        rmx_test::put_file("C:\\RMX\\F_NAMES.MDF", std::string(4, '\0'));
    }

    // The slave run in this thread while `host` drives the link from a
    // second one.
    template <class Host>
    void run_with(Host host) {
        measurementflag = 10;
        with_host(host, [] { Slave_measurements(); });
    }

    template <class Host, class Body>
    void with_host(Host host, Body body) {
        std::string error;
        std::thread far_end([&] {
            try {
                host(instrument());
            } catch (const hostpc::LinkError& e) {
                error = e.what();
                // The run must still end.
                try {
                    instrument().raw("VX3", {}, 0);
                } catch (const hostpc::LinkError&) {
                }
            }
        });
        body();
        far_end.join();
        EXPECT_TRUE(error.empty()) << error;
    }

    static bool exists(const char* dos) { return platform::file_exists(dos); }
    std::string file(const char* dos) const { return rmx_test::read_file(path(dos)); }
};

// The run marks itself in MEAS.PAR as a slave run; the host makes it
// integrate and calibrate; its stop ends the run, which leaves nothing to
// resume. The seconds go on as in the main loop, with housekeeping samples
// counted every IntTimeHKD seconds.
TEST_F(SlaveRun, RunsTheHostsOrdersUntilItsStopAndLeavesNothingToResume) {
    HKDef = 1;
    IntTimeHKD = 2;
    const int seconds_before = LaufSeconds;
    std::string stored;
    int state = -1, ready = -1, calibration_after = -1, housekeeping = -1;
    std::size_t temperatures = 0;
    run_with([&](hostpc::Instrument& host) {
        for (int i = 0; i < 200 && state != 1; ++i) state = hostpc::payload_int(host.raw("V3", {}, 1).at(0).payload, 0);
        stored = file("C:\\RMX\\MEAS.PAR");
        // The ordered integration runs inside the slave's service of the
        // host, which answers "X5" meanwhile.
        host.raw("X4", {}, 0);
        for (int i = 0; i < 2000 && ready != 1; ++i) ready = host.raw("X5", {}, 1).at(0).payload.at(0);
        temperatures = host.raw("X6", {}, 1).at(0).payload.size() / 4;
        host.raw("T8", {int_frame(2)}, 0);  // the master's noise calibration
        // The calibration marks itself in CalibrationFlag while it runs and
        // clears it when done.
        for (int i = 0; i < 600 && calibration_after != 0; ++i) {
            std::this_thread::sleep_for(100ms);
            calibration_after = hostpc::payload_int(host.raw("T7", {}, 1).at(0).payload, 0);
        }
        // Some seconds of the instrument's time after it.
        const int base = hostpc::payload_int(host.raw("Q1", {}, 1).at(0).payload, 0);
        for (int i = 0; i < 600 && housekeeping < 3; ++i) {
            std::this_thread::sleep_for(100ms);
            housekeeping = hostpc::payload_int(host.raw("Q1", {}, 1).at(0).payload, 0) - base;
        }
        host.raw("VX3", {}, 0);
    });
    EXPECT_EQ(state, 1);
    ASSERT_EQ(stored.size(), 20u);
    EXPECT_EQ(rmx_test::int_at(stored, 0), 1);
    EXPECT_EQ(rmx_test::int_at(stored, 4), 1);
    EXPECT_EQ(rmx_test::int_at(stored, 8), 1);
    EXPECT_EQ(rmx_test::int_at(stored, 12), 1);  // slave
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(temperatures, static_cast<std::size_t>(Rec1FreqAnz + Rec2FreqAnz));
    EXPECT_EQ(calibration_after, 0) << "the ordered calibration was not run and cleared";
    EXPECT_EQ(measurementflag, 0);
    EXPECT_FALSE(exists("C:\\RMX\\MEAS.PAR"));
    EXPECT_FALSE(exists("C:\\RMX\\F_NAMES.MDF"));
    EXPECT_EQ(platform::console_row(24).rfind("Masurement Status: STANDBY", 0), 0u);
    EXPECT_GE(housekeeping, 3) << "no housekeeping samples counted";
    // One sample every two seconds: three more samples take six seconds.
    EXPECT_GE(LaufSeconds - seconds_before, 2 * housekeeping);
    EXPECT_LE(housekeeping, (LaufSeconds - seconds_before) / 2);
}

// With HKDef 0 no housekeeping sample is counted; the host's halt does not
// end the run; a sky tip ordered of a model that tips the sky, and of one
// that does not, is cleared either way.
TEST_F(SlaveRun, HaltLeavesTheRunGoingAndNoHousekeepingWithoutContent) {
    HKDef = 0;
    IntTimeHKD = 1;
    int state_after_halt = -1, calibration_after = -1, housekeeping = 0;
    run_with([&](hostpc::Instrument& host) {
        for (int i = 0; i < 200; ++i) {
            if (hostpc::payload_int(host.raw("V3", {}, 1).at(0).payload, 0) == 1) break;
        }
        host.raw("VX1", {}, 0);
        host.raw("T8", {int_frame(3)}, 0);
        std::this_thread::sleep_for(500ms);
        state_after_halt = hostpc::payload_int(host.raw("V3", {}, 1).at(0).payload, 0);
        calibration_after = hostpc::payload_int(host.raw("T7", {}, 1).at(0).payload, 0);
        housekeeping = hostpc::payload_int(host.raw("Q1", {}, 1).at(0).payload, 0);
        host.raw("VX3", {}, 0);
    });
    EXPECT_EQ(state_after_halt, 3);
    EXPECT_EQ(calibration_after, 0);
    EXPECT_EQ(housekeeping, -1);
    EXPECT_EQ(measurementflag, 0);
}

// A key ends the run at once and stays for the main loop; a slave stopped at
// the keyboard does not resume at the next power-up.
TEST_F(SlaveRun, AKeyEndsTheRunAndStaysForTheMainLoop) {
    platform::inject_key('q');
    measurementflag = 10;
    Slave_measurements();
    EXPECT_EQ(measurementflag, 0);
    EXPECT_FALSE(exists("C:\\RMX\\MEAS.PAR"));
    EXPECT_FALSE(exists("C:\\RMX\\F_NAMES.MDF"));
    ASSERT_TRUE(platform::key_waiting());
    EXPECT_EQ(platform::read_key(), 'q');
}

// After a power failure in a slave run, MEAS.PAR and the recovery marker
// bring the slave back into its run at startup, marked as resumed.
TEST_F(SlaveRun, APowerFailureResumesTheSlaveRunFromMeasParWithTheRecoveryMarker) {
    store_Measurement_Parameters(1, 1, 1);
    rmx_test::put_file("C:\\RMX\\RECOVERY.DAT", "");
    MasterSlave = 0;
    measurementflag = 0;
    rmx_startup();
    EXPECT_EQ(MasterSlave, 1);
    ASSERT_EQ(measurementflag, 10);
    with_host(
        [&](hostpc::Instrument& host) {
            for (int i = 0; i < 200; ++i) {
                if (hostpc::payload_int(host.raw("V3", {}, 1).at(0).payload, 0) == 1) break;
            }
            host.raw("VX3", {}, 0);
        },
        [] { rmx_main_loop_pass(); });
    // The mark lasts a thousand seconds after the resume.
    EXPECT_NE(DigFlags & 0x10000000, 0) << "the resumed run is marked in the status word";
    EXPECT_EQ(measurementflag, 0);
    EXPECT_FALSE(exists("C:\\RMX\\MEAS.PAR"));
}

}  // namespace
