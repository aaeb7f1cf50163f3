// A fixed-direction run at an elevation below the zenith: the mirror is
// turned there before the first second is measured, and every record says
// where it looked.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/core.h"
#include "engine/engine.h"
#include "hostpc/product_decoder.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sim/board.h"
#include "sim/receivers.h"
#include "tests/engine/run_fixture.h"

namespace {

class ElevationRun : public rmx_test::MeasurementRun {
protected:
    // Looks the file up by exact name in the type's archive index and decodes it. ADD_FAILURE does
    // not end the test, so a missing member comes back as an empty ProductFile and the caller must
    // check count before reading records.
    static hostpc::ProductFile member(const std::string& type, const std::string& name) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        for (const hostpc::ArchiveMember& a : archive.members)
            if (a.name == name) return hostpc::decode_product(hostpc::extract_member(archive, a), a.name);
        ADD_FAILURE() << name << " not in " << index;
        return {};
    }
};

TEST_F(ElevationRun, RecordsAtThirtyDegreesCarryThatAngleAndTheMirrorStandsThere) {
    // Taken from the simulated receivers because a retrieval frequency that matches no channel
    // gives no value, and the LWP samples would be dropped.
    const double channel = sim::Receivers(3).frequencies().at(0);
    std::ostringstream toml;
    // Six seconds leave room for six one-second BRT samples and three two-second LWP samples. The
    // retrieval's single angle bin, 30, matches the pointing elevation.
    toml << "name = \"SLANT\"\n[clock]\nutc = true\n" << rmx_test::for_seconds(6)
         << "\n[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 30.0\n"
         << "[brightness_temperatures]\nenabled = true\nintegration_time_s = 1\n"
         << "[lwp]\nenabled = true\nintegration_time_s = 2\n[lwp.retrieval]\ntype = \"linear\"\nrb = 0\n"
         << "predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, "
            "infrared_temperature = false }\n"
         << "frequencies_ghz = [" << channel << "]\nelevations = [30]\noffset = [0.0]\nlinear = [[0.001]]\n";
    put_definition(1, toml.str());
    // Checked before the run, so that step 100 afterwards proves a movement.
    ASSERT_EQ(board().elevation->step_position(), 0) << "the fixture's mirror looks at the zenith";
    run(1);
    // The row is read here, after the run, so later failures show the run's last message.
    SCOPED_TRACE(platform::console_row(kRunMessageRow));

    // 60 degrees from the zenith at 0.6 degrees a step.
    EXPECT_EQ(board().elevation->step_position(), 100);
    EXPECT_EQ(steppos, 100);
    EXPECT_FLOAT_EQ(Elevation, 30.0f);
    const hostpc::ProductFile brt = member("BRT", "SLANT.BRT");
    // Without records the loop below would pass without checking anything.
    ASSERT_GE(brt.count, 3);
    for (std::size_t r = 0; r < brt.times.size(); ++r) EXPECT_DOUBLE_EQ(brt.at(r, "combined_angle"), 30.0) << r;
    const hostpc::ProductFile lwp = member("LWP", "SLANT.LWP");
    ASSERT_GE(lwp.count, 1);
    for (std::size_t r = 0; r < lwp.times.size(); ++r) EXPECT_DOUBLE_EQ(lwp.at(r, "combined_angle"), 30.0) << r;
}

}  // namespace
