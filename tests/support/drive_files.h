// Small files on a test drive: written whole and read back whole, by host
// path or by DOS path on the simulated drive, and the little-endian 4-byte
// fields the instrument's binary files are made of.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace rmx_test {

// `using namespace rmx_test::drive_files;` brings in just these helpers.
inline namespace drive_files {

// Writes the bytes as the whole file (text files too: no newline
// translation).
inline void write_file(const std::filesystem::path& host_path, const std::string& bytes) {
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, empty when it does not exist.
inline std::string read_file(const std::filesystem::path& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same on the simulated drive, by DOS path.
inline void put_file(const char* dos_path, const std::string& bytes) {
    write_file(platform::host_path(dos_path), bytes);
}

inline std::string file_bytes(const char* dos_path) { return read_file(platform::host_path(dos_path)); }

// Little-endian bytes of 4-byte fields, as the instrument's files hold them.
inline std::string le_int(std::int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

inline std::string le_float(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return le_int(static_cast<std::int32_t>(u));
}

inline std::int32_t int_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return static_cast<std::int32_t>(u);
}

inline float float_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t u = static_cast<std::uint32_t>(int_at(bytes, offset));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

}  // namespace drive_files
}  // namespace rmx_test
