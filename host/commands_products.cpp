// The product data commands: the sample counters ("Q"), and the newest
// samples, their axes and the file header values ("G", routed on the second
// character to "GB", "GE", "GH", "GI", "GT" and "GW"). Some of them also
// count as the host's receipt of the newest sample, which the measurement
// cycle waits for when the host downloads sample by sample. Each family
// compares the whole code with its own; a code it does not know is ignored
// without an answer.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "host/reply.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

using host_reply::Fields;
using host_reply::receive_frame;
using host_reply::Reply;
using host_reply::send_int;

namespace {

std::uint8_t rf() { return static_cast<std::uint8_t>(rainflag); }

// The host's receipt k of the newest sample of a product: it counts when
// the product's counter is the sample the cycle waits for.
void receipt(int k, int counter) {
    if (counter == DownloadSamples[k]) DownLoaded += 1;
}

// A block of both receivers' values of a per-channel calibration array:
// receiver 1 from element 0, receiver 2 from element 7.
Reply& receivers(Reply& r, const float* values) {
    r.floats(values, Rec1FreqAnz, kReceiver2Index);
    return r.floats(values + kReceiver2Index, Rec2FreqAnz, 20 - kReceiver2Index);
}

// The detector voltages of the level-0 sample.
Reply& voltages(Reply& r) {
    r.floats(HPVolts, Rec1FreqAnz, 10);
    return r.floats(TPVolts, Rec2FreqAnz, 10);
}

// Alpha of both receivers, then DelT of every own channel.
Reply& alpha_and_delt(Reply& r) {
    receivers(r, Alpha);
    return r.floats(DelT, MyFreqAnz, kSmoothChannels);
}

int slave_channels() { return SlaveFreqAnz; }
bool slave_channels_fit() { return SlaveFreqAnz >= 0 && SlaveFreqAnz <= kMaxSlaveChannels; }

// ---- "G" itself --------------------------------------------------------------

// "G7": the level-0 sample, the calibration blocks QRBCfg selects, and
// with a slave its part of the sample, after which the record is written.
void send_level0_sample() {
    Reply first;
    first.i32(LV0ActSeconds);
    voltages(first).f32(Elevation).f32(Azimuth).f32(TAmbient1).i32(DigFlags).byte(QRBCfg);
    if (!first.send()) return;
    if (QRBCfg != 0) {
        Reply blocks;
        if (QRBCfg & 0x01) receivers(blocks, Gain);
        if (QRBCfg & 0x02) receivers(blocks, SystemNoise);
        if (QRBCfg & 0x04) receivers(blocks, NoiseTemp);
        if (QRBCfg & 0x08) blocks.f32(EnvTemp).f32(Airpress).f32(Feuchte);
        if (QRBCfg & 0x10) blocks.f32(get_IRR_temp());
        if (!blocks.send()) return;
    }
    if (!(FileBackup && SlavePresent)) return;
    if (!slave_channels_fit()) return;
    const int n = slave_channels();
    int length = 0;
    if (!receive_frame(4 * n + 8, &length)) return;
    Fields f(length);
    for (int i = 0; i < n; ++i) SL_Volts[i] = f.f32();
    SL_TAmbient1 = f.f32();
    SL_DigFlags = f.i32();
    if (QRBCfg & 0x07) {
        int blocks = 0;
        for (int bit = 0; bit < 3; ++bit) blocks += (QRBCfg >> bit) & 1;
        if (!receive_frame(4 * n * blocks, &length)) return;
        Fields g(length);
        float* arrays[3] = {SL_Gain, SL_SystemNoise, SL_NoiseTemp};
        for (int bit = 0; bit < 3; ++bit) {
            if (!((QRBCfg >> bit) & 1)) continue;
            for (int i = 0; i < n; ++i) arrays[bit][i] = g.f32();
        }
    }
    add_sample_to_LV0_file();
}

// "G8": the host chooses the blocks of the level-0 sample, and gets the
// current voltages with the calibration blocks chosen.
void select_level0_blocks() {
    if (!receive_frame(1)) return;
    QRBCfg = Array[0];
    Reply first;
    voltages(first).f32(TAmbient1).i32(DigFlags);
    if (!first.send()) return;
    if (!(QRBCfg & 0x07)) return;
    Reply blocks;
    if (QRBCfg & 0x01) receivers(blocks, Gain);
    if (QRBCfg & 0x02) receivers(blocks, SystemNoise);
    if (QRBCfg & 0x04) receivers(blocks, NoiseTemp);
    blocks.send();
}

void G_family(std::string_view code) {
    if (code == "G2") {
        receipt(1, LWPActSample);
        Reply().i32(LWPActSeconds).byte(rf()).f32(LWPdata).f32(LWPWinkel).send();
    } else if (code == "G3") {
        receipt(4, O2LActSample);
        Reply().i32(O2LActSeconds).byte(rf()).floats(O2LBrt, O2LFreqAnz + 1, 20).send();
    } else if (code == "G4") {
        Reply().i32(O2LFreqAnz).floats(O2LFreq, O2LFreqAnz, kLineChannels).send();
    } else if (code == "G5") {
        Reply r;
        r.i32(GPSflag);
        if (GPSflag == 1)
            r.f32(GPSlongitude).f32(GPSlatitude).byte(static_cast<std::uint8_t>(GPSNorthSouth))
                .byte(static_cast<std::uint8_t>(GPSEastWest));
        r.send();
    } else if (code == "G6") {
        receipt(6, SENSActSample);
        Reply().i32(SENSActSeconds).byte(rf()).floats(SENS, 3, 3).send();
    } else if (code == "G7") {
        send_level0_sample();
    } else if (code == "G8") {
        select_level0_blocks();
    } else if (code == "G9") {
        Reply r;
        r.i32(TrackingIntegration);
        if (TrackingIntegration == 0)
            r.i32(IWVActSeconds).byte(rf()).f32(TrackWDLY).f32(TrackLWP).floats(TrackATN, ATNFreqAnz, kATNChannels);
        r.send();
    }
}

// ---- "GB": housekeeping, attenuation, positioner requests ----------------------

// The site position, negative to the west and to the south.
float signed_longitude() { return GPSEastWest == 'W' ? -GPSlongitude : GPSlongitude; }
float signed_latitude() { return GPSNorthSouth == 'S' ? -GPSlatitude : GPSlatitude; }

void send_housekeeping() {
    receipt(0, HKDActSample);
    Reply r;
    r.i32(ActSeconds).byte(static_cast<std::uint8_t>(AlarmFlag)).i32(HKDef);
    if (HKDef & 0x01) r.f32(signed_longitude()).f32(signed_latitude());
    if (HKDef & 0x02) r.f32(TAmbient1).f32(SecondAmbSensor ? TAmbient2 : 0.0f).f32(TReceiver1).f32(TReceiver2);
    if (HKDef & 0x04) r.f32(Rec1Stability).f32(Rec2Stability);
    if (HKDef & 0x08) r.i32(FlashDiskCap);
    if (HKDef & 0x10) r.i32(QualityFlags);
    if (HKDef & 0x20) r.i32(DigFlags);
    r.send();
}

void GBTree(std::string_view code) {
    if (code == "GB1") {
        send_housekeeping();
    } else if (code == "GB3") {
        receipt(3, ATNActSample);
        Reply()
            .i32(ATNActSeconds)
            .byte(rf())
            .floats(ATN, ATNFreqAnz, kATNChannels)
            .f32(combine_ElevAzi(Elevation, Azimuth))
            .send();
    } else if (code == "GB4") {
        Reply r;
        r.i32(PositionQuery);
        if (PositionQuery != 0) r.f32(GotoAzi).f32(GotoElev);
        if (r.send()) PositionQuery = 0;
    } else if (code == "GB5") {
        AzimuthMotionStatus = 0;
    } else if (code == "GB6") {
        set_File_Dumping();
        FileDump = 1;
    } else if (code == "GB7") {
        clear_File_Dumping();
        FileDump = 0;
    }
}

// ---- "GE": file header values ----------------------------------------------------

struct HeaderReply {
    const char* code;
    int* values[3];
    int count;
};

constexpr HeaderReply kHeaderReplies[] = {
    {"GE1", {&LWPTimeRef, &LWPRetrieval, &IntTimeLWP}, 3},
    {"GE2", {&IWVTimeRef, &IWVRetrieval, &IntTimeIWV}, 3},
    {"GE3", {&IRTTimeRef, &IntTimeIRR, nullptr}, 2},
    {"GE4", {&TPTimeRef, &TPRetrieval, &IntTimeTPT}, 3},
    {"GE5", {&HPTimeRef, &HPRetrieval, &IntTimeHP}, 3},
    {"GE6", {&WVLTimeRef, &IntTimeWVL, nullptr}, 2},
    {"GE7", {&O2LTimeRef, &IntTimeO2, nullptr}, 2},
    {"GE8", {&HKDTimeRef, nullptr, nullptr}, 1},
    {"GE9", {&SENSTimeRef, &IntTimeSENS, nullptr}, 2},
    {"GEC", {&TPBTimeRef, &TPBRetrieval, &IntTimeTPB}, 3},
    {"GED", {&BLBTimeRef, nullptr, nullptr}, 1},
    {"GEF", {&BRTTimeRef, &IntTimeBRT, nullptr}, 2},
};

// "GEE": the level-0 file's header values; with a slave the host then
// delivers the slave's alpha and delta-T values.
void send_level0_header() {
    QRBGPSLat = signed_latitude();
    QRBGPSLong = signed_longitude();
    Reply r;
    r.i32(LV0TimeRef).f32(QRBGPSLong).f32(QRBGPSLat);
    if (!alpha_and_delt(r).send()) return;
    if (!(SlavePresent && FileBackup) || !slave_channels_fit()) return;
    const int n = slave_channels();
    int length = 0;
    if (!receive_frame(8 * n, &length)) return;
    Fields f(length);
    for (int i = 0; i < n; ++i) SL_Alpha[i] = f.f32();
    for (int i = 0; i < n; ++i) SL_DelT[i] = f.f32();
}

void GETree(std::string_view code) {
    for (const HeaderReply& h : kHeaderReplies) {
        if (code != h.code) continue;
        Reply r;
        for (int i = 0; i < h.count; ++i) r.i32(*h.values[i]);
        r.send();
        return;
    }
    if (code == "GEB") {
        Reply()
            .i32(ATNTimeRef)
            .i32(ATNRetrieval)
            .i32(IntTimeATN)
            .i32(ATNFreqAnz)
            .floats(ATNFreqs, ATNFreqAnz, kATNChannels)
            .send();
    } else if (code == "GEE") {
        send_level0_header();
    } else if (code == "GEG") {
        Reply r;
        alpha_and_delt(r).send();
    }
}

// ---- "GH", "GI": humidity profile, infrared, water vapour --------------------------

void GHTree(std::string_view code) {
    if (code == "GH1") {
        Reply().i32(HPAltAnz).ints(HPAltitudes, HPAltAnz, kMaxAltitudes).send();
    } else if (code == "GH2") {
        const int with_rh = RelativeHumidity + RHPFlag;
        Reply first;
        first.i32(HPCActSeconds).byte(rf()).floats(HProfile, HPAltAnz, kMaxAltitudes).i32(with_rh);
        if (!first.send() || with_rh == 0) return;
        Reply().floats(RHProfile, HPAltAnz, kMaxAltitudes).send();
    }
}

void GITree(std::string_view code) {
    if (code == "GI1") {
        receipt(7, IRTActSample);
        Reply().i32(IRTActSeconds).byte(rf()).f32(IRTdata).send();
    } else if (code == "GI2") {
        receipt(2, IWVActSample);
        Reply().i32(IWVActSeconds).byte(rf()).f32(IWVdata).f32(IWVWinkel).send();
    } else if (code == "GI3") {
        host_reply::send_float(get_IRR_temp());
    }
}

// ---- "GT": temperature and liquid water profiles -----------------------------------

// Levels of the liquid water profile in its first frame; the rest follow in
// a second frame, sent only when there are any.
constexpr int kFirstFrameLevels = 50;

void GTTree(std::string_view code) {
    if (code == "GT1") {
        Reply().i32(TPAltAnz).ints(TPAltitudes, TPAltAnz, kMaxAltitudes).send();
    } else if (code == "GT2") {
        Reply().i32(TPCActSeconds).byte(rf()).floats(TProfile, TPAltAnz, kMaxAltitudes).send();
    } else if (code == "GT3") {
        Reply().i32(TPBAltAnz).ints(TPBAltitudes, TPBAltAnz, kMaxAltitudes).send();
    } else if (code == "GT4") {
        Reply().i32(TPBActSeconds).byte(BLBrainflag).floats(TProfileB, TPBAltAnz, kMaxAltitudes).send();
    } else if (code == "GT5") {
        StopFlag = 1;
    } else if (code == "GT6") {
        if (LWProfAltAnz < 0 || LWProfAltAnz > kMaxAltitudes) return;
        Reply first;
        first.i32(IRTActSeconds).byte(rf()).floats(LWProfile, kFirstFrameLevels, kMaxAltitudes);
        if (!first.send() || LWProfAltAnz <= kFirstFrameLevels) return;
        Reply()
            .floats(LWProfile + kFirstFrameLevels, LWProfAltAnz - kFirstFrameLevels, kMaxAltitudes - kFirstFrameLevels)
            .send();
    } else if (code == "GT7") {
        if (LWProfAltAnz < 0 || LWProfAltAnz > kMaxAltitudes) return;
        Reply first;
        first.i32(LWProfAltAnz).ints(LWProfAlts, kFirstFrameLevels, kMaxAltitudes);
        if (!first.send() || LWProfAltAnz <= kFirstFrameLevels) return;
        Reply()
            .ints(LWProfAlts + kFirstFrameLevels, LWProfAltAnz - kFirstFrameLevels, kMaxAltitudes - kFirstFrameLevels)
            .send();
    }
}

// ---- "GW": water vapour line, scans, brightness temperatures -----------------------

// The code of a boundary-layer scan angle: its sign times (|angle| + 1000
// azimuth), the azimuth turned by 180 degrees in mode 1.
float scan_angle_code(float angle) {
    const float turn = BLBMode == 1 ? 180.0f : 0.0f;
    const float s = angle >= 0.0f ? 1.0f : -1.0f;
    return s * (std::fabs(angle) + 1000.0f * (ConstAziAngle + turn));
}

// "GW4": the flag frame, then one frame per frequency with its row of the
// angle table. A table whose rows would not fit is not sent at all.
void send_scan_table() {
    const int row = BLBAngAnz + 1;
    if (BLBAngAnz < 0 || BLBFreqanz < 0 || row * 4 > kMaxSentPayload || BLBFreqanz * row > kBLBTableSize) return;
    if (!Reply().i32(BLBActSeconds).byte(BLBrainflag).send()) return;
    for (int i = 0; i < BLBFreqanz; ++i) {
        if (!Reply().floats(BLBTs + i * row, row, row).send()) return;
    }
}

void GWTree(std::string_view code) {
    if (code == "GW1") {
        receipt(5, WVLActSample);
        Reply().i32(WVLActSeconds).byte(rf()).floats(WVLBrt, WVLFreqAnz + 1, 20).send();
    } else if (code == "GW2") {
        Reply().i32(WVLFreqAnz).floats(WVLFreq, WVLFreqAnz, kLineChannels).send();
    } else if (code == "GW3") {
        Reply r;
        r.i32(BLBFreqanz).floats(BLBFreq, BLBFreqanz, kBLBChannels).i32(BLScanAngAnz);
        if (BLScanAngAnz < 0 || BLScanAngAnz > kMaxBLScanAngAnz) return;
        for (int i = 0; i < BLScanAngAnz; ++i) r.f32(scan_angle_code(BLScanAngles[i]));
        r.send();
    } else if (code == "GW4") {
        send_scan_table();
    } else if (code == "GW5") {
        Reply().i32(BRTFreqAnz).floats(BRTFreq, BRTFreqAnz, kBRTChannels).send();
    } else if (code == "GW6") {
        receipt(8, BRTActSample);
        Reply().i32(BRTActSeconds).byte(rf()).floats(BRTBrt, BRTFreqAnz + 1, kBRTChannels).send();
    } else if (code == "GW7") {
        // The direction of a tracking integration, made by the cycle.
        int length = 0;
        if (!receive_frame(8, &length)) return;
        Fields f(length);
        RemoteElevSoll = f.f32();
        RemoteAziSoll = f.f32();
        TrackingIntegration = 1;
        TrackingTrigger = 1;
    }
}

// ---- "Q": sample counters ---------------------------------------------------------

struct CounterReply {
    const char* code;
    const int* counter;
};

constexpr CounterReply kCounterReplies[] = {
    {"Q1", &HKDActSample}, {"Q3", &IRTActSample}, {"Q4", &IWVActSample}, {"Q5", &LWPActSample},
    {"Q6", &O2LActSample}, {"Q7", &SENSActSample}, {"Q9", &WVLActSample}, {"QA", &TPCActSample},
    {"QB", &HPCActSample}, {"QC", &ATNActSample}, {"QD", &TPBActSample}, {"QE", &BLBActSample},
    {"QG", &LV0ActSample}, {"QH", &BRTActSample}, {"QJ", &TrackActSample}, {"QK", &LPRActSample},
};

}  // namespace

void GTree(const char* code) {
    if (file_command(code)) return;
    const std::string_view c(code);
    switch (c.size() > 2 ? c[1] : '\0') {
    case 'B': GBTree(c); return;
    case 'E': GETree(c); return;
    case 'H': GHTree(c); return;
    case 'I': GITree(c); return;
    case 'T': GTTree(c); return;
    case 'W': GWTree(c); return;
    default: break;
    }
    G_family(c);
}

void QTree(const char* code) {
    const std::string_view c(code);
    if (c == "QI") {
        HKDActSample = -1;
        return;
    }
    for (const CounterReply& q : kCounterReplies) {
        if (c == q.code) {
            send_int(*q.counter);
            return;
        }
    }
}
