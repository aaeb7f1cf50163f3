// File management for the host: the listings of the three directories the
// host may browse ("MD3"), deleting listed files ("MD1", "MD2", "MDA"), the
// free space ("MD5"), the power-failure recovery marker ("MD6", "MD7",
// "MD8"), the idle display switch ("MDB"), the removal of the measurement
// definitions ("MD9"); and the routing of every file command code.
//
// The host addresses files by their index in the last listing. An index
// outside the list, a selector outside 0..2 or a name that is not a plain
// 8.3 name is refused whole: nothing is opened, created or deleted, and the
// fault row says what was refused.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "host/file_access.h"
#include "host/host.h"
#include "platform/platform.h"

namespace host_files {

namespace {

constexpr const char* kDirectories[] = {"C:\\RMX\\RMXDATA\\", "C:\\RMX\\", "C:\\"};
constexpr int kFaultRow = 23;

}  // namespace

const char* directory_of(int selector) {
    return selector >= 0 && selector <= 2 ? kDirectories[selector] : nullptr;
}

bool send_int(int value) {
    std::uint8_t bytes[4];
    put_int(bytes, value);
    return send_to_external_PC(bytes, 4, 0) != 0;
}

const char* listed_entry(int index) {
    if (index < 0 || index >= nomfiles) {
        char what[48];
        std::snprintf(what, sizeof what, "%d (list of %d)", index, nomfiles);
        show_fault("File Index Refused: %s", what);
        return nullptr;
    }
    return mlistfiles[index];
}

bool is_archive_entry(const char* entry) { return std::strncmp(entry, "M:", 2) == 0; }

void show_fault(const char* format, const char* what) {
    // At most 24 characters of the name, unprintable ones as '?'.
    char shown[32];
    std::size_t n = 0;
    for (; what[n] && n < 24; ++n) {
        const unsigned char c = static_cast<unsigned char>(what[n]);
        shown[n] = c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    }
    if (what[n]) {
        shown[n++] = '.';
        shown[n++] = '.';
    }
    shown[n] = '\0';
    platform::console_line_printf(1, kFaultRow, platform::kScreenColumns, format, shown);
}

void show_fault_int(const char* format, int value) {
    char what[16];
    std::snprintf(what, sizeof what, "%d", value);
    show_fault(format, what);
}

}  // namespace host_files

using namespace host_files;

namespace {

// Characters of a DOS file name besides letters and digits.
constexpr std::string_view kNameSpecials = "!#$%&'()-@^_`{}~";
// Names DOS gives its devices, with any extension.
constexpr const char* kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",
                                        "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

bool name_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kNameSpecials.find(c) != std::string_view::npos;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// "MD1", "MD2", "MDA": deletes the listed entry from the command's own
// directory. Archive members are not files of a directory and stay.
void delete_listed_file(int selector) {
    int index;
    if (!receive_int(index)) return;
    const char* entry = listed_entry(index);
    if (!entry || is_archive_entry(entry)) return;
    if (!platform::is_plain_file_name(entry)) {
        show_fault("File Name Refused: %s", entry);
        return;
    }
    char path[kTransferPathSize];
    std::snprintf(path, sizeof path, "%s%s", directory_of(selector), entry);
    if (platform::file_exists(path) && !platform::remove_file(path)) show_fault("File %s: NOT DELETED", entry);
}

// "MD3": the listing of a directory, its length and then every name.
void send_listing() {
    int selector;
    if (!receive_int(selector)) return;
    switch (selector) {
    case 0: get_Dir_Data(); break;
    case 1: get_Dir_System(); break;
    case 2: get_Dir_Root(); break;
    default: show_fault_int("File Selector Refused: %s", selector); return;
    }
    if (!send_int(nomfiles)) return;
    for (int i = 0; i < nomfiles; ++i) {
        const char* name = mlistfiles[i];
        if (!send_to_external_PC(name, static_cast<int>(strnlen(name, kListedNameSize - 1)), 1)) return;
    }
}

// "MD5": the idle display resumes; the free space of drive C: in kB.
void send_free_space() {
    StartApplication = 1;
    send_int(drive_free_space());
}

// "G1": the size of a listed file.
void send_listed_size() {
    int index;
    if (!receive_int(index)) return;
    const char* entry = listed_entry(index);
    if (!entry) return;
    if (is_archive_entry(entry)) {
        send_int(meas_file_size(entry));
        return;
    }
    char path[kTransferPathSize];
    std::snprintf(path, sizeof path, "%s%s", directory_of(datasysflag) ? directory_of(datasysflag) : directory_of(0),
                  entry);
    send_int(platform::is_plain_file_name(entry) ? file_size(path) : 0);
}

void send_wait_state() { send_int(WaitState); }

struct FileCommand {
    const char* code;
    void (*run)();
};

constexpr FileCommand kFileCommands[] = {
    {"C2", begin_upload},
    {"C1", end_upload},
    {"VB7", send_wait_state},
    {"G1", send_listed_size},
    {"MD1", [] { delete_listed_file(0); }},
    {"MD2", [] { delete_listed_file(1); }},
    {"MDA", [] { delete_listed_file(2); }},
    {"MD3", send_listing},
    {"MD5", send_free_space},
    {"MD6", set_Recovery},
    {"MD7", clear_Recovery},
    {"MD8", [] { send_int(check_for_Recovery() ? 1 : 0); }},
    {"MD9", remove_measurement_definitions},
    {"MDB", [] { StartApplication = 1; }},
};

}  // namespace

bool is_host_file_name(const char* name) {
    if (!name) return false;
    const std::string_view n(name, strnlen(name, 13));
    if (n.empty() || n.size() > 12) return false;
    const std::size_t dot = n.find('.');
    const std::string_view base = n.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
    for (char c : base) {
        if (!name_character(c)) return false;
    }
    for (char c : ext) {
        if (!name_character(c)) return false;  // a second dot too
    }
    for (const char* device : kDeviceNames) {
        if (same_ignoring_case(base, device)) return false;
    }
    return ext != "$$$";
}

bool file_command(const char* code) {
    const std::string_view c(code);
    for (const FileCommand& command : kFileCommands) {
        if (c == command.code) {
            command.run();
            return true;
        }
    }
    return false;
}
