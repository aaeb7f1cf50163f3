// Inside the file commands: the directories the host may reach by selector,
// the checks on what the host names, and the fault row lines they write.
#pragma once

#include "host/reply.h"

namespace host_files {

// Directories by selector (0 data, 1 system, 2 root), each with its
// trailing backslash; nullptr outside 0..2.
const char* directory_of(int selector);

// Receives one parameter frame into Array and takes its first int; false
// when the frame fails or is too short for one.
using host_reply::receive_int;
bool send_int(int value);

// The list entry at a host's index, or nullptr (with a fault line) when the
// index lies outside the current list.
const char* listed_entry(int index);

// True when the list entry is an archive member ("M:" and its name).
bool is_archive_entry(const char* entry);

// The fault row: format takes one %s, filled with what (a name that came
// from outside is shown with its unprintable characters replaced and cut
// to the row).
void show_fault(const char* format, const char* what);
void show_fault_int(const char* format, int value);

// "C2" names the upload's target, "C1" finishes or cancels the upload
// (host/file_transfers.cpp).
void begin_upload();
void end_upload();

}  // namespace host_files
