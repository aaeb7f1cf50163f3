// Core of the instrument program: startup, the main loop and its
// once-per-second work, the console status lines, the instrument's identity
// and option switches, the persistent state files, and the real-time clock.
#pragma once

#include <array>
#include <cstdint>

// ============================================================================
// Startup and main loop
// ============================================================================

constexpr float VersionNumber = 7.61f;

// Measurement state: 0 standby, 1 running, 2 calibrating, 3 halted by the
// host, 4 absolute calibration, 10 start of a run requested.
extern int measurementflag;
extern int StartApplication;     // idle lines and idle integration while nonzero
extern int PowerFailure;         // MEAS.PAR was found at startup
extern int PowerFailureCounter;  // seconds DigFlags bit 28 stays set after a resume

// Status word reported to the host and written into the records.
extern int DigFlags;

// Free space of drive C: and the archive thresholds derived from it (kB).
extern int FlashDiskCap;
extern int StoreThreshold1;
extern int StoreThreshold2;

// Per-channel smoothing factors of gain and system noise, set by model code.
extern int GSmoothFactor[14];
extern int SNSmoothFactor[14];

// Elevation stepper geometry.
extern int StepperCount;          // steps per 360 degrees
extern float EncoderScale;        // encoder counts per step
extern float StepperResolution;   // degrees per step

extern int MyFreqAnz;             // Rec1FreqAnz + Rec2FreqAnz
extern float WVLBrt[20];
extern float O2LBrt[20];
extern int FileDump;              // FD.DAT exists

// Results of the hardware checks at startup (nonzero means OK).
extern int MainError;             // acquisition board answered the test command
extern int sensorfileerror;       // sensor calibration file found
extern int GPSflag;               // 0 none, 1 found, 2 found without position fix
extern int StepperError;
extern int Stepper2Error;
extern int OwnAzimuthPos;
extern int steppos;               // elevation stepper position in steps
extern int IRRFlag;               // infrared radiometer interface in use

extern char ActMeasFn[20];        // label of the product files being written
extern char ownid[255];           // long description of the model
extern char tex[256];             // shared console and reply text buffer

extern int MAF1Enable;            // sky tipping of the first band
extern int MAF2Enable;            // sky tipping of the second band

// Once-per-second bookkeeping of Timeloop.
extern int LaufSeconds;
extern int oldsec;
extern int Actualize;
extern int RegenNachlaufZeit;     // rain after-run, seconds
extern int Heaterkontrolle;
extern int FTD;
extern int GPSact;
extern int rainflag;

// Weather values refreshed every ten seconds.
extern float EnvTemp;
extern float Airpress;
extern float Feuchte;
extern float SmoothFeuchte;
extern float HumidityThresh;

// Receiver thermal stability over the last ten minutes.
extern int TS1Lauf, TS2Lauf;
extern int TS1Fill, TS2Fill;
extern float TS1Sum1, TS1Sum2, TS2Sum1, TS2Sum2;
extern float ThSt1[650], ThSt2[650];
extern float Rec1Stability, Rec2Stability;

// The instrument program's entry: startup, then the polling loop until a key
// other than "E"/"e" ends it; returns that key's code.
int rmx_main();
void Timeloop();
void disp_meas_status();
void Idle_Integration();
void TS1_Indicator(float t);
void TS2_Indicator(float t);

// rmx_main in its two halves, so that the start can be inspected before the
// loop runs: the startup sequence with its start screen and start decision,
// and one pass of the polling loop. A pass returns kKeepRunning, or the code
// of the key that ends the program.
constexpr int kKeepRunning = -1;
void rmx_startup();
int rmx_main_loop_pass();

// Measures the free space of drive C: and picks the archive thresholds
// StoreThreshold1/StoreThreshold2 from it (a large or a small flash disk).
void select_store_thresholds();

// ============================================================================
// Instrument identity and option switches (RAD.ID, RMX.CFG)
// ============================================================================

extern int OwnC;  // model code
extern int InclinationFlag;
extern int RainFlagMethod;
extern int FeuchteSensor;
extern int DickeSwitch1;
extern int DickeSwitch2;
extern int EncoderFlag;
extern int IRRInterface;
extern int SecondAmbSensor;
extern int VerifyLCA;
extern int GPSClock;
extern int FullDickeFlag;
extern int SwitchDelay;  // ms
extern int IRR2Flag;

int get_id();
void get_config();

// One row of the model table: what the model code decides at startup and
// the default channel layout the frequency list falls back to.
struct ModelEntry {
    int code;                     // OwnC; 0 in the entry for codes without a row
    const char* id_format;        // identification line, formatted with VersionNumber
    const char* description;      // ownid
    int rec1_count;               // default channels of receiver 1 (GHz)
    std::array<float, 7> rec1;
    int rec2_count;               // default channels of receiver 2 (GHz)
    std::array<float, 7> rec2;
    int gain_smoothing;           // GSmoothFactor of the first gain_smoothed channels
    int gain_smoothed;
    int gain_smoothing_rec2;      // GSmoothFactor of elements 7..13
    int stepper_count;            // elevation steps per turn
    bool no_peripheral_ports;     // no COM2/COM3, no GPS receiver, no rain sensor
    bool no_stepper;              // no elevation stepper at all
    bool second_stepper;          // calibration mirror plus a second, elevation stepper
    bool parked_quarter_turn;     // mirror parked at a quarter turn, no azimuth positioner
    bool ignores_irr;             // the infrared radiometer interface is never used
    bool slave_sky_tipping;       // a slave run enables sky tipping of the first band
};

// The entry of a model code; codes without a row (0, 8, 9, 13, ...) get an
// entry without texts or channels that behaves as the generic instrument.
const ModelEntry& model_entry(int code);

// ============================================================================
// Persistent state files (MEAS.PAR, marker files, stored rates, LWP offset)
// ============================================================================

void store_Measurement_Parameters(int batch_repetition, int current_definition, int pass);
int check_for_Measurement_Parameters();
int check_for_Recovery();
void set_Recovery();
void clear_Recovery();
int check_for_File_Dumping();
void set_File_Dumping();
void clear_File_Dumping();
int check_for_DelT_Blocking();
void store_baudrate();
void load_baudrate();
void store_Azi_baudrate();
void load_Azi_baudrate();
void get_LWP_Offset();
void write_LWP_Offset(float offset);

// ============================================================================
// Real-time clock and time base
// ============================================================================

// Last clock reading, binary; the year in two digits.
extern std::uint8_t ActYear, ActMonth, ActDay, ActHour, ActMinute, ActSecond;
extern int ActSeconds;      // engine time: seconds since 2001-01-01, local when UTCflag is 0
extern int UTCflag;
extern int LocalTimeShift;  // seconds

void get_clk(std::uint8_t* year, std::uint8_t* month, std::uint8_t* day, std::uint8_t* hour,
             std::uint8_t* minute, std::uint8_t* second);
void get_clock(std::uint8_t* year, std::uint8_t* month, std::uint8_t* day, std::uint8_t* hour,
               std::uint8_t* minute, std::uint8_t* second);
void get_stable_clock(std::uint8_t* year, std::uint8_t* month, std::uint8_t* day,
                      std::uint8_t* hour, std::uint8_t* minute, std::uint8_t* second);
void set_clock(std::uint8_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
               std::uint8_t minute, std::uint8_t second);
void set_date_and_time(std::uint8_t year, std::uint8_t month, std::uint8_t day,
                       std::uint8_t hour, std::uint8_t minute, std::uint8_t second);
int generate_seconds(int year, int month, int day, int hour, int minute, int second);
void generate_date_time(int seconds, int* year, int* month, int* day, int* hour, int* minute,
                        int* second);
// The current-time rule: stable clock read into ActYear..ActSecond, then
// ActSeconds with the local shift when UTCflag is 0.
void refresh_current_time();
// The engine's time of a clock seconds count: the count itself, or with
// LocalTimeShift added when UTCflag is 0, modulo 2^32 like the count.
int engine_seconds(int clock_seconds);

// A count from a file, a definition or the host held to 0 .. limit, so that
// it can index an array of that many entries.
inline int bounded(int count, int limit) { return count < 0 ? 0 : (count > limit ? limit : count); }
