// The once-per-second work of the instrument (thermal stability, rain flag,
// heater, weather sensors, GPS refresh, archive swap), the receivers'
// thermal stability indicators, the idle integration and the measurement
// status line.
#include <cmath>
#include <cstdint>

#include "acquisition/acquisition.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "host/host.h"
#include "platform/platform.h"
#include "sensors/sensors.h"

int LaufSeconds = 0;
int oldsec = 0;
int Actualize = 0;
int RegenNachlaufZeit = 0;
int Heaterkontrolle = 0;
int FTD = 0;
int GPSact = 0;
int rainflag = 0;

float EnvTemp = 290.0f;
float Airpress = 1000.0f;
float Feuchte = 80.0f;
float SmoothFeuchte = 80.0f;
float HumidityThresh = 0.7f;

int TS1Lauf = 0, TS2Lauf = 0;
int TS1Fill = 1, TS2Fill = 1;
float TS1Sum1 = 0.0f, TS1Sum2 = 0.0f, TS2Sum1 = 0.0f, TS2Sum2 = 0.0f;
float ThSt1[650] = {}, ThSt2[650] = {};
float Rec1Stability = -1.0f, Rec2Stability = -1.0f;

namespace {

constexpr int kRainBit = 0x00010000;          // bit 16
constexpr int kHeaterBit = 0x00020000;        // bit 17
constexpr int kPowerFailureBit = 0x10000000;  // bit 28

constexpr int kRainAfterRunSeconds = 900;
constexpr std::uint32_t kGpsCheckPeriod = 600;  // seconds
constexpr int kGpsClockPeriod = 7200;      // seconds
constexpr int kStabilityWindow = 600;      // samples, one per second
constexpr int kStabilityHalf = 300;
constexpr float kStabilityLimit = 0.05f;   // K between the two five-minute means

void set_bit(int mask, bool on) {
    if (on)
        DigFlags |= mask;
    else
        DigFlags &= ~mask;
}

// One receiver's stability indicator: the difference between the mean
// temperature of the older and of the newer five of the last ten minutes.
struct StabilityIndicator {
    int& lauf;
    int& fill;
    float& sum_older;
    float& sum_newer;
    float* ring;
    float& stability;
    int stable_bit;
    int unstable_bit;

    void feed(float t) {
        if (lauf == kStabilityWindow) {
            lauf = 0;
            fill = 0;
        }
        float m1 = 0.0f, m2 = 0.0f;
        if (fill) {
            if (lauf < kStabilityHalf)
                sum_older += t;
            else
                sum_newer += t;
            ring[lauf] = t;
        } else {
            const int i = lauf;
            const int k = (i + kStabilityHalf) % kStabilityWindow;
            sum_older -= ring[i];
            sum_newer += t;
            ring[i] = t;
            sum_older += ring[k];
            sum_newer -= ring[k];
            m1 = sum_older / static_cast<float>(kStabilityHalf);
            m2 = sum_newer / static_cast<float>(kStabilityHalf);
            stability = std::fabs(m1 - m2);
        }
        lauf += 1;
        if (fill) {
            set_bit(stable_bit | unstable_bit, false);
        } else if (std::fabs(m1 - m2) > kStabilityLimit) {
            set_bit(unstable_bit, true);
            set_bit(stable_bit, false);
        } else {
            set_bit(stable_bit, true);
            set_bit(unstable_bit, false);
        }
    }
};

void switch_heater(bool on) {
    set_digital_IOs(on ? 1 : 0);
    set_bit(kHeaterBit, on);
}

}  // namespace

void TS1_Indicator(float t) {
    StabilityIndicator{TS1Lauf, TS1Fill, TS1Sum1, TS1Sum2, ThSt1, Rec1Stability, 0x01000000, 0x02000000}
        .feed(t);
}

void TS2_Indicator(float t) {
    StabilityIndicator{TS2Lauf, TS2Fill, TS2Sum1, TS2Sum2, ThSt2, Rec2Stability, 0x04000000, 0x08000000}
        .feed(t);
}

void Timeloop() {
    get_stable_clock(&ActYear, &ActMonth, &ActDay, &ActHour, &ActMinute, &ActSecond);
    poll_comm();
    const int s = generate_seconds(ActYear, ActMonth, ActDay, ActHour, ActMinute, ActSecond);
    if (s == oldsec) {
        Actualize = 0;
        return;
    }

    // Once per new clock second from here on.
    get_receiver1_temp();
    get_receiver2_temp();
    get_ambient_temp();
    TS1_Indicator(TReceiver1);
    TS2_Indicator(TReceiver2);

    LaufSeconds += 1;
    oldsec = s;

    if ((DigFlags & kPowerFailureBit) && PowerFailureCounter != 0)
        PowerFailureCounter -= 1;
    else
        set_bit(kPowerFailureBit, false);

    if (RegenNachlaufZeit != 0) RegenNachlaufZeit -= 1;
    Heaterkontrolle += 1;
    FTD += 1;
    GPSact += 1;

    ActSeconds = engine_seconds(s);
    Actualize = 1;

    swap_data();

    const ModelEntry& model = model_entry(OwnC);
    rainflag = model.no_peripheral_ports ? 0 : shutter_status_command();
    set_bit(kRainBit, rainflag != 0);
    if (rainflag != 0) RegenNachlaufZeit = kRainAfterRunSeconds;

    // The receiver's state of the GPS is refreshed every ten minutes.
    // The count is unsigned past January 2069: its multiples are taken as such.
    if (GPSflag != 0 && static_cast<std::uint32_t>(ActSeconds) % kGpsCheckPeriod == 0) GPSflag = GPS();

    // The heater keeps dew and rain off the radome: on at high humidity and
    // for the after-run time after the last rain.
    if (Heaterkontrolle > 9) {
        switch_heater(SmoothFeuchte / 100.0f >= HumidityThresh || RegenNachlaufZeit != 0);
        Heaterkontrolle = 0;
    }

    if (FTD > 9) {
        EnvTemp = get_environmental_temp();
        Smooth_Env_TS(EnvTemp);
        Airpress = get_pressure();
        Feuchte = get_humidity() * 100.0f;
        Smooth_HS(Feuchte);
        poll_comm();
        FTD = 0;
    }

    if (GPSact > kGpsClockPeriod) {
        aktualisiere_GPS();
        GPSact = 0;
    }
}

void Idle_Integration() {
    if (FullDickeFlag) set_noise_diodes(0, 1);
    for (int k = 0; k < 6; ++k) {
        const bool on_phase = (k % 2) == 0;
        bool switched = false;
        if (DickeSwitch1 || FullDickeFlag) {
            set_noise_diodes(on_phase ? 1 : 0, -1);
            switched = true;
        }
        if (DickeSwitch2 && !FullDickeFlag) {
            set_noise_diodes(-1, on_phase ? 1 : 0);
            switched = true;
        }
        if (switched) ndelay(SwitchDelay);
        for (int pass = 0; pass < chanintcount; ++pass) {
            poll_comm();
            int ok;
            if (channelflag[0]) {
                for (int i = 0; i < Rec1FreqAnz; ++i) chan_fb(1, i, &ok);
            }
            if (channelflag[1]) {
                for (int i = 0; i < Rec2FreqAnz; ++i) chan_fb(2, i, &ok);
            }
        }
    }
    if (FullDickeFlag) set_noise_diodes(0, 0);
}

void disp_meas_status() {
    const char* text = nullptr;
    switch (measurementflag) {
        case 0: text = "Masurement Status: STANDBY                "; break;
        case 1: text = "Masurement Status: MEASUREMENT RUNNING... "; break;
        case 2: text = "Masurement Status: CALIBRATING...         "; break;
        case 3: text = "Masurement Status: MEASUREMENT HALTED     "; break;
        case 4: text = "Masurement Status: ABSOLUTE CALIBRATION..."; break;
        default: return;
    }
    platform::console_line(1, 24, text);
}
