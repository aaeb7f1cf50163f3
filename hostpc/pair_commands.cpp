#include "hostpc/pair_commands.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "hostpc/definition_toml.h"
#include "hostpc/json_text.h"
#include "hostpc/rmxctl_link.h"
#include "hostpc/state_commands.h"
#include "hostpc/status_commands.h"

namespace hostpc {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMaxSlaveChannels = 19;      // what one slave description frame carries
constexpr int kMaxDefinitions = 20;
constexpr std::size_t kMaxDefinitionName = 99;
constexpr int kMaxPasses = 1000000;
constexpr auto kStatusPeriod = 1s;         // states and calibration relay
constexpr auto kStatusLinePeriod = 10s;    // a status line even without a change
constexpr auto kReconnectPeriod = 2s;      // a silent instrument is tried again
constexpr int kStopAttempts = 3;           // of "VX3" at the end
constexpr auto kStandbyGrace = 60s;        // a slave in standby is started again after
constexpr auto kAnnouncementPoll = 2ms;    // between two "X1" of an idle master
constexpr auto kMirrorMoveLimit = 30s;     // for the slave's mirror to reach the master's elevation
constexpr float kMirrorTolerance = 0.5f;    // degrees, more than one step of every model
constexpr auto kReadyPoll = 10ms;          // between two "X5" of an integrating slave
constexpr int kLevel0Polls = 500;          // "QG" of a master closing its level-0 sample
// Every command served inside an integration lengthens it: the slave is
// first asked whether it is ready after nearly the shortest time its
// integrations have taken so far.
constexpr double kReadyWaitShare = 0.95;
constexpr auto kReleasePeriod = 200ms;     // "X2" while the master announces nothing

void put_i32(Bytes& b, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
void put_f32(Bytes& b, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put_i32(b, static_cast<std::int32_t>(u));
}
float get_f32(const Bytes& b, std::size_t i) {
    std::uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(b[4 * i + k]) << (8 * k);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
Frame int_frame(std::int32_t v) {
    Frame f{0, {}};
    put_i32(f.payload, v);
    return f;
}

std::string number(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

std::string model_text(int code) {
    const std::string name(model_name(code));
    return (name.empty() ? "model" : name) + " (model " + std::to_string(code) + ")";
}

// One of the pair: its link, opened again after it failed.
class Peer {
public:
    Peer(std::string role, LinkOptions link, const std::function<void(const std::string&)>& report)
        : role_(std::move(role)), link_(std::move(link)), report_(report) {}

    const std::string& role() const { return role_; }
    bool answering() const { return instrument_ != nullptr; }

    // Opens the link; throws when it cannot (at setup).
    Instrument& open() {
        instrument_ = open_instrument();
        return *instrument_;
    }

    // Runs fn on the instrument; nothing when it does not answer. A failure
    // is reported once, when the instrument goes silent, and the link is
    // tried again every few seconds.
    template <class Fn>
    auto call(Fn fn) -> std::optional<decltype(fn(std::declval<Instrument&>()))> {
        if (!instrument_) {
            if (Clock::now() - last_attempt_ < kReconnectPeriod) return std::nullopt;
            last_attempt_ = Clock::now();
            try {
                instrument_ = open_instrument();
            } catch (const LinkError&) {
                return std::nullopt;
            }
            report_(role_ + " answers again");
            reconnected_ = true;
        }
        try {
            return fn(*instrument_);
        } catch (const LinkError& e) {
            if (e.kind() == LinkError::Kind::Usage) throw;
            instrument_.reset();
            last_attempt_ = Clock::now();
            report_(role_ + " stopped answering: " + e.what());
            return std::nullopt;
        }
    }

    // Runs fn at once, opening the link again first when it had failed,
    // however recently; tries up to `attempts` times. False when it never
    // got through.
    template <class Fn>
    bool call_now(Fn fn, int attempts) {
        for (int k = 0; k < attempts; ++k) {
            last_attempt_ = Clock::time_point{};
            if (call(fn)) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // True once after the link was opened again.
    bool take_reconnected() {
        const bool r = reconnected_;
        reconnected_ = false;
        return r;
    }

private:
    std::unique_ptr<Instrument> open_instrument() {
        FrameLink::Timing timing;
        timing.reply = std::chrono::milliseconds(static_cast<long>(link_.timeout * 1000.0));
        return std::make_unique<Instrument>(open_line(link_.port, link_.baud), timing);
    }

    std::string role_;
    LinkOptions link_;
    const std::function<void(const std::string&)>& report_;
    std::unique_ptr<Instrument> instrument_;
    Clock::time_point last_attempt_{};
    bool reconnected_ = false;
};

std::int32_t one_int(Instrument& instrument, const char* code) {
    const Frame reply = instrument.raw(code, {}, 1).at(0);
    if (reply.payload.size() != 4) protocol(std::string(code) + ": expected one int, got " +
                                            std::to_string(reply.payload.size()) + " bytes");
    return payload_int(reply.payload, 0);
}

int one_byte(Instrument& instrument, const char* code) {
    const Frame reply = instrument.raw(code, {}, 1).at(0);
    if (reply.payload.size() != 1) protocol(std::string(code) + ": expected one byte, got " +
                                            std::to_string(reply.payload.size()) + " bytes");
    return reply.payload[0];
}

// A level-0 sample as "G7" sends it (without the slave's part).
struct Level0Sample {
    std::vector<float> volts;          // detector voltages, receiver 1 first
    float ambient = 0.0f;              // K
    std::int32_t status = 0;           // DigFlags
    int blocks = 0;                    // QRBCfg
    std::vector<float> calibration[3];  // gain, system noise, noise diode temperature, when sent
};

// "G7": the sample's first frame, then the blocks it names.
Level0Sample read_level0_sample(Instrument& instrument) {
    FrameLink& link = instrument.link();
    link.send_text("G7");
    const Frame first = link.receive();
    // time, n voltages, elevation, azimuth, ambient, status, blocks byte
    if (first.payload.size() < 21 || (first.payload.size() - 21) % 4 != 0)
        protocol("G7: expected a level-0 sample, got " + std::to_string(first.payload.size()) + " bytes");
    Level0Sample s;
    const std::size_t n = (first.payload.size() - 21) / 4;
    for (std::size_t k = 0; k < n; ++k) s.volts.push_back(get_f32(first.payload, 1 + k));
    s.ambient = get_f32(first.payload, 3 + n);
    s.status = payload_int(first.payload, 4 + n);
    s.blocks = first.payload.back();
    if (s.blocks != 0) {
        const Frame second = link.receive();
        std::size_t at = 0;
        for (int bit = 0; bit < 3; ++bit) {
            if (!((s.blocks >> bit) & 1)) continue;
            if ((at + n) * 4 > second.payload.size()) protocol("G7: the calibration blocks are short");
            for (std::size_t k = 0; k < n; ++k) s.calibration[bit].push_back(get_f32(second.payload, at + k));
            at += n;
        }
    }
    return s;
}

// The calibration relay: the master's calibration is ordered of the slave
// once, and the master's end of it held until the slave's has ended.
enum class CalibrationRelay { kIdle, kOrdered, kSlaveDone };

class Relay {
public:
    Relay(const PairOptions& options, const std::atomic<bool>& stop,
          const std::function<void(const std::string&)>& out)
        : options_(options), stop_(stop), out_(out), report_([this](const std::string& s) { say(s); }),
          master_("master", options.master, report_), slave_("slave", options.slave, report_) {}

    int run() {
        if (!set_up()) return 1;
        while (!stop_) {
            handshake();
            if (Clock::now() - last_status_ >= kStatusPeriod) {
                if (status()) {
                    say("run over: " + std::to_string(relayed_) + " integrations relayed");
                    return stop(slave_) ? 0 : 1;
                }
            }
        }
        say("stopping both instruments");
        const bool master_stopped = stop(master_);
        const bool slave_stopped = stop(slave_);
        say("stopped: " + std::to_string(relayed_) + " integrations relayed");
        return master_stopped && slave_stopped ? 0 : 1;
    }

private:
    // "VX3", also to an instrument whose link has just failed (a signal in
    // the middle of an exchange); one that cannot be reached is named.
    bool stop(Peer& peer) {
        if (peer.call_now([](Instrument& i) { stop_run(i); return 0; }, kStopAttempts)) return true;
        say(peer.role() + " not stopped: it does not answer");
        return false;
    }

    void say(const std::string& text) {
        out_(options_.json ? "{\"event\": " + json_string(text) + "}" : text);
    }

    bool set_up() {
        try {
            Instrument& slave = slave_.open();
            const Identity slave_id = slave.identify();
            description_ = read_slave_description(slave);
            description_.model_code = slave_id.model_code;
            slave.raw("T5", {int_frame(1)}, 0);
            Instrument& master = master_.open();
            const Identity master_id = master.identify();
            master.raw("T5", {int_frame(0)}, 0);
            master.raw("T4", {Frame{0, slave_description_frame(description_)}}, 0);
            master.raw("V5", {Frame{0, slave_channels_frame(description_)}}, 0);
            upload_definitions(master, options_.definitions);
            std::string channels;
            for (const auto& list : description_.frequency)
                for (float f : list) channels += (channels.empty() ? "" : " ") + number(f);
            say("pair: master " + model_text(master_id.model_code) + ", slave " + model_text(slave_id.model_code) +
                " with " + std::to_string(description_.channels()) + " channels (" + channels + " GHz)");
            start_run(slave, 1, false);
            start_run(master, options_.passes, false);
            say("both started: " + std::to_string(options_.definitions.size()) + " definition" +
                (options_.definitions.size() == 1 ? "" : "s") + ", " + std::to_string(options_.passes) + " pass" +
                (options_.passes == 1 ? "" : "es"));
        } catch (const LinkError& e) {
            say(std::string("pair not set up: ") + e.what());
            return false;
        } catch (const UploadError& e) {
            say(std::string("pair not set up: ") + e.what());
            return false;
        }
        last_status_ = Clock::now() - kStatusPeriod;
        return true;
    }

    // One look at the master's announcement and, when it has one, the
    // slave's integration for it.
    void handshake() {
        const std::optional<int> announced = master_.call([](Instrument& i) { return one_byte(i, "X1"); });
        if (!announced) {
            std::this_thread::sleep_for(10ms);
            return;
        }
        if (*announced == 0) {
            // The master may wait at the start of its run for the slave
            // (also when it resumes its run after a power failure): while
            // the slave runs, it is released.
            if (slave_state_ == 1 && Clock::now() - last_release_ >= kReleasePeriod) {
                last_release_ = Clock::now();
                master_.call([](Instrument& i) { i.raw("X2", {}, 0); return 0; });
            }
            std::this_thread::sleep_for(kAnnouncementPoll);
            return;
        }
        // A slave that is not in its run (still starting after a power
        // failure, calibrating, stopped) is not ordered to integrate or
        // moved: the master waits.
        if (slave_state_ != 1 && slave_state_ != 3) {
            std::this_thread::sleep_for(10ms);
            return;
        }
        const char* order = slave_order(*announced);
        if (!order) {
            say("master announced integration " + std::to_string(*announced) + ", which names no slave order");
            std::this_thread::sleep_for(100ms);
            return;
        }
        if (!point_slave()) return;
        const std::optional<std::vector<float>> temperatures = slave_integration(order);
        if (!temperatures) {
            // The master goes on waiting.
            std::this_thread::sleep_for(10ms);
            return;
        }
        // The level-0 sample of an integration is relayed once the count of
        // the master's samples before it is known: the first integration
        // after the master began recording gives that count, and its own
        // sample goes without the slave's part.
        const bool counted = level0_ && !level0_baseline_;
        if (counted && !relay_level0_sample()) {
            std::this_thread::sleep_for(10ms);
            return;
        }
        Frame frame{0, {}};
        for (float t : *temperatures) put_f32(frame.payload, t);
        if (!master_.call([&](Instrument& i) { i.raw("X7", {frame}, 0); return 0; })) return;
        if (level0_ && level0_baseline_) {
            // Right after "X7" the master has closed this integration's
            // sample and not yet the next one's.
            const std::optional<int> count = master_.call([](Instrument& i) { return one_int(i, "QG"); });
            if (count) {
                master_level0_count_ = *count;
                level0_baseline_ = false;
            }
        }
        ++relayed_;
        if (options_.json) {
            std::string line = "{\"integration\": " + std::to_string(relayed_) +
                               ", \"announced\": " + std::to_string(*announced) + ", \"slave\": [";
            for (std::size_t k = 0; k < temperatures->size(); ++k)
                line += (k ? ", " : "") + number((*temperatures)[k]);
            out_(line + "]}");
        }
    }

    // The slave looks where the master looks: an elevation the master
    // moved to ("GB4", value 2 set) is sent to the slave before it
    // integrates. False when either stops answering.
    bool point_slave() {
        const std::optional<Frame> query = master_.call([](Instrument& i) {
            Frame f = i.raw("GB4", {}, 1).at(0);
            const std::size_t n = f.payload.size();
            if (n != 4 && n != 12) protocol("GB4: expected the query and its targets, got " + std::to_string(n) + " bytes");
            if (n == 4 && payload_int(f.payload, 0) != 0) protocol("GB4: a query without its targets");
            return f;
        });
        if (!query) return false;
        if ((payload_int(query->payload, 0) & 2) != 0) pending_elevation_ = get_f32(query->payload, 2);
        if (!pending_elevation_ && !last_elevation_) {
            // The master asks only for a move: at the first integration the
            // slave is sent where the master already looks ("M2").
            const std::optional<float> e = master_.call([](Instrument& i) {
                return decode_status_snapshot(i.raw("M2", {}, 1).at(0).payload).elevation;
            });
            if (!e) return false;
            pending_elevation_ = *e;
        }
        return move_slave();
    }

    bool move_slave() {
        if (!pending_elevation_) return true;
        const float e = *pending_elevation_;
        const int model = description_.model_code;
        const bool done = slave_.call([&](Instrument& i) {
            if (model == 10) {
                Frame f{0, {}};
                put_f32(f.payload, e);
                i.raw("MSA", {f}, 0);
            } else {
                const int steps = steps_per_turn(model);
                i.raw("MT2", {int_frame(((elevation_step(e, steps) % steps) + steps) % steps)}, 0);
            }
            return 0;
        }).has_value();
        if (!done) return false;
        // The slave serves the host while its mirror moves: its integration
        // is ordered once the mirror is there.
        const auto deadline = Clock::now() + kMirrorMoveLimit;
        for (;;) {
            const std::optional<float> at = slave_.call([](Instrument& i) {
                return decode_status_snapshot(i.raw("M2", {}, 1).at(0).payload).elevation;
            });
            if (!at) return false;
            if (std::fabs(*at - e) <= kMirrorTolerance) break;
            if (Clock::now() > deadline) {
                say("slave's mirror is at " + number(*at) + " degrees, not at the master's " + number(e));
                break;
            }
            std::this_thread::sleep_for(kReadyPoll);
        }
        last_elevation_ = e;
        pending_elevation_.reset();
        return true;
    }

    // The level-0 sample of this integration: the slave's part ("G7" on the
    // slave) goes into the master's, which the master then writes ("G7"
    // with the slave's frames). The master has closed its sample once its
    // level-0 counter ("QG") has moved on. False when either stops answering.
    bool relay_level0_sample() {
        const std::optional<Level0Sample> part = slave_.call([](Instrument& i) { return read_level0_sample(i); });
        if (!part) return false;
        for (int polls = 0;; ++polls) {
            const std::optional<int> count = master_.call([](Instrument& i) { return one_int(i, "QG"); });
            if (!count) return false;
            if (*count != master_level0_count_) {
                master_level0_count_ = *count;
                break;
            }
            if (stop_ || polls > kLevel0Polls) {
                say("master closed no level-0 sample for this integration");
                return true;
            }
            std::this_thread::sleep_for(kReadyPoll);
        }
        const int told = description_.channels();
        return master_.call([&](Instrument& i) {
            const Level0Sample own = read_level0_sample(i);
            // The slave's values, as many as the master was told of; a
            // slave of another channel count gives none.
            const bool fits = static_cast<int>(part->volts.size()) == told;
            auto values = [&](const std::vector<float>& v, std::size_t k) {
                return fits && k < v.size() ? v[k] : std::numeric_limits<float>::quiet_NaN();
            };
            Frame first{0, {}};
            for (int k = 0; k < told; ++k) put_f32(first.payload, values(part->volts, static_cast<std::size_t>(k)));
            put_f32(first.payload, part->ambient);
            put_i32(first.payload, part->status);
            i.link().send(first.type, first.payload);
            if (own.blocks & 0x07) {
                Frame second{0, {}};
                for (int bit = 0; bit < 3; ++bit) {
                    if (!((own.blocks >> bit) & 1)) continue;
                    for (int k = 0; k < told; ++k)
                        put_f32(second.payload, values(part->calibration[bit], static_cast<std::size_t>(k)));
                }
                i.link().send(second.type, second.payload);
            }
            return 0;
        }).has_value();
    }

    // The slave's integration of the order and its temperatures; nothing
    // when the slave stops answering or the relay is stopped meanwhile.
    std::optional<std::vector<float>> slave_integration(const char* order) {
        const auto ordered = Clock::now();
        if (!slave_.call([&](Instrument& i) { i.raw(order, {}, 0); return 0; })) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::duration<double>(kReadyWaitShare * shortest_integration_));
        for (;;) {
            if (stop_) return std::nullopt;
            const std::optional<int> ready = slave_.call([](Instrument& i) { return one_byte(i, "X5"); });
            if (!ready) return std::nullopt;
            if (*ready == 1) break;
            std::this_thread::sleep_for(kReadyPoll);
        }
        const double took = std::chrono::duration<double>(Clock::now() - ordered).count();
        if (shortest_integration_ == 0.0 || took < shortest_integration_) shortest_integration_ = took;
        const std::optional<Frame> reply = slave_.call([](Instrument& i) { return i.raw("X6", {}, 1).at(0); });
        if (!reply) return std::nullopt;
        std::vector<float> t;
        for (std::size_t k = 0; k < reply->payload.size() / 4; ++k) t.push_back(get_f32(reply->payload, k));
        const int told = description_.channels();
        if (static_cast<int>(t.size()) != told && static_cast<int>(t.size()) != last_mismatch_) {
            say("slave sent " + std::to_string(t.size()) + " temperatures, the master was told of " +
                std::to_string(told) + " slave channels: the master takes none of them");
        }
        last_mismatch_ = static_cast<int>(t.size()) == told ? -1 : static_cast<int>(t.size());
        return t;
    }

    // Both instruments' states, the calibration relay, and the status line.
    // True when the master's run is over.
    bool status() {
        last_status_ = Clock::now();
        if (master_.take_reconnected()) {
            // A master that came back (after a power failure, say) is told
            // of its slave again.
            master_.call([&](Instrument& i) {
                i.raw("T5", {int_frame(0)}, 0);
                i.raw("T4", {Frame{0, slave_description_frame(description_)}}, 0);
                i.raw("V5", {Frame{0, slave_channels_frame(description_)}}, 0);
                return 0;
            });
        }
        if (slave_.take_reconnected()) {
            // A slave that came back (after a power failure, say) is a
            // slave again; one that came back in standby is started again.
            slave_.call([](Instrument& i) { i.raw("T5", {int_frame(1)}, 0); return 0; });
            if (last_elevation_ && !pending_elevation_) pending_elevation_ = last_elevation_;
        }
        const int master_state = master_.call([](Instrument& i) { return one_int(i, "V3"); }).value_or(-1);
        const int slave_state = slave_.call([](Instrument& i) { return one_int(i, "V3"); }).value_or(-1);
        slave_state_ = slave_state;
        if (master_state == 1 || master_state == 2 || master_state == 3) master_started_ = true;
        if (master_started_ && master_state == 0) return true;
        // A slave that starts again after a power failure answers in
        // standby until its startup has decided to resume its run: only one
        // that stays in standby is started again.
        if (slave_state != 0) slave_standby_since_.reset();
        if (master_started_ && slave_state == 0) {
            if (!slave_standby_since_) slave_standby_since_ = Clock::now();
            if (Clock::now() - *slave_standby_since_ >= kStandbyGrace) {
                say("slave in standby while the master runs: started again");
                slave_.call([](Instrument& i) { start_run(i, 1, false); return 0; });
                slave_standby_since_.reset();
            }
        }
        relay_calibration();
        if (master_state == 1 || master_state == 3) watch_level0();

        const bool changed = master_state != shown_master_ || slave_state != shown_slave_;
        if (changed || Clock::now() - last_line_ >= kStatusLinePeriod) {
            last_line_ = Clock::now();
            shown_master_ = master_state;
            shown_slave_ = slave_state;
            auto state = [](int s) { return s < 0 ? std::string("not answering") : state_name(s); };
            if (options_.json) {
                out_("{\"master\": " + json_string(state(master_state)) + ", \"slave\": " +
                     json_string(state(slave_state)) + ", \"relayed\": " + std::to_string(relayed_) + "}");
            } else {
                out_("master: " + state(master_state) + ", slave: " + state(slave_state) + ", " +
                     std::to_string(relayed_) + " integrations relayed");
            }
        }
        return false;
    }

    // Whether the master records level-0 samples (detector voltages and
    // product files): then the slave records its voltages too ("A8").
    void watch_level0() {
        const std::optional<Settings> master = master_.call([](Instrument& i) { return read_settings(i); });
        if (!master) return;
        const bool records = master->detector_voltages != 0 && master->file_backup != 0;
        if (records && !level0_) {
            const bool slave_records = slave_.call([](Instrument& i) {
                Settings s = read_settings(i);
                if (s.detector_voltages == 0) {
                    s.detector_voltages = 1;
                    write_settings(i, s);
                }
                return one_int(i, "QG");
            }).has_value();
            if (!slave_records) return;
            level0_baseline_ = true;
            say("master records level-0 samples: the slave's part of each is relayed");
        }
        level0_ = records;
    }

    void relay_calibration() {
        const std::optional<int> master_cal = master_.call([](Instrument& i) { return one_int(i, "T7"); });
        const std::optional<int> slave_cal = slave_.call([](Instrument& i) { return one_int(i, "T7"); });
        if (!master_cal || !slave_cal) return;
        switch (calibration_) {
        case CalibrationRelay::kIdle:
            if (*master_cal == 0 || *slave_cal != 0) break;
            if (!master_.call([](Instrument& i) { i.raw("T9", {int_frame(1)}, 0); return 0; })) break;
            if (!slave_.call([&](Instrument& i) { i.raw("T8", {int_frame(*master_cal)}, 0); return 0; })) {
                master_.call([](Instrument& i) { i.raw("T9", {int_frame(0)}, 0); return 0; });
                break;
            }
            say("calibration " + std::to_string(*master_cal) + " of the master ordered of the slave");
            calibration_ = CalibrationRelay::kOrdered;
            break;
        case CalibrationRelay::kOrdered:
            if (*slave_cal != 0) break;
            if (!master_.call([](Instrument& i) { i.raw("T9", {int_frame(0)}, 0); return 0; })) break;
            calibration_ = CalibrationRelay::kSlaveDone;
            break;
        case CalibrationRelay::kSlaveDone:
            if (*master_cal == 0) calibration_ = CalibrationRelay::kIdle;
            break;
        }
    }

    const PairOptions& options_;
    const std::atomic<bool>& stop_;
    const std::function<void(const std::string&)>& out_;
    std::function<void(const std::string&)> report_;
    Peer master_;
    Peer slave_;
    SlaveDescription description_;
    bool level0_ = false;                     // the master records level-0 samples
    int master_level0_count_ = -1;            // its "QG" when its last sample was relayed
    bool level0_baseline_ = false;            // that count is still to be read
    std::optional<float> pending_elevation_;  // for the slave, not yet sent
    std::optional<float> last_elevation_;     // the slave was last sent
    double shortest_integration_ = 0.0;        // seconds from an order to its result
    long relayed_ = 0;
    int slave_state_ = -1;
    bool master_started_ = false;
    int last_mismatch_ = -1;
    int shown_master_ = -2, shown_slave_ = -2;
    CalibrationRelay calibration_ = CalibrationRelay::kIdle;
    Clock::time_point last_status_{}, last_line_{}, last_release_{};
    std::optional<Clock::time_point> slave_standby_since_;
};

std::atomic<bool> g_stop{false};
extern "C" void on_stop_signal(int) { g_stop = true; }

}  // namespace

SlaveDescription read_slave_description(Instrument& slave) {
    SlaveDescription d;
    const CalibrationRecord calibration = read_calibration(slave);
    const FrequencyLists lists = read_frequencies(slave);
    for (int r = 0; r < 2; ++r)
        d.frequency[r] = lists.present ? lists.receiver[r] : calibration.frequency[r];
    for (int r = 0; r < 2; ++r) {
        if (calibration.alpha[r].size() != d.frequency[r].size())
            protocol("slave: its calibration holds " + std::to_string(calibration.alpha[r].size()) +
                     " channels of receiver " + std::to_string(r + 1) + ", its channel list " +
                     std::to_string(d.frequency[r].size()));
        d.alpha.insert(d.alpha.end(), calibration.alpha[r].begin(), calibration.alpha[r].end());
    }
    d.delta_t = calibration.delta_t;
    d.delta_t.resize(d.alpha.size(), 0.0f);
    if (d.channels() > kMaxSlaveChannels)
        protocol("slave: " + std::to_string(d.channels()) + " channels, a master takes at most " +
                 std::to_string(kMaxSlaveChannels));
    return d;
}

Bytes slave_description_frame(const SlaveDescription& slave) {
    Bytes b;
    put_i32(b, 1);
    put_i32(b, slave.model_code);
    put_i32(b, static_cast<int>(slave.frequency[0].size()));
    put_i32(b, static_cast<int>(slave.frequency[1].size()));
    for (const auto& list : slave.frequency)
        for (float f : list) put_f32(b, f);
    for (float a : slave.alpha) put_f32(b, a);
    for (float t : slave.delta_t) put_f32(b, t);
    return b;
}

Bytes slave_channels_frame(const SlaveDescription& slave) {
    Bytes b;
    put_i32(b, slave.channels());
    for (const auto& list : slave.frequency)
        for (float f : list) put_f32(b, f);
    for (float a : slave.alpha) put_f32(b, a);
    for (float t : slave.delta_t) put_f32(b, t);
    return b;
}

const char* slave_order(int announced) {
    switch (announced) {
    case 1: return "X4";
    case 2: return "X3";
    case 5: return "X9";
    case 6: return "X8";
    default: return nullptr;
    }
}

int run_pair(const PairOptions& options, const std::atomic<bool>& stop,
             const std::function<void(const std::string&)>& out) {
    Relay relay(options, stop, out);
    return relay.run();
}

const char kPairHelp[] =
    "usage: rmxctl pair --master PORT --slave PORT [--passes N] [--json] DEFINITION...\n"
    "\n"
    "Runs two radiometers as a pair, each on its own host link. Sets the roles\n"
    "(\"T5\"), tells the master of its slave's channels (\"T4\", \"V5\", read from the\n"
    "slave with \"VX4\", \"VZ5\", \"V6\"), uploads the definitions to the master, starts\n"
    "both (\"VC9\", \"VC8\"), and then relays their handshake for as long as the run\n"
    "lasts: each integration the master announces (\"X1\") is made by the slave at\n"
    "once (\"X3\", \"X4\", \"X8\", \"X9\"), its brightness temperatures fetched (\"X5\",\n"
    "\"X6\") and handed to the master (\"X7\"); the master's calibrations are ordered\n"
    "of the slave (\"T7\", \"T8\", \"T9\"). Both instruments' states are shown when they\n"
    "change and every ten seconds; an instrument that stops answering is named, and\n"
    "taken up again when it answers (the master waits for its slave meanwhile).\n"
    "Ends when the master's run is over (the slave is then stopped); Ctrl-C stops\n"
    "both (\"VX3\"). Exit status 1 when the pair cannot be set up, or an instrument\n"
    "could not be stopped at the end.\n"
    "\n"
    "  --master PORT  the master's host link: rfc2217://HOST:PORT or a serial device\n"
    "  --slave PORT   the slave's host link\n"
    "  --passes N     passes over all definitions (default 1)\n"
    "  --json         one JSON object a line: events, states, and every relayed\n"
    "                 integration with the slave's temperatures\n";

int rmxctl_pair(const LinkOptions& link, const std::vector<std::string>& args) {
    PairOptions options;
    options.master = link;
    options.slave = link;
    options.master.port.clear();
    options.slave.port.clear();
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage("pair: " + a + " needs a value");
            return args[++i];
        };
        if (a == "--master") {
            options.master.port = value();
        } else if (a == "--slave") {
            options.slave.port = value();
        } else if (a == "--passes") {
            const std::string& v = value();
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > kMaxPasses)
                usage("pair: --passes needs a count from 1 to " + std::to_string(kMaxPasses) + ", not '" + v + "'");
            options.passes = static_cast<int>(n);
        } else if (a == "--json") {
            options.json = true;
        } else if (!a.empty() && a[0] == '-') {
            usage("pair: unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (options.master.port.empty()) usage("pair: no --master PORT given");
    if (options.slave.port.empty()) usage("pair: no --slave PORT given");
    if (options.master.port == options.slave.port) usage("pair: master and slave need a host link each");
    if (files.empty()) usage("pair: no DEFINITION given");
    if (files.size() > static_cast<std::size_t>(kMaxDefinitions))
        usage("pair: " + std::to_string(files.size()) + " definitions, the instrument keeps at most 20");
    for (const std::string& file : files) {
        NamedDefinition d;
        d.name = std::filesystem::path(file).stem().string();
        if (d.name.empty()) throw DefinitionError(file + ": no name can be made of this file name");
        if (d.name.size() > kMaxDefinitionName)
            throw DefinitionError(file + ": the name '" + d.name + "' has more than 99 characters");
        d.definition = load_definition_toml(file);
        (void)definition_upload_frames(d.definition);
        options.definitions.push_back(std::move(d));
    }

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const std::function<void(const std::string&)> out = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    return run_pair(options, g_stop, out);
}

}  // namespace hostpc
