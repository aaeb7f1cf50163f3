// Scanning mode: instead of looking in one direction, the instrument steps
// or sweeps its elevation mirror and azimuth positioner along the scans of
// the definition, grouped into frames, and takes product samples at every
// position. Every frame runs once, each as often as the definition repeats
// it; then the definition ends. The host may pace the scans: before each
// position sample the mode waits, at most 2 s, until the host has fetched
// the samples of the one before (at most ten such time-outs a frame, then it
// runs at full speed for the rest of the frame).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "engine/product_seconds.h"
#include "engine/scanning.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"

namespace {

constexpr int kOn = 3;
// Product elements of Products.
enum Product { kLWP, kIWV, kATN, kHKD, kO2L, kWVL, kHPC, kTPC, kTPB, kSENS, kIRR, kBLB, kBRT };

constexpr int kScanSeconds = 1000;        // the duration the host is told; the frames end the mode
constexpr float kNoiseDiodeCode = 1000.0f;  // start elevations above it: + 2000, noise diodes on
constexpr float kNoiseDiodeOffset = 2000.0f;
constexpr int kNoZenithSkipping = 1000000;  // sweeps below -1000000 samples take the zenith every pass
constexpr float kPassTolerance = 0.1f;      // degrees an axis may overshoot its stop and still be visited
constexpr float kZenithTolerance = 0.05f;
constexpr float kZenith = 90.0f;
constexpr int kNotAwaited = -10;            // a sample number no product counter reaches
constexpr int kDownloadChecks = 400;        // the wait for the host: 400 checks 5 ms apart
constexpr int kDownloadCheckMs = 5;
constexpr int kMaxTimeouts = 10;            // per frame

// The scanning products in the order the cycle takes them each second.
constexpr ScanProduct kSecondOrder[] = {kScanHKD, kScanBRT, kScanLWP, kScanIWV, kScanATN,
                                        kScanWVL, kScanO2L, kScanSENS, kScanIRR};

// The product forms samples in this definition: on, with a positive
// integration time (the definition's start names one that is not), and the
// infrared temperature only with its interface. The water vapour derived
// from a humidity profile is not made along scans, which retrieve no
// profiles. Housekeeping takes part in stepping scans only.
bool takes_part(int product, bool sweeping) {
    switch (product) {
        case kScanHKD: return Products[kHKD] != 0 && IntTimeHKD > 0 && !sweeping;
        case kScanLWP: return Products[kLWP] == kOn && IntTimeLWP > 0;
        case kScanIWV: return Products[kIWV] == kOn && IntTimeIWV > 0 && AddIWV == 0;
        case kScanATN: return Products[kATN] >= kOn && IntTimeATN > 0;
        case kScanO2L: return Products[kO2L] == kOn && IntTimeO2 > 0;
        case kScanWVL: return Products[kWVL] == kOn && IntTimeWVL > 0;
        case kScanSENS: return Products[kSENS] == kOn && IntTimeSENS > 0;
        case kScanIRR: return Products[kIRR] == kOn && IntTimeIRR > 0 && IRRFlag != 0;
        case kScanBRT: return Products[kBRT] == kOn && IntTimeBRT > 0;
        default: return false;
    }
}

int sample_counter(int product) {
    switch (product) {
        case kScanHKD: return HKDActSample;
        case kScanLWP: return LWPActSample;
        case kScanIWV: return IWVActSample;
        case kScanATN: return ATNActSample;
        case kScanO2L: return O2LActSample;
        case kScanWVL: return WVLActSample;
        case kScanSENS: return SENSActSample;
        case kScanIRR: return IRTActSample;
        case kScanBRT: return BRTActSample;
        default: return kNotAwaited;
    }
}

float decoded_elevation(float code) { return code > kNoiseDiodeCode ? code - kNoiseDiodeOffset : code; }

// An axis of a stepping scan, or the azimuth of a sweep, one increment on:
// done when the increment is 0 (or too small to move the angle) or when it
// passes its stop by more than the tolerance; a done axis stands at its stop.
void advance(float& angle, float step, float stop, bool& done) {
    if (done) return;
    const float next = angle + step;
    const bool passed = (step > 0.0f && next - stop > kPassTolerance) || (step < 0.0f && stop - next > kPassTolerance);
    if (step == 0.0f || next == angle || passed) {
        angle = stop;
        done = true;
        return;
    }
    angle = next;
}

// The elevation of a sweep, one increment in the sweep's direction: done
// when the increment is 0, or when it passes the stop (forward) or the start
// (back) by more than the tolerance, where it then stands.
void sweep_elevation(ScanWalk& w) {
    if (w.elevation_step == 0.0f) {
        w.elevation_done = true;
        return;
    }
    const float travel = static_cast<float>(w.direction) * w.elevation_step;
    const float end = w.direction > 0 ? w.stop_elevation : w.start_elevation;
    const float next = w.elevation + travel;
    const bool passed = (travel > 0.0f && next - end > kPassTolerance) || (travel < 0.0f && end - next > kPassTolerance);
    if (next == w.elevation || passed) {
        w.elevation = end;
        w.elevation_done = true;
        return;
    }
    w.elevation = next;
}

}  // namespace

// ---- the walk over a scan's positions --------------------------------------------

const char* scan_fault(int s) {
    if (s < 0 || s >= ScanAnz || s >= kMaxScans) return "does not exist";
    if (ScanSamples[s] == 0) return "takes 0 samples per position";
    const float angles[] = {ScanStartAngles[s],  ScanStopAngles[s],  ScanIncAngles[s],
                            ScanStartAngles2[s], ScanStopAngles2[s], ScanIncAngles2[s]};
    for (float a : angles)
        if (!std::isfinite(a)) return "has an angle that is not a number";
    return nullptr;
}

ScanWalk begin_scan(int s) {
    ScanWalk w;
    w.scan = s;
    if (ScanSamples[s] < -kNoZenithSkipping) {
        w.no_zenith_skipping = true;
        ScanSamples[s] += kNoZenithSkipping;
    }
    const int n = ScanSamples[s];
    w.sweeping = n < 0;
    w.samples = n < 0 ? -n : n;

    const float code = ScanStartAngles[s];
    w.noise_diodes = code > kNoiseDiodeCode;
    w.start_elevation = decoded_elevation(code);
    w.elevation = w.start_elevation;
    w.stop_elevation = ScanStopAngles[s];
    w.elevation_step = std::fabs(ScanIncAngles[s]);
    if (w.elevation > w.stop_elevation) w.elevation_step = -w.elevation_step;

    w.stop_azimuth = ScanStopAngles2[s];
    w.azimuth_step = std::fabs(ScanIncAngles2[s]);
    if (ScanStartAngles2[s] > w.stop_azimuth) w.azimuth_step = -w.azimuth_step;
    w.azimuth = std::trunc(ScanStartAngles2[s] * 10.0f) / 10.0f;

    w.zenith_visited = std::fabs(w.elevation - kZenith) < kZenithTolerance;
    return w;
}

void next_position(ScanWalk& w) {
    if (w.done) return;
    if (!w.sweeping) {
        advance(w.elevation, w.elevation_step, w.stop_elevation, w.elevation_done);
        advance(w.azimuth, w.azimuth_step, w.stop_azimuth, w.azimuth_done);
        w.done = w.elevation_done && w.azimuth_done;
        return;
    }
    // Every pass of this loop moves the elevation or the azimuth towards an
    // end, so it ends.
    do {
        sweep_elevation(w);
        if (w.elevation_done) {
            advance(w.azimuth, w.azimuth_step, w.stop_azimuth, w.azimuth_done);
            w.direction = -w.direction;
            if (!w.azimuth_done) w.elevation_done = false;
        }
        const bool zenith = std::fabs(w.elevation - kZenith) < kZenithTolerance;
        w.at_zenith = w.zenith_visited && zenith;
        if (zenith) w.zenith_visited = true;
        w.done = w.elevation_done && w.azimuth_done;
    } while (!w.done && w.at_zenith && !w.no_zenith_skipping);
}

// ---- the mode ----------------------------------------------------------------------

namespace {

enum class Go { kOn, kKey };

struct ScanningState {
    int awaited = 0;         // samples of the last position sample that the host can fetch
    int timeouts = 0;        // download time-outs of the frame
    bool scheduler_done = false;       // sweeps: the scheduler ran in this frame repetition
    bool position_scheduled = false;   // stepping: the scheduler ran at this position
};
ScanningState mode;

bool key_pressed() {
    if (!platform::key_waiting()) return false;
    measurementflag = 0;
    disp_meas_status();
    return true;
}

// Waits, serving the host, until it has fetched the samples of the last
// position sample; a host that has not after about 2 s counts a time-out,
// and after the tenth of a frame the mode no longer waits in that frame.
Go wait_for_download() {
    if (DownLoaded >= mode.awaited || mode.timeouts >= kMaxTimeouts) return Go::kOn;
    for (int k = 0; k < kDownloadChecks; ++k) {
        if (key_pressed()) return Go::kKey;
        if (measurementflag == 0) return Go::kOn;
        poll_comm();
        if (DownLoaded >= mode.awaited) return Go::kOn;
        ndelay(kDownloadCheckMs);
    }
    if (DownLoaded >= mode.awaited) return Go::kOn;
    mode.timeouts += 1;
    if (mode.timeouts < kMaxTimeouts)
        fault_line("Scanning: samples not fetched by the host, time-out %d of %d", mode.timeouts, kMaxTimeouts);
    else
        fault_line("Scanning: samples not fetched by the host, %d time-outs: frame goes on", mode.timeouts);
    return Go::kOn;
}

void integrate(const ScanWalk& w, float* tb1, float* tb2) {
    for (int c = 0; c < 7; ++c) tb1[c] = tb2[c] = std::numeric_limits<float>::quiet_NaN();
    const int short_integration = w.sweeping ? 1 : 0;
    if (w.noise_diodes)
        get_1000ms_channel_integration_BTs_plusN(tb1, tb2, short_integration, 1);
    else
        get_1000ms_channel_integration_BTs(tb1, tb2, short_integration, 1);
}

// One sample of every product at the position: once per new clock second
// the scheduler (at the first second of a stepping scan's position and of
// the first sweep of a frame repetition), one integration, and the products
// whose sample of the position is still open. Halted, only the host is
// served.
Go position_sample(const ScanWalk& w) {
    if (wait_for_download() == Go::kKey) return Go::kKey;
    bool taking[kScanProducts] = {};
    int open = 0;
    DownLoaded = 0;
    for (int p = 0; p < kScanProducts; ++p) {
        taking[p] = takes_part(p, w.sweeping);
        DownloadSamples[p] = taking[p] ? sample_counter(p) + 1 : kNotAwaited;
        if (taking[p]) ++open;
    }
    int made = 0;
    float tb1[7], tb2[7];
    while (open > 0 && measurementflag != 0) {
        if (key_pressed()) return Go::kKey;
        if (measurementflag == 3) {
            while (measurementflag == 3) {
                if (key_pressed()) return Go::kKey;
                poll_comm();
            }
            continue;
        }
        poll_comm();
        Timeloop();
        if (Actualize == 0) continue;
        bool& scheduled = w.sweeping ? mode.scheduler_done : mode.position_scheduled;
        if (!scheduled) {
            Calibration_Scheduler();
            scheduled = true;
        }
        integrate(w, tb1, tb2);
        take_second(tb1, tb2);
        for (ScanProduct p : kSecondOrder) {
            if (!taking[p]) continue;
            const SampleStep step = scan_product_second(p);
            if (step == SampleStep::kOpen) continue;
            taking[p] = false;
            --open;
            if (step == SampleStep::kMade) ++made;
        }
    }
    // A dropped sample is nothing the host could fetch.
    mode.awaited = made;
    return Go::kOn;
}

Go run_scan(int s) {
    if (const char* why = scan_fault(s)) {
        fault_line("Scanning: scan %d %s, skipped", s, why);
        return Go::kOn;
    }
    ScanWalk w = begin_scan(s);
    while (!w.done && measurementflag != 0) {
        goto_position(w.azimuth, w.elevation);
        // The calibrations are due once per position of a stepping scan,
        // once per frame repetition on sweeps.
        mode.position_scheduled = false;
        for (int k = 0; k < w.samples && measurementflag != 0; ++k)
            if (position_sample(w) == Go::kKey) return Go::kKey;
        next_position(w);
    }
    return Go::kOn;
}

// The repetition starts on the next multiple of RepTrigPeriod, with the
// mirror already at the frame's first position.
Go wait_for_repetition_trigger(int f) {
    const int first = FrameStartScans[f];
    goto_position(ScanStartAngles2[first], decoded_elevation(ScanStartAngles[first]));
    if (RepTrigPeriod < 1) {
        fault_line("Scanning: repetition period %d s, repetitions start at once", RepTrigPeriod);
        return Go::kOn;
    }
    Timeloop();
    const long long period = RepTrigPeriod;
    const long long now = ActSeconds;
    long long slot = now >= 0 ? now / period : -((-now + period - 1) / period);
    long long trigger = (slot + 1) * period;
    if (trigger > std::numeric_limits<int>::max()) trigger = std::numeric_limits<int>::max();
    while (ActSeconds < trigger) {
        if (key_pressed()) return Go::kKey;
        if (measurementflag == 0) return Go::kOn;
        Timeloop();
        poll_comm();
    }
    return Go::kOn;
}

// A frame that names a scan the definition does not hold, or is repeated
// less than once, is passed over.
bool frame_runnable(int f) {
    for (int s : {FrameStartScans[f], FrameStopScans[f]}) {
        if (s >= 0 && s < ScanAnz) continue;
        fault_line("Scanning: frame %d names scan %d of %d scans, skipped", f, s, ScanAnz);
        return false;
    }
    if (FrameReps[f] < 1) {
        fault_line("Scanning: frame %d repeated %d times, skipped", f, FrameReps[f]);
        return false;
    }
    return true;
}

Go frame_repetition(int f) {
    if (RepTrig && wait_for_repetition_trigger(f) == Go::kKey) return Go::kKey;
    const int first = FrameStartScans[f];
    const int last = FrameStopScans[f];
    const int direction = first <= last ? 1 : -1;
    mode.scheduler_done = false;
    for (int s = first; measurementflag != 0; s += direction) {
        if (run_scan(s) == Go::kKey) return Go::kKey;
        if (s == last) break;
    }
    return Go::kOn;
}

}  // namespace

ModeEnd scanning_mode() {
    MeasDuration = kScanSeconds;
    MeasStopTime = seconds_after(StartTime, kScanSeconds);
    for (int& d : DownloadSamples) d = kNotAwaited;
    mode = ScanningState{};
    // The first position does not wait for the host.
    DownLoaded = mode.awaited;
    const int frames = FrameAnz < kMaxFrames ? FrameAnz : kMaxFrames;
    if (frames <= 0) fault_line("Scanning: the definition has no frames");
    for (int f = 0; f < frames && measurementflag != 0; ++f) {
        if (!frame_runnable(f)) continue;
        mode.timeouts = 0;
        for (int r = 0; r < FrameReps[f] && measurementflag != 0; ++r)
            if (frame_repetition(f) == Go::kKey) return ModeEnd::kKeyPress;
    }
    return ModeEnd::kStopped;
}
