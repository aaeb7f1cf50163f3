// Startup: the start screen, the serial ports, the start decision after a
// power failure, and the keyboard of the main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/board.h"
#include "tests/core/core_state.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using rmx_test::le_float;
using rmx_test::le_int;
using rmx_test::padded;
using rmx_test::put_file;

class Startup : public rmx_test::SimulatedInstrument {
protected:
    void SetUp() override {
        rmx_test::reset_core_state();
        rmx_test::SimulatedInstrument::SetUp();
    }

    // MEAS.PAR of a run at definition 2 of pass 1 of 4, with a 3-channel
    // slave when slave_channels is not 0.
    static std::string stored_run(int master_slave, int slave_channels) {
        std::string bytes = le_int(4) + le_int(2) + le_int(1) + le_int(master_slave) +
                            le_int(slave_channels ? 1 : 0);
        if (slave_channels) {
            bytes += le_int(slave_channels);
            for (int array = 0; array < 3; ++array) {
                for (int i = 0; i < slave_channels; ++i) bytes += le_float(10.0f * array + i + 0.5f);
            }
        }
        return bytes;
    }

    static std::string standby_row() { return padded("Masurement Status: STANDBY"); }
};

// A main loop pass that enters the slave run, which goes on until a key
// (or the host) ends it: the key comes once the run shows on the screen.
int slave_run_pass() {
    std::thread keyboard([] {
        for (int i = 0; i < 6000; ++i) {
            if (platform::console_row(24).find("MEASUREMENT RUNNING") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        platform::inject_key('q');
    });
    const int result = rmx_main_loop_pass();
    keyboard.join();
    return result;
}

TEST_F(Startup, EmptyDriveStartsInStandbyWithTheHostLinkAndPeripheralPorts) {
    rmx_startup();
    EXPECT_EQ(measurementflag, 0);
    EXPECT_EQ(PowerFailure, 0);
    EXPECT_EQ(platform::console_row(24), standby_row());
    EXPECT_EQ(platform::console_row(3), padded("Calibration File: NOT FOUND"));
    EXPECT_EQ(platform::console_row(13).rfind("Serial Timeout Count: ", 0), 0u);
    EXPECT_GT(SerialTimeout, 0);
    EXPECT_EQ(platform::console_row(13), padded("Serial Timeout Count: " + std::to_string(SerialTimeout)));
    EXPECT_EQ(platform::console_row(14), padded(""));
    // Noise-diode check bits set, heater off, no infrared block in the samples.
    EXPECT_EQ(DigFlags & 0x00C20000, 0x00C00000);
    EXPECT_EQ(QRBCfg, 15);
    EXPECT_EQ(IRRFlag, 0);
    EXPECT_EQ(PCbaudrate, 115200);
    EXPECT_EQ(board().com(1).divisor(), 1);
    EXPECT_EQ(board().com(2).divisor(), 24);
    // COM3 at the rate the azimuth controller was found at.
    EXPECT_EQ(board().com(3).divisor(), 12);
    EXPECT_EQ(EstablishedAziBaudrate, 9600);
    EXPECT_STREQ(ActMeasFn, "");
}

TEST_F(Startup, StoredHostRateOpensTheHostLink) {
    put_file("C:\\RMX\\BAUDRATE.DAT", le_int(19200));
    rmx_startup();
    EXPECT_EQ(PCbaudrate, 19200);
    EXPECT_EQ(board().com(1).divisor(), 6);
}

TEST_F(Startup, JuniperOpensNoPeripheralPortsAndIgnoresTheInfraredRadiometer) {
    put_file("C:\\RMX\\RAD.ID", "11");
    put_file("C:\\RMX\\RMX.CFG", "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n");
    rmx_startup();
    EXPECT_EQ(board().com(1).divisor(), 1);
    EXPECT_EQ(board().com(2).divisor(), 12) << "COM2 left as it was";
    EXPECT_EQ(board().com(3).divisor(), 12) << "COM3 left as it was";
    EXPECT_EQ(GPSflag, 0);
    EXPECT_EQ(IRRFlag, 0);
    EXPECT_EQ(QRBCfg, 15);
    EXPECT_EQ(platform::console_row(14), padded(""));
}

TEST_F(Startup, InfraredRadiometerInterfaceInstalled) {
    put_file("C:\\RMX\\RMX.CFG", "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n");
    rmx_startup();
    EXPECT_EQ(IRRFlag, 1);
    EXPECT_EQ(QRBCfg, 31);
    EXPECT_EQ(platform::console_row(14), padded("Infrared Radiometer Interface: INSTALLED"));
}

TEST_F(Startup, StoredRunWithoutRecoveryMarkerIsRestoredButNotResumed) {
    struct Case {
        const char* name;
        int master_slave;
        int expected_definition;  // a master re-reads the (absent) definition list
    };
    for (const Case& c : {Case{"master", 0, -1}, Case{"slave", 1, 2}}) {
        SCOPED_TRACE(c.name);
        put_file("C:\\RMX\\MEAS.PAR", stored_run(c.master_slave, 3));
        MasterSlave = SlavePresent = SlaveFreqAnz = 0;
        rmx_startup();
        EXPECT_EQ(BatchRepetition, 4);
        EXPECT_EQ(CurMDF, c.expected_definition);
        EXPECT_EQ(MeasReps, 1);
        EXPECT_EQ(MasterSlave, c.master_slave);
        EXPECT_EQ(SlavePresent, 1);
        EXPECT_EQ(SlaveFreqAnz, 3);
        EXPECT_FLOAT_EQ(SlaveFreqs[2], 2.5f);
        EXPECT_FLOAT_EQ(SL_Alpha[0], 10.5f);
        EXPECT_FLOAT_EQ(SL_DelT[1], 21.5f);
        EXPECT_EQ(PowerFailure, 0);
        EXPECT_EQ(measurementflag, 0);
        EXPECT_EQ(platform::console_row(24), standby_row());
        EXPECT_EQ(rmx_main_loop_pass(), kKeepRunning);
        EXPECT_EQ(measurementflag, 0) << "no run starts";
    }
}

TEST_F(Startup, SlaveWithStoredRunAndRecoveryMarkerStartsARun) {
    put_file("C:\\RMX\\MEAS.PAR", stored_run(1, 0));
    set_Recovery();
    rmx_startup();
    EXPECT_EQ(PowerFailure, 1);
    EXPECT_EQ(measurementflag, 10);
    EXPECT_EQ(platform::console_row(24), padded("")) << "no standby line for a resumed run";
    EXPECT_EQ(MasterSlave, 1);
    EXPECT_EQ(CurMDF, 2);

    // The loop hands the request to the slave run with sky tipping of the
    // first band enabled for the CEDAR.
    EXPECT_EQ(slave_run_pass(), kKeepRunning);
    EXPECT_EQ(MAF1Enable, 1);
    EXPECT_EQ(MAF2Enable, 0);
    EXPECT_EQ(measurementflag, 0);
}

TEST_F(Startup, SlaveRunOfAModelWithoutSlaveSkyTippingKeepsItOff) {
    put_file("C:\\RMX\\RAD.ID", "1");
    put_file("C:\\RMX\\MEAS.PAR", stored_run(1, 0));
    set_Recovery();
    rmx_startup();
    ASSERT_EQ(measurementflag, 10);
    MAF1Enable = 1;
    MAF2Enable = 1;
    slave_run_pass();
    EXPECT_EQ(MAF1Enable, 0);
    EXPECT_EQ(MAF2Enable, 0);
}

TEST_F(Startup, MasterWithoutDefinitionM1DoesNotResume) {
    put_file("C:\\RMX\\MEAS.PAR", stored_run(0, 0));
    set_Recovery();
    rmx_startup();
    EXPECT_EQ(PowerFailure, 0);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_EQ(platform::console_row(24), standby_row());
}

TEST_F(Startup, DamagedStoredRunIsIgnoredAndReported) {
    // A slave's run with a recovery marker, but cut short inside the slave
    // arrays: nothing of it is taken over.
    put_file("C:\\RMX\\MEAS.PAR", stored_run(1, 3).substr(0, 40));
    set_Recovery();
    rmx_startup();
    EXPECT_EQ(PowerFailure, 0);
    EXPECT_EQ(measurementflag, 0);
    EXPECT_EQ(MasterSlave, 0);
    EXPECT_EQ(BatchRepetition, 0);
    EXPECT_EQ(platform::console_row(23), padded("Stored Measurement Parameters: DAMAGED, IGNORED"));
    EXPECT_EQ(platform::console_row(24), standby_row());
}

TEST_F(Startup, IdleDisplayOnlyWhileTheApplicationRuns) {
    rmx_startup();
    StartApplication = 0;
    rmx_main_loop_pass();
    EXPECT_EQ(platform::console_row(16), padded(""));
    EXPECT_EQ(platform::console_row(17), padded(""));

    StartApplication = 1;
    rmx_main_loop_pass();
    EXPECT_TRUE(rmx_test::idle_temperatures_row(platform::console_row(16))) << platform::console_row(16);
    EXPECT_TRUE(rmx_test::idle_weather_row(platform::console_row(17))) << platform::console_row(17);
}

TEST_F(Startup, AnyKeyButEEndsTheProgramWithItsCode) {
    rmx_startup();
    EXPECT_EQ(rmx_main_loop_pass(), kKeepRunning);
    for (int key : {int{'q'}, int{'Q'}, int{' '}, 13, 0, platform::kSigintKey, platform::kSigtermKey}) {
        platform::inject_key(key);
        EXPECT_EQ(rmx_main_loop_pass(), key);
    }
}

TEST_F(Startup, KeyEndsTheProgramWhileARunIsRequested) {
    put_file("C:\\RMX\\MEAS.PAR", stored_run(1, 0));
    set_Recovery();
    rmx_startup();
    ASSERT_EQ(measurementflag, 10);
    platform::inject_key('x');
    EXPECT_EQ(rmx_main_loop_pass(), 'x');
    EXPECT_EQ(measurementflag, 10) << "the run was not started";
}

TEST_F(Startup, StepperExerciseModeUntilTheNextKey) {
    rmx_startup();
    // "E" then "e": exercise mode, and back to the loop.
    platform::inject_key('E');
    platform::inject_key('e');
    EXPECT_EQ(rmx_main_loop_pass(), kKeepRunning);
    // "e" then any other key: exercise mode, then the end.
    platform::inject_key('e');
    platform::inject_key('z');
    EXPECT_EQ(rmx_main_loop_pass(), 'z');

    // While no key comes, the mirror is exercised about every five seconds.
    const sim::Nanos before = board().clock.now();
    platform::inject_key('E');
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform::inject_key(platform::kSigtermKey);
    });
    const int result = rmx_main_loop_pass();
    later.join();
    EXPECT_EQ(result, platform::kSigtermKey);
    // At least one exercise step of about five seconds (the calibrated
    // millisecond is a little short of a real one).
    EXPECT_GE(board().clock.now() - before, 4900 * sim::kMillisecond);
}

}  // namespace
