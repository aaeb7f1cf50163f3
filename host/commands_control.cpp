// The control and calibration commands: the family "V" and, routed on the
// second character, its sub-families "VX", "VY", "VZ", "VA", "VB" and "VC"
// (of which "VC7" is the upload of measurement definitions). Each compares
// the whole code with its own; a code it does not know is ignored without an
// answer.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/binary_file.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "host/reply.h"
#include "platform/platform.h"
#include "positioners/positioners.h"

using host_reply::Fields;
using host_reply::receive_frame;
using host_reply::Reply;

// Nothing in the program sets the infrared radiometer flag of "VC6".
int IRRflag = 0;

namespace {

// The console row of a refused or failed host command.
constexpr int kFaultRow = 23;
constexpr const char* kFrequencyFile = "C:\\RMX\\FREQU.DAT";
constexpr std::int32_t kFrequencyMagic = 39787119;
// A receiver has at most seven channels.
constexpr int kReceiverChannels = 7;
// h f / 2k in K per GHz.
constexpr float kPlanckTermPerGHz = 0.024f;

void fault(const char* text) { platform::console_line(1, kFaultRow, text); }

// Receives one parameter frame into Array; false when it fails or holds
// less than one 4-byte value.
bool receive_value() {
    int length = 0, type = 0;
    if (!read_from_external_PC(Array, &length, &type, kArraySize)) return false;
    return length >= 4;
}

bool send_int(int value) {
    std::uint8_t bytes[4];
    put_int(bytes, value);
    return send_to_external_PC(bytes, 4, 0) != 0;
}

// ---- Frequency lists ----------------------------------------------------------

struct FrequencyLists {
    int count[2] = {0, 0};
    float frequency[2][kReceiverChannels] = {};
};

// "V4": one receiver's list from the host, its count then (when above 0) a
// frame of that many frequencies. false ends the command; *refused tells
// that the list came but cannot be taken.
bool receive_list(FrequencyLists& lists, int r, bool* refused) {
    if (!receive_value()) return false;
    const int n = array_int(Array);
    if (n < 0 || n > kReceiverChannels) {
        *refused = true;
        return false;
    }
    lists.count[r] = n;
    if (n == 0) return true;
    if (!receive_frame(4 * n)) return false;
    for (int c = 0; c < n; ++c) {
        lists.frequency[r][c] = array_float(Array + 4 * c);
        if (!std::isfinite(lists.frequency[r][c])) *refused = true;
    }
    return true;
}

bool write_frequency_lists(const FrequencyLists& lists) {
    binfile::File f = binfile::open(kFrequencyFile, "w+b");
    if (!f) return false;
    bool ok = binfile::write_int(f.get(), kFrequencyMagic);
    for (int r = 0; r < 2; ++r) {
        ok = ok && binfile::write_int(f.get(), lists.count[r]);
        for (int c = 0; ok && c < lists.count[r]; ++c) ok = binfile::write_float(f.get(), lists.frequency[r][c]);
    }
    ok = ok && std::fflush(f.get()) == 0;
    return std::fclose(f.release()) == 0 && ok;
}

// "V4": the host's channel lists become FREQU.DAT (read at the next start
// or settings reload) and the Planck terms. A count no receiver can have
// or a frequency that is not a number refuses the lists whole.
void receive_frequency_lists() {
    FrequencyLists lists;
    bool refused = false;
    const bool complete = receive_list(lists, 0, &refused) && receive_list(lists, 1, &refused);
    if (refused) {
        fault("Frequency List from host: REFUSED (count or frequency out of range)");
        return;
    }
    if (!complete) return;
    if (!write_frequency_lists(lists)) {
        fault("Frequency File FREQU.DAT: NOT SAVED");
        return;
    }
    for (int c = 0; c < lists.count[0]; ++c) Ffactors1[c] = lists.frequency[0][c] * kPlanckTermPerGHz;
    for (int c = 0; c < lists.count[1]; ++c) Ffactors2[c] = lists.frequency[1][c] * kPlanckTermPerGHz;
}

// "VX4": the lists of FREQU.DAT as the file holds them; the int 0 when
// there is no file, or none that can be read whole.
void send_frequency_file() {
    FrequencyLists lists;
    bool ok = false;
    {
        binfile::File f = binfile::open(kFrequencyFile, "rb");
        std::int32_t magic = 0;
        ok = f && binfile::read_int(f.get(), magic);
        for (int r = 0; ok && r < 2; ++r) {
            std::int32_t n = 0;
            ok = binfile::read_int(f.get(), n) && n >= 0 && n <= kReceiverChannels;
            if (ok) lists.count[r] = n;
            for (int c = 0; ok && c < lists.count[r]; ++c) ok = binfile::read_float(f.get(), lists.frequency[r][c]);
        }
        if (f && !ok) fault("Frequency File FREQU.DAT: DAMAGED");
    }
    if (!ok) {
        send_int(0);
        return;
    }
    Reply r;
    r.i32(1);
    for (int k = 0; k < 2; ++k) r.i32(lists.count[k]).floats(lists.frequency[k], lists.count[k], kReceiverChannels);
    r.send();
}

// ---- Calibration values ----------------------------------------------------------

// Both receivers' values of a per-channel calibration array: receiver 1
// from element 0, receiver 2 from element 7.
Reply& receivers(Reply& r, const float* values) {
    r.floats(values, Rec1FreqAnz, kReceiver2Index);
    return r.floats(values + kReceiver2Index, Rec2FreqAnz, 20 - kReceiver2Index);
}

// "V5": the slave's channels, their alpha and delta-T values. A count the
// slave arrays cannot hold refuses the frame whole.
void receive_slave_channels() {
    int length = 0;
    if (!receive_frame(4, &length)) return;
    const int n = array_int(Array);
    if (n < 0 || n > kMaxSlaveChannels) {
        fault("Slave Channels from host: REFUSED (count out of range)");
        return;
    }
    if (length < 4 + 12 * n) return;
    Fields f(length);
    f.i32();
    SlaveFreqAnz = n;
    for (float* values : {SlaveFreqs, SL_Alpha, SL_DelT})
        for (int i = 0; i < n; ++i) values[i] = f.f32();
}

// "VZ5": the absolute calibration record.
void send_calibration_record() {
    Reply first;
    for (int v : {OwnC, caltype1, caltype2, CalTime1, CalTime2}) first.i32(v);
    for (float v : {AmbT1, AmbT2, CalP1, CalP2, CalHT1, CalHT2, CalCT1, CalCT2}) first.f32(v);
    first.i32(Rec1FreqAnz).floats(CalFrqRec1, Rec1FreqAnz, 10).i32(Rec2FreqAnz).floats(CalFrqRec2, Rec2FreqAnz, 10);
    if (!first.send()) return;
    Reply second;
    for (const float* values : {Gain, NoiseTemp, SystemNoise, Alpha}) receivers(second, values);
    second.send();
}

// Halt and resume steer a run that is going on (running or halted); in any
// other state there is nothing to halt or resume, and the instrument does
// not claim a run it is not making.
bool run_going_on() { return measurementflag == 1 || measurementflag == 3; }

void set_state(int state) {
    measurementflag = state;
    disp_meas_status();
}

// "VX3": standby, and the host's sample numbers start again.
void stop_measurement() {
    set_state(0);
    for (int* counter : {&LWPActSample, &IWVActSample, &O2LActSample, &WVLActSample, &BRTActSample, &IRTActSample,
                         &TPActSample, &TPCActSample, &TPBActSample, &TPBCActSample, &HPActSample, &HPCActSample,
                         &HKDActSample, &SENSActSample})
        *counter = -1;
}

// "VX1" .. "VX6": "VX1" halts the run, "VX2" resumes it, "VX3" stops it.
void VXTree(std::string_view code) {
    if (code == "VX1") {
        if (run_going_on()) set_state(3);
    } else if (code == "VX2") {
        if (run_going_on()) set_state(1);
    } else if (code == "VX3") {
        stop_measurement();
    } else if (code == "VX4") {
        send_frequency_file();
    }
}
// "VZ4": the azimuth of the external positioner, and the beam's azimuth.
void receive_positioner_azimuth() {
    if (!receive_value()) return;
    PositionerAzimuth = array_float(Array);
    Azimuth = RadiometerAzimuth + PositionerAzimuth;
    if (Azimuth >= 360.0f) Azimuth -= 360.0f;
}

// "VY1", "VY3", "VY5": the spooler and the operator's Continue, served by
// the absolute calibration's dialogue (calibration_dialogue_command).
void VYTree(std::string_view) {}
// "VZ1" (the dialogue's Cancel), "VZ3" .. "VZ5".
void VZTree(std::string_view code) {
    if (code == "VZ3") {
        Reply().f32(OwnC == 10 ? Elevation2 : Elevation).f32(Azimuth).send();
    } else if (code == "VZ4") {
        receive_positioner_azimuth();
    } else if (code == "VZ5") {
        send_calibration_record();
    }
}
// "VA1", "VA2": the channel-voltage monitor's switch.
void VATree(std::string_view code) {
    if (code == "VA1") {
        channel_monitoring = 1;
    } else if (code == "VA2") {
        channel_monitoring = 0;
    }
}

// "VB5": one noise diode on (state 1) or off; diode 1, or any other number
// for diode 2.
void switch_noise_diode() {
    int length = 0;
    if (!receive_frame(8, &length)) return;
    const int diode = array_int(Array);
    const int on = array_int(Array + 4) == 1 ? 1 : 0;
    if (diode == 1) set_noise_diodes(on, -1);
    else set_noise_diodes(-1, on);
}

// "VB5", "VB7" ("VB7" is the upload's, host/host.h file_command).
void VBTree(std::string_view code) {
    if (file_command(std::string(code).c_str())) return;
    if (code == "VB5") switch_noise_diode();
}

// "VC4": the open product files are closed, so that no record is lost, and
// the board restarts.
void restart_board() {
    struct OpenFile {
        const int* open;
        void (*close)(int);
    };
    const OpenFile files[] = {{&LWPopen, close_LWP_file}, {&IWVopen, close_IWV_file}, {&ATNopen, close_ATN_file},
                              {&O2Lopen, close_O2L_file}, {&WVLopen, close_WVL_file}, {&TPCopen, close_TPC_file},
                              {&TPBopen, close_TPB_file}, {&SENSopen, close_SENS_file}, {&IRTopen, close_IRT_file},
                              {&CBHopen, close_CBH_file}, {&BLBopen, close_BLB_file}, {&HKDopen, close_HKD_file},
                              {&BRTopen, close_BRT_file}, {&LPRopen, close_LPR_file}, {&LV0open, close_LV0_file}};
    for (const OpenFile& f : files)
        if (*f.open) f.close(0);
    if (HPCopen) close_HPC_file(0, RelativeHumidity);
    reset_ELAN();
}

// "VC1": the label of the current product files, then the pass (from 1).
void send_run_label() {
    if (!send_to_external_PC(ActMeasFn, static_cast<int>(strnlen(ActMeasFn, sizeof ActMeasFn - 1)), 1)) return;
    send_int(MeasReps + 1);
}

// "VC8": the azimuth switch (nonzero: the host moves the azimuth), then the
// start of a run is requested.
void request_run() {
    if (!receive_value()) return;
    ActAzimuth = array_float(Array);
    measurementflag = 10;
}

// "VC1" .. "VC9". "VC7" receives a batch of measurement definitions and
// writes them as M1, M2, ...; "VC9" sets the passes of the next run.
void VCTree(std::string_view code) {
    if (code == "VC7") {
        upload_measurement_definitions();
    } else if (code == "VC1") {
        send_run_label();
    } else if (code == "VC8") {
        request_run();
    } else if (code == "VC9") {
        if (receive_value()) BatchRepetition = array_int(Array);
    } else if (code == "VC2") {
        if (receive_value()) set_digital_IOs(array_int(Array));
    } else if (code == "VC4") {
        restart_board();
    } else if (code == "VC6") {
        send_int(IRRflag);
    }
}

}  // namespace

void VTree(const char* code) {
    if (calibration_dialogue_command(code)) return;
    const std::string_view c(code);
    switch (c.size() > 1 ? c[1] : '\0') {
    case 'X': VXTree(c); return;
    case 'Y': VYTree(c); return;
    case 'Z': VZTree(c); return;
    case 'A': VATree(c); return;
    case 'B': VBTree(c); return;
    case 'C': VCTree(c); return;
    default: break;
    }
    // "V1", "V3" .. "V6" of the family itself.
    if (c == "V1") {
        host_reply::send_float(VersionNumber);
    } else if (c == "V3") {
        send_int(measurementflag);
    } else if (c == "V4") {
        receive_frequency_lists();
    } else if (c == "V5") {
        receive_slave_channels();
    } else if (c == "V6") {
        Reply r;
        receivers(r, Alpha).floats(DelT, MyFreqAnz, kSmoothChannels).send();
    }
}
