// The small files in C:\RMX that carry state across a power cycle: the
// position of an interrupted run (MEAS.PAR), the marker files whose mere
// existence switches a behaviour on, the two negotiated serial rates and the
// liquid water path offset. Each operation opens its file, reads or writes it
// whole and closes it again.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/binary_file.h"
#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"

namespace {

constexpr const char kMeasPar[] = "C:\\RMX\\MEAS.PAR";
constexpr const char kRecovery[] = "C:\\RMX\\RECOVERY.DAT";
constexpr const char kFileDumping[] = "C:\\RMX\\FD.DAT";
constexpr const char kDelTBlocking[] = "C:\\RMX\\DelT.BLK";
constexpr const char kBaudrate[] = "C:\\RMX\\BAUDRATE.DAT";
constexpr const char kAziBaudrate[] = "C:\\RMX\\AZI.BDR";
constexpr const char kLwpOffset[] = "C:\\RMX\\LWP.OFF";

// Rate at which the azimuth controller is first addressed without AZI.BDR.
constexpr int kDefaultAziBaudrate = 9600;

// The fault row: a stored measurement position that could not be used, a
// state file that could not be written.
constexpr int kFaultRow = 23;

// "Present" means the file can be opened for reading in binary mode.
int can_open(const char* path) {
    binfile::File f = binfile::open(path, "rb");
    return f ? 1 : 0;
}

// A state file that did not reach the disk (not created, a write or the
// close failed) is named on the fault row; whatever stands on the disk
// under its name is left as it is.
void show_not_saved(const char* path) {
    const char* name = std::strrchr(path, '\\');
    platform::console_line_printf(1, kFaultRow, platform::kScreenColumns, "State File %s: NOT SAVED",
                                  name ? name + 1 : path);
}

// Closes a file that was written: true when every write before reached the
// file (ok) and the close flushed the rest.
bool close_written(binfile::File& f, bool ok) {
    std::FILE* file = f.release();
    const bool closed = file && std::fclose(file) == 0;
    return ok && closed;
}

void finish_write(const char* path, binfile::File& f, bool ok) {
    if (!close_written(f, ok)) show_not_saved(path);
}

// The program writes these 8 bytes into each marker file it creates.
void write_marker(const char* path) {
    binfile::File f = binfile::open(path, "w+b");
    if (!f) return show_not_saved(path);
    static const char kActive[] = "ACTIVE\r\n";
    const bool ok = std::fwrite(kActive, 1, sizeof kActive - 1, f.get()) == sizeof kActive - 1;
    finish_write(path, f, ok);
}

void remove_marker(const char* path) {
    if (!can_open(path)) return;
    platform::remove_file(path);
}

bool read_stored_int(const char* path, int& value) {
    binfile::File f = binfile::open(path, "rb");
    if (!f) return false;
    std::int32_t v;
    if (!binfile::read_int(f.get(), v)) return false;
    value = v;
    return true;
}

void write_stored_int(const char* path, int value) {
    binfile::File f = binfile::open(path, "w+b");
    if (!f) return show_not_saved(path);
    const bool ok = binfile::write_int(f.get(), value);
    finish_write(path, f, ok);
}

// MEAS.PAR as read from the disk, before it is taken over.
struct StoredRun {
    std::int32_t batch_repetition = 0;
    std::int32_t current_definition = -1;
    std::int32_t pass = 0;
    std::int32_t master_slave = 0;
    std::int32_t slave_present = 0;
    std::int32_t slave_channels = 0;
    float slave_freqs[kMaxSlaveChannels] = {};
    float slave_alpha[kMaxSlaveChannels] = {};
    float slave_delt[kMaxSlaveChannels] = {};
};

// Reads the whole layout; false when the file ends early or the slave
// channel count does not fit the slave arrays.
bool read_stored_run(std::FILE* f, StoredRun& run) {
    if (!binfile::read_int(f, run.batch_repetition) || !binfile::read_int(f, run.current_definition) ||
        !binfile::read_int(f, run.pass) || !binfile::read_int(f, run.master_slave) ||
        !binfile::read_int(f, run.slave_present))
        return false;
    if (run.slave_present == 0) return true;
    if (!binfile::read_int(f, run.slave_channels)) return false;
    if (run.slave_channels < 0 || run.slave_channels > kMaxSlaveChannels) return false;
    for (float* array : {run.slave_freqs, run.slave_alpha, run.slave_delt}) {
        for (int i = 0; i < run.slave_channels; ++i) {
            if (!binfile::read_float(f, array[i])) return false;
        }
    }
    return true;
}

}  // namespace

void store_Measurement_Parameters(int batch_repetition, int current_definition, int pass) {
    binfile::File f = binfile::open(kMeasPar, "w+b");
    if (!f) return show_not_saved(kMeasPar);
    std::FILE* file = f.get();
    bool ok = binfile::write_int(file, batch_repetition);
    ok = binfile::write_int(file, current_definition) && ok;
    ok = binfile::write_int(file, pass) && ok;
    ok = binfile::write_int(file, MasterSlave) && ok;
    ok = binfile::write_int(file, SlavePresent) && ok;
    if (SlavePresent != 0) {
        // The slave arrays hold kMaxSlaveChannels values; a larger count is
        // stored as the number of values the arrays really hold.
        int n = SlaveFreqAnz;
        if (n < 0) n = 0;
        if (n > kMaxSlaveChannels) n = kMaxSlaveChannels;
        ok = binfile::write_int(file, n) && ok;
        for (const float* array : {SlaveFreqs, SL_Alpha, SL_DelT}) {
            for (int i = 0; i < n; ++i) ok = binfile::write_float(file, array[i]) && ok;
        }
    }
    finish_write(kMeasPar, f, ok);
}

int check_for_Measurement_Parameters() {
    StoredRun run;
    bool present = false;
    bool intact = false;
    {
        binfile::File f = binfile::open(kMeasPar, "rb");
        if (f) {
            present = true;
            intact = read_stored_run(f.get(), run);
        }
    }
    if (!present || !intact) {
        BatchRepetition = 0;
        CurMDF = -1;
        MeasReps = 0;
        if (present) {
            // A damaged position is not resumed: the run it belonged to is
            // treated as finished, and the console says so.
            platform::console_line(1, kFaultRow, "Stored Measurement Parameters: DAMAGED, IGNORED");
        }
        return 0;
    }
    BatchRepetition = run.batch_repetition;
    CurMDF = run.current_definition;
    MeasReps = run.pass;
    MasterSlave = run.master_slave;
    SlavePresent = run.slave_present;
    if (run.slave_present != 0) {
        SlaveFreqAnz = run.slave_channels;
        for (int i = 0; i < run.slave_channels; ++i) {
            SlaveFreqs[i] = run.slave_freqs[i];
            SL_Alpha[i] = run.slave_alpha[i];
            SL_DelT[i] = run.slave_delt[i];
        }
    }
    return 1;
}

int check_for_Recovery() { return can_open(kRecovery); }
void set_Recovery() { write_marker(kRecovery); }
void clear_Recovery() { remove_marker(kRecovery); }

int check_for_File_Dumping() { return can_open(kFileDumping); }
void set_File_Dumping() { write_marker(kFileDumping); }
void clear_File_Dumping() { remove_marker(kFileDumping); }

int check_for_DelT_Blocking() { return can_open(kDelTBlocking); }

void store_baudrate() { write_stored_int(kBaudrate, PCbaudrate); }

void load_baudrate() {
    int rate;
    if (!read_stored_int(kBaudrate, rate)) return;
    // A stored rate the host port cannot run at would leave the host link
    // dead at every start; the built-in rate stays in force instead.
    if (baud_divisor(rate) == 0) return;
    PCbaudrate = rate;
}

void store_Azi_baudrate() { write_stored_int(kAziBaudrate, EstablishedAziBaudrate); }

void load_Azi_baudrate() {
    int rate;
    EstablishedAziBaudrate = read_stored_int(kAziBaudrate, rate) ? rate : kDefaultAziBaudrate;
}

void get_LWP_Offset() {
    binfile::File f = binfile::open(kLwpOffset, "rb");
    float offset = 0.0f;
    if (!f || !binfile::read_float(f.get(), offset)) offset = 0.0f;
    LWPOffset = offset;
}

void write_LWP_Offset(float offset) {
    binfile::File f = binfile::open(kLwpOffset, "w+b");
    if (!f) return show_not_saved(kLwpOffset);
    const bool ok = binfile::write_float(f.get(), offset);
    finish_write(kLwpOffset, f, ok);
}
