// The state files that survive a power cycle: MEAS.PAR, the marker files,
// the stored serial rates and the liquid water path offset.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "tests/core/core_state.h"
#include "tests/core/test_files.h"
#include "tests/support/simulated_instrument.h"

namespace {

using namespace rmx_test::drive_files;
using rmx_test::padded;

// Checks each state file in both directions: a store function writes it and its bytes are
// compared, then the globals are changed and the load function has to bring the values back from
// the file alone. Integers and floats lie in the files as four little-endian bytes, without any
// header, so a loader can judge a file only by its length and by the range of its values. The
// loaders differ in what a missing or short file means, some keeping the old value and others
// setting a fixed one. Console row 23 carries the messages about damaged and unsaved files.
constexpr const char kMeasPar[] = "C:\\RMX\\MEAS.PAR";

class PersistentState : public rmx_test::SimulatedInstrument {
protected:
    // The rate tests begin by asserting what this reset sets: PCbaudrate 115200 and
    // EstablishedAziBaudrate 38400.
    void SetUp() override {
        rmx_test::reset_core_state();
        rmx_test::SimulatedInstrument::SetUp();
    }
};

TEST_F(PersistentState, StoredRunOfAMasterWithoutSlaveIs20Bytes) {
    MasterSlave = 0;
    SlavePresent = 0;
    SlaveFreqAnz = 5;  // not stored without a slave
    store_Measurement_Parameters(3, 1, 2);
    const std::string bytes = file_bytes(kMeasPar);
    ASSERT_EQ(bytes.size(), 20u);
    // Five integers of four bytes: the three arguments in their order, then MasterSlave and
    // SlavePresent. With SlavePresent at 0 the file ends here.
    EXPECT_EQ(bytes, le_int(3) + le_int(1) + le_int(2) + le_int(0) + le_int(0));
}

TEST_F(PersistentState, StoredRunWithA14ChannelSlaveIs192BytesAndReadsBack) {
    MasterSlave = 0;
    SlavePresent = 1;
    SlaveFreqAnz = 14;
    for (int i = 0; i < 14; ++i) {
        // Each array gets its own ramp, so swapped arrays or a shifted index change the values
        // read back.
        SlaveFreqs[i] = 20.0f + i;
        SL_Alpha[i] = 1.0f + 0.01f * i;
        SL_DelT[i] = -0.5f * i;
    }
    store_Measurement_Parameters(2, 5, 1);
    const std::string bytes = file_bytes(kMeasPar);
    // The five leading integers and the channel count take 24 bytes, and three arrays of 14 floats
    // take 168 more. The arrays hold just the channels in use: the frequencies start at 24,
    // SL_Alpha at 24 + 56 = 80 and SL_DelT at 24 + 112 = 136.
    ASSERT_EQ(bytes.size(), 192u);
    EXPECT_EQ(int_at(bytes, 16), 1);
    EXPECT_EQ(int_at(bytes, 20), 14);
    EXPECT_FLOAT_EQ(float_at(bytes, 24), 20.0f);
    EXPECT_FLOAT_EQ(float_at(bytes, 24 + 4 * 13), 33.0f);
    EXPECT_FLOAT_EQ(float_at(bytes, 24 + 56), 1.0f);
    EXPECT_FLOAT_EQ(float_at(bytes, 24 + 112 + 4 * 13), -6.5f);

    // Wiped so that the values checked below can come only from the file.
    SlavePresent = SlaveFreqAnz = 0;
    for (int i = 0; i < 14; ++i) SlaveFreqs[i] = SL_Alpha[i] = SL_DelT[i] = 0.0f;
    EXPECT_EQ(check_for_Measurement_Parameters(), 1);
    EXPECT_EQ(BatchRepetition, 2);
    EXPECT_EQ(CurMDF, 5);
    EXPECT_EQ(MeasReps, 1);
    EXPECT_EQ(SlavePresent, 1);
    ASSERT_EQ(SlaveFreqAnz, 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_FLOAT_EQ(SlaveFreqs[i], 20.0f + i);
        EXPECT_FLOAT_EQ(SL_Alpha[i], 1.0f + 0.01f * i);
        EXPECT_FLOAT_EQ(SL_DelT[i], -0.5f * i);
    }
}

// The count is cut before it is written and before the arrays are walked; 25 would run past their
// end and leave a file that the loader refuses. Each channel takes 12 bytes, one float in each of
// the three arrays.
TEST_F(PersistentState, SlaveCountAboveTheArraysIsStoredAsTheirSize) {
    SlavePresent = 1;
    SlaveFreqAnz = 25;
    store_Measurement_Parameters(1, 0, 0);
    const std::string bytes = file_bytes(kMeasPar);
    EXPECT_EQ(bytes.size(), 24u + 12u * kMaxSlaveChannels);
    EXPECT_EQ(int_at(bytes, 20), kMaxSlaveChannels);
}

TEST_F(PersistentState, MissingStoredRunGivesNoPosition) {
    // Values other than the expected ones, since the loader has to overwrite the position even
    // when it finds no file. CurMDF becomes -1 because 0 is a value that a stored run can hold.
    BatchRepetition = 7;
    CurMDF = 3;
    MeasReps = 2;
    EXPECT_EQ(check_for_Measurement_Parameters(), 0);
    EXPECT_EQ(BatchRepetition, 0);
    EXPECT_EQ(CurMDF, -1);
    EXPECT_EQ(MeasReps, 0);
    EXPECT_EQ(platform::console_row(23), padded("")) << "a missing file is the normal case";
}

TEST_F(PersistentState, DamagedStoredRunIsTreatedAsAbsent) {
    // The fourth integer is MasterSlave = 1. A loader that assigns values before it has checked
    // the whole file would leave that 1 behind, and the check for 0 below would catch it.
    const std::string head = le_int(5) + le_int(2) + le_int(1) + le_int(1);
    // The count written and the number of floats that follow are chosen separately; a sound file
    // has values = 3 * n. slave(14, 41) is one float short of 42, while slave(21, 63) has the
    // right length and can be refused only by its count.
    auto slave = [&](int n, int values) {
        std::string s = head + le_int(1) + le_int(n);
        for (int i = 0; i < values; ++i) s += le_float(1.0f);
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"shorter than the master layout", head},
        {"slave without its channel count", head + le_int(1)},
        {"slave arrays cut short", slave(14, 41)},
        {"slave count above 20", slave(21, 63)},
        {"negative slave count", slave(-1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::console_clear();
        put_file(kMeasPar, c.bytes);
        // The position starts at 9 and has to be reset, whereas the master and slave values start
        // at 0 and have to stay untouched.
        BatchRepetition = 9;
        CurMDF = 9;
        MeasReps = 9;
        MasterSlave = SlavePresent = SlaveFreqAnz = 0;
        SlaveFreqs[0] = 0.0f;
        EXPECT_EQ(check_for_Measurement_Parameters(), 0);
        EXPECT_EQ(BatchRepetition, 0);
        EXPECT_EQ(CurMDF, -1);
        EXPECT_EQ(MeasReps, 0);
        EXPECT_EQ(MasterSlave, 0);
        EXPECT_EQ(SlavePresent, 0);
        EXPECT_EQ(SlaveFreqAnz, 0);
        EXPECT_FLOAT_EQ(SlaveFreqs[0], 0.0f);
        EXPECT_EQ(platform::console_row(23), padded("Stored Measurement Parameters: DAMAGED, IGNORED"));
    }
    // Twenty slave channels fill the arrays exactly and are accepted.
    put_file(kMeasPar, slave(20, 60));
    // 60 floats are three arrays of 20, the largest count the loader takes.
    EXPECT_EQ(check_for_Measurement_Parameters(), 1);
    EXPECT_EQ(SlaveFreqAnz, 20);
    EXPECT_EQ(MasterSlave, 1);
}

TEST_F(PersistentState, MarkerFilesCountByTheirExistence) {
    struct Marker {
        const char* path;
        int (*check)();
        void (*set)();
        void (*clear)();
    };
    // Both markers go through the same steps by way of function pointers. The order matters: the
    // first check needs the file to be absent, and the first clear has to cope with that.
    for (const Marker& m : {Marker{"C:\\RMX\\RECOVERY.DAT", check_for_Recovery, set_Recovery, clear_Recovery},
                            Marker{"C:\\RMX\\FD.DAT", check_for_File_Dumping, set_File_Dumping,
                                   clear_File_Dumping}}) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(m.check(), 0);
        m.clear();  // nothing to delete
        m.set();
        EXPECT_EQ(file_bytes(m.path), "ACTIVE\r\n");
        EXPECT_EQ(m.check(), 1);
        m.clear();
        EXPECT_FALSE(platform::file_exists(m.path));
        EXPECT_EQ(m.check(), 0);
        put_file(m.path, "");  // any file counts, whatever it holds
        EXPECT_EQ(m.check(), 1);
    }
    // For this marker only the check is called; the test itself puts the file there.
    EXPECT_EQ(check_for_DelT_Blocking(), 0);
    put_file("C:\\RMX\\DelT.BLK", "x");
    EXPECT_EQ(check_for_DelT_Blocking(), 1);
}

TEST_F(PersistentState, FileThatCannotBeWrittenIsLeftAlone) {
    // A directory standing where each file should be written.
    for (const char* dos : {"C:\\RMX\\RECOVERY.DAT", "C:\\RMX\\FD.DAT", "C:\\RMX\\MEAS.PAR",
                            "C:\\RMX\\BAUDRATE.DAT", "C:\\RMX\\AZI.BDR", "C:\\RMX\\LWP.OFF"}) {
        // A directory refuses to be opened for writing even by a privileged user, which a
        // write-protected file would not.
        ASSERT_TRUE(platform::make_directory(dos)) << dos;
    }
    set_Recovery();
    set_File_Dumping();
    // With a slave present the store function has the longer layout to write, arrays included.
    SlavePresent = 1;
    SlaveFreqAnz = 3;
    store_Measurement_Parameters(1, 0, 0);
    store_baudrate();
    store_Azi_baudrate();
    write_LWP_Offset(1.5f);
    for (const char* dos : {"C:\\RMX\\RECOVERY.DAT", "C:\\RMX\\FD.DAT", "C:\\RMX\\MEAS.PAR",
                            "C:\\RMX\\BAUDRATE.DAT", "C:\\RMX\\AZI.BDR", "C:\\RMX\\LWP.OFF"}) {
        EXPECT_TRUE(std::filesystem::is_directory(platform::host_path(dos))) << dos;
    }
    // Nothing readable there either: the loaders keep their absent values.
    PCbaudrate = 115200;
    // On Linux a directory may open for reading and fail only at the read, so a loader cannot go
    // by the open alone. The outcomes differ: the host rate keeps its value, the azimuth rate
    // drops from 38400 to 9600 and the offset becomes 0.
    load_baudrate();
    EXPECT_EQ(PCbaudrate, 115200);
    load_Azi_baudrate();
    EXPECT_EQ(EstablishedAziBaudrate, 9600);
    get_LWP_Offset();
    EXPECT_FLOAT_EQ(LWPOffset, 0.0f);
    EXPECT_EQ(check_for_Measurement_Parameters(), 0);
}

// A state file whose writes or close fail (a full disk: the file stands for
// /dev/full) is named on the fault row; so is one that cannot be created.
TEST_F(PersistentState, FailedWriteShowsOnTheFaultRow) {
    struct Case {
        const char* name;
        void (*write)();
    };
    // Lambdas without captures convert to plain function pointers, which lets the two functions
    // with arguments stand beside the others.
    const Case cases[] = {
        {"MEAS.PAR", [] { store_Measurement_Parameters(1, 0, 0); }},
        {"RECOVERY.DAT", set_Recovery},
        {"FD.DAT", set_File_Dumping},
        {"BAUDRATE.DAT", store_baudrate},
        {"AZI.BDR", store_Azi_baudrate},
        {"LWP.OFF", [] { write_LWP_Offset(1.5f); }},
    };
    for (const Case& c : cases) {
        const std::string dos = std::string("C:\\RMX\\") + c.name;
        const std::string host = platform::host_path(dos.c_str());
        for (bool full_disk : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (full_disk ? " on a full disk" : " not creatable"));
            // Clears what the pass before left, as neither a link nor a directory can be created
            // over an existing name. For the link this removes the link itself and not the device.
            std::filesystem::remove_all(host);
            // The device opens normally and refuses the data. With buffered output a few bytes may
            // fail only when the file is closed, so the result of the close counts as well.
            if (full_disk)
                std::filesystem::create_symlink("/dev/full", host);
            else
                std::filesystem::create_directory(host);
            // A longer text stands on the row first, so the fault message also has to clear what
            // lies behind its own end.
            platform::console_line(1, 23, "Stored Measurement Parameters: DAMAGED, IGNORED");
            c.write();
            EXPECT_EQ(platform::console_row(23), padded(std::string("State File ") + c.name + ": NOT SAVED"));
        }
        std::filesystem::remove_all(host);
        // The message of the failed write is removed by hand; the write that follows succeeds and
        // must put nothing on the row.
        platform::console_line(1, 23, "");
        c.write();
        EXPECT_EQ(platform::console_row(23), padded("")) << c.name << " written";
    }
}

TEST_F(PersistentState, HostLinkRate) {
    EXPECT_EQ(PCbaudrate, 115200);
    load_baudrate();
    EXPECT_EQ(PCbaudrate, 115200) << "without BAUDRATE.DAT the built-in rate holds";

    PCbaudrate = 9600;
    store_baudrate();
    // 9600 is 0x2580, low byte first. The length is given because the string would otherwise end
    // at the first zero byte.
    EXPECT_EQ(file_bytes("C:\\RMX\\BAUDRATE.DAT"), std::string("\x80\x25\x00\x00", 4));
    PCbaudrate = 115200;
    load_baudrate();
    EXPECT_EQ(PCbaudrate, 9600);

    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"short file", std::string("\x80\x25", 2)}, Case{"empty file", ""},
                          Case{"a rate the port cannot run at", le_int(12345)},
                          Case{"negative rate", le_int(-9600)}}) {
        put_file("C:\\RMX\\BAUDRATE.DAT", c.bytes);
        // Different from the built-in 115200, so falling back to that rate would show: a rejected
        // file has to leave the current rate alone.
        PCbaudrate = 57600;
        load_baudrate();
        EXPECT_EQ(PCbaudrate, 57600) << c.name;
    }
}

TEST_F(PersistentState, AzimuthPositionerRate) {
    EXPECT_EQ(EstablishedAziBaudrate, 38400);
    load_Azi_baudrate();
    EXPECT_EQ(EstablishedAziBaudrate, 9600) << "without AZI.BDR the controller is first tried at 9600";

    EstablishedAziBaudrate = 57600;
    store_Azi_baudrate();
    EXPECT_EQ(file_bytes("C:\\RMX\\AZI.BDR"), le_int(57600));
    // Zero is no rate a test stores, so 57600 can come only from the file.
    EstablishedAziBaudrate = 0;
    load_Azi_baudrate();
    EXPECT_EQ(EstablishedAziBaudrate, 57600);

    // The rate is 57600 at this point and still becomes 9600: unlike the host rate, the azimuth
    // rate does not keep its old value when the file is unusable.
    put_file("C:\\RMX\\AZI.BDR", "ab");
    load_Azi_baudrate();
    EXPECT_EQ(EstablishedAziBaudrate, 9600) << "a file shorter than its int counts as missing";
}

TEST_F(PersistentState, LiquidWaterPathOffset) {
    LWPOffset = 3.0f;
    get_LWP_Offset();
    EXPECT_FLOAT_EQ(LWPOffset, 0.0f);

    LWPOffset = 7.0f;
    write_LWP_Offset(-12.5f);
    // -12.5 as a float is 0xC1480000, stored low byte first.
    EXPECT_EQ(file_bytes("C:\\RMX\\LWP.OFF"), std::string("\x00\x00\x48\xC1", 4));
    EXPECT_FLOAT_EQ(LWPOffset, 7.0f) << "the argument is written, not the global";
    get_LWP_Offset();
    EXPECT_FLOAT_EQ(LWPOffset, -12.5f);

    // The offset is -12.5 here, so the 0 expected next shows that a short file resets it and does
    // not leave the old value.
    put_file("C:\\RMX\\LWP.OFF", std::string("\x00\x00", 2));
    get_LWP_Offset();
    EXPECT_FLOAT_EQ(LWPOffset, 0.0f);
}

}  // namespace
