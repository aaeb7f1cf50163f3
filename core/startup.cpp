// Bringing the instrument up after power-on, and the single polling loop of
// the whole program: keyboard, once-per-second work, host link, the
// measurement state's work, and the idle display and integration.
#include <cstdio>
#include <cstring>

#include "acquisition/acquisition.h"
#include "calibration/calibration.h"
#include "core/core.h"
#include "datafiles/datafiles.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "host/host.h"
#include "platform/platform.h"
#include "positioners/positioners.h"
#include "sensors/sensors.h"

int measurementflag = 0;
int StartApplication = 1;
int PowerFailure = 0;
int PowerFailureCounter = 0;
int DigFlags = 0;

int FlashDiskCap = 0;
int StoreThreshold1 = 0;
int StoreThreshold2 = 0;

int GSmoothFactor[14] = {};
int SNSmoothFactor[14] = {};

int StepperCount = 600;
float EncoderScale = 4096.0f / 600.0f;
float StepperResolution = 0.0f;

int MyFreqAnz = 0;
float WVLBrt[20] = {};
float O2LBrt[20] = {};
int FileDump = 0;

int MainError = 0;
int sensorfileerror = 0;
int GPSflag = 0;
int StepperError = 0;
int Stepper2Error = 0;
int OwnAzimuthPos = 0;
int steppos = 0;
int IRRFlag = 0;

char ActMeasFn[20] = "";
char ownid[255] = "";
char tex[256] = "";

int MAF1Enable = 0;
int MAF2Enable = 0;

namespace {

constexpr int kDiskSizeLimitKb = 500000;  // above it the disk counts as large
constexpr int kLargeDiskThreshold1 = 921000;
constexpr int kLargeDiskThreshold2 = 771000;
constexpr int kSmallDiskThreshold1 = 173000;
constexpr int kSmallDiskThreshold2 = 23000;

constexpr int kNoiseDiodeCheckBits = 0x00C00000;  // bits 22 and 23
constexpr int kHeaterBit = 0x00020000;            // bit 17
constexpr std::uint8_t kInfraredBlock = 0x10;     // QRBCfg bit 4

constexpr int kStartOfRun = 10;
constexpr int kAbsoluteCalibration = 4;

// Rows 8 and 9 carry a second text further right: the clock's date and time
// from column 45 of row 8, the azimuth controller's search and referencing
// from columns 40 and 66 of row 9. The lines at their left end before it.
constexpr int kRowEnd = platform::kScreenColumns;
constexpr int kGpsLineEnd = 44;
constexpr int kElevationLineEnd = 39;
constexpr int kSecondElevationLineEnd = 65;

// Every start-screen line clears what is left of its span.
void write_at(int column, int row, const char* text, int last_column = kRowEnd) {
    platform::console_line(column, row, text, last_column);
}

void set_smoothing_factors(const ModelEntry& model) {
    for (int i = 0; i < 14; ++i) {
        if (i < model.gain_smoothed)
            GSmoothFactor[i] = model.gain_smoothing;
        else if (i >= 7)
            GSmoothFactor[i] = model.gain_smoothing_rec2;
        else
            GSmoothFactor[i] = 0;
        SNSmoothFactor[i] = 10;
    }
}

void set_stepper_geometry(const ModelEntry& model) {
    StepperCount = model.stepper_count;
    EncoderScale = 4096.0f / static_cast<float>(StepperCount);
    StepperResolution = 360.0f / static_cast<float>(StepperCount);
}

void show_configuration_line() {
    std::snprintf(tex, sizeof tex, "Configuration: %d %d %d %d %d %d %d %d %d %d %d %d",
                  InclinationFlag, RainFlagMethod, FeuchteSensor, DickeSwitch1, DickeSwitch2,
                  EncoderFlag, IRRInterface, SecondAmbSensor, VerifyLCA, GPSClock, FullDickeFlag,
                  SwitchDelay);
    write_at(1, 10, tex);
}

// Rows 1 and 2: the identification line and the rule under it. A model
// code without an identification line leaves the configuration line in
// tex, and that is what row 1 then shows.
void show_identification(const ModelEntry& model) {
    if (model.id_format) {
        std::snprintf(tex, sizeof tex, model.id_format, static_cast<double>(VersionNumber));
        std::snprintf(ownid, sizeof ownid, "%s", model.description);
    } else {
        ownid[0] = '\0';
    }
    write_at(1, 1, tex);
    char rule[76];
    std::memset(rule, '-', 75);
    rule[75] = '\0';
    write_at(1, 2, rule);
}

void show_calibration_file() {
    if (calflag == 1) {
        write_at(1, 3, "Calibration File: FOUND");
        init_smoothing();
        init_Tmr();
        load_Gain();
        load_Tsys();
    } else if (calflag == 0) {
        write_at(1, 3, "Calibration File: NOT FOUND");
    } else if (calflag == 2) {
        write_at(1, 3, "Calibration File: CORRUPTED");
    }
}

void start_positioners(const ModelEntry& model) {
    if (model.no_stepper) {
        StepperError = 0;
    } else {
        StepperError = initialize_stepper();
        if (!model.parked_quarter_turn) {
            OwnAzimuthPos = check_azimuth_connection();
        } else {
            elevation_goto(StepperCount / 4);
            steppos = StepperCount / 4;
            OwnAzimuthPos = 0;
        }
    }
    if (model.second_stepper) {
        write_at(1, 9, StepperError ? "Calib. Mirror Contr.: OK" : "Calib. Mirror Contr.: NOT OPERATING",
                 kElevationLineEnd);
        Stepper2Error = initialize_stepper2();
        write_at(41, 9, Stepper2Error ? "Elevation Contr.: OK" : "Elevation Contr.: NOT OPERATING",
                 kSecondElevationLineEnd);
    } else {
        write_at(1, 9, StepperError ? "Elevation Mirror Controller: OK" : "Elevation Mirror Controller: NOT OPERATING",
                 kElevationLineEnd);
    }
}

// Resume after a power failure, or standby.
void decide_start() {
    // The host is served during startup (the azimuth controller's exchanges,
    // the GPS receiver's quiet line): a run it asked for meanwhile stays
    // asked for.
    if (measurementflag == kStartOfRun) {
        PowerFailure = 0;
        return;
    }
    if (MasterSlave != 0) {
        if (PowerFailure && check_for_Recovery()) {
            measurementflag = kStartOfRun;
            return;
        }
    } else {
        check_for_MDF_files();
        if (check_for_Ms(1) && check_for_Recovery()) {
            measurementflag = kStartOfRun;
            return;
        }
    }
    PowerFailure = 0;
    // The host is served while the steppers come up: a run or an absolute
    // calibration it asked for then has been acknowledged and stands.
    if (measurementflag != kStartOfRun && measurementflag != kAbsoluteCalibration) measurementflag = 0;
    disp_meas_status();
}

bool is_exercise_key(int key) { return key == 'E' || key == 'e'; }

// The stepper exercise mode: the mirror turns by 75 steps about every five
// seconds until the next key. Returns that key.
int exercise_stepper() {
    while (!platform::key_waiting()) {
        set_elevation_stepper(1, 0, 75);
        ndelay(5000);
    }
    return platform::read_key();
}

void show_idle_values() {
    Timeloop();
    const float rec1 = get_receiver1_temp();
    const float rec2 = get_receiver2_temp();
    const float amb1 = get_ambient_temp();
    const float amb2 = get_ambient_temp2();
    const float env = get_environmental_temp();
    platform::console_line_printf(1, 16, kRowEnd,
                                  "Rec1T:%5.1f C  Rec2T:%5.1f C  Amb.T1:%5.1f C  Amb.T2:%5.1f C  Env.T:%5.1f C",
                                  rec1 - 273.15, rec2 - 273.15, amb1 - 273.15, amb2 - 273.15, env - 273.15);
    const float pressure = get_pressure();
    const float humidity = get_humidity() * 100.0f;
    const float infrared = get_IRR_temp();
    const int rain = shutter_status_command();
    platform::console_line_printf(1, 17, kRowEnd, "Press:%5.1f mbar  Hum:%5.1f  IRR:%5.1f C  RS:%d",
                                  static_cast<double>(pressure), static_cast<double>(humidity),
                                  static_cast<double>(infrared), rain);
    if (calflag == 1) Idle_Integration();
}

}  // namespace

void select_store_thresholds() {
    FlashDiskCap = drive_free_space();
    if (FlashDiskCap > kDiskSizeLimitKb) {
        StoreThreshold1 = kLargeDiskThreshold1;
        StoreThreshold2 = kLargeDiskThreshold2;
    } else {
        StoreThreshold1 = kSmallDiskThreshold1;
        StoreThreshold2 = kSmallDiskThreshold2;
    }
}

void rmx_startup() {
    platform::console_clear();
    OwnC = get_id();
    get_config();
    const ModelEntry& model = model_entry(OwnC);

    calflag = load_calibration_data();
    load_frequency_list();
    MyFreqAnz = Rec1FreqAnz + Rec2FreqAnz;
    get_DelT();
    generate_data_path_tree();
    initialize_GPIO();  // calibrates the millisecond delay: no wait before it
    load_baudrate();
    load_Azi_baudrate();
    sensorfileerror = load_sensor_calibration();
    PowerFailure = check_for_Measurement_Parameters();
    DigFlags |= kNoiseDiodeCheckBits;

    select_store_thresholds();
    platform::console_line_printf(1, 15, kRowEnd, "Backup Storage Threshold: %d kBytes", StoreThreshold2);

    set_smoothing_factors(model);
    set_stepper_geometry(model);
    for (int i = 0; i < 8; ++i) {
        WVLBrt[i] = 0.0f;
        O2LBrt[i] = 0.0f;
    }
    FileDump = check_for_File_Dumping();

    show_configuration_line();
    show_identification(model);
    show_calibration_file();
    ActMeasFn[0] = '\0';

    init_com(1, PCbaudrate);
    SerialTimeout = determine_timeout_count();
    if (!model.no_peripheral_ports) {
        init_com(2, 4800);
        init_com(3, 4800);
    }

    if (IRRInterface != 0 && !model.ignores_irr) {
        write_at(1, 14, "Infrared Radiometer Interface: INSTALLED");
        IRRFlag = 1;
    } else {
        QRBCfg = static_cast<std::uint8_t>(QRBCfg & ~kInfraredBlock);
        IRRFlag = 0;
    }

    MainError = main_test_command();
    write_at(1, 4, MainError ? "Data Aquisition Board: OK" : "Data Aquisition Board: NO RESPONSE");
    set_digital_IOs(0);
    DigFlags &= ~kHeaterBit;
    set_noise_diodes(0, 0);

    write_at(1, 5, sensorfileerror ? "Sensor Calibration File: FOUND" : "Sensor Calibration File: NOT FOUND");

    determine_channel_integration_count();

    GPSflag = model.no_peripheral_ports ? 0 : GPS();
    platform::console_line_printf(1, 8, kGpsLineEnd, "%s%s", GPSflag ? "GPS-Clock: FOUND" : "GPS-Clock: NOT FOUND",
                                  GPSflag == 2 ? ", positioning not possible" : "");

    start_positioners(model);

    load_frequency_shifts();
    platform::console_line_printf(1, 11, kRowEnd, "Filter Shifts: %5.3f, %5.3f, %5.3f, %5.3f, %5.3f, %5.3f, %5.3f",
                                  static_cast<double>(DelF[0]), static_cast<double>(DelF[1]),
                                  static_cast<double>(DelF[2]), static_cast<double>(DelF[3]),
                                  static_cast<double>(DelF[4]), static_cast<double>(DelF[5]),
                                  static_cast<double>(DelF[6]));

    platform::console_line_printf(1, 13, kRowEnd, "Serial Timeout Count: %d           ", SerialTimeout);

    if (GPSflag) {
        send_to_GPS(GPSClock ? "@NC00000010" : "$PFEC,GPint,RMC00,GSV00,GSA00,GLL00,GGA00,ZDA01,VTG00");
        // A receiver without a fix stays one (2) once it gives the time.
        GPSflag = get_GPS_data() ? GPSflag : 0;
        if (GPSflag > 0) aktualisiere_GPS();
    }

    decide_start();
}

int rmx_main_loop_pass() {
    if (platform::key_waiting()) {
        int key = platform::read_key();
        if (!is_exercise_key(key)) return key;
        key = exercise_stepper();
        if (!is_exercise_key(key)) return key;
    } else {
        Timeloop();
        poll_comm();
    }

    switch (measurementflag) {
        case kStartOfRun:
            if (MasterSlave == 0) {
                CEDAR_measurements();
            } else {
                MAF1Enable = model_entry(OwnC).slave_sky_tipping ? 1 : 0;
                MAF2Enable = 0;
                Slave_measurements();
            }
            break;
        case kAbsoluteCalibration:
            absolute_calibration();
            break;
        default:
            break;
    }

    if (measurementflag == 0 && StartApplication != 0) show_idle_values();
    return kKeepRunning;
}

int rmx_main() {
    rmx_startup();
    for (;;) {
        const int result = rmx_main_loop_pass();
        if (result != kKeepRunning) return result;
    }
}
