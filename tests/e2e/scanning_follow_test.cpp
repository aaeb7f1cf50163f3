// End to end: rmxctl follows a scanning definition of the rmx program as the
// host that downloads its samples. Two scans of one frame, repeated three
// times: follow prints every sample of every product with the elevation and
// azimuth it was measured at, in the order of the positions, the instrument
// never runs into its wait for the host, and the product files hold the
// same samples with the same angles.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostpc/definition_toml.h"
#include "hostpc/product_decoder.h"
#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rmx_test::run_command;
using rmx_test::ToolRun;

// An elevation scan from the zenith down (on the stepper's grid of 0.6
// degrees) and an azimuth scan at 30 degrees elevation; brightness
// temperatures, housekeeping and sensors every second.
constexpr const char kDefinition[] = R"(name = "SCANS"
[clock]
utc = true
[start]
wait = false
[files]
write = true
continuous = false
[stop]
at_time = false
duration_s = 60
[pointing]
scanning = true
[[pointing.scan]]
elevation = { start = 90, stop = 54, step = 18 }
azimuth = { start = 0, stop = 0, step = 0 }
samples = 1
[[pointing.scan]]
elevation = { start = 30, stop = 30, step = 0 }
azimuth = { start = 0, stop = 20, step = 10 }
samples = 1
[[pointing.frame]]
first_scan = 0
last_scan = 1
repetitions = 3
[brightness_temperatures]
enabled = true
integration_time_s = 1
[housekeeping]
enabled = true
content = 1
integration_time_s = 1
[sensors]
enabled = true
integration_time_s = 1
)";

// One sample of follow --json.
struct Followed {
    // Upper case as follow prints it ("BRT"), although --products is given in lower case.
    std::string product;
    int sample = -1;
    int time = 0;
    // Keyed by the printed name, so a test can ask for "elevation" without knowing its place in
    // the list.
    std::map<std::string, double> values;
};

// Takes a flat list out of one line of JSON by plain text search: it ends at the first ']' and is
// split at every comma, so a nested list or a name with a comma in it would come apart. A key that
// is not in the line gives an empty list.
std::vector<std::string> list_items(const std::string& line, const std::string& key) {
    std::vector<std::string> items;
    const auto at = line.find("\"" + key + "\": [");
    if (at == std::string::npos) return items;
    // The 5 covers the two quotes, the colon, the space and the bracket: "names" has 5 letters, so
    // its first item starts 10 characters after the match.
    const auto from = at + key.size() + 5;
    std::istringstream list(line.substr(from, line.find(']', from) - from));
    std::string item;
    while (std::getline(list, item, ',')) {
        while (!item.empty() && (item.front() == ' ' || item.front() == '"')) item.erase(item.begin());
        while (!item.empty() && item.back() == '"') item.pop_back();
        items.push_back(item);
    }
    return items;
}

// Keeps the lines that have a product, a sample number and a time, in the order printed; other
// output between them is passed over. The key texts must match rmxctl's spacing exactly, because
// the offsets 12, 10 and 8 below are the lengths of the searched strings.
std::vector<Followed> parse_follow(const std::string& out) {
    std::vector<Followed> samples;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto p = line.find("\"product\": \"");
        const auto n = line.find("\"sample\": ");
        const auto t = line.find("\"time\": ");
        if (p == std::string::npos || n == std::string::npos || t == std::string::npos) continue;
        Followed f;
        f.product = line.substr(p + 12, line.find('"', p + 12) - p - 12);
        f.sample = std::atoi(line.c_str() + n + 10);
        f.time = std::atoi(line.c_str() + t + 8);
        const std::vector<std::string> names = list_items(line, "names"), values = list_items(line, "values");
        // Names and values belong together by position. If one list is shorter, the rest of the
        // other is dropped, and a later lookup with at() throws for the missing name.
        for (std::size_t k = 0; k < names.size() && k < values.size(); ++k)
            f.values[names[k]] = std::strtod(values[k].c_str(), nullptr);
        samples.push_back(f);
    }
    return samples;
}

// Gives each test its own drive, with a calibration on it, and a free port, but does not start the
// program: the test first has to put its definition on the drive. TearDown stops the program if it
// is still running, also after a failed assertion.
class ScanningEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(rmx_.drive() + "/RMX");
        // A separate run of the same binary that writes the calibration and exits; its status is
        // checked before the drive is used for the measurement.
        const ToolRun calibration =
            run_command(std::string(RMX_BINARY) + " --root " + rmx_.drive() + " --write-calibration");
        ASSERT_EQ(calibration.status, 0) << calibration.out;
        port_ = rmx_test::free_port();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        if (rmx_.running()) rmx_.end_with(SIGTERM, 5s);
    }
    ToolRun rmxctl(const std::string& args) {
        return run_command(rmx_test::rmxctl_path() + " --port rfc2217://127.0.0.1:" + std::to_string(port_) +
                           " --timeout 20 " + args);
    }
    std::string drive_file(const std::string& name) const { return rmx_.drive() + "/RMX/" + name; }
    // Reads a product's archive, for BRT the file RMXDATA/BRT/BRT.FN, and decodes its single
    // member. The count is checked with EXPECT because ASSERT needs a function that returns void;
    // for an empty archive, at(0) then throws and the test fails there.
    hostpc::ProductFile archived(const std::string& type) {
        const hostpc::Archive archive = hostpc::read_archive(drive_file("RMXDATA/" + type + "/" + type + ".FN"));
        EXPECT_EQ(archive.members.size(), 1u) << type;
        return hostpc::decode_product(hostpc::extract_member(archive, archive.members.at(0)), archive.members[0].name);
    }

    rmx_test::RmxProcess rmx_;
    int port_ = 0;
};

TEST_F(ScanningEndToEnd, FollowPacesTheScansAndPrintsTheAnglesOfEverySample) {
    const hostpc::Bytes m1 = hostpc::encode_definition(hostpc::parse_definition_toml(kDefinition));
    // The definition goes through the same TOML parser and encoder as the host tools and is on the
    // drive before the program starts, so no upload is needed.
    rmx_test::write_file(drive_file("M1"), std::string(m1.begin(), m1.end()));
    ASSERT_TRUE(rmx_.start({"--root", rmx_.drive(), "--host-port", std::to_string(port_), "--speed", "10", "--screen",
                            rmx_.screen_file(), "--clock", "2025-01-01T00:00:00"}));
    ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port_, 20s)) << "rmx did not open its host port";
    // "start" is sent only once the screen shows STANDBY and a receiver temperature line.
    rmx_.wait_for_screen({{23, "Masurement Status: STANDBY"}, {15, "Rec1T:"}});

    ASSERT_EQ(rmxctl("start").status, 0);
    // This call blocks until follow exits, which --until-standby ties to the end of the
    // measurement. The archives are therefore read after the run and not while it is going on.
    const ToolRun follow = rmxctl("follow --products hkd,brt,met --interval 0 --until-standby --json");
    ASSERT_EQ(follow.status, 0) << follow.out;
    const std::vector<Followed> samples = parse_follow(follow.out);

    // Per repetition: elevations 90, 72, 54 at azimuth 0, then 30 at
    // azimuths 0, 10, 20.
    const std::vector<std::pair<double, double>> positions = {{90, 0}, {72, 0}, {54, 0}, {30, 0}, {30, 10}, {30, 20}};
    // The lines of the three products may be mixed in the output; grouping them keeps the order
    // within each product, which is what the checks below rely on.
    std::map<std::string, std::vector<Followed>> by_product;
    for (const Followed& s : samples) by_product[s.product].push_back(s);
    for (const char* p : {"HKD", "BRT", "MET"}) {
        const std::vector<Followed>& got = by_product[p];
        // Two scans of 3 positions with 1 sample each, repeated 3 times: (3 + 3) * 3 = 18. It is
        // an ASSERT because the loop below indexes up to 17.
        ASSERT_EQ(got.size(), 18u) << p << "\n" << follow.out;
        // Numbers 0 to 17 in this order mean that no sample was lost, printed twice or swapped.
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].sample, static_cast<int>(k)) << p;
    }
    const hostpc::ProductFile brt = archived("BRT");
    ASSERT_EQ(brt.times.size(), 18u);
    for (std::size_t k = 0; k < 18; ++k) {
        const Followed& s = by_product["BRT"][k];
        // The six positions repeat, so sample 7 is position 1 of the second repetition: elevation
        // 72, azimuth 0. Exact comparison works because all the angles are whole degrees.
        EXPECT_EQ(s.values.at("elevation"), positions[k % 6].first) << k;
        EXPECT_EQ(s.values.at("azimuth"), positions[k % 6].second) << k;
        EXPECT_EQ(s.time, brt.times[k]) << k;
        double elevation = 0, azimuth = 0;
        // The file holds both angles in one float. Splitting it must give the same position as the
        // printed line, so the two routes to the angles are checked against each other.
        hostpc::split_combined_angle(static_cast<float>(brt.at(k, "combined_angle")), elevation, azimuth);
        EXPECT_EQ(elevation, positions[k % 6].first) << k;
        EXPECT_EQ(azimuth, positions[k % 6].second) << k;
    }
    // For these two products only the number of samples in the file is compared, not the angles.
    EXPECT_EQ(archived("HKD").times.size(), 18u);
    EXPECT_EQ(archived("MET").times.size(), 18u);

    const std::vector<std::string> rows = rmx_.screen_rows();
    ASSERT_EQ(rows.size(), 25u);
    // Index 22 is screen row 23, the status row waited for above.
    EXPECT_EQ(rows[22].find("time-out"), std::string::npos) << rows[22];
}

}  // namespace
