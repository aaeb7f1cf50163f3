// Helpers of the core tests: files placed on and read back from the test
// drive, and console rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace rmx_test {

inline void put_file(const char* dos_path, const std::string& bytes) {
    std::ofstream out(platform::host_path(dos_path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string file_bytes(const char* dos_path) {
    std::ifstream in(platform::host_path(dos_path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

// A console row as written: text padded with blanks to 80 columns.
inline std::string padded(const std::string& text) {
    std::string row = text;
    row.resize(platform::kScreenColumns, ' ');
    return row;
}

// The idle display rows: true when the row is exactly its format filled
// with the values it shows (whatever the sensors read).
inline bool idle_temperatures_row(const std::string& row) {
    float v[5];
    const char* format = "Rec1T:%5.1f C  Rec2T:%5.1f C  Amb.T1:%5.1f C  Amb.T2:%5.1f C  Env.T:%5.1f C";
    const char* scan = "Rec1T:%f C Rec2T:%f C Amb.T1:%f C Amb.T2:%f C Env.T:%f C";
    if (std::sscanf(row.c_str(), scan, &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) return false;
    char expected[128];
    std::snprintf(expected, sizeof expected, format, v[0], v[1], v[2], v[3], v[4]);
    return row == padded(expected);
}

inline bool idle_weather_row(const std::string& row) {
    float pressure, humidity, infrared;
    int rain;
    const char* format = "Press:%5.1f mbar  Hum:%5.1f  IRR:%5.1f C  RS:%d";
    const char* scan = "Press:%f mbar Hum:%f IRR:%f C RS:%d";
    if (std::sscanf(row.c_str(), scan, &pressure, &humidity, &infrared, &rain) != 4) return false;
    char expected[128];
    std::snprintf(expected, sizeof expected, format, pressure, humidity, infrared, rain);
    return row == padded(expected) && (rain == 0 || rain == 1);
}

}  // namespace rmx_test
