// The housekeeping and level-0 sample steps: the housekeeping product goes
// on while calibrations, the slave run and the boundary-layer scan integrate
// outside the fixed-direction cycle, and every integration whose detector
// voltages are recorded closes its level-0 sample.
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "sensors/sensors.h"

std::uint8_t QRBCfg = 31;
float QRBIRT = -100.0f;
int HKDCount = 0;
int HKDActSeconds = 0;
int LV0ActSeconds = 0;
int FirstLV0 = 1;
int QualityFlags = 0;

namespace {

constexpr float kNoInfraredTemperature = -100.0f;
constexpr int kInfraredBit = 4;

// An argument above 0 sets the block's bit, 0 clears it, a negative one
// leaves it.
void select_block(int bit, int argument) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    if (argument > 0)
        QRBCfg = static_cast<std::uint8_t>(QRBCfg | mask);
    else if (argument == 0)
        QRBCfg = static_cast<std::uint8_t>(QRBCfg & ~mask);
}

}  // namespace

void HKD_loop() {
    HKDCount += 1;
    if (HKDCount != IntTimeHKD) return;
    HKDActSample += 1;
    HKDCount = 0;
    HKDActSeconds = ActSeconds;  // the time before the refresh
    refresh_current_time();
    if (FileBackup && MasterSlave == 0 && HKDopen) add_sample_to_HKD_file(ActSeconds);
}

void new_LV0_Sample(int gain, int tsys, int noise, int meteo, int irt) {
    if (FirstLV0) {
        // The first sample of a definition carries every block.
        FirstLV0 = 0;
        gain = tsys = noise = meteo = irt = 1;
    }
    const int blocks[4] = {gain, tsys, noise, meteo};
    for (int bit = 0; bit < 4; ++bit) select_block(bit, blocks[bit]);
    if (IRRFlag) {
        select_block(kInfraredBit, irt);
        QRBIRT = get_IRR_temp();
    } else {
        QRBIRT = kNoInfraredTemperature;
    }
    LV0ActSample += 1;
    LV0ActSeconds = ActSeconds;
    // With a slave the record waits for the slave's part of the sample.
    if (FileBackup && MasterSlave == 0 && SlavePresent == 0) add_sample_to_LV0_file();
}
