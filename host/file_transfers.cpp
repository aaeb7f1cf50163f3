// File transfers with the host: uploads ("C2", "T1", "C1") collected in a
// 2,000,000-byte buffer and written out in pieces with the host served
// between them, the backup of the program file before it is replaced, and
// downloads ("T2") in blocks of 200 bytes that the host answers with "OK".
//
// An upload is written to a temporary file in the target's directory
// (RMXUPLD.$$$) and takes the target's name only when it is whole: a
// cancelled, refused or broken upload leaves the old target as it was and
// nothing that passes for the new one. A chunk that does not fit the buffer,
// or arrives while the buffer is being written, is refused and spoils the
// upload: its "C1" then stores nothing and the fault row says so, so the
// host, which finds the target's size unchanged in its listing, can tell.
// The instrument stores what it receives and never runs it.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/binary_file.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "host/file_access.h"
#include "host/host.h"
#include "platform/platform.h"

std::uint8_t FileBuffer[kFileBufferSize];
int BufferCounter = 0;
int BufferOpenFlag = 0;
char TransferFn[kTransferPathSize] = "";
int TransferBroken = 0;
int WaitState = 0;
int indlist[kMaxDownloadIndexes];

using namespace host_files;

namespace {

constexpr const char kProgramFile[] = "C:\\RMX\\RMX.EXE";
constexpr const char kProgramBackup[] = "C:\\RMX\\RMX.OLD";
constexpr const char kBackupTemporary[] = "C:\\RMX\\RMXOLD.$$$";
constexpr const char kUploadTemporary[] = "RMXUPLD.$$$";

std::FILE* gstream = nullptr;           // the upload's temporary file while it is open
char TransferTmp[kTransferPathSize];    // its path, in the target's directory

// The target's name, for the fault row.
const char* target_name() {
    const char* slash = std::strrchr(TransferFn, '\\');
    return slash ? slash + 1 : TransferFn;
}

bool same_path(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Closes and deletes the temporary file of the upload, if one is open, and
// forgets the upload.
void abandon_upload() {
    if (gstream) {
        std::fclose(gstream);
        gstream = nullptr;
    }
    if (TransferTmp[0] && platform::file_exists(TransferTmp)) platform::remove_file(TransferTmp);
    BufferOpenFlag = 0;
    BufferCounter = 0;
    TransferBroken = 0;
    TransferFn[0] = '\0';
}

// Creates the temporary file empty for binary writing.
void open_target() {
    if (platform::file_exists(TransferTmp)) platform::remove_file(TransferTmp);
    gstream = platform::open_file(TransferTmp, "wb");
    if (!gstream) {
        TransferBroken = 1;
        show_fault("File Upload %s: NOT CREATED", target_name());
        return;
    }
    BufferOpenFlag = 1;
}

// Writes the buffer to the open file in pieces of 10,000 bytes, each on the
// disk before the host is served; WaitState is 1 meanwhile.
void write_out() {
    WaitState = 1;
    int done = 0;
    bool ok = true;
    while (ok && BufferCounter - done >= kWriteOutPiece) {
        ok = std::fwrite(FileBuffer + done, 1, kWriteOutPiece, gstream) == static_cast<std::size_t>(kWriteOutPiece) &&
             std::fflush(gstream) == 0;
        done += kWriteOutPiece;
        poll_comm();
    }
    const int rest = BufferCounter - done;
    if (ok && rest > 0) ok = std::fwrite(FileBuffer + done, 1, static_cast<std::size_t>(rest), gstream) ==
                             static_cast<std::size_t>(rest);
    if (!ok) {
        TransferBroken = 1;
        show_fault("File Upload %s: WRITE FAILED", target_name());
    }
    WaitState = 0;
}

// The whole upload takes the target's name: an existing target goes first
// (a DOS rename does not replace a file).
bool install_target() {
    if (platform::file_exists(TransferFn) && !platform::remove_file(TransferFn)) {
        show_fault("File Upload %s: OLD FILE NOT REPLACED", target_name());
        return false;
    }
    if (!platform::rename_file(TransferTmp, TransferFn)) {
        show_fault("File Upload %s: NOT STORED", target_name());
        return false;
    }
    return true;
}

// Copies one file to a temporary name and gives it the destination's name
// once the copy is whole. False when the source cannot be opened or the
// copy fails (the destination is then left as it was).
bool copy_whole(const char* from, const char* temporary, const char* to) {
    binfile::File in = binfile::open(from, "rb");
    if (!in) return false;
    std::FILE* out = platform::open_file(temporary, "wb");
    bool ok = out != nullptr;
    unsigned char chunk[4096];
    while (ok) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, in.get());
        if (n > 0 && std::fwrite(chunk, 1, n, out) != n) ok = false;
        if (n < sizeof chunk) {
            if (std::ferror(in.get())) ok = false;
            break;
        }
    }
    if (out && std::fclose(out) != 0) ok = false;
    if (ok && platform::file_exists(to) && !platform::remove_file(to)) ok = false;
    if (ok) ok = platform::rename_file(temporary, to);
    if (!ok && platform::file_exists(temporary)) platform::remove_file(temporary);
    return ok;
}

// The host's answer to a download block: the text "OK".
bool host_answered_ok() {
    int length = 0, type = 0;
    if (!read_from_external_PC(Array, &length, &type, kArraySize)) return false;
    return type == 1 && length == 3 && Array[0] == 'O' && Array[1] == 'K' && Array[2] == '\0';
}

// Sends one listed file: its size, its name, its blocks. False ends the
// download: a file that cannot be read (nothing of it is sent then), a
// failed frame, or an answer other than "OK".
bool send_listed_file(const char* entry) {
    char path[kTransferPathSize];
    long offset = 0;
    int size = 0;
    if (is_archive_entry(entry)) {
        size = meas_file_size(entry);
        std::snprintf(path, sizeof path, "%s", entry);
        offset = get_meas_file_attributes(path, sizeof path);
        if (is_archive_entry(path)) {
            show_fault("File Download %s: NOT IN ITS ARCHIVE", entry);
            return false;
        }
    } else {
        if (!platform::is_plain_file_name(entry)) {
            show_fault("File Name Refused: %s", entry);
            return false;
        }
        const char* directory = directory_of(datasysflag);
        std::snprintf(path, sizeof path, "%s%s", directory ? directory : directory_of(0), entry);
        size = file_size(path);
    }
    binfile::File f = binfile::open(path, "rb");
    if (!f || (offset != 0 && std::fseek(f.get(), offset, SEEK_SET) != 0)) {
        show_fault("File Download %s: NOT READABLE", entry);
        return false;
    }
    if (!send_int(size)) return false;
    if (!send_to_external_PC(entry, static_cast<int>(strnlen(entry, kListedNameSize - 1)), 1)) return false;

    int blocks = size / kDownloadBlock;
    int last = size % kDownloadBlock;
    if (last == 0) {
        --blocks;
        last = kDownloadBlock;
    }
    std::uint8_t block[kDownloadBlock + 1];
    auto read_block = [&](int bytes) {
        if (std::fread(block + 1, 1, static_cast<std::size_t>(bytes), f.get()) == static_cast<std::size_t>(bytes))
            return true;
        show_fault("File Download %s: SHORTER THAN ITS SIZE", entry);
        return false;
    };
    block[0] = 1;
    for (int k = 0; k < blocks; ++k) {
        if (!read_block(kDownloadBlock)) return false;
        if (!send_to_external_PC(block, kDownloadBlock + 1, 0) || !host_answered_ok()) return false;
    }
    // The last block; the single block of an empty file carries zeros.
    std::memset(block, 0, sizeof block);
    if (size > 0 && !read_block(last)) return false;
    f.reset();
    return send_to_external_PC(block, last + 1, 0) && host_answered_ok();
}

}  // namespace

void copy_RMX() {
    if (!platform::file_exists(kProgramFile)) return;  // nothing to back up
    if (!copy_whole(kProgramFile, kBackupTemporary, kProgramBackup))
        show_fault("Program Backup %s: NOT SAVED", "RMX.OLD");
}

namespace host_files {

// "C2": the directory selector and the name of the upload's target. Any
// upload not finished is abandoned; a refused selector or name leaves no
// target named, so that the chunks and the "C1" that follow store nothing.
void begin_upload() {
    int selector;
    if (!receive_int(selector)) return;
    int length = 0, type = 0;
    char name[kMaxReceivedPayload + 1] = {};
    if (!read_from_external_PC(name, &length, &type, kMaxReceivedPayload)) return;
    if (WaitState) {
        show_fault("File Upload %s: TARGET REFUSED WHILE WRITING", target_name());
        return;
    }
    abandon_upload();
    StartApplication = 0;
    const char* directory = directory_of(selector);
    if (!directory) {
        show_fault_int("File Selector Refused: %s", selector);
        return;
    }
    // The name is the whole text of the frame, up to its NUL.
    if (length < 1 || static_cast<int>(strnlen(name, static_cast<std::size_t>(length))) != length - 1 ||
        !is_host_file_name(name)) {
        name[length > 0 ? length : 0] = '\0';
        show_fault("File Name Refused: %s", name);
        return;
    }
    // DOS keeps its names in upper case: the target replaces a file of the
    // same name in any letter case, under that one name.
    for (char* c = name; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    std::snprintf(TransferFn, sizeof TransferFn, "%s%s", directory, name);
    std::snprintf(TransferTmp, sizeof TransferTmp, "%s%s", directory, kUploadTemporary);
    if (same_path(TransferFn, kProgramFile)) copy_RMX();
    BufferCounter = 0;
    BufferOpenFlag = 0;
    TransferBroken = 0;
}

// "C1": nonzero finishes the upload, 0 cancels it.
void end_upload() {
    int finish;
    if (!receive_int(finish)) return;
    if (WaitState) {
        show_fault("File Upload %s: END REFUSED WHILE WRITING", target_name());
        return;
    }
    if (finish == 0) {
        abandon_upload();
        return;
    }
    if (TransferFn[0] == '\0') {
        show_fault("File Upload: %s", "NO TARGET NAMED");
        return;
    }
    if (!TransferBroken && !BufferOpenFlag) open_target();
    if (!TransferBroken && BufferCounter > 0) write_out();
    if (gstream) {
        if (std::fclose(gstream) != 0 && !TransferBroken) {
            TransferBroken = 1;
            show_fault("File Upload %s: WRITE FAILED", target_name());
        }
        gstream = nullptr;
    }
    BufferOpenFlag = 0;
    if (TransferBroken) {
        show_fault("File Upload %s: NOT STORED", target_name());
    } else {
        install_target();
    }
    WaitState = 0;
    abandon_upload();  // the temporary file, if it is still there, goes too
}

}  // namespace host_files

// "T1": one chunk, appended to the buffer; a full buffer is written out.
void upload_chunk() {
    std::uint8_t chunk[kMaxReceivedPayload];
    int length = 0, type = 0;
    if (!read_from_external_PC(chunk, &length, &type, kMaxReceivedPayload)) return;
    if (TransferFn[0] == '\0') {
        show_fault("File Upload: %s", "CHUNK WITHOUT TARGET");
        return;
    }
    if (TransferBroken) return;  // already refused; its "C1" stores nothing
    if (WaitState || BufferCounter + length > kFileBufferSize) {
        TransferBroken = 1;
        show_fault(WaitState ? "File Upload %s: CHUNK REFUSED WHILE WRITING" : "File Upload %s: CHUNK REFUSED, BUFFER FULL",
                   target_name());
        return;
    }
    std::memcpy(FileBuffer + BufferCounter, chunk, static_cast<std::size_t>(length));
    BufferCounter += length;
    if (BufferCounter < kFileBufferSize) return;
    if (!BufferOpenFlag) open_target();
    if (BufferOpenFlag) write_out();
    BufferCounter = 0;
    WaitState = 0;
}

// "T2": the files at the host's indexes of the current list.
void download_files() {
    StartApplication = 0;
    int count;
    if (!receive_int(count)) return;
    if (count < 0 || count > kMaxDownloadIndexes) {
        show_fault_int("File Download Refused: %s indexes", count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (!receive_int(indlist[i])) return;
    }
    for (int i = 0; i < count; ++i) {
        if (!listed_entry(indlist[i])) return;
    }
    if (!send_int(total_size(count, indlist))) return;
    for (int i = 0; i < count; ++i) {
        if (!send_listed_file(mlistfiles[indlist[i]])) return;
    }
}
