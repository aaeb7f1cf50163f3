// End to end: two rmx programs, each with its own drive and host port, measure
// as master (model 3) and slave (model 7) through `rmxctl pair`, which
// relays their handshake. The master's brightness temperature records carry
// its own channels and the slave's; a lost host, or a lost slave, leaves the
// master waiting until a host stops it; a slave cut by a power failure comes
// back into its run by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostpc/instrument.h"
#include "hostpc/product_decoder.h"
#include "hostpc/run_commands.h"
#include "tests/support/drive_files.h"
#include "tests/support/free_port.h"
#include "tests/support/rmx_process.h"
#include "tests/support/rmxctl_run.h"
#include "tests/support/truth_table.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Without optimisation and with the address sanitizer the simulated
// instruments run many times slower than the speed asked for, and the
// handshake with them slower still: there the runs are shorter, and what
// depends on the pace (the share of seconds measured, the cloud's arrival
// within the run) is not checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif
constexpr long kRelayedBeforeFault = kSanitizedBuild ? 4 : 10;

constexpr int kSpeed = 10;
constexpr const char* kClock = "2025-01-01T00:00:00";
constexpr long long kClockUnix = 1735689600;       // kClock
constexpr long long kInstrumentEpoch = 978307200;  // 2001-01-01
constexpr int kCloudAt = 150;                      // s after power-on: a thick cloud arrives

// Clear sky, then at kCloudAt a liquid cloud that both instruments see.
constexpr const char* kScenario =
    "00:00 temp=285 rh=70 iwv=15 lwp=0 cloud_base=800 cloud_top=1600\n"
    "+149 lwp=0\n"
    "+150 lwp=800\n";

std::string definition(int seconds) {
    return "name = \"PAIR\"\ndetector_voltage_recording = true\n[clock]\nutc = true\n[start]\nwait = false\n[files]\nwrite = true\ncontinuous = false\n"
           "[stop]\nat_time = false\nduration_s = " +
           std::to_string(seconds) +
           "\n[pointing]\nscanning = false\nazimuth = 0.0\nelevation = 90.0\n"
           "[housekeeping]\nenabled = true\ncontent = 1\nintegration_time_s = 10\n"
           "[brightness_temperatures]\nenabled = true\nintegration_time_s = 1\n";
}

// rmxctl as a child process, its output into a file.
class ToolProcess {
public:
    ToolProcess() = default;
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool start(const std::vector<std::string>& args, const std::string& output) {
        output_ = output;
        std::vector<std::string> all = {rmx_test::rmxctl_path()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const bool ok = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!ok) pid_ = -1;
        return ok;
    }

    // The exit status once it has ended within the time; -1 otherwise.
    int wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    void kill_now() {
        signal(SIGKILL);
        wait(5s);
    }

    std::string output() const { return rmx_test::read_file(output_); }

private:
    pid_t pid_ = -1;
    std::string output_;
};

// One integration as the relay handed it to the master.
struct Relayed {
    long number;
    std::vector<float> slave;
};

std::vector<Relayed> relayed_integrations(const std::string& output) {
    std::vector<Relayed> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("{\"integration\": ", 0) != 0) continue;
        Relayed r{std::atol(line.c_str() + 16), {}};
        const std::size_t open = line.find("\"slave\": [");
        if (open == std::string::npos) continue;
        std::istringstream values(line.substr(open + 10));
        for (std::string v; std::getline(values, v, ',');) r.slave.push_back(std::strtof(v.c_str(), nullptr));
        out.push_back(r);
    }
    return out;
}

// Seconds after kClock of a truth log's time (the same day).
long seconds_of(const std::string& utc) {
    if (utc.size() < 19) return -1;
    return std::atol(utc.substr(11, 2).c_str()) * 3600 + std::atol(utc.substr(14, 2).c_str()) * 60 +
           std::atol(utc.substr(17, 2).c_str());
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

class PairEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        write_drive(master_, "3");
        write_drive(slave_, "7");
        // The slave may resume after a power failure.
        rmx_test::write_file(slave_.drive() + "/RMX/RECOVERY.DAT", "");
        rmx_test::write_file(master_.dir() + "/scenario.txt", kScenario);
        master_port_ = rmx_test::free_port();
        slave_port_ = rmx_test::free_port();
        ASSERT_NE(master_port_, slave_port_);
        rmx_test::write_file(master_.dir() + "/PAIR.toml", "");  // replaced by run_pair
    }

    void TearDown() override {
        pair_.reset();
        if (master_.running()) master_.end_with(SIGKILL, 5s);
        if (slave_.running()) slave_.end_with(SIGKILL, 5s);
    }

    static void write_drive(rmx_test::RmxProcess& rmx, const char* model) {
        fs::create_directories(rmx.drive() + "/RMX");
        rmx_test::write_file(rmx.drive() + "/RMX/RAD.ID", model);
        const rmx_test::ToolRun calibration =
            rmx_test::run_command(std::string(RMX_BINARY) + " --root " + rmx.drive() + " --write-calibration");
        ASSERT_EQ(calibration.status, 0) << calibration.out;
    }

    void start_instrument(rmx_test::RmxProcess& rmx, int port, bool truth) {
        std::vector<std::string> args = {"--root",   rmx.drive(), "--host-port", std::to_string(port),
                                         "--speed",  std::to_string(kSpeed), "--screen", rmx.screen_file(),
                                         "--clock",  kClock, "--sim-fault", "gps=absent",
                                         "--scenario", master_.dir() + "/scenario.txt"};
        if (truth) {
            args.push_back("--truth");
            args.push_back(rmx.dir() + "/truth.txt");
        }
        ASSERT_TRUE(rmx.start(args));
        ASSERT_TRUE(rmx_test::RmxProcess::wait_for_port(port, 30s)) << "rmx did not open its host port";
    }

    void start_pair(int seconds) {
        const std::string toml = master_.dir() + "/PAIR.toml";
        rmx_test::write_file(toml, definition(seconds));
        pair_ = std::make_unique<ToolProcess>();
        ASSERT_TRUE(pair_->start({"--timeout", "20", "pair", "--master", url(master_port_), "--slave", url(slave_port_),
                                  "--json", toml},
                                 master_.dir() + "/pair.txt"));
    }

    static std::string url(int port) { return "rfc2217://127.0.0.1:" + std::to_string(port); }

    long relayed_count() const {
        const auto r = relayed_integrations(pair_->output());
        return r.empty() ? 0 : r.back().number;
    }

    // A host of its own on an instrument (after the relay has gone).
    static std::unique_ptr<hostpc::Instrument> host(int port) {
        hostpc::FrameLink::Timing timing;
        timing.reply = 20s;
        return std::make_unique<hostpc::Instrument>(hostpc::open_line(url(port), 115200), timing);
    }

    std::string master_row(int row) const {
        const auto rows = master_.screen_rows();
        return rows.size() == 25 ? rows[static_cast<std::size_t>(row - 1)] : std::string();
    }
    std::string slave_row(int row) const {
        const auto rows = slave_.screen_rows();
        return rows.size() == 25 ? rows[static_cast<std::size_t>(row - 1)] : std::string();
    }

    rmx_test::RmxProcess master_, slave_;
    int master_port_ = 0, slave_port_ = 0;
    std::unique_ptr<ToolProcess> pair_;
};

// The pair measures a run through the host; every BRT record carries the
// master's channels and the slave's, and the slave's values are exactly
// those the relay fetched from the slave for one of its integrations, in
// order. The cloud that arrives shows in the slave's channels of the
// master's records in the second the slave's sky changed, and in the same
// record as in the master's own channels.
TEST_F(PairEndToEnd, MasterAndSlaveMeasureARunAndTheMastersRecordsCarryBoth) {
    int seconds = kSanitizedBuild ? 40 : 150;
    if (const char* env = std::getenv("RMX_PAIR_SECONDS")) seconds = std::max(150, std::atoi(env));
    start_instrument(master_, master_port_, false);
    start_instrument(slave_, slave_port_, true);
    const auto wall_start = std::chrono::steady_clock::now();
    start_pair(seconds);
    const int status = pair_->wait(std::chrono::seconds(60 + 4 * seconds / kSpeed + 120));
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const std::string output = pair_->output();
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("run over"), std::string::npos) << output;
    EXPECT_EQ(master_row(18).rfind("Radiometer Hirarchy: Master    Slave: Slave Present", 0), 0u) << master_row(18);

    // Each simulated instrument keeps its own virtual time, which falls
    // behind wall time when its process is starved of the processor: how
    // far the two clocks have drifted apart bounds how far "the same second"
    // of the two can lie apart.
    auto clock_of = [](int port) { return hostpc::payload_int(host(port)->raw("A3", {}, 1).at(0).payload, 0); };
    const long drift = std::labs(static_cast<long>(clock_of(slave_port_)) - clock_of(master_port_));

    const std::vector<Relayed> relayed = relayed_integrations(output);
    const std::string index = master_.drive() + "/RMX/RMXDATA/BRT/BRT.FN";
    ASSERT_TRUE(fs::exists(index)) << output;
    const hostpc::Archive archive = hostpc::read_archive(index);
    ASSERT_EQ(archive.members.size(), 1u);
    const hostpc::ProductFile brt = hostpc::decode_product(hostpc::extract_member(archive, archive.members[0]), "BRT");
    const hostpc::HeaderValue* frequencies = brt.find("frequencies");
    ASSERT_NE(frequencies, nullptr);
    ASSERT_EQ(frequencies->values.size(), 16u) << "14 channels of the master and 2 of the slave";
    int at36 = -1, at90 = -1, at314 = -1;
    for (std::size_t j = 0; j < frequencies->values.size(); ++j) {
        const double f = frequencies->values[j];
        if (std::fabs(f - 36.5) < 0.01) at36 = static_cast<int>(j);
        if (std::fabs(f - 90.0) < 0.01) at90 = static_cast<int>(j);
        if (std::fabs(f - 31.4) < 0.01) at314 = static_cast<int>(j);
    }
    ASSERT_GE(at36, 0);
    ASSERT_GE(at90, 0);
    ASSERT_GE(at314, 0);

    const std::size_t records = brt.times.size();
    std::printf("pair run of %d s at speed %d: %.1f s wall, %zu integrations relayed, %zu BRT records\n", seconds,
                kSpeed, wall_s, relayed.size(), records);
    // The handshake adds some tenths of a second to each measured second,
    // each command costing the instrument the host's reaction times (on an
    // idle machine one second in two is measured, with level-0 recording;
    // on a loaded one fewer): nothing holds the pair for long.
    if (!kSanitizedBuild) {
        EXPECT_GE(records, static_cast<std::size_t>(seconds / 6));
    }
    ASSERT_GE(records, 2u);
    EXPECT_LE(records, relayed.size());

    // Each record's slave channels are one relayed integration's, in order.
    std::size_t next = 0;
    for (std::size_t r = 0; r < records; ++r) {
        const float t36 = static_cast<float>(brt.at(r, "tb", at36));
        const float t90 = static_cast<float>(brt.at(r, "tb", at90));
        while (next < relayed.size() && !(relayed[next].slave.size() == 2 && relayed[next].slave[0] == t36 &&
                                          relayed[next].slave[1] == t90))
            ++next;
        ASSERT_LT(next, relayed.size()) << "record " << r << " at " << brt.times[r] << ": slave " << t36 << " " << t90
                                        << " K was never fetched from the slave (after the one before)";
        ++next;
        for (int j = 0; j < 16; ++j) EXPECT_TRUE(std::isfinite(brt.at(r, "tb", j))) << r << " " << j;
    }

    // The level-0 records carry the slave's part of each sample, which the
    // relay fetched from the slave.
    const std::string lv0_index = master_.drive() + "/RMX/RMXDATA/LV0/LV0.FN";
    ASSERT_TRUE(fs::exists(lv0_index));
    const hostpc::Archive lv0_archive = hostpc::read_archive(lv0_index);
    ASSERT_EQ(lv0_archive.members.size(), 1u);
    const hostpc::ProductFile lv0 =
        hostpc::decode_product(hostpc::extract_member(lv0_archive, lv0_archive.members[0]), "LV0");
    EXPECT_EQ(lv0.scalar("with_slave"), 1.0);
    ASSERT_EQ(lv0.column_width("detector_voltage"), 16);
    // A sample whose exchange with the master failed (a host that fell
    // behind the instrument's line waits) is not written.
    EXPECT_GE(lv0.times.size(), kSanitizedBuild ? records / 2 : records * 9 / 10);
    EXPECT_LE(lv0.times.size(), records + 2);
    for (std::size_t r = 0; r < lv0.times.size(); ++r) {
        for (int k = 14; k < 16; ++k) {
            const double v = lv0.at(r, "detector_voltage", k);
            EXPECT_TRUE(std::isfinite(v) && v > 0.0 && v < 10.0) << "record " << r << " slave channel " << k - 14 << ": " << v;
        }
        EXPECT_GT(lv0.at(r, "slave_ambient_target_temperature"), 250.0) << r;
        EXPECT_LT(lv0.at(r, "slave_ambient_target_temperature"), 330.0) << r;
    }

    if (kSanitizedBuild) return;

    // The cloud: the first record in which the slave's 90 GHz channel is
    // 20 K above its clear sky, against the second the slave's truth is.
    const rmx_test::TruthTable truth = rmx_test::TruthTable::parse(rmx_test::read_file(slave_.dir() + "/truth.txt"));
    const int tb90 = truth.column("TB90.000");
    const int elevation = truth.column("elevation_deg");
    ASSERT_GE(tb90, 0);
    std::optional<double> clear_truth;
    long truth_jump = -1;
    for (std::size_t i = 0; i < truth.rows.size() && truth_jump < 0; ++i) {
        if (std::fabs(truth.value(i, elevation) - 90.0) > 0.1) continue;
        const double v = truth.value(i, tb90);
        if (!clear_truth) clear_truth = v;
        if (v > *clear_truth + 20.0) truth_jump = seconds_of(truth.rows[i][0]);
    }
    ASSERT_GE(truth_jump, 0) << "the slave's sky never clouded over";
    const double clear_record = brt.at(0, "tb", at90);
    const double clear_own = brt.at(0, "tb", at314);
    std::optional<std::size_t> slave_jump, own_jump;
    for (std::size_t r = 0; r < records; ++r) {
        if (!slave_jump && brt.at(r, "tb", at90) > clear_record + 20.0) slave_jump = r;
        if (!own_jump && brt.at(r, "tb", at314) > clear_own + 10.0) own_jump = r;
    }
    ASSERT_TRUE(slave_jump && own_jump);
    const long record_second = static_cast<long>(brt.times[*slave_jump] - (kClockUnix - kInstrumentEpoch));
    std::printf("cloud: slave's truth at %ld s, slave's channel in the master's record at %ld s; master's own "
                "31.4 GHz in record %zu, slave's 90 GHz in record %zu; clocks %ld s apart at the end; %zu level-0 "
                "records\n",
                truth_jump, record_second, *own_jump, *slave_jump, drift, lv0.times.size());
    EXPECT_LE(std::labs(record_second - truth_jump), 2 + drift);
    EXPECT_LE(*own_jump > *slave_jump ? *own_jump - *slave_jump : *slave_jump - *own_jump,
              static_cast<std::size_t>(1 + drift));
}

// The host goes away in the middle of the run: the master waits in its
// integration and measures nothing more, however long, until a new host
// stops the run ("VX3").
TEST_F(PairEndToEnd, ALostHostLeavesTheMasterWaitingUntilANewHostStopsIt) {
    start_instrument(master_, master_port_, false);
    start_instrument(slave_, slave_port_, false);
    start_pair(3600);
    ASSERT_TRUE(eventually([&] { return relayed_count() >= kRelayedBeforeFault; }, 120s)) << pair_->output();
    pair_->kill_now();

    auto master = host(master_port_);
    const int waiting = master->raw("X1", {}, 1).at(0).payload.at(0);
    const int samples = hostpc::payload_int(master->raw("QH", {}, 1).at(0).payload, 0);
    std::this_thread::sleep_for(3s);  // half a minute of the instrument's time
    EXPECT_EQ(master->raw("X1", {}, 1).at(0).payload.at(0), waiting);
    EXPECT_NE(waiting, 0) << "the master was not waiting for its slave";
    EXPECT_EQ(hostpc::payload_int(master->raw("QH", {}, 1).at(0).payload, 0), samples) << "the master went on measuring";
    EXPECT_EQ(hostpc::read_run_state(*master).state, 1);

    hostpc::stop_run(*master);
    EXPECT_TRUE(eventually([&] { return hostpc::read_run_state(*master).state == 0; }, 30s));
    EXPECT_TRUE(eventually([&] { return !fs::exists(master_.drive() + "/RMX/MEAS.PAR"); }, 30s));
}

// The slave loses its power in the middle of the run: the relay names it,
// the master waits; the slave starts again on its drive and re-enters its
// run from MEAS.PAR with the recovery marker, the relay takes it up and the
// pair measures on; Ctrl-C then stops both.
TEST_F(PairEndToEnd, ASlaveCutByAPowerFailureResumesItsRunAndThePairGoesOn) {
    start_instrument(master_, master_port_, false);
    start_instrument(slave_, slave_port_, false);
    start_pair(3600);
    ASSERT_TRUE(eventually([&] { return relayed_count() >= kRelayedBeforeFault; }, 120s)) << pair_->output();
    const std::string meas_par = rmx_test::read_file(slave_.drive() + "/RMX/MEAS.PAR");
    ASSERT_EQ(meas_par.size(), 20u);
    EXPECT_EQ(rmx_test::int_at(meas_par, 12), 1) << "MEAS.PAR names a slave";

    ASSERT_EQ(slave_.end_with(SIGKILL, 5s), -1);
    ASSERT_TRUE(eventually([&] { return pair_->output().find("slave stopped answering") != std::string::npos; }, 60s))
        << pair_->output();
    const long before = relayed_count();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(relayed_count(), before) << "integrations relayed without a slave";
    EXPECT_EQ(master_row(24).rfind("Masurement Status: MEASUREMENT RUNNING", 0), 0u) << master_row(24);

    start_instrument(slave_, slave_port_, false);
    ASSERT_TRUE(eventually([&] { return relayed_count() >= before + kRelayedBeforeFault; }, 120s)) << pair_->output();
    const std::string output = pair_->output();
    EXPECT_NE(output.find("slave answers again"), std::string::npos) << output;
    EXPECT_EQ(output.find("slave in standby"), std::string::npos) << "the slave did not resume by itself:\n" << output;

    pair_->signal(SIGINT);
    ASSERT_EQ(pair_->wait(60s), 0) << pair_->output();
    EXPECT_NE(pair_->output().find("stopped:"), std::string::npos) << pair_->output();
    EXPECT_TRUE(eventually([&] { return !fs::exists(slave_.drive() + "/RMX/MEAS.PAR"); }, 30s));
    EXPECT_TRUE(eventually([&] { return !fs::exists(master_.drive() + "/RMX/MEAS.PAR"); }, 30s));
    EXPECT_EQ(master_row(24).rfind("Masurement Status: STANDBY", 0), 0u) << master_row(24);
    EXPECT_EQ(slave_row(24).rfind("Masurement Status: STANDBY", 0), 0u) << slave_row(24);
}

}  // namespace
