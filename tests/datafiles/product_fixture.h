// Test fixture: a fresh simulated drive with the data directories, the
// product label "24030514" and archives written without mirrors; helpers to
// read an archive member back as the host's download would.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
#include "datafiles/datafiles.h"
#include "platform/platform.h"
#include "tests/support/simulated_instrument.h"

namespace rmx_test {

class ProductDrive : public SimulatedInstrument {
protected:
    void SetUp() override {
        SimulatedInstrument::SetUp();
        generate_data_path_tree();
        std::snprintf(ActMeasFn, sizeof ActMeasFn, "%s", "24030514");
        StoreThreshold1 = 0;  // no mirror unless a test asks for it
        StoreThreshold2 = 0;
        flush_measurement_files();
    }

    std::vector<std::uint8_t> read_file(const char* dos_path) const {
        std::ifstream in(platform::host_path(dos_path), std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The bytes of an "M:" entry, found by size and offset as the download does.
    std::vector<std::uint8_t> member_bytes(const std::string& entry) const {
        int size = meas_file_size(entry.c_str());
        char buffer[kArchivePathSize];
        std::snprintf(buffer, sizeof buffer, "%s", entry.c_str());
        int offset = get_meas_file_attributes(buffer, sizeof buffer);
        if (size <= 0 || std::string(buffer) == entry) return {};
        std::vector<std::uint8_t> data = read_file(buffer);
        if (static_cast<std::size_t>(offset) + static_cast<std::size_t>(size) > data.size()) return {};
        return std::vector<std::uint8_t>(data.begin() + offset, data.begin() + offset + size);
    }
};

}  // namespace rmx_test

using ProductDriveTest = rmx_test::ProductDrive;
