// The instrument state commands: the family "M" and, routed on the second
// character, its sub-families "MC", "MD" (file management), "MS" (state and
// the list of measurement definitions) and "MT". Each compares the whole
// code with its own; a code it does not know is ignored without an answer.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "host/host.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

namespace {

// Model code whose elevation is the second (elevation) stepper's.
constexpr int kThreeChannelModel = 10;
constexpr int kRainBit = 0x10000;
// Detector voltages "MC2" sends of each receiver.
constexpr int kVoltageChannels = 7;
// Second elevation mirror targets the "MSA" command takes.
constexpr float kLowestElevation2 = -90.1f;
constexpr float kHighestElevation2 = 180.1f;

// A reply of ints and floats assembled in Array.
class Reply {
public:
    Reply& i(int v) {
        put_int(Array + n_, v);
        n_ += 4;
        return *this;
    }
    Reply& f(float v) {
        put_float(Array + n_, v);
        n_ += 4;
        return *this;
    }
    Reply& text(const char* s, int capacity) {
        const int len = static_cast<int>(strnlen(s, static_cast<std::size_t>(capacity - 1)));
        std::memcpy(Array + n_, s, static_cast<std::size_t>(len));
        Array[n_ + len] = 0;
        n_ += len + 1;
        return *this;
    }
    int send() const { return send_to_external_PC(Array, n_, 0); }

private:
    int n_ = 0;
};

int send_int(int v) { return Reply().i(v).send(); }
int send_float(float v) { return Reply().f(v).send(); }

// One parameter frame of at least `bytes` bytes into Array.
bool receive_values(int bytes) {
    int length = 0, type = 0;
    return read_from_external_PC(Array, &length, &type, kArraySize) && length >= bytes;
}

// "M2": the status snapshot.
void send_status_snapshot() {
    Reply r;
    r.i(ActSeconds).f(TReceiver1).f(TReceiver2).f(TAmbient1).i(SecondAmbSensor);
    if (SecondAmbSensor) r.f(TAmbient2);
    r.f(get_environmental_temp()).f(get_pressure()).f(get_humidity()).f(get_X_Inclinometer()).f(get_Y_Inclinometer());
    rainflag = (OwnC == 11 || OwnC == 12) ? 0 : shutter_status_command();
    if (rainflag)
        DigFlags |= kRainBit;
    else
        DigFlags &= ~kRainBit;
    r.i(rainflag);
    r.f(OwnC == kThreeChannelModel ? Elevation2 : Elevation).f(Azimuth).f(RadiometerAzimuth);
    r.i(drive_free_space());
    r.text(ActMeasFn, sizeof ActMeasFn);
    r.send();
}

// "M5": noise diode 1 on for odd values, diode 2 on above 1; one diode per call.
void set_diodes(int v) {
    set_noise_diodes(v % 2 == 1 ? 1 : 0, -1);
    set_noise_diodes(-1, v > 1 ? 1 : 0);
}

// "MC3": the pressure the absolute calibration uses instead of the barometer.
void receive_calibration_pressure() {
    if (!receive_values(4)) return;
    const int flag = array_int(Array);
    AbsCalBaroFlag = flag;
    if (flag == 0) return;
    if (!receive_values(4)) return;
    AbsCalBaroPress = array_float(Array);
}

// "MC6": every setting read again, as at startup.
void reload_settings() {
    get_config();
    load_frequency_shifts();
    get_DelT();
    OwnC = get_id();
    calflag = load_calibration_data();
    load_sensor_calibration();
    load_frequency_list();
}

void MCTree(std::string_view code) {
    if (code == "MC2") {
        // The detector voltages the channel monitoring collects, seven a receiver.
        Reply r;
        for (int c = 0; c < kVoltageChannels; ++c) r.f(Channel1Volts[c]);
        for (int c = 0; c < kVoltageChannels; ++c) r.f(Channel2Volts[c]);
        r.send();
    } else if (code == "MC3") {
        receive_calibration_pressure();
    } else if (code == "MC4") {
        Reply r;
        r.i(MainError).i(StepperError).i(IRRFlag).i(OwnAzimuthPos);
        if (OwnC == kThreeChannelModel) r.i(Stepper2Error);
        r.send();
    } else if (code == "MC5") {
        load_sensor_calibration();
    } else if (code == "MC6") {
        reload_settings();
    } else if (code == "MC7") {
        Reply r;
        for (int v : {InclinationFlag, RainFlagMethod, FeuchteSensor, DickeSwitch1, DickeSwitch2, EncoderFlag,
                      IRRInterface, SecondAmbSensor, VerifyLCA, GPSClock, FullDickeFlag, SwitchDelay})
            r.i(v);
        for (float d : DelF) r.f(d);
        r.send();
    } else if (code == "MC8") {
        Reply r;
        for (int v : sensorcal) r.i(v);
        for (float v : Tsenoffs) r.f(v);
        for (float v : Tsengain) r.f(v);
        r.f(Psenoffs).f(Psengain).f(Fsenoffs).f(Fsengain).f(Fsentemp).i(FsenEvalFlag).f(InclYsenoffs).f(InclYsengain);
        r.send();
    }
}

// "MD1" .. "MDB": file management (host/host.h, file_command).
void MDTree(std::string_view code) {
    file_command(std::string(code).c_str());
}

// "MS1" .. "MSC". "MS7" takes the host's names of the definitions, "MS8"
// sends them back, "MS9" tells which definition is being run; "MSA" to
// "MSC" are the second elevation mirror's. "MS1" to "MS6" belong to the
// calibration scheduler.
void MSTree(std::string_view code) {
    if (schedule_command(std::string(code).c_str())) return;
    if (code == "MS7") {
        receive_MDF_names();
    } else if (code == "MS8") {
        send_MDF_names();
    } else if (code == "MS9") {
        send_CurMDF();
    } else if (code == "MSA") {
        if (!receive_values(4)) return;
        const float angle = array_float(Array);
        if (!(angle >= kLowestElevation2 && angle <= kHighestElevation2)) return;  // NaN too
        Elevation2Soll = angle;
        elevation2_goto(angle);
    } else if (code == "MSB") {
        send_float(Elevation2);
    } else if (code == "MSC") {
        send_int(step2wait);
    }
}

// "MT1" .. "MTE": temperatures, the elevation mirror and the azimuth positioner.
void MTTree(std::string_view code) {
    if (code == "MT1") {
        send_float(get_environmental_temp());
    } else if (code == "MT2") {
        if (!receive_values(4)) return;
        const int p = array_int(Array);
        if (p >= 0 && p < StepperCount) elevation_goto(p);
    } else if (code == "MT3") {
        send_int(steppos);
    } else if (code == "MT4") {
        get_receiver1_temp();
        send_float(TReceiver1);
    } else if (code == "MT5") {
        get_receiver2_temp();
        send_float(TReceiver2);
    } else if (code == "MT6" || code == "MT7") {
        calibrate_elevation_stepper();
    } else if (code == "MT8") {
        get_ambient_temp();
        if (!send_float(TAmbient1) || !send_int(SecondAmbSensor)) return;
        if (SecondAmbSensor) send_float(TAmbient2);
    } else if (code == "MT9") {
        send_int(stepwait);
    } else if (code == "MTA") {
        send_int(AzimuthMotionStatus);
    } else if (code == "MTB") {
        if (!receive_values(4)) return;
        position_azimuth(array_float(Array));  // refuses a NaN
    } else if (code == "MTC") {
        send_float(PositionerAzimuth);
    } else if (code == "MTD") {
        azimuth_check_Status();
        send_to_external_PC(&AzimuthStatus, 1, 0);
    } else if (code == "MTE") {
        referenz_fahrt();
    }
}

}  // namespace

void MTree(const char* code) {
    const std::string_view c(code);
    switch (c.size() > 1 ? c[1] : '\0') {
    case 'C': MCTree(c); return;
    case 'D': MDTree(c); return;
    case 'S': MSTree(c); return;
    case 'T': MTTree(c); return;
    default: break;
    }
    // "M1" .. "M8" of the family itself.
    if (c == "M1") {
        send_float(get_pressure());
    } else if (c == "M2") {
        send_status_snapshot();
    } else if (c == "M3") {
        if (!receive_values(8)) return;
        send_float(housekeeping(array_int(Array), array_int(Array + 4)));
    } else if (c == "M4") {
        send_float(get_humidity());
    } else if (c == "M5") {
        if (receive_values(4)) set_diodes(array_int(Array));
    } else if (c == "M7") {
        send_float(get_X_Inclinometer());
    } else if (c == "M8") {
        send_float(get_Y_Inclinometer());
    }
}
