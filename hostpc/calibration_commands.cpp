/*
 * Drives an absolute calibration from the terminal: it parses the options, starts the run on an
 * idle instrument, then relays the instrument's spooler to the operator until an end is known.
 * Entries are fetched singly, and each is a message, a question, a progress value or something to
 * skip. Questions are put to the operator and answered with Continue or Cancel, while channel
 * results are collected and shown as a table before the save question. Ctrl-C only raises a
 * counter that the loop and the prompts look at. Old entries must be drained before the start, or
 * they would pass for this run's.
 */
#include "hostpc/calibration_commands.h"
#include "hostpc/rmxctl_link.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>

namespace hostpc {

namespace {

constexpr int kStateAbsoluteCalibration = 4;
constexpr int kTextCode = 1;
constexpr int kQuestionCode = 1002;
constexpr int kProgressCode = 105;
constexpr int kVoltage1Code = 106;
constexpr int kVoltage2Code = 107;
constexpr int kMaxEntriesPerLook = 100;  // the spooler's ring
// Compared letter for letter with the last message, spelling included. If the two differ, the save
// question is asked as a plain "Done?", where an empty answer means Continue, and no result table
// is printed.
constexpr char kSaveQuestion[] = "Calibration successfull! Save? (Continue / Cancel)";
// A relative limit for gain, Tsys and Tn; the alpha limit below it is an absolute difference.
constexpr double kFarShare = 0.05;
constexpr double kFarAlpha = 0.02;
constexpr int kMaxIntegrationTime = 3600;

// Shifting sends the low byte first whatever the byte order of this machine: 10 goes out as 0A 00
// 00 00.
void put_le(Bytes& out, std::uint32_t u) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}
void put_int(Bytes& out, std::int32_t v) { put_le(out, static_cast<std::uint32_t>(v)); }
void put_float(Bytes& out, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put_le(out, u);
}
float payload_float(const Bytes& p, std::size_t index) {
    const auto u = static_cast<std::uint32_t>(payload_int(p, index));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The type and size are checked before the payload is read, so a text or a reply of another length
// ends in a LinkError naming the command instead of a wrong number.
std::int32_t one_int(const Frame& f, const char* code) {
    if (f.type != 0 || f.payload.size() != 4)
        throw LinkError(LinkError::Kind::Protocol, std::string(code) + ": expected one int, got " +
                                                       std::to_string(f.payload.size()) + " bytes");
    return payload_int(f.payload, 0);
}

// Ctrl-C: the first sends Cancel to the instrument, a second ends the tool.
std::atomic<int> g_interrupts{0};
// fetch_add returns the count before this signal: 0 for the first, which is only recorded, and 1
// for the second, which ends the process with 130, the usual status for SIGINT. _Exit may be
// called from a signal handler; sending Cancel from here may not, so the main loop does that.
void on_interrupt(int) {
    if (g_interrupts.fetch_add(1) >= 1) std::_Exit(130);
}

// Holds the handler for the life of the object and puts the previous one back on every way out of
// the scope, exceptions included. The counter is zeroed before the handler is installed, so an
// early signal is not wiped out.
struct InterruptGuard {
    struct sigaction previous {};
    InterruptGuard() {
        g_interrupts = 0;
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // a prompt's read ends with the signal
        ::sigaction(SIGINT, &sa, &previous);
    }
    ~InterruptGuard() { ::sigaction(SIGINT, &previous, nullptr); }
};

struct Options {
    AbsoluteCalibrationSettings settings;
    bool yes = false;
};

// Takes the whole string or nothing: "12x" leaves end at the x and is refused. errno is cleared
// first because strtol sets it on overflow but does not reset it on success.
long parse_number(const std::string& v, long min, long max, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < min || n > max)
        usage(std::string("calibrate absolute: ") + what + " needs a number from " + std::to_string(min) + " to " +
              std::to_string(max) + ", not '" + v + "'");
    return n;
}

Options parse(const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "absolute") usage("calibrate: the only calibration is 'absolute' (see --help)");
    Options o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the option's value, so the loop does not take that value for the next
        // option. It must be called once per option.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage("calibrate absolute: " + a + " needs a value");
            return args[++i];
        };
        if (a == "--receivers") {
            const std::string& v = value();
            if (v == "1,2" || v == "2,1") {
                o.settings.receiver1 = o.settings.receiver2 = true;
            } else if (v == "1" || v == "2") {
                // Both flags are assigned, so a later --receivers replaces an earlier one instead
                // of adding to it.
                o.settings.receiver1 = v == "1";
                o.settings.receiver2 = v == "2";
            } else {
                usage("calibrate absolute: --receivers takes 1, 2 or 1,2, not '" + v + "'");
            }
        } else if (a == "--integration-time") {
            o.settings.integration_time =
                static_cast<int>(parse_number(value(), 1, kMaxIntegrationTime, "--integration-time"));
        } else if (a == "--cold-quadrant") {
            o.settings.cold_quadrant = true;
        } else if (a == "--ambient-temperature") {
            const std::string& v = value();
            char* end = nullptr;
            const double c = std::strtod(v.c_str(), &end);
            // The range test is written as a negation so that "nan", which strtod accepts and for
            // which both comparisons are false, is refused as well.
            if (v.empty() || *end != '\0' || !(c > -60.0 && c < 80.0))
                usage("calibrate absolute: --ambient-temperature needs degrees C between -60 and 80, not '" + v + "'");
            o.settings.ambient_c = static_cast<float>(c);
        } else if (a == "--yes") {
            o.yes = true;
        } else {
            usage("calibrate absolute: unexpected argument '" + a + "'");
        }
    }
    return o;
}

// The operator's answer on the terminal: true Continue.
bool ask_operator(const std::string& prompt, bool yes) {
    if (yes) {
        std::printf("%s yes\n", prompt.c_str());
        return true;
    }
    // A Ctrl-C that came before the prompt already means no, so nothing is asked.
    if (g_interrupts > 0) return false;
    std::printf("%s ", prompt.c_str());
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) {
        // End of input or an interrupted read leaves the stream failed; without the reset, later
        // prompts could not read at all.
        std::cin.clear();
        std::printf("\n");
        return false;
    }
    // The default answer is taken from the prompt's own text: an empty line is Continue only where
    // the prompt shows "[Y/n]". A new prompt must carry one of the two marks.
    if (line.empty()) return prompt.find("[Y/n]") != std::string::npos;
    return line[0] == 'y' || line[0] == 'Y';
}

// The marks and the warning are advice only; the operator still decides whether to save.
void print_results(const std::vector<ChannelResult>& results) {
    int far = 0;
    std::printf("%-4s %-3s %9s %22s %20s %20s %18s\n", "rec", "ch", "GHz", "gain (previous)", "Tsys K (previous)",
                "Tn K (previous)", "alpha (previous)");
    for (const ChannelResult& r : results) {
        const bool flag = far_from_previous(r);
        far += flag ? 1 : 0;
        std::printf("%-4d %-3d %9.3f %10.6g (%9.6g) %9.2f (%8.2f) %9.2f (%8.2f) %8.4f (%7.4f)%s\n", r.receiver,
                    r.channel, r.frequency, r.gain, r.gain_before, r.system_noise, r.system_noise_before, r.noise_temp,
                    r.noise_temp_before, r.alpha, r.alpha_before, flag ? "  <- far from the previous" : "");
    }
    if (far > 0)
        std::printf("%d channel(s) far from the previous calibration: check the targets (is the nitrogen target "
                    "mounted and full?) before saving.\n",
                    far);
}

const char* end_name(CalibrationEnd e) {
    switch (e) {
    case CalibrationEnd::kSaved: return "saved";
    case CalibrationEnd::kRefused: return "not saved (refused)";
    case CalibrationEnd::kFailed: return "failed";
    case CalibrationEnd::kCancelled: return "cancelled";
    case CalibrationEnd::kLost: return "ended without a result";
    }
    return "";
}

}  // namespace

// Decides the length of the "VX6" parameter frame as well as whether --ambient-temperature is
// accepted, so both follow the same list of models.
bool calibration_frame_has_ambient_source(int model_code) {
    return model_code == 4 || model_code == 11 || model_code == 12 || model_code == 13;
}

// The order of the fields is the protocol. Four ints make 16 bytes; the listed models add an int
// that is 0 when a temperature follows and 1 when none does, giving 20 bytes without a temperature
// and 24 with one.
Bytes absolute_calibration_frame(int model_code, const AbsoluteCalibrationSettings& s) {
    Bytes b;
    put_int(b, s.cold_quadrant ? 1 : 0);
    put_int(b, s.integration_time);
    put_int(b, s.receiver1 ? 1 : 0);
    put_int(b, s.receiver2 ? 1 : 0);
    if (calibration_frame_has_ambient_source(model_code)) {
        put_int(b, s.ambient_c ? 0 : 1);
        if (s.ambient_c) put_float(b, *s.ambient_c);
    }
    return b;
}

CalibrationStart start_absolute_calibration(Instrument& instrument, int model_code,
                                            const AbsoluteCalibrationSettings& s) {
    const Frame reply = instrument.raw("VX6", {Frame{0, absolute_calibration_frame(model_code, s)}}, 1).at(0);
    // 16 bytes are three floats and one int, read below at indexes 0 to 3.
    if (reply.type != 0 || reply.payload.size() != 16)
        throw LinkError(LinkError::Kind::Protocol,
                        "VX6: expected 16 bytes, got " + std::to_string(reply.payload.size()));
    CalibrationStart c;
    c.nitrogen_k = payload_float(reply.payload, 0);
    c.hot_load_k = payload_float(reply.payload, 1);
    c.elevation = payload_float(reply.payload, 2);
    c.noise_diode_status = payload_int(reply.payload, 3);
    return c;
}

bool spooler_has_entries(Instrument& instrument) { return one_int(instrument.raw("VY1", {}, 1).at(0), "VY1") != 0; }

// The code alone tells whether a second frame follows and of what kind: 1 a text, 101 to 999 a
// float, above 1000 an int. That frame has to be taken here, or it would be read as the reply to
// the next command. Callers ask spooler_has_entries first.
SpoolerEntry next_spooler_entry(Instrument& instrument) {
    SpoolerEntry e;
    e.code = one_int(instrument.raw("VY3", {}, 1).at(0), "VY3");
    if (e.code == kTextCode) {
        const Frame f = instrument.link().receive();
        if (f.type != 1) throw LinkError(LinkError::Kind::Protocol, "VY3: expected the message as text");
        e.text = f.text();
    } else if (e.code > 100 && e.code < 1000) {
        const Frame f = instrument.link().receive();
        if (f.payload.size() != 4) throw LinkError(LinkError::Kind::Protocol, "VY3: expected one float");
        e.value = payload_float(f.payload, 0);
    } else if (e.code > 1000) {
        e.number = one_int(instrument.link().receive(), "VY3");
    }
    return e;
}

// Neither answer has a reply frame, hence the count of 0; its effect shows only in later spooler
// entries.
void answer_continue(Instrument& instrument) { instrument.raw("VY5", {}, 0); }
void answer_cancel(Instrument& instrument) { instrument.raw("VZ1", {}, 0); }

std::optional<ChannelResult> parse_channel_result(const std::string& line) {
    ChannelResult r;
    char tail = 0;
    // The trailing %c catches anything after the last number. "R1C3 22.24 G 0.012/0.013 Ts 400/390
    // Tn 1100/1090 a 0.99/0.98" fills exactly 11 fields; extra text makes it 12 and an ordinary
    // message fewer, and both are rejected.
    const int n = std::sscanf(line.c_str(), "R%dC%d %f G %f/%f Ts %f/%f Tn %f/%f a %f/%f%c", &r.receiver, &r.channel,
                              &r.frequency, &r.gain, &r.gain_before, &r.system_noise, &r.system_noise_before,
                              &r.noise_temp, &r.noise_temp_before, &r.alpha, &r.alpha_before, &tail);
    if (n != 11) return std::nullopt;
    return r;
}

// Gain, Tsys and Tn are judged by ratio: 0.0103 against 0.0100 is 3 % off and passes, 0.0106 is 6
// % off and is marked. A previous value of 0 cannot be divided by, so any nonzero new value counts
// as far, as does one that is not finite.
bool far_from_previous(const ChannelResult& r) {
    auto far = [](double now, double before) {
        if (!std::isfinite(now)) return true;
        if (before == 0.0) return now != 0.0;
        return std::fabs(now / before - 1.0) > kFarShare;
    };
    // Alpha is judged by difference, 1.03 against 1.00 being far. The negated comparison also
    // marks a NaN.
    return far(r.gain, r.gain_before) || far(r.system_noise, r.system_noise_before) ||
           far(r.noise_temp, r.noise_temp_before) || !(std::fabs(r.alpha - r.alpha_before) <= kFarAlpha);
}

// Recognises the messages that end a run; with nullopt the dialogue goes on. Three are compared
// whole, the terminated one by its ending because text may precede it, and the "NOT saved" one by
// its beginning.
std::optional<CalibrationEnd> calibration_end_of(const std::string& m) {
    if (m == "Calibration saved!") return CalibrationEnd::kSaved;
    if (m == "Calibration aborted!") return CalibrationEnd::kRefused;
    if (m == "Calibration cancelled!") return CalibrationEnd::kCancelled;
    constexpr std::string_view kTerminated = "Calibr. terminated!";
    // The length is tested first, since the unsigned subtraction would wrap around on a shorter
    // message.
    if (m.size() >= kTerminated.size() && m.compare(m.size() - kTerminated.size(), kTerminated.size(), kTerminated) == 0)
        return CalibrationEnd::kFailed;
    if (m.rfind("Calibration NOT saved", 0) == 0) return CalibrationEnd::kFailed;
    return std::nullopt;
}

const char kCalibrateAbsoluteHelp[] =
    "usage: rmxctl --port PORT calibrate absolute [--receivers 1,2] [--integration-time N]\n"
    "                                    [--cold-quadrant] [--ambient-temperature C] [--yes]\n"
    "\n"
    "Runs the absolute calibration against the ambient target and the liquid-nitrogen\n"
    "target (\"VX6\"), prints the instrument's messages as they come (\"VY1\", \"VY3\"),\n"
    "asks the operator's questions and answers them (\"VY5\" Continue, \"VZ1\" Cancel),\n"
    "and before saving prints every channel's new parameters next to the previous\n"
    "calibration, marking those far from it. Mount the nitrogen target when the\n"
    "instrument moves the mirror to the cold target.\n"
    "\n"
    "  --receivers 1,2          the receivers to calibrate: 1, 2 or 1,2 (default both)\n"
    "  --integration-time N     one-second integrations per phase (default 10)\n"
    "  --cold-quadrant          the cold target sits at three quarters of a turn\n"
    "  --ambient-temperature C  the ambient target's temperature in degrees C, for the\n"
    "                           models that take it from the operator (4, 11, 12)\n"
    "  --yes                    answer Continue to every question (scripts)\n"
    "\n"
    "Ctrl-C sends Cancel; a second Ctrl-C ends the tool at once. Exit status 0 when the\n"
    "new calibration was saved, 1 when it was refused, cancelled or failed.\n";

// Arguments are parsed before the link is opened, so a bad command line never reaches the
// instrument. Link and protocol errors leave as exceptions; the return value covers only runs that
// reached an end.
int rmxctl_calibrate_absolute(const LinkOptions& link, const std::vector<std::string>& args) {
    const Options o = parse(args);
    Instrument instrument = connect(link);
    const Identity id = instrument.identify();
    // Can be checked only now, because the model code comes from the instrument.
    if (o.settings.ambient_c && !calibration_frame_has_ambient_source(id.model_code))
        usage("calibrate absolute: model " + std::to_string(id.model_code) +
              " measures its ambient target itself; --ambient-temperature is for models 4, 11 and 12");
    // Anything but state 0 is refused before the spooler is touched or a start is sent.
    const int state = one_int(instrument.raw("V3", {}, 1).at(0), "V3");
    if (state != 0)
        throw LinkError(LinkError::Kind::Protocol, "the instrument is busy (state " + std::to_string(state) +
                                                       "): stop its measurement first");
    // Entries of earlier calibrations are not this one's.
    for (int k = 0; k < kMaxEntriesPerLook && spooler_has_entries(instrument); ++k) next_spooler_entry(instrument);

    // Installed just before the start: until here there is nothing to cancel, and Ctrl-C keeps its
    // previous effect.
    InterruptGuard guard;
    const CalibrationStart start = start_absolute_calibration(instrument, id.model_code, o.settings);
    std::printf("Absolute calibration of %s (model %d): nitrogen %.2f K, ambient target %.2f K\n",
                std::string(model_name(id.model_code)).c_str(), id.model_code, start.nitrogen_k, start.hot_load_k);
    std::fflush(stdout);

    const bool terminal = ::isatty(STDOUT_FILENO) != 0;
    std::vector<ChannelResult> results;
    // A question entry carries only a number; its wording is the text entry that came before it.
    std::string last_text;
    std::optional<CalibrationEnd> end;
    // cancel_sent keeps "VZ1" to one per run, and later tells a cancelled run from one that was
    // lost.
    bool cancel_sent = false, progress_shown = false;
    int integrations = 0;
    float u1 = 0.0f, u2 = 0.0f;
    // Closes the bar's line, which has no newline of its own, so that the next message does not
    // land on it.
    auto end_progress = [&] {
        if (progress_shown) std::printf("\n");
        progress_shown = false;
    };
    int quiet_looks = 0;
    while (!end) {
        if (g_interrupts > 0 && !cancel_sent) {
            end_progress();
            answer_cancel(instrument);
            cancel_sent = true;
            std::printf("Cancel sent\n");
        }
        bool any = false;
        // The bound brings control back to the Ctrl-C check above even when entries keep arriving.
        for (int k = 0; k < kMaxEntriesPerLook && !end && spooler_has_entries(instrument); ++k) {
            any = true;
            const SpoolerEntry e = next_spooler_entry(instrument);
            if (e.code == kTextCode) {
                if (e.text.empty()) continue;
                // Result lines are kept for the table instead of being printed, and they leave
                // last_text alone.
                if (auto r = parse_channel_result(e.text)) {
                    results.push_back(*r);
                    continue;
                }
                end_progress();
                last_text = e.text;
                std::printf("%s\n", e.text.c_str());
                end = calibration_end_of(e.text);
            } else if (e.code == kQuestionCode) {
                end_progress();
                bool go;
                // Saving needs an explicit yes, while the other questions default to Continue. The
                // counter is tested again after the prompt, so a Ctrl-C during it overrides the
                // answer, even with --yes.
                if (last_text == kSaveQuestion) {
                    print_results(results);
                    go = ask_operator("Save the new calibration? [y/N]", o.yes) && g_interrupts == 0;
                } else {
                    go = ask_operator("Done? [Y/n]", o.yes) && g_interrupts == 0;
                }
                if (go) {
                    answer_continue(instrument);
                } else if (!cancel_sent) {
                    answer_cancel(instrument);
                    cancel_sent = true;
                }
            } else if (e.code == kProgressCode) {
                integrations = static_cast<int>(e.value);
            } else if (e.code == kVoltage1Code) {
                u1 = e.value;
            } else if (e.code == kVoltage2Code) {
                // The second voltage triggers the redraw, using the latest integration count and
                // first voltage received.
                u2 = e.value;
                if (terminal) {
                    // The bar starts over every 40 integrations: 85 gives 5 marks.
                    const int bar = integrations % 40;
                    std::printf("\r[%-40s] %4d integrations  U1 %6.3f V  U2 %6.3f V", std::string(bar, '#').c_str(),
                                integrations, u1, u2);
                    std::fflush(stdout);
                    progress_shown = true;
                }
            }
            std::fflush(stdout);
        }
        if (end) break;
        // After a look that found something the next one follows without a pause, so a backlog is
        // read quickly.
        if (any) {
            quiet_looks = 0;
            continue;
        }
        // A calibration cancelled during its views ends without a message of
        // its own: the instrument is back in standby with nothing new.
        if (++quiet_looks % 10 == 0) {
            const int now = one_int(instrument.raw("V3", {}, 1).at(0), "V3");
            // The spooler is asked again after the state, because a last message may have been
            // written since the look above; it is then read in the next round instead of being
            // lost.
            if (now != kStateAbsoluteCalibration && !spooler_has_entries(instrument)) {
                end = cancel_sent ? CalibrationEnd::kCancelled : CalibrationEnd::kLost;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The run may end without a message while the bar is still on the line.
    end_progress();
    std::printf("Calibration %s\n", end_name(*end));
    return *end == CalibrationEnd::kSaved ? 0 : 1;
}

}  // namespace hostpc
