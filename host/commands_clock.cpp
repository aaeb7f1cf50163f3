// The family "C": the clock and the GPS time ("C6", "C9"), the calibration
// values the host reads ("C3" gains, "C4" gains and system noise, "C5" the
// last sky tip) and the channel monitor's Dicke switches ("C7", "C8").
// "C1" and "C2" are file transfers (host/host.h, file_command). A code the
// family does not know is ignored without an answer.
#include <cstdint>
#include <string_view>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "host/host.h"
#include "host/reply.h"
#include "platform/platform.h"
#include "sensors/sensors.h"

using host_reply::receive_frame;
using host_reply::Reply;

namespace {

// The console row of a refused host command.
constexpr int kFaultRow = 23;

// Channels of both receivers; the host's reads of the calibration arrays
// take this many values from their start.
int own_channels() { return Rec1FreqAnz + Rec2FreqAnz; }

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// A date and time the clock and the seconds count can hold: 2001 to 2099.
bool possible_time(int year, int month, int day, int hour, int minute, int second) {
    if (year < 2001 || year > 2099 || month < 1 || month > 12) return false;
    if (day < 1 || day > days_in_month(year, month)) return false;
    return hour < 24 && minute < 60 && second < 60;
}

// "C6": the host sets the clock. An impossible date or time is refused
// whole: the clock keeps running as it was and row 23 shows what came.
void set_clock_from_host() {
    if (!receive_frame(6)) return;
    const std::uint8_t* b = Array;
    const int year = 2000 + b[0];
    if (!possible_time(year, b[1], b[2], b[3], b[4], b[5])) {
        platform::console_line_printf(1, kFaultRow, platform::kScreenColumns,
                                      "Clock: REFUSED Date:%02d|%02d|%04d  Time:%02d|%02d|%02d", b[2], b[1], year,
                                      b[3], b[4], b[5]);
        return;
    }
    set_date_and_time(b[0], b[1], b[2], b[3], b[4], b[5]);
    platform::console_line_printf(45, 8, platform::kScreenColumns, "Date:%02d|%02d|%04d  Time:%02d|%02d|%02d", b[2],
                                  b[1], year, b[3], b[4], b[5]);
}

// "C9": the GPS time, refreshed now; the low byte of each value.
void send_GPS_time() {
    get_GPS_data();
    Reply r;
    for (int v : {GPSyear, GPSmonth, GPSday, GPShour, GPSminute, GPSsecond}) r.byte(static_cast<std::uint8_t>(v));
    r.send();
}

// A value of a receiver-1 fit for each of the n channels: the receiver-1
// channels carry theirs, the others 0.0.
Reply& receiver1_values(Reply& r, const float* values, int n) {
    for (int i = 0; i < n; ++i) r.f32(i < Rec1FreqAnz && i < kSkyTipChannels ? values[i] : 0.0f);
    return r;
}

// "C5": the results of the last sky tip, frame by frame.
void send_sky_tip_results() {
    const int n = own_channels();
    const int a = SkyTipAngAnz;
    // The sweep has a position for each angle and one for the ambient target.
    if (a < 0 || a + 1 > kSkyTipPositions || Rec1FreqAnz > kSkyTipChannels) return;
    Reply gains;
    gains.floats(Gain, n, 20).floats(SystemNoise, n, 20);
    if (!gains.send()) return;
    Reply fit;
    receiver1_values(fit, LinCorr, n);
    if (!receiver1_values(fit, ChiSqr, n).send()) return;
    if (!Reply().floats(NoiseTemp, n, 20).i32(a).floats(Airmass, a, kSkyTipPositions).send()) return;
    for (int i = 0; i < Rec1FreqAnz; ++i) {
        if (!Reply().floats(SkyDipUs[i], a + 1, kSkyTipPositions).send()) return;
    }
    if (!Reply().ints(TauSuccess, Rec1FreqAnz, kSkyTipChannels).send()) return;
    for (int i = 0; i < Rec1FreqAnz; ++i) {
        if (TauSuccess[i] == 0) continue;
        if (!Reply().floats(TauArr[i], a, kSkyTipPositions).f32(LinFitA[i]).f32(LinFitB[i]).send()) return;
    }
}

// "C7", "C8": the Dicke switches of the channel monitor.
void choose_dicke_switch(int receiver) {
    if (!receive_frame(4)) return;
    const int value = array_int(Array);
    if (receiver == 1) {
        DickeU1 = value;
        if (value != 0) {
            StartDickeU1 = 1;
            if (FullDickeFlag) StartDickeU2 = 1;
        }
    } else {
        DickeU2 = value;
        if (value != 0) StartDickeU2 = 1;
    }
}

}  // namespace

void CTree(const char* code) {
    if (file_command(code)) return;
    const std::string_view c(code);
    if (c == "C3") {
        Reply().floats(Gain, own_channels(), 20).send();
    } else if (c == "C4") {
        Reply().floats(Gain, own_channels(), 20).floats(SystemNoise, own_channels(), 20).send();
    } else if (c == "C5") {
        send_sky_tip_results();
    } else if (c == "C6") {
        set_clock_from_host();
    } else if (c == "C7") {
        choose_dicke_switch(1);
    } else if (c == "C8") {
        choose_dicke_switch(2);
    } else if (c == "C9") {
        send_GPS_time();
    }
}
