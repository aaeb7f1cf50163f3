// The host's commands on measurement definitions: the upload of a batch of
// definitions ("VC7"), the list of their names ("MS7", "MS8"), the
// definition being run ("MS9") and the removal of all of them ("MD9").
//
// The upload receives every field of a definition as its own frame (or a
// few frames), in file order; the presence conditions of the layout are
// evaluated on the values received so far, so the instrument always knows
// which field comes next, and each field is written to C:\RMX\M<n> as it
// arrives. With file dumping on, the fields are logged to C:\RMX\COM.LOG.
//
// A failed frame ends the upload at once: the definition being written stays
// incomplete on disk, the earlier ones of the batch are complete. A
// definition that cannot be taken (a count larger than the array it fills,
// a frame too short for its field) or whose file cannot be written is given
// up: the rest of its frames and of the batch's frames are still received,
// following the layout's presence rules on the values they carry, and
// dropped, so that the upload ends with the host's last frame and the next
// command is answered. That definition and every one numbered above it are
// removed (so that no older definition joins the batch), and the fault row
// says why.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/binary_file.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "definitions/field_log.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"

namespace {

constexpr char kUploadLog[] = "C:\\RMX\\COM.LOG";
constexpr char kNameList[] = "C:\\RMX\\F_NAMES.MDF";
constexpr char kMeasPar[] = "C:\\RMX\\MEAS.PAR";

// One definition from the host into its file. Without a file (a definition
// after one that was given up) every frame is received and dropped.
class DefinitionReceiver {
public:
    DefinitionReceiver(std::FILE* file, FieldLog& log) : file_(file), log_(log), dropping_(file == nullptr) {}

    // True when every frame of the definition arrived (whether it was taken
    // or dropped), false when a frame failed.
    bool run() {
        return header() && pointing() && calibrations() && sky_tipping() && smoothing_and_tmr() &&
               detector_and_tracking() && retrieval_sets();
    }
    // Why the definition was not taken; empty when it was.
    const char* refusal() const { return refused_; }
    bool write_failed() const { return write_failed_; }

private:
    // ---- frames ----------------------------------------------------------

    // One frame into Array; false only when the frame failed. A frame too
    // short for its `values` values gives the definition up, and the values
    // it lacks read as 0.
    bool frame(long long values) {
        int length = 0, type = 0;
        if (!read_from_external_PC(Array, &length, &type, kArraySize)) return false;
        if (values < 0) values = 0;
        if (length < 4 * values) {
            std::memset(Array + length, 0, static_cast<std::size_t>(kArraySize - length));
            if (!dropping_)
                give_up("a frame holds %d values where %lld are needed", length / 4, values);
        }
        return true;
    }

    // A frame of count values, written to the file as the layout stores them.
    bool values(long long count) {
        if (!frame(count)) return false;
        if (dropping_) return true;
        for (long long i = 0; i < count; ++i) {
            if (!binfile::write_u32(file_, static_cast<std::uint32_t>(array_int(Array + 4 * i)))) {
                cannot_write();
                break;
            }
        }
        return true;
    }
    bool value(int& v) {
        if (!values(1)) return false;
        v = array_int(Array);
        return true;
    }
    bool value(float& v) {
        if (!values(1)) return false;
        v = array_float(Array);
        return true;
    }
    float float_at(int i) const { return i < kArraySize / 4 ? array_float(Array + 4 * i) : 0.0f; }
    int int_at(int i) const { return i < kArraySize / 4 ? array_int(Array + 4 * i) : 0; }

    __attribute__((format(printf, 2, 3))) void give_up(const char* format, ...) {
        if (dropping_) return;
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(refused_, sizeof refused_, format, args);
        va_end(args);
        dropping_ = true;
    }
    void cannot_write() {
        write_failed_ = true;
        dropping_ = true;
    }

    // A count must lie within 0..limit for the definition to be taken; the
    // frames that follow are received in any case.
    void within(int count, int limit, const char* what) {
        if (count < 0 || count > limit) give_up("%s is %d, allowed 0 to %d", what, count, limit);
    }
    const char* set_text(int set, const char* what) {
        std::snprintf(what_, sizeof what_, "set %d %s", set, what);
        return what_;
    }

    // ---- the fields in file order -----------------------------------------

    bool header() {
        if (!values(kFileProductCodes)) return false;
        for (int i = 0; i < kFileProductCodes; ++i) codes_[i] = int_at(i);
        log_.line("Products: %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\r\n", codes_[0], codes_[1], codes_[2], codes_[3],
                  codes_[4], codes_[5], codes_[6], codes_[7], codes_[8], codes_[9], codes_[10], codes_[11], codes_[12]);
        int ignored;
        for (int i = 0; i < 3; ++i) {
            if (!value(ignored)) return false;
        }

        // The name comes as text with its zero byte; the file holds its
        // length with the zero, then the name and the zero.
        int length = 0, type = 0;
        if (!read_from_external_PC(Array, &length, &type, kArraySize)) return false;
        const int name_length = static_cast<int>(strnlen(reinterpret_cast<const char*>(Array),
                                                         static_cast<std::size_t>(length)));
        within(name_length + 1, kMeasurementFNSize, "file name length");
        char name[kMeasurementFNSize] = {};
        if (!dropping_) {
            std::memcpy(name, Array, static_cast<std::size_t>(name_length));
            const std::size_t bytes = static_cast<std::size_t>(name_length) + 1;
            if (!binfile::write_int(file_, name_length + 1) || std::fwrite(name, 1, bytes, file_) != bytes)
                cannot_write();
        }
        log_.line("Messfilename: %s\r\n", name);

        for (int p = 0; p < kFileProductCodes; ++p) {
            const int code = codes_[p];
            const bool present = p == 3 ? code != 0 : (p == 2 || p == 8 || p == 11) ? code >= 3 : code == 3;
            if (!present) continue;
            int t;
            if (!value(t)) return false;
            log_.line(p == 8 ? "Interationszeit (%d): %d\r\n" : "Integrationszeit (%d): %d\r\n", p, t);
        }
        int utc, v;
        if (!value(utc)) return false;
        log_.line("UTC Flag: %d\r\n", utc);
        if (utc == 0) {
            if (!value(v)) return false;
            log_.line("Local Time Shift: %d\r\n", v);
        }
        int start;
        if (!value(start)) return false;
        log_.line("Meas. Start Flag: %d\r\n", start);
        if (start == 1) {
            if (!value(v)) return false;
            log_.line("Startzeit: %d\r\n", v);
        }
        if (!value(v)) return false;
        log_.line("Data Smoothing TS: %d\r\n", v);
        float humidity;
        if (!value(humidity)) return false;
        log_.line("Feuchteschwellwert: %5.1f\r\n", static_cast<double>(humidity));
        int termination;
        if (!value(termination)) return false;
        log_.line("Terminierung der Messung: %d\r\n", termination);
        if (termination == 0) {
            if (!value(v)) return false;
            log_.line("Stop Mode: %d\r\n", v);
            if (!value(v)) return false;
            log_.line("Dauer oder Zeitpunkt: %d\r\n", v);
        } else {
            if (!value(v)) return false;
            log_.line("Alle Stunden: %d\r\n", v);
            if (!value(v)) return false;
            log_.line("Darstellungs-Mode: %d\r\n", v);
        }
        if (!value(v)) return false;
        log_.line("Datensicherungsflag: %d\r\n", v);
        return true;
    }

    bool pointing() {
        int scanning;
        if (!value(scanning)) return false;
        log_.line("Scanning enable/disable: %d\r\n", scanning);
        if (scanning == 0) {
            float direction;
            if (!value(direction)) return false;
            log_.line("konstanter Winkel: %9.1f\r\n", static_cast<double>(direction));
            return true;
        }
        int scans;
        if (!value(scans)) return false;
        log_.line("Anzahl der Scandefinitionen: %d\r\n", scans);
        within(scans, kMaxScans, "scan count");
        static const char* const kAngles[6] = {
            "Startwinkel: %5.1f,...\r\n",
            "Stopwinkel: %5.1f,...\r\n",
            "Inkrementalwinkel (Elev.) der Scandefinitionen: %5.1f,...\r\n",
            "Startwinkel (Azimut): %5.1f,...\r\n",
            "Stopwinkel (Azimut): %5.1f,...\r\n",
            "Inkrementalwinkel (Azimut): %5.1f,...\r\n",
        };
        for (const char* log : kAngles) {
            if (!values(scans)) return false;
            log_.line(log, static_cast<double>(float_at(0)));
        }
        if (!values(scans)) return false;
        log_.line("Samples der Scandefinitionen: %d,...\r\n", int_at(0));
        int frames;
        if (!value(frames)) return false;
        log_.line("Anzahl der Framedefinitionen: %d\r\n", frames);
        within(frames, kMaxFrames, "frame count");
        static const char* const kFrames[3] = {"Startscans: %d,...\r\n", "Stopscans: %d,...\r\n",
                                               "Wiederholungen der Framedefinitionen: %d,...\r\n"};
        for (const char* log : kFrames) {
            if (!values(frames)) return false;
            log_.line(log, int_at(0));
        }
        return true;
    }

    // A switch and, when it is set, its fields, each logged as it arrives.
    bool enabled_group(const char* const* logs, int count) {
        int enable;
        if (!value(enable)) return false;
        log_.line(logs[0], enable);
        if (enable == 0) return true;
        for (int i = 1; i < count; ++i) {
            int v;
            if (!value(v)) return false;
            log_.line(logs[i], v);
        }
        return true;
    }

    bool calibrations() {
        static const char* const kRelative[] = {
            "Rel. Kal. Aktivierung/Deaktivierung: %d\r\n", "Periode in Sekunden (Rel. Cal.): %d\r\n",
            "Trigger Mode (Rel. Cal.): %d\r\n", "Int Time (Rel. Cal.): %d\r\n"};
        static const char* const kNoise[] = {
            "Noise Kal. Aktivierung/Deaktivierung: %d\r\n", "Periode in Sekunden (Noise Cal.): %d\r\n",
            "Trigger Mode (Noise Cal.): %d\r\n",            "Log File (Noise Cal.): %d\r\n",
            "Hum. Profiler (Noise Cal.): %d\r\n",           "Temp. Profiler (Noise Cal.): %d\r\n"};
        return enabled_group(kRelative, 4) && enabled_group(kNoise, 6);
    }

    // count frames of one float each; the line shows the last.
    bool float_series(int count, const char* log) {
        float last = 0.0f;
        for (int i = 0; i < count; ++i) {
            if (!value(last)) return false;
        }
        if (count > 0) log_.line(log, static_cast<double>(last));
        return true;
    }

    bool sky_tipping() {
        if (!value(sky_tipping_)) return false;
        log_.line("Sky-Tipping Master Enable/Disable: %d\r\n", sky_tipping_);
        if (sky_tipping_ == 0) return true;
        for (int band = 0; band < 2; ++band) {
            int v;
            if (!value(v)) return false;
            log_.line("F%d-Band enabled/disabled: %d\r\n", band, v);
        }
        int angles;
        if (!value(angles)) return false;
        log_.line("Anzahl Winkel: %d\r\n", angles);
        within(angles, kMaxSkyTipAngles, "sky-tipping angle count");
        if (!float_series(angles, "Winkel: ...,%5.1f\r\n")) return false;
        float azimuth;
        if (!value(azimuth)) return false;
        log_.line("Azimut Winkel: %5.1f\r\n", static_cast<double>(azimuth));
        int flag = 0;
        for (int i = 0; i < 14; ++i) {
            if (!value(flag)) return false;
        }
        log_.line("14 Flags: ...,%d\r\n", flag);
        return float_series(8, "Schwellwerte: ...,%9.4f\r\n");
    }

    bool smoothing_and_tmr() {
        int v;
        if (!value(v)) return false;  // reserved, passed on
        if (!value(v)) return false;
        static constexpr char kHead[] = "Flag f\xFC" "r Data Smoothing HS: ";
        log_.text(kHead, sizeof kHead - 1);
        log_.line("%d\r\n", v);
        if (!value(v)) return false;
        log_.line("TPBL-Periode: %d\r\n", v);
        int tmr;
        if (!value(tmr)) return false;
        log_.line("Tmr Flag: %d\r\n", tmr);
        if (tmr != 3) return true;
        int frequencies, angles, type;
        if (!value(frequencies)) return false;
        log_.line("FAnzTmr: %d\r\n", frequencies);
        within(frequencies, kMaxTmrFrequencies, "Tmr frequency count");
        if (!value(angles)) return false;
        log_.line("AngAnzTmr: %d\r\n", angles);
        within(angles, kMaxTmrAngles, "Tmr angle count");
        if (!value(type)) return false;
        log_.line("RetTypeTmr: %d\r\n", type);
        if (!values(frequencies)) return false;
        log_.line("FTmr: %6.3f, ...\r\n", static_cast<double>(float_at(0)));
        if (!values(angles)) return false;
        log_.line("AngsTmr: %6.2f, ...\r\n", static_cast<double>(float_at(0)));
        const long long table = static_cast<long long>(frequencies) * angles;
        if (!values(table)) return false;
        log_.line("OffsetTmr: %6.2f, ...\r\n", static_cast<double>(float_at(0)));
        if (!sensor_table(table, "SensorLTmr: %6.3f, ...\r\n")) return false;
        return type != 1 || sensor_table(table, "SensorQTmr: %6.3f, ...\r\n");
    }

    // Three rows of one value per frame; the line shows the first.
    bool sensor_table(long long table, const char* log) {
        float first = 0.0f, v;
        for (long long i = 0; i < 3 * table; ++i) {
            if (!value(v)) return false;
            if (i == 0) first = v;
        }
        log_.line(log, static_cast<double>(first));
        return true;
    }

    bool detector_and_tracking() {
        int v;
        if (!value(v)) return false;
        log_.line(v ? "Detector Voltage Recording: YES\r\n" : "Detector Voltage Recording: NO\r\n");
        if (sky_tipping_ != 0 && !float_series(8, "Slave Schwellwerte: ...,%9.4f\r\n")) return false;
        int tracking;
        if (!value(tracking)) return false;
        log_.line(tracking ? "Satellite Tracking: YES\r\n" : "Satellite Tracking: NO\r\n");
        if (tracking == 0) return true;
        for (int i = 0; i < kTrackSettings; ++i) {
            if (!value(v)) return false;
        }
        return true;
    }

    bool retrieval_sets() {
        for (int set = 0; set < 6; ++set) {
            const int element = kSetProducts[set];
            const int code = codes_[element];
            if (code < 3 || (element == 2 && code == 4)) continue;
            log_.line("\r\nRetrieval Data: %d\r\n", element);
            if (!retrieval_set(set, true)) return false;
        }
        int flag;
        if (!value(flag)) return false;
        log_.line("RHPFlag: %d\r\n", flag);
        if (flag != 0 && !retrieval_set(6, false)) return false;
        if (!value(flag)) return false;
        log_.line("LWMFlag: %d\r\n", flag);
        return flag == 0 || retrieval_set(7, true);
    }

    // One coefficient frame of count values and its line.
    bool row(const char* head, long long count) {
        if (!values(count)) return false;
        const int last = count > 0 ? static_cast<int>(count < kArraySize / 4 ? count - 1 : kArraySize / 4) : 0;
        log_.first_last(head, "%10.6f", float_at(0), float_at(last));
        return true;
    }

    bool retrieval_set(int A, bool log_hidden_nodes) {
        static const char* const kHeads[6] = {"RT: %d\r\n", "RB: %d\r\n", "TS: %d\r\n",
                                              "HS: %d\r\n", "PS: %d\r\n", "IS: %d\r\n"};
        int header[6];
        for (int i = 0; i < 6; ++i) {
            if (!value(header[i])) return false;
            log_.line(kHeads[i], header[i]);
        }
        const int type = header[0];
        int NK = 0;
        if (type == 2) {
            if (!value(NK)) return false;
            if (log_hidden_nodes) log_.line("NK: %d\r\n", NK);
            within(NK, kMaxHiddenNodes, set_text(A, "hidden node count"));
        }
        int NF, NA, NZ = 0;
        if (!value(NF)) return false;
        log_.line("RetFreqAnz: %d\r\n", NF);
        within(NF, kMaxRetFreqs, set_text(A, "frequency count"));
        if (!values(NF)) return false;
        log_.first_last("RetFreqs", "%7.3f", float_at(0), float_at(NF > 0 ? NF - 1 : 0));
        if (!value(NA)) return false;
        log_.line("RetAngAnz: %d\r\n", NA);
        within(NA, (A == 3 || A == 5) ? kMaxBLAngles : kMaxRetAngs, set_text(A, "angle count"));
        if (!values(NA)) return false;
        log_.first_last("RetAngs", "%7.3f", float_at(0), float_at(NA > 0 ? NA - 1 : 0));
        const bool profile = A >= 3 && A <= 6;
        if (profile) {
            if (!value(NZ)) return false;
            log_.line("RetAltAnz: %d\r\n", NZ);
            within(NZ, kMaxRetAlts, set_text(A, "altitude count"));
            if (!values(NZ)) return false;
            log_.line("RetAlts: %d,...,%d\r\n", int_at(0), int_at(NZ > 0 ? NZ - 1 : 0));
        }
        const int P = (header[2] != 0) + (header[3] != 0) + (header[4] != 0) + (header[5] != 0);

        if (type == 2) {
            const long long inputs = static_cast<long long>(P) + (A == 5 ? NA : NF) + 1;
            for (int k = 0; k < NK; ++k) {
                if (!row("IM", inputs)) return false;
            }
            if (!profile) {
                if (inputs > kNetworkOutputs)
                    give_up("set %d output-layer row length is %lld, allowed 0 to %d", A, inputs, kNetworkOutputs);
                return row("OM", inputs);
            }
            for (int z = 0; z < NZ; ++z) {
                if (!row("OM", static_cast<long long>(NK) + 3)) return false;
            }
            return true;
        }
        const bool quadratic = type == 1;
        const int R = profile ? NZ : NA;
        if (!row("OS", R)) return false;
        if (P > 0) {
            for (int pass = 0; pass < (quadratic ? 2 : 1); ++pass) {
                for (int j = 0; j < R; ++j) {
                    if (!row(pass == 0 ? "SL" : "SQ", P)) return false;
                }
            }
        }
        if (A == 5 || (A == 3 && NA > 1)) {
            for (int pass = 0; pass < (quadratic ? 2 : 1); ++pass) {
                const char* head = A == 5 ? (pass == 0 ? "TL_BL" : "TQ_BL") : (pass == 0 ? "TL_BLH" : "TQ_BLH");
                for (long long i = 0; i < static_cast<long long>(NF) * NZ; ++i) {
                    if (!row(head, NA)) return false;
                }
            }
            return true;
        }
        for (int pass = 0; pass < (quadratic ? 2 : 1); ++pass) {
            for (int j = 0; j < R; ++j) {
                if (!row(pass == 0 ? "TL" : "TQ", NF)) return false;
            }
        }
        return true;
    }

    std::FILE* file_;
    FieldLog& log_;
    bool dropping_;             // frames are received but not written
    bool write_failed_ = false;
    int codes_[kFileProductCodes] = {};
    int sky_tipping_ = 0;
    char refused_[96] = {};
    char what_[48] = {};
};

void definition_path(int n, char (&path)[32]) { std::snprintf(path, sizeof path, "C:\\RMX\\M%d", n); }

// Removes C:\RMX\M<n> for every n from `first` on, whatever gaps lie
// between them.
void remove_definitions_from(int first) {
    platform::DirSearch search("C:\\RMX\\*.*", 0);
    platform::DirEntry entry;
    while (search.next(entry)) {
        const char* name = entry.name;
        if ((name[0] != 'M' && name[0] != 'm') || name[1] < '1' || name[1] > '9') continue;
        long n = 0;
        const char* c = name + 1;
        for (; *c >= '0' && *c <= '9' && n <= 1000000; ++c) n = n * 10 + (*c - '0');
        if (*c != '\0' || n < first) continue;
        char path[sizeof entry.name + 8];
        std::snprintf(path, sizeof path, "C:\\RMX\\%s", name);
        platform::remove_file(path);
    }
}

// Closes a definition file; false when its last bytes could not be written.
bool close_definition(binfile::File& file) { return std::fclose(file.release()) == 0; }

}  // namespace

void upload_measurement_definitions() {
    FieldLog log(kUploadLog);
    if (FileDump) log.create();
    int length = 0, type = 0;
    if (!read_from_external_PC(Array, &length, &type, kArraySize) || length < 4) return;
    const int count = array_int(Array);
    log.line("Anzahl MDFs: %d\r\n", count);
    // The first definition given up (numbered from 1) and why; 0 while every
    // definition so far was taken.
    int given_up = 0;
    char why[112] = {};
    for (int i = 0; i < count; ++i) {
        log.line("MDF Nr.: %d\r\n", i);
        char path[32];
        definition_path(i + 1, path);
        binfile::File file;
        if (given_up == 0) {
            file = binfile::open(path, "w+b");
            if (!file) {
                given_up = i + 1;
                std::snprintf(why, sizeof why, "Upload of M%d failed: the file cannot be created", i + 1);
            }
        }
        DefinitionReceiver receiver(file.get(), log);
        const bool in_step = receiver.run();
        if (file) {
            const bool closed = close_definition(file);
            if (receiver.refusal()[0]) {
                given_up = i + 1;
                std::snprintf(why, sizeof why, "Upload of M%d refused: %s", i + 1, receiver.refusal());
            } else if (receiver.write_failed() || !closed) {
                given_up = i + 1;
                std::snprintf(why, sizeof why, "Upload of M%d failed: the file cannot be written", i + 1);
            }
        }
        // A failed frame ends the upload; the definition it was in stays
        // as far as it came.
        if (!in_step) break;
        log.line("fclose(MDFstream)\r\n");
        if (given_up != 0) continue;
        // The settings follow the definitions as they arrive: after the
        // upload they hold the last one (the run loads each again).
        const int dumping = FileDump;
        FileDump = 0;
        load_M(i + 1);
        FileDump = dumping;
    }
    UploadKeptMDFs = -1;
    if (given_up != 0) {
        remove_definitions_from(given_up);
        UploadKeptMDFs = given_up - 1;
        show_definition_fault(why);
    }
    if (!log.close() && given_up == 0) show_definition_fault("COM.LOG cannot be written");
}

void receive_MDF_names() {
    int length = 0, type = 0;
    if (!read_from_external_PC(Array, &length, &type, kArraySize) || length < 4) return;
    const int count = array_int(Array);
    if (count <= 0) {
        MDFAnz = 0;
        return;
    }
    // The names are taken only once all have arrived. The list holds 20:
    // names beyond them are received and dropped.
    static char names[kMaxMDFs][kMDFNameSize];
    std::memset(names, 0, sizeof names);
    for (int i = 0; i < count; ++i) {
        if (!read_from_external_PC(Array, &length, &type, kArraySize)) return;
        if (i >= kMaxMDFs) continue;
        const std::size_t n = strnlen(reinterpret_cast<const char*>(Array), static_cast<std::size_t>(length));
        std::memcpy(names[i], Array, n < kMDFNameSize - 1 ? n : kMDFNameSize - 1);
    }
    MDFAnz = count < kMaxMDFs ? count : kMaxMDFs;
    if (UploadKeptMDFs >= 0 && MDFAnz > UploadKeptMDFs) MDFAnz = UploadKeptMDFs;
    std::memcpy(MDFs, names, sizeof names);
    store_MDF_names();
}

void send_MDF_names() {
    const int count = MDFAnz < 0 ? 0 : (MDFAnz > kMaxMDFs ? kMaxMDFs : MDFAnz);
    std::uint8_t value[4];
    put_int(value, count);
    if (!send_to_external_PC(value, 4, 0)) return;
    for (int i = 0; i < count; ++i) {
        if (!send_to_external_PC(MDFs[i], static_cast<int>(strnlen(MDFs[i], kMDFNameSize - 1)), 1)) return;
    }
}

void send_CurMDF() {
    std::uint8_t value[4];
    put_int(value, CurMDF);
    send_to_external_PC(value, 4, 0);
}

void remove_measurement_definitions() {
    for (int n = 1; check_and_remove_Ms(n); ++n) {
    }
    CurMDF = -1;
    UploadKeptMDFs = -1;
    platform::remove_file(kNameList);
    platform::remove_file(kMeasPar);
}
