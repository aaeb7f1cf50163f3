// A scanning run paced by a host that downloads the samples: the host
// library on COM1's cable follows every product of the definition while the
// instrument scans. Each position waits for the host's receipts of the
// samples before, so a host that fetches them all sees every sample and the
// mode never runs into its time limit; one that leaves a product out makes
// every position wait in vain until the tenth time-out of the frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "engine/engine.h"
#include "host/host.h"
#include "hostpc/instrument.h"
#include "hostpc/product_decoder.h"
#include "hostpc/run_commands.h"
#include "hostpc/status_commands.h"
#include "platform/platform.h"
#include "sim/receivers.h"
#include "tests/engine/run_fixture.h"
#include "tests/hostpc/cable_line.h"

namespace {

// Two elevation scans of one frame repeated three times (five positions each
// time),
// with brightness temperatures, liquid water path, housekeeping and sensors
// every second.
std::string two_scans_three_times() {
    const double channel = sim::Receivers(3).frequencies().at(0);
    std::ostringstream toml;
    toml << "name = \"PACED\"\n[clock]\nutc = true\n" << rmx_test::for_seconds(60)
         << "\n[pointing]\nscanning = true\n"
         << "[[pointing.scan]]\nelevation = { start = 90, stop = 54, step = 18 }\n"
            "azimuth = { start = 0, stop = 0, step = 0 }\nsamples = 1\n"
         << "[[pointing.scan]]\nelevation = { start = 36, stop = 54, step = 18 }\n"
            "azimuth = { start = 0, stop = 0, step = 0 }\nsamples = 1\n"
         << "[[pointing.frame]]\nfirst_scan = 0\nlast_scan = 1\nrepetitions = 3\n"
         << "[brightness_temperatures]\nenabled = true\nintegration_time_s = 1\n"
         << "[housekeeping]\nenabled = true\ncontent = 1\nintegration_time_s = 1\n"
         << "[sensors]\nenabled = true\nintegration_time_s = 1\n"
         << "[lwp]\nenabled = true\nintegration_time_s = 1\n[lwp.retrieval]\ntype = \"linear\"\nrb = 0\n"
         << "predictors = { surface_temperature = false, surface_humidity = false, surface_pressure = false, "
            "infrared_temperature = false }\n"
         << "frequencies_ghz = [" << channel << "]\nelevations = [90, 30]\noffset = [0.0, 0.0]\n"
         << "linear = [[0.001], [0.001]]\n";
    return toml.str();
}

class PacedScanning : public rmx_test::MeasurementRun {
protected:
    // Virtual time paced at ten times wall time, so that the host thread
    // keeps up with the instrument's line waits.
    void configure(platform::Options& options) override { options.speed = 10.0; }

    // Runs the definition while a host follows the products given; returns
    // the sample numbers the host saw of each.
    std::map<std::string, std::set<int>> run_followed(const std::vector<std::string>& products) {
        std::map<std::string, std::set<int>> seen;
        std::atomic<bool> run_over{false}, host_done{false};
        std::string host_error;
        std::thread host([&] {
            try {
                hostpc::Instrument instrument(std::make_unique<rmx_test::CableLine>(board().com(1).cable()));
                hostpc::SampleFollower follower(instrument, products);
                while (!run_over)
                    for (const hostpc::Sample& s : follower.poll()) seen[s.product].insert(s.number);
            } catch (const std::exception& e) {
                host_error = e.what();
            }
            host_done = true;
        });
        run(1);
        run_over = true;
        while (!host_done) poll_comm();
        host.join();
        EXPECT_EQ(host_error, "");
        return seen;
    }

    static hostpc::ProductFile product(const std::string& type) {
        const std::string index = platform::host_path(("C:\\RMX\\RMXDATA\\" + type + "\\" + type + ".FN").c_str());
        const hostpc::Archive archive = hostpc::read_archive(index);
        if (archive.members.size() != 1) ADD_FAILURE() << type << ": " << archive.members.size() << " files";
        return hostpc::decode_product(hostpc::extract_member(archive, archive.members.at(0)), archive.members[0].name);
    }
};

TEST_F(PacedScanning, AHostThatFetchesEverySamplePacesEveryPosition) {
    put_definition(1, two_scans_three_times());
    const auto seen = run_followed({"hkd", "lwp", "brt", "met"});
    const std::string faults = platform::console_row(kRunMessageRow);
    EXPECT_EQ(faults.find("time-out"), std::string::npos) << faults;

    std::set<int> all;
    for (int k = 0; k < 15; ++k) all.insert(k);
    for (const char* p : {"HKD", "LWP", "BRT", "MET"}) {
        EXPECT_EQ(product(p).times.size(), 15u) << p;
        // The positions did not go on before the host had fetched the
        // samples of the one before, so it saw every one.
        EXPECT_EQ(seen.count(p) ? seen.at(p) : std::set<int>{}, all) << p;
    }
}

TEST_F(PacedScanning, AHostThatLeavesAProductOutMakesThePositionsWaitUntilTheTenthTimeOut) {
    put_definition(1, two_scans_three_times());
    run_followed({"hkd", "lwp", "brt"});
    const std::string faults = platform::console_row(kRunMessageRow);
    EXPECT_EQ(faults.rfind("Scanning: samples not fetched by the host, 10 time-outs: frame goes on", 0), 0u)
        << faults;
    EXPECT_EQ(product("BRT").times.size(), 15u);
}

// The host halts the scan after the fourth position, reads the counters
// for a few seconds while it stands, resumes it and stops it after the
// eighth.
TEST_F(PacedScanning, AHaltFreezesTheScanAndAStopEndsTheDefinition) {
    put_definition(1, two_scans_three_times());
    std::atomic<bool> run_over{false}, host_done{false};
    std::string host_error;
    std::vector<int> counters_while_halted;
    std::thread host([&] {
        try {
            hostpc::Instrument instrument(std::make_unique<rmx_test::CableLine>(board().com(1).cable()));
            hostpc::SampleFollower follower(instrument, {"hkd", "lwp", "brt", "met"});
            int brt = 0;
            bool halted = false, stopped = false;
            while (!run_over) {
                for (const hostpc::Sample& s : follower.poll())
                    if (s.product == "BRT") brt = s.number + 1;
                if (brt >= 4 && !halted) {
                    halted = true;
                    hostpc::halt_run(instrument);
                    for (int k = 0; k < 20; ++k) {
                        const hostpc::Frame f = instrument.raw("QH", {}, 1).at(0);
                        int v = 0;
                        std::memcpy(&v, f.payload.data(), 4);
                        counters_while_halted.push_back(v);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    hostpc::resume_run(instrument);
                }
                if (brt >= 8 && !stopped) {
                    stopped = true;
                    hostpc::stop_run(instrument);
                }
            }
        } catch (const std::exception& e) {
            host_error = e.what();
        }
        host_done = true;
    });
    run(1);
    run_over = true;
    while (!host_done) poll_comm();
    host.join();
    ASSERT_EQ(host_error, "");

    ASSERT_EQ(counters_while_halted.size(), 20u);
    // The second being integrated when the halt came still ends its sample;
    // then nothing more until the resume.
    EXPECT_LE(counters_while_halted.back() - counters_while_halted.front(), 1);
    for (std::size_t k = 10; k < counters_while_halted.size(); ++k)
        EXPECT_EQ(counters_while_halted[k], counters_while_halted.back()) << "a sample while halted";
    // The records of the positions up to the stop, in order.
    const hostpc::ProductFile brt = product("BRT");
    const double order[] = {90, 72, 54, 36, 54, 90, 72, 54, 36, 54};
    ASSERT_GE(brt.times.size(), 8u);
    ASSERT_LE(brt.times.size(), 10u);
    for (std::size_t r = 0; r < brt.times.size(); ++r) EXPECT_DOUBLE_EQ(brt.at(r, "combined_angle"), order[r]) << r;
    EXPECT_EQ(measurementflag, 0);
    EXPECT_FALSE(exists("C:\\RMX\\M1"));
}

}  // namespace
