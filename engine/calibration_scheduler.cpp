// The calibration scheduler: while a definition runs, decides once per call
// of the measurement cycle whether the noise calibration, the sky tip or the
// relative calibration is due, by its period or on the clock's grid, or asked
// for by the host, and runs it to its end inside the call. It keeps the
// times of the last and the next run of each kind for the host.
//
// Interval schedules wait until the clock is strictly past the next time;
// clock-aligned ones calibrate at the slot itself. After each section that
// was entered the clock is read again, since a calibration lasts many
// seconds and the next section decides on the new time.
#include <cstdint>

#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"

int FirstNoiseCal = 0, FirstSkyDipCal = 0, FirstRelCal = 0;
int NextNoiseCalTime = 0, NextRelCalTime = 0, NextSkyDipCalTime = 0;
int LastSkyDipCalTime = 0;
int NoiseCalNow = 0, RelCalNow = 0, TipCalNow = 0;

namespace {

constexpr int kSecondsPerDay = 86400;

ScheduledCalibrations g_calibrations = {noise_calibration, relative_calibration, skytip_calibration};
// A calibration serves the host link; nothing it reaches from there may
// start the scheduler again inside it.
bool g_scheduling = false;
// The refusal of a relative calibration without integrations is shown once
// per definition.
bool g_relative_refusal_shown = false;

// Model codes whose sky tip runs.
bool sky_tips(int model_code) {
    constexpr int kModels[] = {2, 3, 4, 6, 7, 8, 9, 10};
    for (int m : kModels)
        if (m == model_code) return true;
    return false;
}

// Runs one calibration, marked for the host as the scheduler's. A request
// of its kind is taken as it starts, so that one the host sends while it
// runs is served by the next call instead of being lost with this one.
void run_calibration(void (*calibration)(), int* request) {
    if (request) *request = 0;
    CalibrationRunning = 1;
    calibration();
    CalibrationRunning = 0;
}

// Without a period an interval schedule calibrates at every call, and a
// clock-aligned one at every call from its last slot on: said once, when the
// schedule is set up.
void announce_period(const char* name, int period) {
    if (period >= 1) return;
    platform::console_line_printf(1, kRunMessageRow, platform::kScreenColumns,
                                  "%s Calibration Period %d s: calibrating at every cycle", name, period);
}

void next_aligned(int* next, int period) {
    if (period >= 1) *next = next_aligned_time(ActSeconds, period);
}

// ---- Noise calibration --------------------------------------------------

// Both receivers were noise-calibrated in this call: the relative
// calibration of the same call is left out.
bool noise_calibrated_both(bool calibrated) { return calibrated && NoiseCalHumProf && NoiseCalTempProf; }

bool noise_section() {
    bool calibrated = false;
    if (NoiseCalTrigger == 0) {
        if (FirstNoiseCal == 0) {
            announce_period("Noise", NoiseCalPeriod);
            LastNoiseCalTime = ActSeconds;
            NextNoiseCalTime = seconds_after(ActSeconds, NoiseCalPeriod);
            run_calibration(g_calibrations.noise, nullptr);
            poll_comm();
            FirstNoiseCal = 1;
            calibrated = true;
        } else if (ActSeconds > NextNoiseCalTime || NoiseCalNow) {
            LastNoiseCalTime = ActSeconds;
            NextNoiseCalTime = seconds_after(ActSeconds, NoiseCalPeriod);
            run_calibration(g_calibrations.noise, &NoiseCalNow);
            calibrated = true;
        }
    } else if (FirstNoiseCal == 0) {
        announce_period("Noise", NoiseCalPeriod);
        next_aligned(&NextNoiseCalTime, NoiseCalPeriod);
        FirstNoiseCal = 1;
    } else if (ActSeconds >= NextNoiseCalTime || NoiseCalNow) {
        LastNoiseCalTime = ActSeconds;
        run_calibration(g_calibrations.noise, &NoiseCalNow);
        poll_comm();
        next_aligned(&NextNoiseCalTime, NoiseCalPeriod);
        calibrated = true;
    }
    return noise_calibrated_both(calibrated);
}

// ---- Sky tipping ----------------------------------------------------------

// False when the section ended without being entered for this model.
bool sky_tip_section() {
    if (!sky_tips(OwnC)) {
        LastSkyDipCalTime = 0;
        NextSkyDipCalTime = 0;
        return false;
    }
    const int period = SkyTipPeriode;
    if (SkyTipReference != 0) {
        if (FirstSkyDipCal == 0) {
            announce_period("Sky Tip", period);
            // Without a start tip the next time stays as the previous
            // definition left it (0 after power-up: the first comes next).
            if (SkyTipStartMode) {
                if (rainflag) {
                    NextSkyDipCalTime = seconds_after(ActSeconds, period / 2);
                } else {
                    LastSkyDipCalTime = ActSeconds;
                    NextSkyDipCalTime = seconds_after(ActSeconds, period);
                    run_calibration(g_calibrations.skytip, nullptr);
                }
            }
            poll_comm();
            FirstSkyDipCal = 1;
        } else if (ActSeconds > NextSkyDipCalTime || TipCalNow) {
            // In rain the tip waits half a period, and a request waits with it.
            if (rainflag) {
                NextSkyDipCalTime = seconds_after(ActSeconds, period / 2);
            } else {
                LastSkyDipCalTime = ActSeconds;
                NextSkyDipCalTime = seconds_after(ActSeconds, period);
                run_calibration(g_calibrations.skytip, &TipCalNow);
            }
        }
    } else if (FirstSkyDipCal == 0) {
        announce_period("Sky Tip", period);
        next_aligned(&NextSkyDipCalTime, period);
        if (SkyTipStartMode && !rainflag) {
            LastSkyDipCalTime = ActSeconds;
            run_calibration(g_calibrations.skytip, nullptr);
        }
        FirstSkyDipCal = 1;
    } else if (ActSeconds >= NextSkyDipCalTime || TipCalNow) {
        // In rain the slot is skipped; a request waits for the rain's end.
        if (!rainflag) {
            LastSkyDipCalTime = ActSeconds;
            run_calibration(g_calibrations.skytip, &TipCalNow);
        }
        poll_comm();
        next_aligned(&NextSkyDipCalTime, period);
    }
    return true;
}

// ---- Relative calibration -------------------------------------------------

// A relative calibration averages RelCalIntTime integrations: without any
// there is nothing to take, so it is refused with a line instead of run.
void relative_calibration_now(int* request) {
    if (RelCalIntTime < 1) {
        if (request) *request = 0;
        if (!g_relative_refusal_shown) {
            platform::console_line_printf(1, kRunMessageRow, platform::kScreenColumns,
                                          "Relative Calibration Int Time %d: NOT RUN", RelCalIntTime);
            g_relative_refusal_shown = true;
        }
        return;
    }
    LastRelCalTime = ActSeconds;
    run_calibration(g_calibrations.relative, request);
}

void relative_section(bool skip) {
    if (RelCalTrigger == 0) {
        if (FirstRelCal == 0) {
            announce_period("Relative", RelCalPeriod);
            if (!skip) relative_calibration_now(nullptr);
            poll_comm();
            FirstRelCal = 1;
            NextRelCalTime = seconds_after(ActSeconds, RelCalPeriod);
        } else if (ActSeconds > NextRelCalTime || RelCalNow) {
            if (!skip) relative_calibration_now(&RelCalNow);
            poll_comm();
            NextRelCalTime = seconds_after(ActSeconds, RelCalPeriod);
        }
    } else if (FirstRelCal == 0) {
        announce_period("Relative", RelCalPeriod);
        next_aligned(&NextRelCalTime, RelCalPeriod);
        FirstRelCal = 1;
    } else if (ActSeconds >= NextRelCalTime || RelCalNow) {
        if (!skip) relative_calibration_now(&RelCalNow);
        poll_comm();
        next_aligned(&NextRelCalTime, RelCalPeriod);
    }
}

}  // namespace

void set_scheduled_calibrations(const ScheduledCalibrations& calibrations) { g_calibrations = calibrations; }

// The seconds count is formed modulo 2^32 (it passes 2^31 in 2069), and so
// is the slot.
int next_aligned_time(int t, int period) {
    if (period < 1) return t;
    const std::uint64_t u = static_cast<std::uint32_t>(t);
    const std::uint64_t p = static_cast<std::uint64_t>(period);
    const std::uint64_t day = u / kSecondsPerDay;
    const std::uint64_t s = u % kSecondsPerDay;
    return static_cast<int>(static_cast<std::uint32_t>(day * kSecondsPerDay + p * (s / p + 1)));
}

void Calibration_Scheduler() {
    if (g_scheduling) return;
    g_scheduling = true;
    if (FirstRelCal == 0) g_relative_refusal_shown = false;

    bool both_receivers = false;
    if (measurementflag == 1 && EnableNoiseCal) {
        both_receivers = noise_section();
        refresh_current_time();
    }
    if (measurementflag == 1 && EnableSkyTipMaster) {
        if (sky_tip_section()) refresh_current_time();
    }
    if (measurementflag == 1 && EnableRelCal) {
        relative_section(both_receivers);
        refresh_current_time();
    }
    g_scheduling = false;
}
