// The measurement settings family "A": the state of the run ("A1"), its
// stop ("A2"), the engine's time ("A3"), the definition sign ("A7") and
// the measurement settings themselves ("A6" reads, "A8" sets them). A code
// the family does not know is ignored without an answer.
#include <string_view>

#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "host/reply.h"
#include "platform/platform.h"

using host_reply::Fields;
using host_reply::Reply;

namespace {

void send_int(int value) {
    std::uint8_t bytes[4];
    put_int(bytes, value);
    send_to_external_PC(bytes, 4, 0);
}

// "A1": the calibrations running, the time base and the run's times, the
// file switch, the pass (from 1), the boundary-layer scan and the passes.
void send_run_state() {
    const int values[] = {RelCalActive, NoiseCalActive, SkyTipCalActive, ActSeconds, UTCflag, MeasDuration,
                          StartTime,    MeasStopTime,   FileBackup,      MeasReps + 1, BLBon, BatchRepetition};
    std::uint8_t bytes[sizeof values];
    for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) put_int(bytes + 4 * i, values[i]);
    send_to_external_PC(bytes, sizeof bytes, 0);
}

// Product codes of the settings reply: LWP .. BLB, without BRT.
constexpr int kSettingsProducts = 14;

// "A6": the products, the sky tip's thresholds and angles, time base and
// recording switches, and the satellite tracking settings when it is on.
void send_settings() {
    Reply r;
    r.ints(Products, kSettingsProducts, kProductCodes).f32(HumidityThresh);
    for (const float* pair : {SLZenitThresh, SLVariaThresh, SLChiThresh, SLCorrThresh}) r.f32(pair[0]).f32(pair[1]);
    r.i32(MASkyTipChiThresh).i32(MASkyTipCorrThresh).i32(MASkyTipZenitThresh);
    r.i32(SkyTipAngAnz).floats(SkyTipAngles, SkyTipAngAnz, kMaxSkyTipAngles);
    for (int v : {LocalTimeShift, UTCflag, IntTimeHKD, DetVoltRec, FileBackup, RelCalIntTime, SatTrackEnable, LWMFlag})
        r.i32(v);
    if (SatTrackEnable != 0) {
        r.i32(TrackPeriod).i32(Track1st).i32(TrackSatNo).i32(TrackAll);
        r.f32(TrackElevMin).f32(TrackAziMin).f32(TrackAziMax).f32(TrackRadAlt);
    }
    r.send();
}

// "A8": the host sets the thresholds, the sky tip's angles, the time base
// and the recording switches. A frame shorter than its fields, or with
// more sky tip angles than the list holds, is refused whole.
void receive_settings() {
    int length = 0;
    if (!host_reply::receive_frame(1, &length)) return;
    // 1 + 8 floats and 3 ints, the angle count, the angles, then 7 ints.
    constexpr int kAngleCountAt = 4 * 12;
    if (length < kAngleCountAt + 4) return;
    const int angles = array_int(Array + kAngleCountAt);
    if (angles < 0 || angles > kMaxSkyTipAngles) {
        platform::console_line(1, kRunMessageRow, "Settings from host: REFUSED (sky tip angles out of range)");
        return;
    }
    if (length < kAngleCountAt + 4 + 4 * angles + 4 * 7) return;
    Fields f(length);
    HumidityThresh = f.f32();
    for (float* pair : {MAZenitThresh, MAVariaThresh, MAChiThresh, MACorrThresh}) {
        pair[0] = f.f32();
        pair[1] = f.f32();
    }
    MASkyTipChiThresh = f.i32();
    MASkyTipCorrThresh = f.i32();
    MASkyTipZenitThresh = f.i32();
    SkyTipAngAnz = f.i32();
    for (int i = 0; i < SkyTipAngAnz; ++i) SkyTipAngles[i] = f.f32();
    for (int* v : {&LocalTimeShift, &UTCflag, &IntTimeHKD, &HKDef, &DetVoltRec, &FileBackup, &RelCalIntTime}) *v = f.i32();
}

}  // namespace

void ATree(const char* code) {
    const std::string_view c(code);
    if (c == "A1") {
        send_run_state();
    } else if (c == "A2") {
        // Standby; the sample numbers stay for the host.
        measurementflag = 0;
        disp_meas_status();
    } else if (c == "A3") {
        send_int(ActSeconds);
    } else if (c == "A6") {
        send_settings();
    } else if (c == "A7") {
        send_int(ProductFlag);
    } else if (c == "A8") {
        receive_settings();
    }
}
