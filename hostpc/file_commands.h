// The host's side of the instrument's file commands: listings ("MD3") and
// sizes ("G1"), downloads ("T2", blocks of 200 bytes answered with "OK"),
// uploads ("C2", "T1" chunks of 250 bytes, "C1", waiting on "VB7" while the
// instrument writes its buffer), deletes ("MD1", "MD2", "MDA"), the free
// space ("MD5") and the recovery marker ("MD6", "MD7", "MD8"); and the
// rmxctl commands ls, get, put, rm, df and recovery built on them. A failed
// step throws LinkError; a file that does not arrive or is not kept whole
// throws TransferError.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostpc/instrument.h"
#include "hostpc/run_commands.h"

namespace hostpc {

// The directories the host may reach, by the instrument's selector.
enum class Directory { Data = 0, System = 1, Root = 2 };
// "data", "system", "root"; throws LinkError(Usage) for another word.
Directory directory_named(const std::string& word);

// A file did not arrive whole, or the instrument did not keep one.
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a transfer stands, for progress displays.
struct TransferProgress {
    std::string name;       // the file in transfer
    long file_done = 0;     // its bytes so far
    long file_size = 0;
    long total_done = 0;    // bytes of the whole transfer so far
    long total_size = 0;
    bool file_finished = false;  // the file's last block has arrived
};
using ProgressFn = std::function<void(const TransferProgress&)>;

// "MD3": the listing of a directory; the data directory lists the archived
// product files as "M:" entries. Later indexes refer to this listing.
std::vector<std::string> list_directory(Instrument& instrument, Directory directory);
// "G1": size in bytes of the entry at the index of the last listing.
int listed_size(Instrument& instrument, int index);

struct DownloadedFile {
    std::string name;  // as listed ("M:..." for an archive member)
    Bytes bytes;
};
// "T2": the entries at the indexes of the last listing, in one download.
// Every file is checked against the size announced for it and the total.
std::vector<DownloadedFile> download(Instrument& instrument, const std::vector<int>& indexes,
                                     const ProgressFn& progress = {});

// "C2", the chunks ("T1"), "C1": the bytes as the file name in the
// directory. After each full 2,000,000-byte buffer, and after "C1", it waits
// (polling "VB7") until the instrument has written its buffer. A failed step
// cancels the upload ("C1" with 0) when the link still works.
constexpr std::size_t kUploadChunk = 250;
void upload(Instrument& instrument, Directory directory, const std::string& name, const Bytes& bytes,
            const ProgressFn& progress = {});
// "VB7" until it reads 0, at most for the time given.
void wait_until_written(Instrument& instrument, std::chrono::milliseconds limit);

// "MD1", "MD2", "MDA": deletes the entry at the index of the last listing
// from the directory.
void delete_listed(Instrument& instrument, Directory directory, int index);
// "MDB": the instrument's idle display and idle integration, stopped by
// "C2" and "T2", resume.
void resume_idle(Instrument& instrument);
// "MD5": free space of drive C: in kB (the idle display resumes too).
int free_space_kb(Instrument& instrument);
// "MD6" / "MD7": sets or clears the power-failure recovery marker; "MD8".
void set_recovery(Instrument& instrument, bool on);
bool recovery_set(Instrument& instrument);

// ---- rmxctl ---------------------------------------------------------------

extern const char kLsHelp[];
extern const char kGetHelp[];
extern const char kPutHelp[];
extern const char kRmHelp[];
extern const char kDfHelp[];
extern const char kRecoveryHelp[];

// Each returns the exit status (0 done, 3 a local file cannot be read or
// written, 4 a file did not arrive or was not kept whole); a bad command line
// throws LinkError of kind Usage, a failed link LinkError.
int rmxctl_ls(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_get(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_put(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_rm(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_df(const LinkOptions& link, const std::vector<std::string>& args);
int rmxctl_recovery(const LinkOptions& link, const std::vector<std::string>& args);

}  // namespace hostpc
