// Helpers of the core tests: console rows, and (from drive_files.h) files
// placed on and read back from the test drive.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/support/drive_files.h"

namespace rmx_test {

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
