// The infrared product on the simulated model-3 instrument with a
// temperature profile to search for the cloud base.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "retrieval/retrieval.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/drive_files.h"

namespace {

class InfraredRun : public rmx_test::MeasurementRun {
protected:
    // The infrared radiometer's interface is fitted (option 7 of RMX.CFG):
    // the simulated board carries the radiometer on housekeeping channel 6.
    void configure(platform::Options& options) override {
        std::filesystem::create_directories(options.root + "/RMX");
        rmx_test::write_file(options.root + "/RMX/RMX.CFG", "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n");
    }
    // Eight seconds of infrared samples every 2 s and a temperature profile
    // at 0 and 1000 m from the 58 GHz channel with the given coefficients.
    static std::string infrared_definition(const std::string& coefficients) {
        return rmx_test::fixed_definition("IR", rmx_test::for_seconds(8)) +
               "[infrared]\nenabled = true\nintegration_time_s = 2\n"
               "[temperature_profile]\nenabled = true\nintegration_time_s = 2\n[temperature_profile.retrieval]\n"
               "type = \"linear\"\nrb = 0\npredictors = { surface_temperature = false, surface_humidity = false, "
               "surface_pressure = false, infrared_temperature = false }\nfrequencies_ghz = [58.0]\n"
               "elevations = [90.0]\naltitudes_m = [0, 1000]\n" +
               coefficients;
    }

    // The archived file; count -1 when it is not archived.
    static hostpc::ProductFile product(const std::string& type, const std::string& name) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        for (const hostpc::ArchiveMember& m : archive.members)
            if (m.name == name) return hostpc::decode_product(hostpc::extract_member(archive, m), m.name);
        hostpc::ProductFile none;
        none.count = -1;
        return none;
    }
    static int count_of(const std::string& type, const std::string& name) { return product(type, name).count; }
};

// The infrared product with a temperature profile to search: one IRT record
// per sample with the sensor's mean, and one cloud base record per sample,
// since every second with a profile gives a cloud base (the clear sky's
// 10000 m included).
TEST_F(InfraredRun, InfraredSamplesAndACloudBaseRecordPerSample) {
    IRRFlag = 1;
    put_definition(1, infrared_definition("offset = [0.0, -6.5]\nlinear = [[1.0], [1.0]]\n"));
    run(1);
    EXPECT_EQ(IRTActSample, -1) << "the counters start again after the definition";
    EXPECT_EQ(TPCAvailable, 1);
    const hostpc::ProductFile cbh = product("CBH", "IR.CBH");
    ASSERT_EQ(cbh.count, 4);
    for (double h : cbh.values) EXPECT_TRUE(h >= 0.0 && h <= 10000.0) << h;
    EXPECT_EQ(count_of("IRT", "IR.IRT"), 4);
    EXPECT_EQ(IRTActSeconds, MeasStopTime);
    EXPECT_FLOAT_EQ(IRRTemp, IRTdata) << "the infrared predictor carries the last sample";
    EXPECT_NEAR(TProfile[1], TProfile[0] - 6.5f, 1e-3f);
}

// A profile of 280 K at the ground and 260 K at 1000 m, and the infrared
// radiometer of this instrument at the bottom of its range in the night's
// clear sky (0 V: -3.1399 C, 270.0101 K): the cloud base of every second is
// 1000 * (270.0101 - 280) / (260 - 280) = 499.5, made odd, and so is their
// mean in each record.
TEST_F(InfraredRun, CloudBaseRecordsCarryTheMeanOfTheSecondsSearches) {
    IRRFlag = 1;
    put_definition(1, infrared_definition("offset = [280.0, 260.0]\nlinear = [[0.0], [0.0]]\n"));
    run(1);
    const hostpc::ProductFile cbh = product("CBH", "IR.CBH");
    const hostpc::ProductFile irt = product("IRT", "IR.IRT");
    ASSERT_EQ(cbh.count, 4);
    ASSERT_EQ(irt.count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(irt.values[static_cast<std::size_t>(i)], -3.1399, 1e-4);
        EXPECT_FLOAT_EQ(static_cast<float>(cbh.values[static_cast<std::size_t>(i)]), 499.001f) << "record " << i;
        EXPECT_EQ(cbh.times[static_cast<std::size_t>(i)], irt.times[static_cast<std::size_t>(i)]);
    }
}

}  // namespace
