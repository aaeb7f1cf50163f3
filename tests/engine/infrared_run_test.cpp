// The infrared product on the simulated model-3 instrument with a
// temperature profile to search for the cloud base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "retrieval/retrieval.h"
#include "tests/engine/run_fixture.h"

namespace {

class InfraredRun : public rmx_test::MeasurementRun {
protected:
    // Records of the archived file; -1 when it is not archived.
    static int count_of(const std::string& type, const std::string& name) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        for (const hostpc::ArchiveMember& m : archive.members)
            if (m.name == name) return hostpc::decode_product(hostpc::extract_member(archive, m), m.name).count;
        return -1;
    }
};

// The infrared product with a temperature profile to search: one IRT record
// per sample with the sensor's mean; no cloud base is found yet, so the
// cloud base file closes without records.
TEST_F(InfraredRun, InfraredSamplesAndNoCloudBaseRecordWithoutACloudBase) {
    IRRFlag = 1;
    const std::string toml =
        rmx_test::fixed_definition("IR", rmx_test::for_seconds(8)) +
        "[infrared]\nenabled = true\nintegration_time_s = 2\n"
        "[temperature_profile]\nenabled = true\nintegration_time_s = 2\n[temperature_profile.retrieval]\n"
        "type = \"linear\"\nrb = 0\npredictors = { surface_temperature = false, surface_humidity = false, "
        "surface_pressure = false, infrared_temperature = false }\nfrequencies_ghz = [58.0]\nelevations = [90.0]\n"
        "altitudes_m = [0, 1000]\noffset = [0.0, -6.5]\nlinear = [[1.0], [1.0]]\n";
    put_definition(1, toml);
    run(1);
    EXPECT_EQ(IRTActSample, -1) << "the counters start again after the definition";
    EXPECT_EQ(TPCAvailable, 1);
    EXPECT_EQ(count_of("CBH", "IR.CBH"), 0);
    EXPECT_EQ(count_of("IRT", "IR.IRT"), 4);
    EXPECT_EQ(IRTActSeconds, MeasStopTime);
    EXPECT_FLOAT_EQ(IRRTemp, IRTdata) << "the infrared predictor carries the last sample";
    EXPECT_NEAR(TProfile[1], TProfile[0] - 6.5f, 1e-3f);
}

}  // namespace
