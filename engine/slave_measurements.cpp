// The slave's run: an instrument whose role is slave runs no measurement
// definitions. While its run lasts it keeps its own once-per-second work
// going (receiver temperatures and stability, rain, heater, weather
// sensors, the archive swap, the two-hourly GPS time) and serves the host,
// which makes it integrate with the "X" orders and calibrate by writing the
// master's calibration state into CalibrationFlag ("T8"). The run ends when
// the host sets the state to 0 ("VX3") or a key is pressed; MEAS.PAR marks
// it in progress meanwhile, so that a power failure resumes it.
#include <cstdint>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

namespace {

constexpr const char kNameList[] = "C:\\RMX\\F_NAMES.MDF";
constexpr const char kMeasPar[] = "C:\\RMX\\MEAS.PAR";

constexpr int kRainBit = 0x00010000;          // DigFlags bit 16
constexpr int kHeaterBit = 0x00020000;        // bit 17
constexpr int kPowerFailureBit = 0x10000000;  // bit 28
constexpr int kPowerFailureSeconds = 1000;
constexpr int kRainAfterRunSeconds = 900;
constexpr int kGpsClockPeriod = 7200;  // seconds

// The host's calibration orders (CalibrationFlag).
constexpr int kRelativeCalibration = 1;
constexpr int kNoiseCalibration = 2;
constexpr int kSkyTipping = 3;

void set_flag(int mask, bool on) {
    if (on)
        DigFlags |= mask;
    else
        DigFlags &= ~mask;
}

void delete_state_file(const char* path, const char* name) {
    if (platform::file_exists(path) && !platform::remove_file(path))
        platform::console_line_printf(1, kRunMessageRow, platform::kScreenColumns, "Slave run end: %s cannot be deleted",
                                      name);
}

// The end of the slave run: no definitions and nothing to resume.
void end_slave_run() {
    delete_state_file(kNameList, "F_NAMES.MDF");
    delete_state_file(kMeasPar, "MEAS.PAR");
    measurementflag = 0;
    disp_meas_status();
}

void start_slave_run() {
    measurementflag = 1;
    disp_meas_status();
    if (OwnC == 12) elevation_goto(StepperCount / 4);
    // A slave resumed after a power failure says so in its status word for
    // a while, as a master's resumed run does.
    if (PowerFailure) {
        DigFlags |= kPowerFailureBit;
        PowerFailureCounter = kPowerFailureSeconds;
        PowerFailure = 0;
    }
    store_Measurement_Parameters(1, 1, 1);
    load_calibration_data();
    init_smoothing();
    init_Tmr();
    load_Gain();
    load_Tsys();
    HKDActSample = -1;
    HKDCount = 0;
    FirstLV0 = 1;
}

// The calibration the master's state asks for; sky tipping only on the
// models whose slave run tips the sky.
void run_ordered_calibration() {
    switch (CalibrationFlag) {
    case kRelativeCalibration: relative_calibration(); break;
    case kNoiseCalibration: noise_calibration(); break;
    case kSkyTipping:
        if (model_entry(OwnC).slave_sky_tipping) skytip_calibration();
        break;
    default: break;
    }
    CalibrationFlag = 0;
}

// The once-per-second work of a new clock second s, serving the host after
// every reading.
void slave_second(int s) {
    get_receiver1_temp();
    poll_comm();
    get_receiver2_temp();
    poll_comm();
    get_ambient_temp();
    poll_comm();
    TS1_Indicator(TReceiver1);
    poll_comm();
    TS2_Indicator(TReceiver2);
    poll_comm();

    LaufSeconds += 1;
    oldsec = s;
    if ((DigFlags & kPowerFailureBit) && PowerFailureCounter != 0)
        PowerFailureCounter -= 1;
    else
        set_flag(kPowerFailureBit, false);
    if (RegenNachlaufZeit != 0) RegenNachlaufZeit -= 1;
    Heaterkontrolle += 1;
    FTD += 1;
    GPSact += 1;
    ActSeconds = engine_seconds(s);

    swap_data();
    poll_comm();
    rainflag = model_entry(OwnC).no_peripheral_ports ? 0 : shutter_status_command();
    poll_comm();
    set_flag(kRainBit, rainflag != 0);
    if (rainflag != 0) RegenNachlaufZeit = kRainAfterRunSeconds;
    if (HKDef != 0) HKD_loop();
}

void heater_step() {
    if (Heaterkontrolle > 9) {
        const bool on = SmoothFeuchte / 100.0f >= HumidityThresh || RegenNachlaufZeit != 0;
        set_digital_IOs(on ? 1 : 0);
        set_flag(kHeaterBit, on);
        Heaterkontrolle = 0;
    }
    poll_comm();
}

void weather_step() {
    if (FTD > 9) {
        EnvTemp = get_environmental_temp();
        poll_comm();
        Smooth_Env_TS(EnvTemp);
        Airpress = get_pressure();
        poll_comm();
        Feuchte = get_humidity() * 100.0f;
        Smooth_HS(Feuchte);
        poll_comm();
        FTD = 0;
    }
    poll_comm();
}

}  // namespace

void Slave_measurements() {
    start_slave_run();
    while (measurementflag != 0) {
        if (platform::key_waiting()) {
            // The key stays for the main loop.
            end_slave_run();
            return;
        }
        poll_comm();
        if (CalibrationFlag != 0) run_ordered_calibration();
        poll_comm();
        get_stable_clock(&ActYear, &ActMonth, &ActDay, &ActHour, &ActMinute, &ActSecond);
        poll_comm();
        const int s = generate_seconds(ActYear, ActMonth, ActDay, ActHour, ActMinute, ActSecond);
        if (s != oldsec) slave_second(s);
        heater_step();
        weather_step();
        if (GPSact > kGpsClockPeriod) {
            aktualisiere_GPS();
            GPSact = 0;
        }
    }
    end_slave_run();
}
