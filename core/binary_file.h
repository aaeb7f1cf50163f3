// Small helpers for the instrument's binary files: a file handle that closes
// itself, and little-endian reads and writes of 4-byte ints and IEEE single
// floats, field by field, whatever the byte order of the machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace binfile {

struct Closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, Closer>;

// Opens a DOS path ("C:\RMX\MEAS.PAR", or a name in C:\RMX) on drive C:.
inline File open(const char* dos_path, const char* mode) {
    return File(platform::open_file(dos_path, mode));
}

inline bool write_u32(std::FILE* f, std::uint32_t v) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 24)};
    return std::fwrite(bytes, 1, 4, f) == 4;
}

inline bool read_u32(std::FILE* f, std::uint32_t& v) {
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, f) != 4) return false;
    v = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

inline bool write_int(std::FILE* f, std::int32_t v) { return write_u32(f, static_cast<std::uint32_t>(v)); }

inline bool read_int(std::FILE* f, std::int32_t& v) {
    std::uint32_t u;
    if (!read_u32(f, u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
}

inline bool write_float(std::FILE* f, float v) {
    static_assert(sizeof(float) == 4, "IEEE single floats are 4 bytes");
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return write_u32(f, u);
}

inline bool read_float(std::FILE* f, float& v) {
    std::uint32_t u;
    if (!read_u32(f, u)) return false;
    std::memcpy(&v, &u, 4);
    return true;
}

// The same encodings in a memory image of a file.
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t load_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store_float(std::uint8_t* p, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    store_u32(p, u);
}

}  // namespace binfile
