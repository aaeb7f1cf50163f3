// The fixed-direction cycle: while the instrument looks in one direction,
// once per clock second the calibration scheduler acts, all channels are
// integrated for about a second and the products that the definition asks
// for take the second. Halted by the host, it only serves the host link; a
// stop from the host or the definition's stop time ends it.
#include "acquisition/acquisition.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"

float LWPOffset = 0.0f;
float LWPWinkel = 0.0f, IWVWinkel = 0.0f;
float BRTBrt[kBRTChannels] = {};
float MeasTB1[7] = {};
float MeasTB2[7] = {};
float SLBrt[20] = {};

namespace {

constexpr int kHKD = 3;  // element of the housekeeping product in Products
constexpr int kSettlingIntegrations = 3;

// After a halt in full Dicke operation the switches settle first.
void settle_after_halt() {
    float tb1[7] = {}, tb2[7] = {};
    for (int k = 0; k < kSettlingIntegrations; ++k) get_1000ms_channel_integration_BTs(tb1, tb2, 0, 1);
}

// The housekeeping product's second.
void housekeeping_second() {
    if (Products[kHKD] == 0) return;
    HKDCount += 1;
    if (HKDCount != IntTimeHKD) return;
    HKDActSample += 1;
    HKDCount = 0;
    HKDActSeconds = ActSeconds;
    if (FileBackup && HKDopen) add_sample_to_HKD_file(ActSeconds);
    poll_comm();
}

bool key_pressed() {
    if (!platform::key_waiting()) return false;
    measurementflag = 0;
    disp_meas_status();
    return true;
}

}  // namespace

ModeEnd fixed_direction_cycle() {
    while (measurementflag != 0 && StopFlag == 0) {
        if (key_pressed()) return ModeEnd::kKeyPress;
        if (measurementflag == 3) {
            // Halted: neither the clock's work nor integrations go on.
            while (measurementflag == 3) {
                if (key_pressed()) return ModeEnd::kKeyPress;
                poll_comm();
            }
            if (FullDickeFlag && measurementflag != 0) settle_after_halt();
            continue;
        }
        poll_comm();
        Timeloop();
        // With a slave, the handshake inside the integration paces the
        // cycle instead of the clock.
        if (Actualize == 0 && SlavePresent == 0) continue;
        if (TerminationFlag == 0 && ActSeconds >= MeasStopTime) StopFlag = 1;  // this second still measures
        if (TerminationFlag != 0) rotate_product_files();
        Calibration_Scheduler();
        get_1000ms_channel_integration_BTs(MeasTB1, MeasTB2, 0, 1);
        housekeeping_second();
    }
    return ModeEnd::kStopped;
}
