// Sensors and GPS: the environmental and housekeeping sensors read through
// the acquisition controller, and the GPS receiver on COM2.
#pragma once

// ============================================================================
// Environmental sensors
// ============================================================================

// Offsets and gains that turn a housekeeping voltage V into a value,
// (V + offset) * gain; built-in values until SENSOR.SCL replaces them.
// Tsenoffs/Tsengain: 0 ambient target sensor 1, 1 air, 2 receiver 1,
// 3 receiver 2, 4 ambient target sensor 2 (K).
extern float Tsenoffs[5];
extern float Tsengain[5];
extern float Psenoffs, Psengain;            // air pressure, mbar
extern float Fsenoffs, Fsengain, Fsentemp;  // relative humidity; Fsentemp K
extern int FsenEvalFlag;                    // kept with the humidity calibration, for the host
// Y inclinometer (degrees); also the infrared radiometer (C, as V * gain + offset).
extern float InclYsenoffs, InclYsengain;
extern float InclXsenoffs, InclXsengain;    // X inclinometer (degrees), built-in only
extern int sensorcal[8];                    // use flags of the SENSOR.SCL blocks last read

// Temperatures of the ambient target (two sensors) and of the receivers, K.
extern float TAmbient1;
extern float TAmbient2;
extern float TReceiver1;
extern float TReceiver2;

// The last value each of the other sensors read well: pressure (mbar), air
// temperature (K), humidity (fraction), inclinations (degrees), infrared
// temperature (C). Until a first reading they hold what the program assumes
// before it has measured (1000 mbar, 290 K, 80 %, level, 0 C).
extern float LastPressure;
extern float LastEnvTemp;
extern float LastHumidity;
extern float LastInclY;
extern float LastInclX;
extern float LastIRRTemp;

// A conversion whose housekeeping reading failed (the controller gave none)
// returns the sensor's last good value (the temperatures above stay as they
// are, and so does the ambient target's flag) and row kSensorFailureRow says
// "Sensor <name>: NO READING (channel <n>), last value kept".
constexpr int kSensorFailureRow = 23;

// Ten-minute sliding means of the air temperature (K) and of the relative
// humidity (%, SmoothFeuchte in core), one value every ten seconds.
extern float SmoothEnvTemp;
extern float TSSmoothing[60], HSSmoothing[60];
extern float TSSmoothSum, HSSmoothSum;
extern int TSSmoothLauf, HSSmoothLauf;
extern int TSFirstLoop, HSFirstLoop;

float get_pressure();            // mbar
float get_receiver2_temp();      // K, also into TReceiver2
float get_receiver1_temp();      // K, also into TReceiver1
// Air temperature, K; an implausible reading gives TAmbient1 - 9.3 instead.
float get_environmental_temp();
float get_humidity();            // relative humidity as a fraction
float get_Y_Inclinometer();      // degrees; 0.0 without inclinometers
float get_IRR_temp();            // infrared temperature, C
float get_X_Inclinometer();      // degrees; 0.0 without inclinometers
float get_ambient_temp2();       // K, also into TAmbient2
// K, also into TAmbient1; DigFlags bit 29 when implausible (or, with a second
// sensor, when the two disagree).
float get_ambient_temp();
// 1 when SENSOR.SCL was read, 0 when it is missing or not a sensor file.
int load_sensor_calibration();
void Smooth_Env_TS(float temperature);
void Smooth_HS(float humidity_percent);

// ============================================================================
// GPS receiver
// ============================================================================

// Site position from the receiver's GLL sentence: ddmm.mmmm without sign and
// the hemispheres, and the signed form the level-0 sample carries
// (negative for 'W' and 'S').
extern float GPSlongitude, GPSlatitude;
extern char GPSEastWest, GPSNorthSouth;
extern float QRBGPSLong, QRBGPSLat;

// Last time read from a ZDA sentence; GPSyear counts from 2000.
extern int GPSyear, GPSmonth, GPSday, GPShour, GPSminute, GPSsecond;

// Detects the receiver: 0 none, 1 found with a position, 2 found without.
int GPS();
// Sends a configuration line (CR LF added) on COM2.
void send_to_GPS(const char* text);
// One character from the receiver: 1, or 0 when none came within about a
// second.
int receive_from_GPS(char* c);
// Reads sentences until a GLL, at most ten: 1 a valid position, 2 none
// (status V, no position in it, or ten sentences of other types), 0 the
// receiver is silent.
int get_GPS_position();
// Reads sentences until a ZDA, at most ten: 1 the time is read, 0 the
// receiver is silent or sent no usable ZDA.
int get_GPS_data();
// Sets the real-time clock from GPS time when GPSflag says a receiver is
// there, and only from two readings that agree and are plausible.
void aktualisiere_GPS();

// One received sentence (as stored in tex: without '$' and CR; truncated
// when it reached the length limit without its CR). A sentence of another
// type, with a checksum that does not fit, cut short, or with a field out of
// range (a latitude beyond 90 degrees, minutes of 60, month 13, ...) gives 0
// and changes nothing. GLL: 1 or 2 as get_GPS_position, the position stored
// when the sentence holds one. ZDA: 1 with the time stored.
int parse_GLL(const char* sentence, bool truncated);
int parse_ZDA(const char* sentence, bool truncated);
