// Drive C: on the host file system: DOS paths mapped to files below the drive
// root, the directory search and the free space of the drive.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_internal.h"

namespace platform {

namespace {

// Lengths are compared first, so the loop can index b up to a.size() without passing its
// terminator. The casts matter because toupper is undefined for negative char values, which bytes
// above 0x7F can have.
bool same_name_ignoring_case(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The name under which a component exists in dir: itself when it exists as
// written, else an entry that differs only in letter case, else as written
// (a file about to be created).
std::string resolve_component(const std::string& dir, const std::string& name) {
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing. An exact match wins before the directory is scanned; if several entries differ
    // only in case, the first one readdir delivers is taken.
    if (::lstat((dir + "/" + name).c_str(), &st) == 0) return name;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return name;
    std::string found = name;
    while (dirent* e = ::readdir(d)) {
        if (same_name_ignoring_case(name, e->d_name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Each regular file is rounded up to whole kB: 1 byte counts 1, 1024 bytes count 1, 1025 count 2
// and an empty file 0. Directories themselves add nothing. An error ends the walk and yields the
// total so far, so a missing directory gives 0.
long long used_kb_below(const std::string& dir) {
    long long total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            auto size = it->file_size(size_ec);
            if (!size_ec) total += static_cast<long long>((size + 1023) / 1024);
        }
    }
    return total;
}

// A file opened for writing on a simulated flash disk (--disk-kb): the
// stream's buffered bytes reach the file through write_limited, which
// refuses (ENOSPC) a write that would take the drive past its size, as a
// full flash disk does. Sizes count in whole kB, as the free space does.
struct LimitedFile {
    std::FILE* file;  // unbuffered, on the host file system
};

long long kb_of(long long bytes) { return (bytes + 1023) / 1024; }

ssize_t read_limited(void* cookie, char* buf, size_t size) {
    auto* f = static_cast<LimitedFile*>(cookie);
    const size_t n = std::fread(buf, 1, size, f->file);
    // Zero bytes mean end of file unless the inner stream reports an error, which is passed on as
    // -1.
    return n == 0 && std::ferror(f->file) ? -1 : static_cast<ssize_t>(n);
}

ssize_t write_limited(void* cookie, const char* buf, size_t size) {
    auto* f = static_cast<LimitedFile*>(cookie);
    struct stat st;
    if (::fstat(::fileno(f->file), &st) != 0) return -1;
    const long long position = std::ftell(f->file);
    // Overwriting inside the file does not grow it: with 3000 bytes present, writing 500 at
    // position 1000 leaves the end at 3000.
    const long long end = std::max<long long>(st.st_size, position + static_cast<long long>(size));
    // The walk already counts this file at its present size, so that share is replaced by its size
    // after the write. Going from 1000 to 1100 bytes takes 1 kB off and puts 2 back, a net growth
    // of 1. The whole drive is walked on each call.
    const long long used = used_kb_below(state().root) - kb_of(st.st_size) + kb_of(end);
    if (used > state().disk_kb) {
        errno = ENOSPC;
        return -1;
    }
    const size_t n = std::fwrite(buf, 1, size, f->file);
    return n == 0 ? -1 : static_cast<ssize_t>(n);
}

int seek_limited(void* cookie, off64_t* offset, int whence) {
    auto* f = static_cast<LimitedFile*>(cookie);
    // The stream expects the resulting absolute position back through offset, whatever whence was.
    if (::fseeko(f->file, *offset, whence) != 0) return -1;
    *offset = ::ftello(f->file);
    return 0;
}

// Runs when the outer stream is closed; the cookie is freed here even if fclose fails, so it must
// not be used afterwards.
int close_limited(void* cookie) {
    auto* f = static_cast<LimitedFile*>(cookie);
    const int result = std::fclose(f->file);
    delete f;
    return result;
}

std::FILE* open_limited(const std::string& path, const char* mode) {
    std::FILE* inner = std::fopen(path.c_str(), mode);
    if (!inner) return nullptr;
    // Without a buffer here, written bytes reach the file at once and the size that fstat reports
    // in write_limited is current. Buffering is left to the outer stream.
    std::setvbuf(inner, nullptr, _IONBF, 0);
    auto* cookie = new LimitedFile{inner};
    std::FILE* outer = ::fopencookie(cookie, mode, {read_limited, write_limited, seek_limited, close_limited});
    // With no outer stream nobody else would close the inner file or free the cookie.
    if (!outer) close_limited(cookie);
    return outer;
}

}  // namespace

const std::string& drive_root() { return state().root; }

std::string host_path(const char* dos_path) {
    if (!dos_path || state().root.empty()) return {};
    std::string path(dos_path);
    // Drive letter: only C: exists.
    if (path.size() >= 2 && path[1] == ':') {
        if (std::toupper(static_cast<unsigned char>(path[0])) != 'C') return {};
        path.erase(0, 2);
    }
    std::vector<std::string> parts;
    // Tested after the drive letter is gone, so "C:RAD.ID" is relative too and becomes RMX/RAD.ID,
    // while "C:\" gives the root itself.
    if (path.empty() || (path[0] != '\\' && path[0] != '/')) parts.push_back("RMX");  // working directory
    std::string component;
    auto flush = [&]() -> bool {
        // Doubled or trailing separators produce empty components, which are dropped like ".".
        if (component.empty() || component == ".") {
        } else if (component == "..") {
            // "..\X" removes the implied RMX and lands in the root; "..\..\X" finds nothing left
            // to remove and the whole path is refused.
            if (parts.empty()) return false;  // would leave the drive
            parts.pop_back();
        } else {
            parts.push_back(component);
        }
        component.clear();
        return true;
    };
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!flush()) return {};
        } else if (c == '\0') {
            break;
        } else {
            component += c;
        }
    }
    // The last component has no separator after it, so it is still pending here.
    if (!flush()) return {};
    std::string host = state().root;
    for (const auto& part : parts) {
        // Each part is looked up in the directory resolved so far, so the parts must be taken from
        // the root downwards.
        host += "/" + resolve_component(host, part);
    }
    return host;
}

bool is_plain_file_name(const char* name) {
    if (!name || !*name) return false;
    std::size_t n = std::strlen(name);
    if (n > 255) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

std::FILE* open_file(const char* dos_path, const char* mode) {
    std::string p = host_path(dos_path);
    if (p.empty()) return nullptr;
    // Modes that can write ("w", "a" or any "+") go through the size check; plain reading needs
    // none. A negative disk_kb means no simulated size.
    if (state().disk_kb >= 0 && std::strpbrk(mode, "wa+")) return open_limited(p, mode);
    return std::fopen(p.c_str(), mode);
}

bool remove_file(const char* dos_path) {
    std::string p = host_path(dos_path);
    return !p.empty() && ::unlink(p.c_str()) == 0;
}

bool rename_file(const char* dos_from, const char* dos_to) {
    std::string from = host_path(dos_from), to = host_path(dos_to);
    if (from.empty() || to.empty()) return false;
    struct stat st;
    // An existing directory blocks the rename as well as a file.
    if (::stat(to.c_str(), &st) == 0) return false;  // DOS rename does not replace a file
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool make_directory(const char* dos_path) {
    std::string p = host_path(dos_path);
    return !p.empty() && ::mkdir(p.c_str(), 0777) == 0;
}

bool file_exists(const char* dos_path) {
    std::string p = host_path(dos_path);
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long drive_free_kb() {
    const auto& s = state();
    if (s.disk_kb >= 0) {
        long long free_kb = s.disk_kb - used_kb_below(s.root);
        return free_kb < 0 ? 0 : static_cast<long>(free_kb);
    }
    struct statvfs vfs;
    if (::statvfs(s.root.c_str(), &vfs) != 0) return 0;
    // The cluster size is truncated to whole kilobytes before it is
    // multiplied by the number of free clusters, as DOS reports it.
    unsigned long long cluster_kb = static_cast<unsigned long long>(vfs.f_frsize) >> 10;
    unsigned long long free_kb = cluster_kb * vfs.f_bavail;
    // The clamp matters where long has 32 bits and a large disk would overflow it.
    return free_kb > static_cast<unsigned long long>(LONG_MAX) ? LONG_MAX
                                                               : static_cast<long>(free_kb);
}

DirSearch::DirSearch(const char* dos_pattern, int attribute_mask) : mask_(attribute_mask) {
    std::string pattern = dos_pattern ? dos_pattern : "";
    std::size_t cut = pattern.find_last_of("\\/");
    std::string dir = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    // "C:\RMX\*.dat" splits into the directory "C:\RMX\" and the mask "*.dat", which stores "DAT"
    // in ext_. "*.*" leaves ext_ empty, so names without a dot match too.
    if (mask != "*.*" && mask.rfind("*.", 0) == 0) {
        for (char c : mask.substr(2)) ext_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    dir_path_ = host_path(dir.empty() ? "." : dir.c_str());
    // A directory that cannot be opened leaves dir_ null, and next then reports no entries.
    if (!dir_path_.empty()) dir_ = ::opendir(dir_path_.c_str());
}

DirSearch::~DirSearch() {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

// Continues where the previous call stopped; entry is left untouched when false is returned.
bool DirSearch::next(DirEntry& entry) {
    if (!dir_) return false;
    while (dirent* e = ::readdir(static_cast<DIR*>(dir_))) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        // stat follows links, so a link is listed as what it points to, and an entry that no
        // longer resolves is skipped.
        if (::stat((dir_path_ + "/" + e->d_name).c_str(), &st) != 0) continue;
        bool is_dir = S_ISDIR(st.st_mode);
        if (!is_dir && !S_ISREG(st.st_mode)) continue;
        // 0x10 is the directory bit of the attribute mask; regular files are returned whatever the
        // mask says.
        if (is_dir && !(mask_ & 0x10)) continue;
        if (!ext_.empty()) {
            // The last dot decides: "A.B.dat" has the extension "DAT". A directory must match the
            // extension as well.
            const char* dot = std::strrchr(e->d_name, '.');
            if (!dot) continue;
            std::string ext;
            for (const char* c = dot + 1; *c; ++c) ext += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            if (ext != ext_) continue;
        }
        std::snprintf(entry.name, sizeof entry.name, "%s", e->d_name);
        entry.is_directory = is_dir;
        return true;
    }
    return false;
}

}  // namespace platform
