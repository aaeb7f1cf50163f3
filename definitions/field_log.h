// The text logs of the definition loader (COM_READ.LOG) and of the
// definition upload (COM.LOG): one line per field, CR LF line ends, written
// only while file dumping is on (the log is then created).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "core/binary_file.h"

class FieldLog {
public:
    explicit FieldLog(const char* dos_path) : path_(dos_path) {}

    void create() { file_ = binfile::open(path_, "wb"); }

    // One line; the format carries its own CR LF.
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
        if (!file_) return;
        std::va_list args;
        va_start(args, format);
        std::vfprintf(file_.get(), format, args);
        va_end(args);
    }

    void text(const char* bytes, std::size_t count) {
        if (file_) std::fwrite(bytes, 1, count, file_.get());
    }

    // "<head>: <first>,...,<last>" in the number format given.
    void first_last(const char* head, const char* number, float first, float last) {
        if (!file_) return;
        std::fprintf(file_.get(), "%s: ", head);
        std::fprintf(file_.get(), number, static_cast<double>(first));
        std::fputs(",...,", file_.get());
        std::fprintf(file_.get(), number, static_cast<double>(last));
        std::fputs("\r\n", file_.get());
    }

    // The same for a row of count values; an empty row shows its first element.
    void first_last(const char* head, const char* number, const float* values, int count) {
        first_last(head, number, values[0], values[count > 0 ? count - 1 : 0]);
    }

private:
    const char* path_;
    binfile::File file_;
};
