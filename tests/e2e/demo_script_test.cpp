// End to end: the demonstration script, shortened to a minute of simulated
// measurement, leaves the products, their NetCDF export and the quicklook
// pictures in the folder it names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/rmxctl_run.h"

namespace {

namespace fs = std::filesystem;

TEST(DemoScript, AShortRunLeavesProductsNetcdfAndNonEmptyQuicklooks) {
    char pattern[] = "/tmp/rmx-demo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path out = fs::path(pattern) / "demo";
    const std::string build = fs::path(RMX_BINARY).parent_path().string();
    const rmx_test::ToolRun run =
        rmx_test::run_command("DEMO_SECONDS=60 DEMO_SPEED=20 DEMO_WARMUP=30 DEMO_CALIBRATION_N=2 DEMO_NO_BUILD=1 "
                              "DEMO_BUILD=" + build + " " +
                              RMX_SOURCE_DIR + "/scripts/demo.sh " + out.string());
    ASSERT_EQ(run.status, 0) << run.out;
    // The instrument was calibrated by the operator's steps, not handed its parameters.
    EXPECT_TRUE(fs::exists(out / "drive" / "RMX" / "ABSCAL.CLB"));
    // The folder is the script's last line.
    EXPECT_NE(run.out.rfind(out.string() + "\n"), std::string::npos) << run.out;
    for (const char* type : {"BRT", "LWP", "IWV", "TPC", "HPC"}) {
        EXPECT_TRUE(fs::exists(out / "files" / (std::string("DEMO.") + type))) << type;
        EXPECT_GT(fs::file_size(out / "netcdf" / (std::string(type) + ".nc")), 0u) << type;
    }
    for (const char* picture : {"brt.png", "lwp.png", "iwv.png", "tpc.png", "hpc.png", "hkd.png"}) {
        const fs::path p = out / "quicklooks" / picture;
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_GT(fs::file_size(p), 1000u) << p;
    }
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

}  // namespace
