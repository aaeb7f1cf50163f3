// rmxctl: talks to a radiometer over its host link.
//
//   rmxctl --port rfc2217://HOST:PORT | --port /dev/ttyS0 [options] <command> [arguments]
//
// Exit status: 0 done; 1 the link failed (no connection, no answer within the
// line waits, NAK limit reached, unexpected reply); 2 bad command line; 3 a
// measurement definition is wrong or a file cannot be read or written; 4 the
// instrument did not keep an upload.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostpc/definition_commands.h"
#include "hostpc/definition_toml.h"
#include "hostpc/file_commands.h"
#include "hostpc/product_commands.h"
#include "hostpc/instrument.h"
#include "hostpc/json_text.h"
#include "hostpc/measurement_definition.h"
#include "hostpc/pair_commands.h"
#include "hostpc/run_commands.h"
#include "hostpc/schedule_commands.h"
#include "hostpc/calibration_commands.h"
#include "hostpc/status_commands.h"
#include "hostpc/state_commands.h"

namespace {

using hostpc::json_string;

constexpr const char* kToolVersion = "1.0";
// main() chooses among these by exception type: LinkError gives kExitLink, or kExitUsage when its
// kind is Usage, DefinitionError gives kExitDefinition and UploadError gives kExitNotKept. A
// command can also return one itself, as cmd_raw() does.
constexpr int kExitLink = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDefinition = 3;
constexpr int kExitNotKept = 4;

// The instrument's list of definition names: 20 names of at most 99
// characters.
constexpr std::size_t kMaxDefinitions = 20;
constexpr std::size_t kMaxDefinitionName = 99;

// Goes to stdout when help is asked for and to stderr when no command is given. The list is
// separate from kCommands in main(), so a new command needs an entry in both.
const char kMainHelp[] =
    "usage: rmxctl --port PORT [--baud RATE] [--timeout SECONDS] <command> [<args>]\n"
    "\n"
    "Talks to the radiometer over its host link.\n"
    "\n"
    "  --port PORT        rfc2217://HOST:PORT (rmx --host-port) or a serial device (/dev/ttyS0);\n"
    "                     default from RMXCTL_PORT\n"
    "  --baud RATE        rate of the host port at start (default 115200)\n"
    "  --timeout SECONDS  longest wait for the instrument's first answer (default 10)\n"
    "  --help             this text; 'rmxctl <command> --help' for a command\n"
    "\n"
    "commands:\n"
    "  identify   model code and name, calibration state, second IR radiometer, description\n"
    "  version    this tool's version and the instrument's model\n"
    "  baud       set the host link's rate (\"B1\", or the transfer over the modem lines)\n"
    "  raw        send any command code with parameter frames and print the replies\n"
    "  mdf        convert a measurement definition between its text form and its binary file (offline)\n"
    "  upload     replace the instrument's measurement definitions with these (\"MD9\", \"VC7\", \"MS7\")\n"
    "  definitions  list the names of the instrument's definitions and the one being run\n"
    "  start      start a measurement run of the definitions (\"VC9\", \"VC8\")\n"
    "  halt, resume, stop  halt, resume or stop the run (\"VX1\", \"VX2\", \"VX3\")\n"
    "  run        where the run stands: state, definition, pass, label, times\n"
    "  schedule   last and next times of the relative, noise and sky-tipping calibrations\n"
    "  calibrate  ask for a noise, relative or sky-tipping calibration now, or run the\n"
    "             absolute calibration with the ambient and nitrogen targets\n"
    "  products   list and extract archived product files, decode them, export NetCDF (offline)\n"
    "  ls         list a directory of the instrument with sizes (\"MD3\", \"G1\")\n"
    "  get        download files or every archived product file (\"T2\")\n"
    "  put        upload a file (\"C2\", \"T1\", \"C1\")\n"
    "  rm         delete a file of the instrument (\"MD1\", \"MD2\", \"MDA\")\n"
    "  df         free space of the instrument's drive (\"MD5\")\n"
    "  recovery   set, clear or query the power-failure recovery marker (\"MD6\", \"MD7\", \"MD8\")\n"
    "  status     state, run, times, housekeeping values and the status word (\"V3\", \"VC1\", \"A1\", \"GB1\")\n"
    "  follow     print each new sample of the products as it appears (\"Q\" counters, \"G\" samples)\n"
    "  clock      read or set the instrument's clock (\"A3\", \"C6\", \"C9\")\n"
    "  settings   show or set the measurement settings (\"A6\", \"A8\")\n"
    "  calibration  show the absolute calibration record (\"VZ5\", \"V6\")\n"
    "  frequencies  get or set the channel lists (\"VX4\", \"V4\")\n"
    "  spooler    the absolute calibration's progress entries (\"VY1\", \"VY3\")\n"
    "  gps        the GPS receiver: found, fix, position, time (\"G5\", \"C9\")\n"
    "  azimuth    the azimuth positioner: get, goto DEG, reference (\"MTA\" to \"MTE\")\n"
    "  elevation  move the elevation mirror: goto DEG (\"MT2\", \"MSA\")\n"
    "  sensors    the instrument's readings and hardware state (\"M2\", \"MC4\")\n"
    "  pair       run a master and a slave radiometer as a pair and relay their handshake\n"
    "             (--master PORT --slave PORT, without --port; \"T4\", \"T5\", \"V5\", \"X1\" to \"X9\")\n";

// The row in kCommands ties a help text to its command. Both "help identify" and "identify --help"
// print it from there, without opening the link.
const char kIdentifyHelp[] =
    "usage: rmxctl --port PORT identify [--json]\n"
    "\n"
    "Asks the instrument who it is (\"I1\") and prints the model code, the model name,\n"
    "the state of its calibration file at start, whether a second infrared radiometer\n"
    "is fitted, and the model description.\n"
    "\n"
    "  --json   one JSON object: model_code, model, calibration, calibration_code,\n"
    "           second_irr, description\n";

const char kVersionHelp[] =
    "usage: rmxctl --port PORT version [--json]\n"
    "\n"
    "Prints this tool's version and the instrument's model and description as it\n"
    "identifies itself (the instrument does not report its program version over the\n"
    "link; its start screen shows it). Without --port only the tool's version.\n"
    "\n"
    "  --json   one JSON object: tool, model_code, model, description\n";

// The rates listed here must agree with is_instrument_baudrate(), which decides what cmd_baud()
// accepts.
const char kBaudHelp[] =
    "usage: rmxctl --port PORT baud RATE [--via-lines]\n"
    "\n"
    "Sets the rate of the host link. The instrument keeps it across restarts.\n"
    "RATE is one of 50 75 110 150 300 600 1200 1800 2000 2400 4800 7200 9600 19200\n"
    "38400 57600 115200.\n"
    "\n"
    "  (default)     command \"B1\" with the rate; the instrument reopens its port at\n"
    "                once and the host port follows (SET-BAUDRATE over RFC 2217)\n"
    "  --via-lines   the baud-rate transfer: 32 bits on the modem lines alone, for a\n"
    "                link whose data rate does not match\n";

// The 2 s of silence is kRawQuiet and has to change together with it. In the example, 9600 is
// 0x2580, written with its low byte first: 80 25 00 00.
const char kRawHelp[] =
    "usage: rmxctl --port PORT raw CODE [--send HEX]... [--send-text TEXT]... [--replies N] [--json]\n"
    "\n"
    "Sends CODE as a command frame, then the parameter frames in the order given,\n"
    "then receives N reply frames and prints each as hex (type, length, bytes) as\n"
    "it arrives. Frames beyond N are taken and printed too, until the instrument\n"
    "has been silent for 2 s, and their count is reported; when fewer than N come,\n"
    "those that did are printed, and the exit status is 1.\n"
    "\n"
    "  --send HEX        a binary parameter frame, e.g. --send 80250000 (the int 9600)\n"
    "  --send-text TEXT  a text parameter frame (the NUL is added)\n"
    "  --replies N       reply frames to receive (default 0)\n"
    "  --json            one JSON array of {type, length, hex, text}\n";

const char kMdfHelp[] =
    "usage: rmxctl mdf encode FILE OUT\n"
    "       rmxctl mdf decode M1 OUT\n"
    "\n"
    "Works offline, without --port.\n"
    "\n"
    "  encode   reads the measurement definition FILE (TOML, see examples/definitions/)\n"
    "           and writes its binary definition file (the instrument's C:\\RMX\\M1, ...) to OUT\n"
    "  decode   reads a binary definition file and writes its text form to OUT\n"
    "\n"
    "OUT '-' writes to standard output. A definition that is wrong is reported with\n"
    "the field and the rule it breaks (exit status 3).\n";

// The limits of 20 definitions and 99 characters stand here as text; the checks in cmd_upload()
// use kMaxDefinitions and kMaxDefinitionName.
const char kUploadHelp[] =
    "usage: rmxctl --port PORT upload FILE [FILE ...]\n"
    "\n"
    "Replaces the instrument's measurement definitions with the definitions in the\n"
    "FILEs (TOML, see examples/definitions/), which become M1, M2, ... in the order\n"
    "given: removes the old ones (\"MD9\"), sends the new ones field by field (\"VC7\")\n"
    "and their names (\"MS7\"). A definition's name is its file name without the\n"
    "directory and the extension (at most 99 characters); at most 20 definitions.\n"
    "Every file is read and checked before anything is sent; the names are read\n"
    "back (\"MS8\") afterwards: when the instrument did not keep them all (a file\n"
    "could not be written on its drive) the exit status is 4.\n";

const char kDefinitionsHelp[] =
    "usage: rmxctl --port PORT definitions [--json]\n"
    "\n"
    "Lists the names of the measurement definitions on the instrument (\"MS8\") and\n"
    "the one being run (\"MS9\"; numbered from 1, none when no run is going on).\n"
    "\n"
    "  --json   one JSON object: names (array), current (index from 0, -1 for none)\n";

// The options given before the command, filled in by main(). The hostpc commands receive the three
// values as a braced list in this order, which the lambdas in kCommands rely on.
struct Global {
    std::string port;
    int baud = 115200;
    // In seconds, fractions allowed; connect() converts it to milliseconds.
    double timeout = 10.0;
};

// Ends the process and does not return, so callers need no return after it. std::exit() does not
// destroy the callers' local objects, which is why the commands here check their arguments before
// they open the link.
[[noreturn]] void usage_error(const std::string& message, const char* help_hint) {
    std::fprintf(stderr, "rmxctl: %s\n(see %s)\n", message.c_str(), help_hint);
    std::exit(kExitUsage);
}

// Accepts a decimal number that fills the whole text and lies within min and max: "96x" fails
// because parsing stops at the x. On failure out keeps its old value, and cmd_baud() depends on
// that.
bool parse_int(const std::string& text, long min, long max, long& out) {
    // strtol() would turn an empty text into 0 and leave end at the terminating NUL, which would
    // pass for a valid number.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol() reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would look like an error.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

// Two capital digits for each byte, with the separator between bytes but not at the ends: 0x80 and
// 0x25 with a blank give "80 25".
std::string hex(const hostpc::Bytes& bytes, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i) out += separator;
        out += buf;
    }
    return out;
}

// Blanks, colons and hyphens may stand anywhere among the digits, so "80:25" and "8025" both give
// 0x80 0x25. An odd number of digits is refused. Text without digits gives an empty payload, and
// on failure out is unchanged.
bool parse_hex(const std::string& text, hostpc::Bytes& out) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') continue;
        // The cast is needed because isxdigit() is undefined for negative values, which a plain
        // char can hold.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// The commands in this file that talk to the instrument open their link here, after their
// arguments have been checked. --timeout sets only the reply wait: 0.5 becomes 500 ms, and the
// other timings keep their defaults.
hostpc::Instrument connect(const Global& g) {
    if (g.port.empty()) usage_error("no port given: use --port rfc2217://HOST:PORT or --port /dev/ttyS0", "rmxctl --help");
    hostpc::FrameLink::Timing timing;
    timing.reply = std::chrono::milliseconds(static_cast<long>(g.timeout * 1000.0));
    return hostpc::Instrument(hostpc::open_line(g.port, g.baud), timing);
}

// Looks at all arguments, wherever they stand, so "raw CODE --help" prints the help and sends
// nothing. The word counts even where it would be the value of another option.
bool wants_help(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// Arguments are checked first, so a typing mistake is reported without contacting the instrument.
int cmd_identify(const Global& g, const std::vector<std::string>& args) {
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else {
            usage_error("identify: unexpected argument '" + a + "'", "rmxctl identify --help");
        }
    }
    hostpc::Instrument instrument = connect(g);
    const hostpc::Identity id = instrument.identify();
    const std::string model(hostpc::model_name(id.model_code));
    if (json) {
        // json_string() supplies the quotes and escapes, so the format has none around these
        // fields. The temporary strings live until the call ends, which keeps their c_str()
        // pointers valid. An unknown model comes out as an empty string here, where the text form
        // spells it out.
        std::printf("{\"model_code\": %d, \"model\": %s, \"calibration\": %s, \"calibration_code\": %d, "
                    "\"second_irr\": %s, \"description\": %s}\n",
                    id.model_code, json_string(model).c_str(),
                    json_string(hostpc::calibration_state_name(id.calibration)).c_str(), id.calibration,
                    id.second_irr ? "true" : "false", json_string(id.description).c_str());
    } else {
        std::printf("model code:   %d\n", id.model_code);
        std::printf("model:        %s\n", model.empty() ? "(no model with this code)" : model.c_str());
        std::printf("calibration:  %s\n", hostpc::calibration_state_name(id.calibration).c_str());
        std::printf("second IRR:   %s\n", id.second_irr ? "yes" : "no");
        std::printf("description:  %s\n", id.description.c_str());
    }
    return 0;
}

// Needs no instrument: without a port it prints the tool's own version and stops, otherwise it
// adds what the instrument says about itself.
int cmd_version(const Global& g, const std::vector<std::string>& args) {
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else {
            usage_error("version: unexpected argument '" + a + "'", "rmxctl version --help");
        }
    }
    // main() also takes the port from RMXCTL_PORT, so with that variable set the instrument is
    // asked even when --port is not given.
    if (g.port.empty()) {
        if (json) {
            std::printf("{\"tool\": %s}\n", json_string(kToolVersion).c_str());
        } else {
            std::printf("rmxctl %s\n", kToolVersion);
        }
        return 0;
    }
    hostpc::Instrument instrument = connect(g);
    const hostpc::Identity id = instrument.identify();
    const std::string model(hostpc::model_name(id.model_code));
    if (json) {
        std::printf("{\"tool\": %s, \"model_code\": %d, \"model\": %s, \"description\": %s}\n",
                    json_string(kToolVersion).c_str(), id.model_code, json_string(model).c_str(),
                    json_string(id.description).c_str());
    } else {
        std::printf("rmxctl %s\n", kToolVersion);
        std::printf("instrument: %s (model code %d): %s\n", model.empty() ? "unknown model" : model.c_str(),
                    id.model_code, id.description.c_str());
    }
    return 0;
}

int cmd_baud(const Global& g, const std::vector<std::string>& args) {
    bool via_lines = false;
    // Below zero means that no rate has been given yet; parse_int() accepts nothing under 1 here,
    // so a parsed rate cannot be mistaken for it.
    long rate = -1;
    // The second condition parses and stores the rate itself, so its branch is empty. Once a rate
    // is set, another bare word falls through to the last branch: in "baud 9600 19200" the 19200
    // is an unexpected argument.
    for (const std::string& a : args) {
        if (a == "--via-lines") {
            via_lines = true;
        } else if (rate < 0 && parse_int(a, 1, 10000000, rate)) {
        } else if (rate < 0 && !a.empty() && a[0] != '-') {
            usage_error("baud: '" + a + "' is not a rate (RATE is in baud, e.g. 9600)", "rmxctl baud --help");
        } else {
            usage_error("baud: unexpected argument '" + a + "'", "rmxctl baud --help");
        }
    }
    if (rate < 0) usage_error("baud: no RATE given", "rmxctl baud --help");
    // The parse only limits the size of the number, which also makes the cast to int exact. A
    // number such as 9601 gets that far and is turned down here, before the link is opened.
    if (!hostpc::is_instrument_baudrate(static_cast<int>(rate)))
        usage_error("baud: " + std::to_string(rate) + " is not a rate of the instrument's port",
                    "rmxctl baud --help");
    // The link opens at the rate of --baud, the one in use so far; the new rate is passed to the
    // instrument afterwards.
    hostpc::Instrument instrument = connect(g);
    if (via_lines) {
        instrument.set_baudrate_via_lines(static_cast<int>(rate));
    } else {
        instrument.set_baudrate(static_cast<int>(rate));
    }
    std::printf("host link now at %ld baud\n", rate);
    return 0;
}

// After the replies asked for: the instrument counts as silent once it has
// not requested to send for this long; at most this many more frames.
constexpr std::chrono::milliseconds kRawQuiet{2000};
// Sets an end to the collecting, so that cmd_raw() finishes even when the instrument keeps on
// sending.
constexpr long kMaxExtraFrames = 1000;

// Works in three steps: it reads and checks all arguments, sends the code and its parameter
// frames, then prints the replies. Nothing is sent when any argument is wrong, so the instrument
// does not get part of a command.
int cmd_raw(const Global& g, const std::vector<std::string>& args) {
    std::string code;
    std::vector<hostpc::Frame> parameters;
    long replies = 0;
    bool json = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the option's value, so the loop does not look at it again as an argument.
        // The value is taken as it stands, even when it begins with a hyphen.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage_error("raw: " + a + " needs a value", "rmxctl raw --help");
            return args[++i];
        };
        if (a == "--send") {
            hostpc::Frame f;
            // Type 0 marks a binary frame and type 1 a text frame; print() below shows the text
            // form for type 1 only.
            f.type = 0;
            const std::string& v = value();
            if (!parse_hex(v, f.payload)) usage_error("raw: '" + v + "' is not hex bytes", "rmxctl raw --help");
            parameters.push_back(f);
        } else if (a == "--send-text") {
            hostpc::Frame f;
            f.type = 1;
            const std::string& v = value();
            f.payload.assign(v.begin(), v.end());
            // The NUL is part of the payload: "--send-text AB" sends 41 42 00. It counts towards
            // the 252 bytes, which leaves 251 for the text itself.
            f.payload.push_back(0);
            parameters.push_back(f);
        } else if (a == "--replies") {
            const std::string& v = value();
            if (!parse_int(v, 0, 1000000, replies))
                usage_error("raw: --replies needs a count, not '" + v + "'", "rmxctl raw --help");
        } else if (a == "--json") {
            json = true;
        } else if (code.empty() && !a.empty() && a[0] != '-') {
            code = a;
        } else {
            usage_error("raw: unexpected argument '" + a + "'", "rmxctl raw --help");
        }
    }
    // The first bare word became the code, and a second one was already refused in the loop.
    if (code.empty()) usage_error("raw: no command CODE given", "rmxctl raw --help");
    if (code.size() > 11) usage_error("raw: a command code has at most 11 characters", "rmxctl raw --help");
    // Checked for all frames before the link is opened, since a frame found too long halfway would
    // leave the instrument with an incomplete command.
    for (const hostpc::Frame& f : parameters) {
        if (f.payload.size() > hostpc::kMaxCommandPayload)
            usage_error("raw: a parameter frame carries at most 252 bytes", "rmxctl raw --help");
    }
    hostpc::Instrument instrument = connect(g);
    // The link belongs to the instrument object, which has to stay alive as long as this reference
    // is used.
    hostpc::FrameLink& link = instrument.link();
    link.send_text(code);
    for (const hostpc::Frame& f : parameters) link.send(f.type, f.payload);

    // Each frame is printed as it arrives.
    long printed = 0;
    // Shared by both receiving loops. printed decides about the comma before a JSON element, ends
    // the first loop and gives the count in the error message, so it must go up once for each
    // frame.
    auto print = [&](const hostpc::Frame& f) {
        if (json) {
            std::printf("%s{\"type\": %d, \"length\": %zu, \"hex\": %s", printed ? ", " : "", f.type,
                        f.payload.size(), json_string(hex(f.payload, "")).c_str());
            if (f.type == 1) std::printf(", \"text\": %s", json_string(f.text()).c_str());
            std::printf("}");
        } else {
            std::printf("type %d, %zu bytes: %s", f.type, f.payload.size(), hex(f.payload, " ").c_str());
            if (f.type == 1) std::printf("  \"%s\"", f.text().c_str());
            std::printf("\n");
        }
        // When stdout is a pipe or a file it is buffered in blocks; without the flush the frames
        // would show up much later than they came.
        std::fflush(stdout);
        ++printed;
    };
    // Also called when replies are missing, so that the array is closed and the output stays valid
    // JSON.
    auto end_json = [&] {
        if (json) std::printf("]\n");
        std::fflush(stdout);
    };
    if (json) std::printf("[");
    try {
        while (printed < replies) print(link.receive());
    } catch (const hostpc::LinkError& e) {
        // Only the lack of an answer is reported here, with the number of replies that did come.
        // Other link errors go on to main(), which prints them and picks the exit status.
        end_json();
        if (e.kind() != hostpc::LinkError::Kind::NoAnswer) throw;
        std::fprintf(stderr, "rmxctl raw: %ld of %ld replies came: %s\n", printed, replies, e.what());
        return kExitLink;
    }
    // Frames beyond the replies asked for are taken as well, until the
    // instrument is silent, so that it is not left waiting for the host.
    long extra = 0;
    // requested() is asked first, so receive() is called only when the instrument wants to send. A
    // wait of kRawQuiet without a request ends the loop, so even a command with no replies takes
    // about that long.
    while (extra < kMaxExtraFrames && link.requested(kRawQuiet)) {
        print(link.receive());
        ++extra;
    }
    end_json();
    // The note goes to stderr, which keeps stdout readable as JSON. Extra frames are not an error,
    // and the exit status stays 0.
    if (extra > 0)
        std::fprintf(stderr, "rmxctl raw: %ld more frame%s came than the %ld repl%s asked for\n", extra,
                     extra == 1 ? "" : "s", replies, replies == 1 ? "y" : "ies");
    return 0;
}

// Reads the whole file unchanged into memory. Failures are thrown as DefinitionError beginning
// with the path, which gives exit status 3 and which cmd_mdf() recognises by that beginning.
hostpc::Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw hostpc::DefinitionError(path + ": cannot open: " + std::strerror(errno));
    // The extra parentheses around the first iterator keep this line from being parsed as the
    // declaration of a function.
    hostpc::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw hostpc::DefinitionError(path + ": cannot read: " + std::strerror(errno));
    return bytes;
}

// Writes to the file, replacing what it held, or to standard output for "-". The flush is part of
// the check there, because fwrite() may only have filled the buffer.
void write_file(const std::string& path, const void* data, std::size_t size) {
    if (path == "-") {
        if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0)
            throw hostpc::DefinitionError("standard output: cannot write: " + std::string(std::strerror(errno)));
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw hostpc::DefinitionError(path + ": cannot create: " + std::strerror(errno));
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closed before the last check, since buffered bytes may reach the disk only now and a full
    // disk would show up at this point.
    out.close();
    if (!out) throw hostpc::DefinitionError(path + ": cannot write: " + std::strerror(errno));
}

// Converts in either direction between files. The global options are not used, so no port is
// needed and no link is opened.
int cmd_mdf(const Global&, const std::vector<std::string>& args) {
    if (args.empty()) usage_error("mdf: no action given (encode or decode)", "rmxctl mdf --help");
    const std::string& action = args[0];
    if (action != "encode" && action != "decode")
        usage_error("mdf: no action '" + action + "' (encode or decode)", "rmxctl mdf --help");
    // Three arguments: the action, the input and the output.
    if (args.size() != 3)
        usage_error("mdf " + action + ": needs " + (action == "encode" ? "FILE OUT" : "M1 OUT"), "rmxctl mdf --help");
    const std::string& in = args[1];
    const std::string& out = args[2];
    if (action == "encode") {
        const hostpc::Bytes bytes = hostpc::encode_definition(hostpc::load_definition_toml(in));
        write_file(out, bytes.data(), bytes.size());
        // With "-" the result itself went to stdout, so this message would end up in the middle of
        // it.
        if (out != "-") std::printf("%s: %zu bytes written to %s\n", in.c_str(), bytes.size(), out.c_str());
    } else {
        hostpc::MeasurementDefinition definition;
        try {
            definition = hostpc::decode_definition(read_file(in));
        } catch (const hostpc::DefinitionError& e) {
            // The decoder names the field; say which file it was.
            const std::string what = e.what();
            // A message from read_file() already starts with the path and is passed on as it is;
            // rfind() with position 0 tests for that beginning. Others get the path put in front:
            // for the input M1, "bad field" becomes "M1: bad field".
            if (what.rfind(in + ":", 0) == 0) throw;
            throw hostpc::DefinitionError(in + ": " + what);
        }
        const std::string text = hostpc::format_definition_toml(definition);
        write_file(out, text.data(), text.size());
        if (out != "-") std::printf("%s: written as text to %s\n", in.c_str(), out.c_str());
    }
    return 0;
}

// The upload replaces what the instrument has, so every file is loaded, named and checked before
// the link is opened. One wrong file stops the command while the old definitions are still in
// place.
int cmd_upload(const Global& g, const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (const std::string& a : args) {
        // main() has handled --help by now, and the command has no other options. A file whose
        // name begins with a hyphen can be given as ./-name.
        if (!a.empty() && a[0] == '-') usage_error("upload: unknown option '" + a + "'", "rmxctl upload --help");
        files.push_back(a);
    }
    if (files.empty()) usage_error("upload: no definition FILE given", "rmxctl upload --help");
    if (files.size() > kMaxDefinitions)
        usage_error("upload: " + std::to_string(files.size()) + " definitions, the instrument keeps at most 20",
                    "rmxctl upload --help");
    std::vector<hostpc::NamedDefinition> definitions;
    for (const std::string& file : files) {
        hostpc::NamedDefinition d;
        // stem() drops the directory and the last extension only: "defs/night.toml" becomes
        // "night" and "a.b.toml" becomes "a.b".
        d.name = std::filesystem::path(file).stem().string();
        // A path that ends in a slash has no file name, and so no stem.
        if (d.name.empty()) throw hostpc::DefinitionError(file + ": no name can be made of this file name");
        // The size counts bytes, so a name with characters outside ASCII in UTF-8 reaches the
        // limit with fewer characters.
        if (d.name.size() > kMaxDefinitionName)
            throw hostpc::DefinitionError(file + ": the name '" + d.name + "' has more than 99 characters");
        d.definition = hostpc::load_definition_toml(file);
        // Checked here, so that a definition the instrument cannot take
        // is reported before the link is opened.
        (void)hostpc::definition_upload_frames(d.definition);
        definitions.push_back(std::move(d));
    }
    hostpc::Instrument instrument = connect(g);
    hostpc::upload_definitions(instrument, definitions);
    std::printf("uploaded %zu definition%s:\n", definitions.size(), definitions.size() == 1 ? "" : "s");
    // The position in the argument list gives the number, so the first file is shown as M1.
    for (std::size_t i = 0; i < definitions.size(); ++i)
        std::printf("  M%zu  %s\n", i + 1, definitions[i].name.c_str());
    return 0;
}

// list.current counts from 0. The text form adds one to match the M numbers, so 2 is shown as M3,
// while the JSON form passes the index on unchanged.
int cmd_definitions(const Global& g, const std::vector<std::string>& args) {
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json") {
            json = true;
        } else {
            usage_error("definitions: unexpected argument '" + a + "'", "rmxctl definitions --help");
        }
    }
    hostpc::Instrument instrument = connect(g);
    const hostpc::DefinitionList list = hostpc::list_definitions(instrument);
    if (json) {
        std::printf("{\"names\": [");
        for (std::size_t i = 0; i < list.names.size(); ++i)
            std::printf("%s%s", i ? ", " : "", json_string(list.names[i]).c_str());
        std::printf("], \"current\": %d}\n", list.current);
    } else {
        std::printf("definitions: %zu\n", list.names.size());
        for (std::size_t i = 0; i < list.names.size(); ++i) std::printf("  M%zu  %s\n", i + 1, list.names[i].c_str());
        if (list.current < 0) {
            std::printf("current:     none\n");
        } else {
            // The index comes from the instrument and is compared with the length of the list
            // before it is used. When there is no name at that place, the number is printed alone.
            const auto i = static_cast<std::size_t>(list.current);
            std::printf("current:     M%d%s%s\n", list.current + 1, i < list.names.size() ? "  " : "",
                        i < list.names.size() ? list.names[i].c_str() : "");
        }
    }
    return 0;
}

}  // namespace

// Reads the global options up to the first word that is not an option. That word is the command
// and all that follows belongs to it, so "identify --port X" hands --port to cmd_identify(), which
// refuses it.
int main(int argc, char** argv) {
    Global g;
    // Read before the options, so a --port on the command line takes precedence.
    if (const char* env = std::getenv("RMXCTL_PORT")) g.port = env;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i on to the next word, which the loop then passes over.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(a + " needs a value", "rmxctl --help");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kMainHelp, stdout);
            return 0;
        } else if (a == "--port") {
            g.port = value();
        } else if (a == "--baud") {
            // Left unset until parse_int() succeeds; the || below makes sure that it is not read
            // before that.
            long rate;
            const std::string v = value();
            if (!parse_int(v, 1, 10000000, rate) || !hostpc::is_instrument_baudrate(static_cast<int>(rate)))
                usage_error("--baud needs a rate of the instrument's port, not '" + v + "'", "rmxctl --help");
            g.baud = static_cast<int>(rate);
        } else if (a == "--timeout") {
            const std::string v = value();
            char* end = nullptr;
            const double t = std::strtod(v.c_str(), &end);
            // Written as !(t > 0.0) so that "nan" is refused too, as a comparison t <= 0.0 would
            // be false for it. "inf" fails the upper limit.
            if (v.empty() || *end != '\0' || !(t > 0.0) || t > 3600.0)
                usage_error("--timeout needs seconds between 0 and 3600, not '" + v + "'", "rmxctl --help");
            g.timeout = t;
        } else if (!a.empty() && a[0] == '-') {
            usage_error("unknown option '" + a + "'", "rmxctl --help");
        } else {
            break;
        }
    }
    // A missing command is a usage error, so the help goes to stderr with status 2, unlike --help,
    // which prints to stdout with status 0.
    if (i >= argc) {
        std::fputs(kMainHelp, stderr);
        return kExitUsage;
    }
    const std::string command = argv[i];
    const std::vector<std::string> args(argv + i + 1, argv + argc);

    // One row of the command table. run is a plain function pointer, to which the lambdas below
    // convert because they capture nothing. They repack the global options for the functions in
    // hostpc.
    struct Command {
        const char* name;
        const char* help;
        int (*run)(const Global&, const std::vector<std::string>&);
    };
    // Requests of the scheduled calibrations and the absolute calibration.
    const std::string calibrate_help = std::string(hostpc::kCalibrateHelp) + hostpc::kCalibrateAbsoluteHelp;
    // The calibrate row points into calibrate_help, so that string must stay alive and unchanged
    // while the table is in use. Names are compared exactly, without abbreviations.
    static const Command kCommands[] = {
        {"identify", kIdentifyHelp, cmd_identify},
        {"version", kVersionHelp, cmd_version},
        {"baud", kBaudHelp, cmd_baud},
        {"raw", kRawHelp, cmd_raw},
        {"mdf", kMdfHelp, cmd_mdf},
        {"upload", kUploadHelp, cmd_upload},
        {"definitions", kDefinitionsHelp, cmd_definitions},
        {"start", hostpc::kStartHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_start({g.port, g.baud, g.timeout}, a); }},
        {"halt", hostpc::kHaltHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_halt({g.port, g.baud, g.timeout}, a); }},
        {"resume", hostpc::kResumeHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_resume({g.port, g.baud, g.timeout}, a); }},
        {"stop", hostpc::kStopHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_stop({g.port, g.baud, g.timeout}, a); }},
        {"run", hostpc::kRunHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_run({g.port, g.baud, g.timeout}, a); }},
        {"schedule", hostpc::kScheduleHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_schedule({g.port, g.baud, g.timeout}, a); }},
        {"calibrate", calibrate_help.c_str(), [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_calibrate({g.port, g.baud, g.timeout}, a); }},
        {"status", hostpc::kStatusHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_status({g.port, g.baud, g.timeout}, a); }},
        {"follow", hostpc::kFollowHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_follow({g.port, g.baud, g.timeout}, a); }},
        {"clock", hostpc::kClockHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_clock({g.port, g.baud, g.timeout}, a); }},
        {"settings", hostpc::kSettingsHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_settings({g.port, g.baud, g.timeout}, a); }},
        {"calibration", hostpc::kCalibrationHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_calibration({g.port, g.baud, g.timeout}, a); }},
        {"frequencies", hostpc::kFrequenciesHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_frequencies({g.port, g.baud, g.timeout}, a); }},
        {"spooler", hostpc::kSpoolerHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_spooler({g.port, g.baud, g.timeout}, a); }},
        {"gps", hostpc::kGpsHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_gps({g.port, g.baud, g.timeout}, a); }},
        {"azimuth", hostpc::kAzimuthHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_azimuth({g.port, g.baud, g.timeout}, a); }},
        {"elevation", hostpc::kElevationHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_elevation({g.port, g.baud, g.timeout}, a); }},
        {"sensors", hostpc::kSensorsHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_sensors({g.port, g.baud, g.timeout}, a); }},
        {"products", hostpc::kProductsHelp,
         [](const Global&, const std::vector<std::string>& a) { return hostpc::products_command(a); }},
        {"ls", hostpc::kLsHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_ls({g.port, g.baud, g.timeout}, a); }},
        {"get", hostpc::kGetHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_get({g.port, g.baud, g.timeout}, a); }},
        {"put", hostpc::kPutHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_put({g.port, g.baud, g.timeout}, a); }},
        {"rm", hostpc::kRmHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_rm({g.port, g.baud, g.timeout}, a); }},
        {"df", hostpc::kDfHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_df({g.port, g.baud, g.timeout}, a); }},
        {"pair", hostpc::kPairHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_pair({g.port, g.baud, g.timeout}, a); }},
        {"recovery", hostpc::kRecoveryHelp, [](const Global& g, const std::vector<std::string>& a) { return hostpc::rmxctl_recovery({g.port, g.baud, g.timeout}, a); }},
    };
    // Handled before the lookup because help has no row of its own. Only the first word after it
    // counts, and an unknown name there is a usage error.
    if (command == "help") {
        if (args.empty()) {
            std::fputs(kMainHelp, stdout);
            return 0;
        }
        for (const Command& c : kCommands) {
            if (args[0] == c.name) {
                std::fputs(c.help, stdout);
                return 0;
            }
        }
        usage_error("no command '" + args[0] + "'", "rmxctl --help");
    }
    for (const Command& c : kCommands) {
        if (command != c.name) continue;
        // Tested here for all commands alike, before run() is called, so asking for help does not
        // contact the instrument and the commands need not handle --help.
        if (wants_help(args)) {
            std::fputs(c.help, stdout);
            return 0;
        }
        try {
            return c.run(g, args);
        } catch (const hostpc::LinkError& e) {
            std::fprintf(stderr, "rmxctl %s: %s\n", c.name, e.what());
            // A LinkError of kind Usage stands for a mistake in the call, not a failed link, and
            // gets the status of a bad command line.
            return e.kind() == hostpc::LinkError::Kind::Usage ? kExitUsage : kExitLink;
        } catch (const hostpc::DefinitionError& e) {
            std::fprintf(stderr, "rmxctl %s: %s\n", c.name, e.what());
            return kExitDefinition;
        } catch (const hostpc::UploadError& e) {
            std::fprintf(stderr, "rmxctl %s: %s\n", c.name, e.what());
            return kExitNotKept;
        }
    }
    // Reached only when no row matched, since a matching row returns from inside the loop.
    usage_error("no command '" + command + "'", "rmxctl --help");
}
