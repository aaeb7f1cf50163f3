// The command dispatcher: the instrument's only entry for host commands.
//
// poll_comm looks at the host's two request lines once. Both up: the host
// sets a new rate over the lines (the baud-rate transfer). RI alone: nothing.
// CTS alone: a command frame follows; it is received, and a text frame is
// routed on its first letter to a command family or run here ("B1", "I1",
// "T1" to "T9"). Every loop of the program that serves the host calls it, so
// a command may run in the middle of any long operation.
#include <cstring>
#include <string_view>

#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "engine/engine.h"
#include "host/host.h"
#include "host/reply.h"
#include "platform/platform.h"

std::uint8_t Array[kArraySize];

int MasterSlave = 0;
int SlavePresent = 0;
int SLOwnC = 0;
int SLRec1FreqAnz = 0;
int SLRec2FreqAnz = 0;
float SLCalFrqRec1[kMaxSlaveReceiverChannels] = {};
float SLCalFrqRec2[kMaxSlaveReceiverChannels] = {};
int SlaveFreqAnz = 0;
float SlaveFreqs[kMaxSlaveChannels] = {};
float SL_Alpha[kMaxSlaveChannels] = {};
float SL_DelT[kMaxSlaveChannels] = {};
int CalibrationFlag = 0;
int CalSync = 0;

namespace {

// The command buffer holds 12 payload bytes; the byte after them stays 0, so
// the code is always a terminated string.
constexpr int kCommandBuffer = 12;

using host_reply::receive_int;

// "B1": the new host-link rate, in force right after the frame was
// acknowledged. A rate the port cannot be programmed for is not taken: it
// would leave the link, and the stored rate of the next start, at a rate
// the host cannot reach.
void set_host_baudrate() {
    int rate = 0;
    if (!receive_int(rate)) return;
    if (baud_divisor(rate) == 0) return;
    PCbaudrate = rate;
    store_baudrate();
    init_com(1, PCbaudrate);
}

// "I1": model code, calibration state and second infrared radiometer, then
// the model description as text.
void send_identification() {
    std::uint8_t values[12];
    put_int(values, OwnC);
    put_int(values + 4, calflag);
    put_int(values + 8, IRR2Flag);
    if (!send_to_external_PC(values, sizeof values, 0)) return;
    send_to_external_PC(ownid, static_cast<int>(strnlen(ownid, sizeof ownid - 1)), 1);
}

void show_hierarchy() {
    platform::console_line_printf(1, 18, platform::kScreenColumns, "Radiometer Hirarchy: %s    Slave: %s",
                                  MasterSlave ? "Slave" : "Master",
                                  SlavePresent ? "Slave Present" : "No Slave Present");
}

// "T4": the slave's description. A description whose channel counts do not
// fit the slave arrays (10 per receiver), are negative, or need more bytes
// than the frame holds is refused whole: nothing changes and the hierarchy
// line is not rewritten.
void take_slave_description() {
    int length = 0, type = 0;
    if (!read_from_external_PC(Array, &length, &type, kArraySize)) return;
    if (length < 4) return;
    const int present = array_int(Array);
    if (present == 0) {
        SLOwnC = 0;
        SlavePresent = 0;
        show_hierarchy();
        return;
    }
    if (length < 16) return;
    const int own = array_int(Array + 4);
    const int rec1 = array_int(Array + 8);
    const int rec2 = array_int(Array + 12);
    if (rec1 < 0 || rec1 > kMaxSlaveReceiverChannels || rec2 < 0 || rec2 > kMaxSlaveReceiverChannels) return;
    const int total = rec1 + rec2;
    if (length < 16 + 12 * total) return;

    SLOwnC = own;
    SlavePresent = present;
    SLRec1FreqAnz = rec1;
    SLRec2FreqAnz = rec2;
    const std::uint8_t* p = Array + 16;
    for (int i = 0; i < rec1; ++i, p += 4) SLCalFrqRec1[i] = array_float(p);
    for (int i = 0; i < rec2; ++i, p += 4) SLCalFrqRec2[i] = array_float(p);
    SlaveFreqAnz = total;
    for (int i = 0; i < total; ++i, p += 4) SL_Alpha[i] = array_float(p);
    for (int i = 0; i < total; ++i, p += 4) SL_DelT[i] = array_float(p);
    show_hierarchy();
}

// "T6": the latest brightness temperatures of the BRT product.
void send_brightness_temperatures() {
    int count = BRTFreqAnz;
    if (count < 0) count = 0;
    if (count > kBRTChannels) count = kBRTChannels;
    for (int i = 0; i < count; ++i) put_float(Array + 4 * i, BRTBrt[i]);
    send_to_external_PC(Array, 4 * count, 0);
}

void run_own_command(std::string_view code) {
    if (code == "B1") {
        set_host_baudrate();
    } else if (code == "I1") {
        send_identification();
    } else if (code == "T1") {
        upload_chunk();
    } else if (code == "T2") {
        download_files();
    } else if (code == "T3") {
        flush_measurement_files();
    } else if (code == "T4") {
        take_slave_description();
    } else if (code == "T5") {
        int value;
        if (receive_int(value)) MasterSlave = value;
    } else if (code == "T6") {
        send_brightness_temperatures();
    } else if (code == "T7") {
        std::uint8_t value[4];
        put_int(value, CalibrationFlag);
        send_to_external_PC(value, 4, 0);
    } else if (code == "T8") {
        int value;
        if (receive_int(value)) CalibrationFlag = value;
    } else if (code == "T9") {
        int value;
        if (receive_int(value)) CalSync = value;
    }
    // Any other code is ignored without an answer.
}

}  // namespace

int poll_comm() {
    const int cts = get_CTS_external_PC();
    const int ri = get_RI_external_PC();
    if (!cts && !ri) return 0;
    if (cts && ri) {
        handle_baudrate_transmission();
        return 0;
    }
    if (!cts) return 0;  // RI alone

    // The host wants to send a command.
    set_RTS_external_PC(0);
    set_DTR_external_PC(0);
    char code[kCommandBuffer + 1] = {};
    int length = 0, type = 0;
    // A payload longer than the command buffer is acknowledged but not
    // taken: no code is that long, so it is ignored as an unknown one.
    if (!read_from_external_PC(code, &length, &type, kCommandBuffer)) return 0;
    if (type != 1) return 1;  // acknowledged, but only text frames are commands

    switch (code[0]) {
    case 'X': XTree(code); return 1;
    case 'M': MTree(code); return 1;
    case 'G': GTree(code); return 1;
    case 'Q': QTree(code); return 1;
    case 'C': CTree(code); return 1;
    case 'V': VTree(code); return 1;
    case 'A': ATree(code); return 1;
    default: break;
    }
    run_own_command(std::string_view(code, std::strlen(code)));
    return 1;
}
