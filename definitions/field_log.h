// The text logs of the definition loader (COM_READ.LOG) and of the
// definition upload (COM.LOG): one line per field, CR LF line ends, written
// only while file dumping is on (the log is then created). A write that
// fails is remembered, so that close() can tell.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "core/binary_file.h"

class FieldLog {
public:
    explicit FieldLog(const char* dos_path) : path_(dos_path) {}

    void create() {
        owned_ = binfile::open(path_, "wb");
        out_ = owned_.get();
        failed_ = !out_;
    }
    // Writes the lines to a stream that stays open (the loader's fuzz target
    // keeps one for every input instead of creating the file each time).
    void write_to(std::FILE* stream) {
        owned_.reset();
        out_ = stream;
        failed_ = !out_;
    }

    // Closes the log: false when it was asked for and a line or the close
    // failed.
    bool close() {
        if (owned_ && std::fclose(owned_.release()) != 0) failed_ = true;
        out_ = nullptr;
        return !failed_;
    }

    // One line; the format carries its own CR LF.
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
        if (!out_) return;
        std::va_list args;
        va_start(args, format);
        if (std::vfprintf(out_, format, args) < 0) failed_ = true;
        va_end(args);
    }

    void text(const char* bytes, std::size_t count) {
        if (out_ && std::fwrite(bytes, 1, count, out_) != count) failed_ = true;
    }

    // "<head>: <first>,...,<last>" in the number format given.
    void first_last(const char* head, const char* number, float first, float last) {
        if (!out_) return;
        if (std::fprintf(out_, "%s: ", head) < 0 || std::fprintf(out_, number, static_cast<double>(first)) < 0 ||
            std::fputs(",...,", out_) < 0 || std::fprintf(out_, number, static_cast<double>(last)) < 0 ||
            std::fputs("\r\n", out_) < 0)
            failed_ = true;
    }

    // The same for a row of count values; an empty row shows its first element.
    void first_last(const char* head, const char* number, const float* values, int count) {
        first_last(head, number, values[0], values[count > 0 ? count - 1 : 0]);
    }

private:
    const char* path_;
    binfile::File owned_;
    std::FILE* out_ = nullptr;
    bool failed_ = false;
};
