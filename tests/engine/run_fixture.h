// Fixture of the measurement run's tests: the simulated model-3 instrument
// with the calibration files of its receivers, started as at power-on, and
// definitions written from their text form onto its drive.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "hostpc/definition_toml.h"
#include "hostpc/product_decoder.h"
#include "positioners/positioners.h"

#include <cstdint>
#include <cstring>
#include "platform/platform.h"
#include "sim/calibration_writer.h"
#include "tests/support/drive_files.h"
#include "tests/support/simulated_instrument.h"

namespace rmx_test {

// Seconds count of the instrument (from 2001-01-01) of a Unix time.
constexpr int instrument_seconds(long long unix_time) { return static_cast<int>(unix_time - 978307200LL); }

// A fixed-direction definition at the zenith with housekeeping every two
// seconds; `stop` is the [start]/[files]/[stop] part.
inline std::string fixed_definition(const std::string& name, const std::string& timing) {
    return "name = \"" + name + "\"\n[clock]\nutc = true\n" + timing +
           "\n[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
           "[housekeeping]\nenabled = true\ncontent = 1\nintegration_time_s = 2\n";
}

// Runs for `seconds` from the start, starting at once.
inline std::string for_seconds(int seconds) {
    return "[start]\nwait = false\n[files]\nwrite = true\ncontinuous = false\n[stop]\nat_time = false\nduration_s = " +
           std::to_string(seconds) + "\n";
}

// The bytes of a definition file of the text form.
inline std::string definition_bytes(const std::string& toml) {
    const hostpc::Bytes b = hostpc::encode_definition(hostpc::parse_definition_toml(toml));
    return std::string(b.begin(), b.end());
}

// Offset of the only 4-byte field holding `value` in a definition file; npos
// when there is none or more than one.
inline std::size_t unique_int_at(const std::string& bytes, std::int32_t value) {
    std::size_t found = std::string::npos;
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        if (v != value) continue;
        if (found != std::string::npos) return std::string::npos;
        found = at;
    }
    return found;
}

// Names of the members of a type's main archive ("HKD", "LV0", ...) as the
// host's decoder reads them; none without an archive.
inline std::vector<std::string> archive_members(const std::string& type) {
    const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
    std::vector<std::string> names;
    if (!std::filesystem::exists(index)) return names;
    for (const hostpc::ArchiveMember& m : hostpc::read_archive(index).members) names.push_back(m.name);
    return names;
}

class MeasurementRun : public SimulatedInstrument {
protected:

    void SetUp() override {
        SimulatedInstrument::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(sim::write_calibration_files(root(), error)) << error;
        rmx_startup();
        ASSERT_EQ(calflag, 1);
        // The mirror already looks at the zenith, where the definitions point.
        elevation_goto(0);
        // The runs here are timed to the second: they run as on an
        // instrument whose GPS receiver is not used, since its clock
        // setting at every start of a definition takes seconds of its own
        // (tested with the receiver itself).
        GPSflag = 0;

    }

    void put_definition(int n, const std::string& toml) { put_definition_file(n, definition_bytes(toml)); }

    // A definition whose setting holds a value the host tools refuse (a
    // file interval of 0, a negative duration) but which a definition file
    // may still carry: the TOML gives the setting the unique value
    // `placeholder`, whose four bytes in the file are then replaced.
    void put_definition_with(int n, const std::string& toml, std::int32_t placeholder, std::int32_t value) {
        std::string bytes = definition_bytes(toml);
        const std::size_t at = unique_int_at(bytes, placeholder);
        ASSERT_NE(at, std::string::npos) << "placeholder " << placeholder << " not in the file exactly once";
        std::memcpy(bytes.data() + at, &value, 4);
        put_definition_file(n, bytes);
    }

    void put_definition_file(int n, const std::string& bytes) {
        const std::string dos = "C:\\RMX\\M" + std::to_string(n);
        put_file(dos.c_str(), bytes);
    }

    // A run of the definitions on the drive, passes times, as "VC9" and
    // "VC8" request it.
    void run(int passes) {
        BatchRepetition = passes;
        measurementflag = 10;
        CEDAR_measurements();
    }

    static bool exists(const char* dos) { return platform::file_exists(dos); }
};

}  // namespace rmx_test
