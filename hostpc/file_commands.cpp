/*
 * Lists, downloads, uploads and deletes files on the instrument, and reads its free space and
 * recovery marker. The lower functions speak the command exchanges over the Instrument's FrameLink
 * as text codes and int frames; the rmxctl_ functions parse arguments, connect, call them in order
 * and turn the outcome into printed lines and exit codes. Files are addressed by their position in
 * a listing, so a listing comes before a size query, a download or a deletion. Uploads and
 * deletions bring back no verdict, so their commands list the directory again to learn the result.
 * Downloads stay in memory and reach the local disk after the whole transfer has passed its size
 * checks.
 */
#include "hostpc/file_commands.h"
#include "hostpc/rmxctl_link.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "hostpc/json_text.h"
#include "hostpc/measurement_definition.h"
#include "hostpc/product_decoder.h"

namespace hostpc {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlockData = 200;           // data bytes of a download block
constexpr std::size_t kInstrumentBuffer = 2000000;  // the instrument writes its buffer out when full
constexpr std::time_t kInstrumentEpoch = 978307200;  // 2001-01-01 00:00:00 UTC
// Exit code for trouble on this computer: a file that cannot be opened, read or written.
constexpr int kExitLocalFile = 3;
// Exit code for trouble with the file on the instrument: not listed, not transferred whole, not
// kept, or not deletable.
constexpr int kExitNotWhole = 4;
// The instrument writes 2,000,000 bytes in pieces, serving the host between
// them; a slow flash disk may take a while.
constexpr std::chrono::seconds kWriteLimit{120};

// Takes the next frame and insists on type 0 with exactly 4 payload bytes. Frames arrive in a
// fixed order, so a frame of another shape means the two sides are out of step, and the error
// carries the command given in what to show where.
std::int32_t receive_int(FrameLink& link, const char* what) {
    const Frame f = link.receive();
    if (f.type != 0 || f.payload.size() != 4)
        throw LinkError(LinkError::Kind::Protocol, std::string(what) + ": expected one int, got " +
                                                       std::to_string(f.payload.size()) + " bytes");
    return payload_int(f.payload, 0);
}

// rfind with start 0 can match at position 0 alone, so this is a prefix test. The "M" must be a
// capital.
bool is_archive_entry(const std::string& entry) { return entry.rfind("M:", 0) == 0; }

bool same_name(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts to unsigned char are needed since toupper is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Index of the listed entry of the name; an archive member is found by its
// own name too. -1 when none.
int find_entry(const std::vector<std::string>& listing, const std::string& name) {
    // A full match anywhere in the listing wins over an archive member: with "M:A.LWP" at 0 and
    // "A.LWP" at 1, the name "a.lwp" gives 1. Merging the two loops would give 0.
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (same_name(listing[i], name)) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (is_archive_entry(listing[i]) && same_name(listing[i].substr(2), name)) return static_cast<int>(i);
    }
    return -1;
}

// The local name of a downloaded entry: an archive member without its "M:".
// A name that would leave the output directory is refused.
std::string local_name(const std::string& entry) {
    // The entry comes from the instrument and becomes part of a local path, so separators of both
    // kinds and the two dot names are refused with a TransferError.
    const std::string name = is_archive_entry(entry) ? entry.substr(2) : entry;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        throw TransferError("the instrument listed '" + entry + "', which is no name for a local file");
    return name;
}

// Writes the bytes under a temporary name and renames them into place, so
// that a failure leaves nothing that passes for the file.
void write_local(const fs::path& path, const Bytes& bytes) {
    // The temporary file sits in the target's own directory, which keeps the rename within one
    // file system. For "out/A.LWP" it is "out/.A.LWP.part".
    const fs::path part = path.parent_path() / ("." + path.filename().string() + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) throw DefinitionError(part.string() + ": cannot create: " + std::strerror(errno));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing by hand flushes the buffer while the stream state can still be tested. Left to
        // the destructor, a full disk would go unnoticed and a short file would be renamed into
        // place.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(part, ec);
            throw DefinitionError(part.string() + ": cannot write: " + std::strerror(errno));
        }
    }
    std::error_code ec;
    // An existing file of the same name is replaced by the rename; until then it keeps its old
    // content.
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part, ec);
        throw DefinitionError(path.string() + ": cannot write: " + ec.message());
    }
}

// Progress on a terminal: one line redrawn with the bytes, the rate and the
// time left; otherwise one plain line per finished file.
class ProgressDisplay {
public:
    // The test is on stderr, where the bar is drawn; the plain lines go to stdout. The verb is
    // kept as a pointer, so it must outlive the display, as a string literal does.
    explicit ProgressDisplay(const char* verb) : verb_(verb), terminal_(::isatty(STDERR_FILENO) == 1) {}
    // Ends the redrawn line, so that whatever is printed next starts on a fresh one, also when an
    // exception ends the transfer.
    ~ProgressDisplay() {
        if (drawn_) std::fputc('\n', stderr);
    }

    void operator()(const TransferProgress& p) {
        if (!terminal_) {
            if (p.file_finished) {
                std::printf("%s %s: %ld bytes\n", verb_, p.name.c_str(), p.file_size);
                std::fflush(stdout);
            }
            return;
        }
        const auto now = Clock::now();
        // Limits redrawing to about ten times a second. The block that finishes a file is drawn
        // regardless, so the bar does not stop short of the end.
        if (!p.file_finished && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // The rate is the average since the display was constructed, not a momentary one. With
        // 50000 bytes done after 10 s it is 5000 B/s, shown as 5.0 kB/s; 400000 bytes still to
        // come then give 80 s, shown as 1:20. A zero rate shows no time left instead of dividing
        // by zero.
        const double rate = seconds > 0 ? static_cast<double>(p.total_done) / seconds : 0.0;
        const long left = rate > 0 ? static_cast<long>(static_cast<double>(p.total_size - p.total_done) / rate) : 0;
        const int width = 24;
        // Integer division rounds down: 1000 of 4000 bytes fill 24 * 1000 / 4000 = 6 places, and
        // the 24th is filled when all bytes are done. A transfer of zero bytes counts as complete.
        const int filled = p.total_size > 0 ? static_cast<int>(width * p.total_done / p.total_size) : width;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(width, '.');
        // The carriage return draws over the previous line. The name is padded to 14 columns, the
        // length of an entry such as "M:24030514.LWP".
        std::fprintf(stderr, "\r%-14s [%s] %ld/%ld B  %.1f kB/s  %ld:%02ld left ", p.name.c_str(), bar.c_str(),
                     p.total_done, p.total_size, rate / 1000.0, left / 60, left % 60);
        std::fflush(stderr);
        drawn_ = true;
    }

private:
    const char* verb_;
    bool terminal_;
    bool drawn_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_{};
};

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS]" (UTC) as the instrument's seconds.
bool parse_time(const std::string& text, long& seconds) {
    std::tm tm{};
    int n = 0;
    int y, mo, d, h = 0, mi = 0, s = 0;
    const char* t = text.c_str();
    // %n stores how many characters were read and is not counted in the result, hence the
    // comparison with 3. For "2024-03-05T10:20:30" n becomes 10, the position of the "T".
    if (std::sscanf(t, "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3) return false;
    if (t[n] == 'T' || t[n] == ' ') {
        int m = 0;
        if (std::sscanf(t + n + 1, "%2d:%2d%n", &h, &mi, &m) != 2) return false;
        // m counts from just after the separator, so the separator adds one: for "T10:20" n goes
        // from 10 to 10 + 1 + 5 = 16, where either a colon with seconds or the end follows.
        n += 1 + m;
        if (t[n] == ':') {
            if (std::sscanf(t + n + 1, "%2d%n", &s, &m) != 1) return false;
            n += 1 + m;
        }
    }
    // A trailing "Z" is accepted and changes nothing, as the time is taken as UTC anyway.
    if (t[n] == 'Z') ++n;
    // The text must be used up here, so "2024-03-05x" is refused. On failure seconds keeps its
    // former value.
    if (t[n] != '\0' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC whatever the local time zone; mktime would shift the result.
    // "2001-01-02" gives 86400, one day after the instrument's epoch.
    seconds = static_cast<long>(timegm(&tm) - kInstrumentEpoch);
    return true;
}

// Whether a product file holds a sample at or after the time; a file the
// decoder cannot read is kept, so that nothing is lost unseen.
bool has_sample_since(const DownloadedFile& f, long since) {
    try {
        const ProductFile p = decode_product(f.bytes, f.name);
        // One sample at or after the time is enough, so a file that spans the limit is kept whole.
        // A file that decodes but holds no samples counts as older.
        return std::any_of(p.times.begin(), p.times.end(), [since](std::int32_t t) { return t >= since; });
    } catch (const ProductError&) {
        return true;
    }
}

const char* size_note(const std::string& entry) { return is_archive_entry(entry) ? "  (archive member)" : ""; }

}  // namespace

Directory directory_named(const std::string& word) {
    if (word == "data") return Directory::Data;
    if (word == "system") return Directory::System;
    if (word == "root") return Directory::Root;
    // The function has no value to return for an unknown word, so it relies on usage not
    // returning.
    usage("no directory '" + word + "' (data, system or root)");
}

std::vector<std::string> list_directory(Instrument& instrument, Directory directory) {
    FrameLink& link = instrument.link();
    link.send_text("MD3");
    // The enumerator's number itself goes over the link, and delete_listed uses the same number as
    // an array index. Renumbering Directory would change both.
    link.send_int(static_cast<int>(directory));
    // The answer is the number of entries, followed by one text frame for each. The order must be
    // kept, since the position in the returned vector is the index the other commands send back.
    const std::int32_t count = receive_int(link, "MD3");
    // Checked before the cast and the reserve below: a negative count would turn into a huge
    // unsigned one, and a garbled one could ask for a great deal of memory.
    if (count < 0 || count > 50000)
        throw LinkError(LinkError::Kind::Protocol, "MD3: a listing of " + std::to_string(count) + " entries");
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const Frame f = link.receive();
        if (f.type != 1) throw LinkError(LinkError::Kind::Protocol, "MD3: expected a name as text");
        names.push_back(f.text());
    }
    return names;
}

// The index is the entry's zero-based position in the listing just fetched. The question takes one
// round trip, so sizing a whole directory costs one for each entry.
int listed_size(Instrument& instrument, int index) {
    FrameLink& link = instrument.link();
    link.send_text("G1");
    link.send_int(index);
    return receive_int(link, "G1");
}

std::vector<DownloadedFile> download(Instrument& instrument, const std::vector<int>& indexes,
                                     const ProgressFn& progress) {
    FrameLink& link = instrument.link();
    // The request is the code, the number of files and then their indexes. The instrument answers
    // with the total size, and after that sends for each file its size, its name and its blocks,
    // in the order requested.
    link.send_text("T2");
    link.send_int(static_cast<std::int32_t>(indexes.size()));
    for (int index : indexes) link.send_int(index);
    TransferProgress p;
    p.total_size = receive_int(link, "T2 total size");
    std::vector<DownloadedFile> files;
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        const std::int32_t size = receive_int(link, "T2 file size");
        const Frame name = link.receive();
        if (name.type != 1) throw LinkError(LinkError::Kind::Protocol, "T2: expected the file's name as text");
        DownloadedFile file;
        file.name = name.text();
        // A negative size must be caught before it is cast to an unsigned one for the reserve and
        // for the count of bytes still expected.
        if (size < 0) throw TransferError(file.name + ": the instrument announced " + std::to_string(size) + " bytes");
        file.bytes.reserve(static_cast<std::size_t>(size));
        p.name = file.name;
        p.file_size = size;
        p.file_done = 0;
        p.file_finished = false;
        const std::size_t expected = static_cast<std::size_t>(size);
        for (;;) {
            const Frame block = link.receive();
            // The first payload byte is a flag and the rest is data, so a block has 1 to 201
            // bytes. An empty payload has no flag to read.
            if (block.type != 0 || block.payload.empty() || block.payload.size() > kBlockData + 1)
                throw TransferError(file.name + ": a block of " + std::to_string(block.payload.size()) + " bytes");
            const bool more = block.payload[0] != 0;
            const std::size_t data = block.payload.size() - 1;
            // This cannot wrap below zero, because the insert further down takes no more than the
            // bytes left. A file of 450 bytes comes as 200 with 450 left, 200 with 250 left, and a
            // last block of 50 with 50 left. A file of 400 must end with its second block, since a
            // block with more to follow needs over 200 left.
            const std::size_t left = expected - file.bytes.size();
            // Every block but the last holds 200 bytes; the last the rest
            // (the single block of an empty file holds 200 that count nothing).
            if ((more && (data != kBlockData || left <= kBlockData)) ||
                (!more && !(data == left || (left == 0 && data == kBlockData && file.bytes.empty()))))
                throw TransferError(file.name + ": a block of " + std::to_string(data) + " bytes with " +
                                    std::to_string(left) + " of " + std::to_string(size) + " bytes to come");
            // Skips the flag byte. Taking the smaller of data and left drops the 200 filler bytes
            // an empty file may come with.
            file.bytes.insert(file.bytes.end(), block.payload.begin() + 1,
                              block.payload.begin() + 1 + static_cast<long>(std::min(data, left)));
            // Each block is acknowledged, the last one included, but not until it has passed the
            // check above; a bad block ends the download without an "OK".
            link.send_text("OK");
            p.file_done = static_cast<long>(file.bytes.size());
            p.total_done += static_cast<long>(std::min(data, left));
            p.file_finished = !more;
            if (progress) progress(p);
            if (!more) break;
        }
        files.push_back(std::move(file));
    }
    // The files have each matched their own size by now; this compares their sum with the total
    // announced at the start.
    if (p.total_done != p.total_size)
        throw TransferError("the files came to " + std::to_string(p.total_done) + " bytes, the instrument announced " +
                            std::to_string(p.total_size));
    return files;
}

void wait_until_written(Instrument& instrument, std::chrono::milliseconds limit) {
    // The limit covers the polling as a whole. It is tested after an answer has been read, so even
    // a limit of zero asks once, and a 0 that arrives late still counts as success.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        FrameLink& link = instrument.link();
        link.send_text("VB7");
        if (receive_int(link, "VB7") == 0) return;
        if (Clock::now() >= deadline)
            throw LinkError(LinkError::Kind::NoAnswer, "the instrument is still writing its upload buffer");
        // Pauses between questions, so the link is not flooded while the instrument is busy
        // writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void upload(Instrument& instrument, Directory directory, const std::string& name, const Bytes& bytes,
            const ProgressFn& progress) {
    // Twelve characters are eight for the name, the dot and three for the extension.
    if (name.empty() || name.size() > 12)
        usage("'" + name + "' is no 8.3 file name for the instrument");
    FrameLink& link = instrument.link();
    link.send_text("C2");
    link.send_int(static_cast<int>(directory));
    link.send_text(name);
    TransferProgress p;
    p.name = name;
    p.file_size = p.total_size = static_cast<long>(bytes.size());
    try {
        // For empty input the loop does not run, and the file is opened by "C2" and closed by "C1"
        // with no chunk between them.
        for (std::size_t at = 0; at < bytes.size(); at += kUploadChunk) {
            const std::size_t n = std::min(kUploadChunk, bytes.size() - at);
            link.send_text("T1");
            // The data frame must directly follow its "T1". The last chunk may be shorter: 600
            // bytes in chunks of 250 go as 250, 250 and 100.
            link.send(0, Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n)));
            // The test below works only if kUploadChunk divides kInstrumentBuffer evenly: chunks
            // of 250 reach 2000000 after exactly 8000 of them. With a size that does not divide
            // it, at + n would step over the mark and no wait would take place.
            p.file_done = p.total_done = static_cast<long>(at + n);
            // The chunk that fills the instrument's buffer starts its write-out.
            if ((at + n) % kInstrumentBuffer == 0) wait_until_written(instrument, kWriteLimit);
            if (progress) progress(p);
        }
        // "C1" with 1 ends a complete upload; what is still in the buffer is then written, so the
        // wait is needed before the listing can be relied on to show the file.
        link.send_text("C1");
        link.send_int(1);
        wait_until_written(instrument, kWriteLimit);
    } catch (const LinkError&) {
        // After a link failure "C1" with 0 is sent in place of the 1. The link may be dead, so a
        // second failure is dropped and the bare throw below passes on the first one, which names
        // the real cause.
        try {
            link.send_text("C1");
            link.send_int(0);
        } catch (const LinkError&) {
        }
        throw;
    }
    // The finished flag is set only after the final wait, so the display reports the file as done
    // once the instrument has answered that its writing is over.
    p.file_finished = true;
    if (progress) progress(p);
}

void delete_listed(Instrument& instrument, Directory directory, int index) {
    // The order must follow the values of Directory, since the enumerator is the index.
    static const char* const kCodes[] = {"MD1", "MD2", "MDA"};
    FrameLink& link = instrument.link();
    // No answer is read after the two frames, so a caller has to list the directory again to see
    // whether the entry is gone.
    link.send_text(kCodes[static_cast<int>(directory)]);
    link.send_int(index);
}

// Sends the code and reads nothing back. Commands that transfer files call it after their last
// question to the instrument.
void resume_idle(Instrument& instrument) { instrument.link().send_text("MDB"); }

int free_space_kb(Instrument& instrument) {
    instrument.link().send_text("MD5");
    return receive_int(instrument.link(), "MD5");
}

// Nothing is read back here; recovery_set asks for the resulting state.
void set_recovery(Instrument& instrument, bool on) { instrument.link().send_text(on ? "MD6" : "MD7"); }

bool recovery_set(Instrument& instrument) {
    instrument.link().send_text("MD8");
    return receive_int(instrument.link(), "MD8") != 0;
}

// ---- rmxctl ---------------------------------------------------------------

const char kLsHelp[] =
    "usage: rmxctl --port PORT ls [data|system|root] [--json]\n"
    "\n"
    "Lists a directory of the instrument (\"MD3\") with each file's size (\"G1\"):\n"
    "  data    C:\\RMX\\RMXDATA, with the archived product files as \"M:\" members (default)\n"
    "  system  C:\\RMX\n"
    "  root    C:\\\n"
    "\n"
    "  --json   one JSON array of {name, size, archive_member}\n";

// The block size and the default directory stated here repeat kBlockData and the starting value in
// rmxctl_get, and have to be changed along with them.
const char kGetHelp[] =
    "usage: rmxctl --port PORT get NAME... [--dir data|system|root] [-o DIR]\n"
    "       rmxctl --port PORT get --products [--since TIME] [-o DIR]\n"
    "\n"
    "Downloads files from the instrument in one transfer (\"T2\", 200-byte blocks)\n"
    "and checks each against the size the instrument announced. An archived product\n"
    "file is named as listed (\"M:24030514.LWP\") or by its own name. Each file is\n"
    "written to DIR (default: the current directory) only once it is whole.\n"
    "On a terminal a progress bar shows bytes, rate and time left; otherwise one\n"
    "line per file. The instrument's idle display, stopped by the download, resumes\n"
    "at the end (\"MDB\").\n"
    "\n"
    "  --dir D       the directory the names are in (default data)\n"
    "  --products    every archived product file of the data directory\n"
    "  --since TIME  with --products: only files with a sample at or after TIME\n"
    "                (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], the files' own time base);\n"
    "                the files are downloaded to tell, and one that cannot be\n"
    "                decoded is kept\n"
    "  -o DIR        where the files go\n";

// The figures for the chunk and the buffer repeat kUploadChunk and kInstrumentBuffer; the default
// directory repeats the starting value in rmxctl_put.
const char kPutHelp[] =
    "usage: rmxctl --port PORT put FILE [--as NAME] [--dir data|system|root]\n"
    "\n"
    "Uploads FILE to the instrument (\"C2\", \"T1\" chunks of 250 bytes, \"C1\"),\n"
    "waiting (\"VB7\") while the instrument writes each 2,000,000 bytes, then checks\n"
    "that the instrument lists the file with its size. Uploading RMX.EXE to the\n"
    "system directory makes the instrument save its program as RMX.OLD first; the\n"
    "new program runs from the instrument's next start. The instrument's idle\n"
    "display, stopped by the transfer, resumes at the end (\"MDB\").\n"
    "\n"
    "  --as NAME   the name on the instrument, an 8.3 name (default: FILE's name)\n"
    "  --dir D     the directory (default system)\n";

const char kRmHelp[] =
    "usage: rmxctl --port PORT rm NAME [--dir data|system|root]\n"
    "\n"
    "Deletes a file of the instrument (\"MD1\", \"MD2\", \"MDA\" after a listing).\n"
    "Archived product files (\"M:\" members) are not deleted one by one.\n"
    "\n"
    "  --dir D   the directory (default system)\n";

const char kDfHelp[] =
    "usage: rmxctl --port PORT df [--json]\n"
    "\n"
    "Free space of the instrument's drive C: in kB (\"MD5\"); the instrument's idle\n"
    "display resumes.\n";

const char kRecoveryHelp[] =
    "usage: rmxctl --port PORT recovery on|off|status\n"
    "\n"
    "The power-failure recovery marker RECOVERY.DAT: with it set the instrument\n"
    "resumes an interrupted run after a power failure.\n"
    "  on      set it (\"MD6\")\n"
    "  off     clear it (\"MD7\")\n"
    "  status  whether it is set (\"MD8\")\n";

int rmxctl_ls(const LinkOptions& link, const std::vector<std::string>& args) {
    Directory directory = Directory::Data;
    bool json = false, named = false;
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else if (!named && !a.empty() && a[0] != '-') {
            // One directory word is accepted; a second one falls through to the usage error.
            directory = directory_named(a);
            named = true;
        } else {
            usage("ls: unexpected argument '" + a + "'");
        }
    }
    Instrument instrument = connect(link);
    const std::vector<std::string> names = list_directory(instrument, directory);
    // The brackets are printed outside the loop, so an empty directory still gives a valid array,
    // "[]".
    if (json) std::printf("[");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int size = listed_size(instrument, static_cast<int>(i));
        if (json) {
            std::printf("%s{\"name\": %s, \"size\": %d, \"archive_member\": %s}", i ? ", " : "",
                        json_string(names[i]).c_str(), size, is_archive_entry(names[i]) ? "true" : "false");
        } else {
            std::printf("%10d  %s%s\n", size, names[i].c_str(), size_note(names[i]));
        }
    }
    if (json) std::printf("]\n");
    return 0;
}

int rmxctl_get(const LinkOptions& link, const std::vector<std::string>& args) {
    std::vector<std::string> names;
    Directory directory = Directory::Data;
    bool products = false;
    std::string out_dir = ".";
    long since = 0;
    bool has_since = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns the argument after the option and moves i onto it, so the loop does not take the
        // value for a name. The reference a keeps pointing at the option itself.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage("get: " + a + " needs a value");
            return args[++i];
        };
        if (a == "--products") {
            products = true;
        } else if (a == "--since") {
            const std::string& v = value();
            if (!parse_time(v, since)) usage("get: --since needs YYYY-MM-DD[THH:MM[:SS]], not '" + v + "'");
            has_since = true;
        } else if (a == "-o") {
            out_dir = value();
        } else if (a == "--dir") {
            directory = directory_named(value());
        } else if (!a.empty() && a[0] == '-') {
            usage("get: unknown option '" + a + "'");
        } else {
            names.push_back(a);
        }
    }
    if (products && !names.empty()) usage("get: names and --products exclude each other");
    if (products && directory != Directory::Data) usage("get: --products are in the data directory");
    if (!products && names.empty()) usage("get: no NAME given (or --products)");
    if (has_since && !products) usage("get: --since goes with --products");
    std::error_code ec;
    // Tested before connecting, so a mistyped directory does not cost a whole download.
    if (!fs::is_directory(out_dir, ec)) throw DefinitionError(out_dir + ": no such directory");

    try {
        Instrument instrument = connect(link);
        const std::vector<std::string> listing = list_directory(instrument, directory);
        std::vector<int> indexes;
        if (products) {
            for (std::size_t i = 0; i < listing.size(); ++i) {
                if (is_archive_entry(listing[i])) indexes.push_back(static_cast<int>(i));
            }
        } else {
            // Two spellings may lead to one entry: "24030514.LWP" and "M:24030514.LWP" can both
            // find the same index. It is requested once, at the place of its first mention.
            std::set<int> seen;
            for (const std::string& name : names) {
                const int index = find_entry(listing, name);
                if (index < 0) throw TransferError("no file '" + name + "' on the instrument");
                if (seen.insert(index).second) indexes.push_back(index);
            }
        }
        // Called for its check alone: an unusable name ends the command before the bytes are
        // transferred.
        for (int index : indexes) (void)local_name(listing[static_cast<std::size_t>(index)]);
        std::vector<DownloadedFile> files;
        // With --products and no archived file in the listing there is nothing to request, and the
        // command ends normally with "0 files written".
        if (!indexes.empty()) {
            // The inner scope ends the display, and with it the redrawn line, before the summary
            // is printed.
            ProgressDisplay display("got");
            files = download(instrument, indexes, [&](const TransferProgress& p) { display(p); });
        }
        // Sent before the local files are written, so a full disk or a refused name below does not
        // leave the idle display stopped.
        resume_idle(instrument);
        long written = 0, skipped = 0;
        for (const DownloadedFile& f : files) {
            if (has_since && !has_sample_since(f, since)) {
                ++skipped;
                continue;
            }
            // The name used is the one sent along with the file, not the one from the listing, so
            // it goes through local_name again. A failure here leaves the files already written in
            // place.
            write_local(fs::path(out_dir) / local_name(f.name), f.bytes);
            ++written;
        }
        std::printf("%ld file%s written to %s", written, written == 1 ? "" : "s", out_dir.c_str());
        if (has_since) std::printf(", %ld older skipped", skipped);
        std::printf("\n");
    } catch (const TransferError& e) {
        std::fprintf(stderr, "rmxctl get: %s\n", e.what());
        return kExitNotWhole;
    } catch (const DefinitionError& e) {
        std::fprintf(stderr, "rmxctl get: %s\n", e.what());
        return kExitLocalFile;
    }
    return 0;
}

int rmxctl_put(const LinkOptions& link, const std::vector<std::string>& args) {
    std::string file, name;
    Directory directory = Directory::System;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage("put: " + a + " needs a value");
            return args[++i];
        };
        if (a == "--as") {
            name = value();
        } else if (a == "--dir") {
            directory = directory_named(value());
        } else if (!a.empty() && a[0] == '-') {
            usage("put: unknown option '" + a + "'");
        } else if (file.empty()) {
            file = a;
        } else {
            usage("put: unexpected argument '" + a + "'");
        }
    }
    if (file.empty()) usage("put: no FILE given");
    // Without --as the last part of the path is used: "/tmp/RMX.EXE" gives "RMX.EXE". A path
    // ending in a slash gives an empty name, which the next check refuses.
    if (name.empty()) name = fs::path(file).filename().string();
    if (name.empty() || name.size() > 12) usage("put: '" + name + "' is no 8.3 name for the instrument (use --as)");

    // The file is read into memory before connecting, so one that cannot be opened is reported
    // without disturbing the instrument.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "rmxctl put: %s: cannot open: %s\n", file.c_str(), std::strerror(errno));
        return kExitLocalFile;
    }
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "rmxctl put: %s: cannot read\n", file.c_str());
        return kExitLocalFile;
    }
    Instrument instrument = connect(link);
    {
        ProgressDisplay display("put");
        upload(instrument, directory, name, bytes, [&](const TransferProgress& p) { display(p); });
    }
    // The instrument does not answer an upload: its listing tells whether
    // it kept the file whole.
    const std::vector<std::string> listing = list_directory(instrument, directory);
    // The comparison ignores case, so a file sent as "rmx.exe" is found when it is listed as
    // "RMX.EXE".
    const int index = find_entry(listing, name);
    // -1 cannot equal a byte count, so a missing file fails the size test below, even when the
    // upload was empty and 0 would be right.
    const int size = index < 0 ? -1 : listed_size(instrument, index);
    resume_idle(instrument);
    if (size != static_cast<int>(bytes.size())) {
        std::fprintf(stderr, "rmxctl put: the instrument did not keep %s (%s); see its fault row\n", name.c_str(),
                     index < 0 ? "not listed" : ("listed with " + std::to_string(size) + " bytes").c_str());
        return kExitNotWhole;
    }
    std::printf("%s: %zu bytes stored\n", name.c_str(), bytes.size());
    return 0;
}

int rmxctl_rm(const LinkOptions& link, const std::vector<std::string>& args) {
    std::string name;
    Directory directory = Directory::System;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--dir") {
            if (i + 1 >= args.size()) usage("rm: --dir needs a value");
            directory = directory_named(args[++i]);
        } else if (name.empty() && !a.empty() && a[0] != '-') {
            name = a;
        } else {
            usage("rm: unexpected argument '" + a + "'");
        }
    }
    if (name.empty()) usage("rm: no NAME given");
    Instrument instrument = connect(link);
    const std::vector<std::string> listing = list_directory(instrument, directory);
    const int index = find_entry(listing, name);
    // The directory is searched before anything is deleted, so an unknown name changes nothing on
    // the instrument.
    if (index < 0) {
        std::fprintf(stderr, "rmxctl rm: no file '%s' on the instrument\n", name.c_str());
        return kExitNotWhole;
    }
    // An archive member is turned away here, whether it was named with its "M:" or without.
    if (is_archive_entry(listing[static_cast<std::size_t>(index)])) {
        std::fprintf(stderr, "rmxctl rm: %s is an archived product file; archives are deleted whole\n", name.c_str());
        return kExitNotWhole;
    }
    delete_listed(instrument, directory, index);
    // Looks for the listed name in a fresh listing, since the old index belongs to the listing
    // from before the deletion.
    if (find_entry(list_directory(instrument, directory), listing[static_cast<std::size_t>(index)]) >= 0) {
        std::fprintf(stderr, "rmxctl rm: the instrument did not delete %s; see its fault row\n", name.c_str());
        return kExitNotWhole;
    }
    std::printf("%s deleted\n", listing[static_cast<std::size_t>(index)].c_str());
    return 0;
}

int rmxctl_df(const LinkOptions& link, const std::vector<std::string>& args) {
    const bool json = json_only(args, "df");
    Instrument instrument = connect(link);
    const int kb = free_space_kb(instrument);
    if (json)
        std::printf("{\"free_kb\": %d}\n", kb);
    else
        std::printf("free: %d kB\n", kb);
    return 0;
}

int rmxctl_recovery(const LinkOptions& link, const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off" && args[0] != "status"))
        usage("recovery: needs on, off or status");
    Instrument instrument = connect(link);
    // For on and off the marker is changed first and then read back, so the printed state is the
    // instrument's answer and not the word that was asked for.
    if (args[0] != "status") set_recovery(instrument, args[0] == "on");
    std::printf("recovery marker: %s\n", recovery_set(instrument) ? "set" : "not set");
    return 0;
}

}  // namespace hostpc
