// The one door from the instrument program to the machine.
//
// Everything the program needs of the computer it runs on is here: I/O port
// access, interrupt masking, the free space of drive C:, the mapping of DOS
// paths to files below the drive root, the 80x25 text console and the
// keyboard. Two backends provide it: the simulated board (default) and the
// instrument's own x86 hardware (--hardware). Nothing above this header knows
// which one runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// ---- I/O ports -----------------------------------------------------------

std::uint8_t port_in(std::uint16_t port);
void port_out(std::uint16_t port, std::uint8_t value);

// Mask and unmask processor interrupts around timing-critical sequences.
void mask_interrupts();
void unmask_interrupts();

// ---- Drive C: --------------------------------------------------------------

// The directory that stands for drive C:.
const std::string& drive_root();

// Maps a DOS path to a host path below the drive root. "C:\RMX\M1" maps to
// ROOT/RMX/M1; a relative name ("RAD.ID") is taken in the working directory
// C:\RMX. Each component that exists in another letter case is matched as DOS
// would. Returns an empty string when the path would leave the drive.
std::string host_path(const char* dos_path);

// True when a name that arrived from outside (the host link) is a plain file
// name: no drive letter, no separator, not "." or "..", printable.
bool is_plain_file_name(const char* name);

// File services on DOS paths. They fail (nullptr / false / -1) for a path
// that would leave the drive.
std::FILE* open_file(const char* dos_path, const char* mode);
bool remove_file(const char* dos_path);
bool rename_file(const char* dos_from, const char* dos_to);
bool make_directory(const char* dos_path);
bool file_exists(const char* dos_path);

// Free space of drive C: in kB. With a simulated disk size (--disk-kb N) it
// is N minus what the drive holds, never below 0.
long drive_free_kb();

// Directory search with a DOS attribute mask (bit 0 read-only, 1 hidden,
// 2 system, 4 directory). Entries are returned in file-system order.
struct DirEntry {
    char name[256];
    bool is_directory;
};
class DirSearch {
public:
    // pattern: "C:\RMX\*.*" and the like; only "*.*" and "*.EXT" masks.
    DirSearch(const char* dos_pattern, int attribute_mask);
    ~DirSearch();
    DirSearch(const DirSearch&) = delete;
    DirSearch& operator=(const DirSearch&) = delete;
    bool next(DirEntry& entry);

private:
    void* dir_ = nullptr;
    std::string dir_path_;
    std::string ext_;  // upper-case extension to match, empty for any
    int mask_ = 0;
};

// ---- Console ---------------------------------------------------------------

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

void console_clear();
// Cursor position, both counted from 1: column 1..80, row 1..25.
void console_goto(int column, int row);
// Writes text at the cursor, no line feed of its own; "\r" returns to column
// 1, "\n" moves one row down. Text past column 80 continues on the next row.
void console_write(const char* text);
// Formats like printf and writes at the cursor.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A status line: writes text at (column, row) and blanks what is left of the
// row up to last_column, so that a shorter line leaves nothing of the one it
// replaces. A line that shares its row with a second text further right
// passes the column before that text, which then stays as it is. A text
// longer than its span is written whole.
void console_line(int column, int row, const char* text, int last_column = kScreenColumns);
void console_line_printf(int column, int row, int last_column, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The 80 characters of one row (1..25), for tests and the screen file.
std::string console_row(int row);

// ---- Keyboard --------------------------------------------------------------

bool key_waiting();
// Reads one key without echo; waits when none is waiting.
int read_key();

// ---- Start and end -----------------------------------------------------------

struct Options {
    std::string root;            // directory standing for drive C:
    bool hardware = false;       // real ports instead of the simulated board
    long disk_kb = -1;           // simulated disk size in kB, -1 for the real free space
    std::string screen_file;     // screen snapshot file, empty for none
    bool terminal = true;        // draw on the terminal and read keys when it is one
    // Simulated board only:
    double speed = 1.0;          // 1 real time, N times faster, 0 free running
    std::int64_t clock_start_unix = -1;  // RTC start (UTC), -1 for the machine's time
    int host_port = 0;           // RFC 2217 server for COM1 on 127.0.0.1, 0 for none
    std::string scenario_file;   // weather scenario, empty for the built-in default day
    std::string sim_faults;      // faults of the simulated devices, e.g. "controller=silent"
    std::string sim_drift;       // drift rates of the simulated receivers, e.g. "gain=-0.1,tsys=0.05"
    std::string truth_file;      // the simulated atmosphere's truth log, empty for none
    // The liquid-nitrogen target mounted at the cold-target position from the
    // start; SIGUSR1 mounts or removes it while the program runs.
    bool sim_ln2 = false;
    double gps_latitude = 50.9086;   // site of the simulated GPS receiver, degrees (south < 0)
    double gps_longitude = 6.4131;   // degrees (west < 0)
    int azimuth_baud = 9600;         // the simulated azimuth controller's working rate
};

// Brings the chosen backend up. Returns false with a message on failure
// (root not creatable, ports not accessible).
bool start(const Options& options, std::string& error);
// Flushes the screen file, restores the terminal. Safe to call twice.
void stop();

// The simulated instrument's calibration files: its receivers' true
// parameters, written as the program's calibration files for the
// instrument that the drive's RAD.ID and RMX.CFG describe, so that the
// program measures correct brightness temperatures from its first start.
// Needs no started platform; the hardware backend has no such files.
struct CalibrationFiles {
    int model_code = 0;               // the instrument they calibrate
    std::vector<std::string> paths;   // each file written, in order
};
bool write_calibration_files(const Options& options, CalibrationFiles& written, std::string& error);

// The simulated instrument's receivers as the drive's RAD.ID and RMX.CFG
// describe them, one text line per channel with its true parameters at the
// receivers' set point (gain and its drift per kelvin, system noise, detector
// exponent, noise diode; in full Dicke operation the reference load's offset
// and the switch's leakage), for checking a calibration against.
bool describe_receivers(const Options& options, std::string& text, std::string& error);

// Exit status of the program after the processor reset through the keyboard
// controller, so that a supervisor can restart it.
constexpr int kResetExitStatus = 254;

// Called by the backend when the processor is reset (keyboard controller
// command 0xFE). The default ends the process with kResetExitStatus after
// stop(); tests replace it.
using ResetHandler = void (*)();
void set_reset_handler(ResetHandler handler);
void processor_reset();

// Key code delivered when SIGINT / SIGTERM end the program.
constexpr int kSigintKey = 3;    // Ctrl-C
constexpr int kSigtermKey = 27;  // Esc
// Queues a key as if typed (used by the signal handlers and by tests).
void inject_key(int key);

}  // namespace platform
