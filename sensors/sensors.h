// Sensors and GPS: the environmental and housekeeping sensors read through
// the acquisition controller, and the GPS receiver on COM2.
#pragma once

// ============================================================================
// Environmental sensors
// ============================================================================

// Temperatures of the ambient target (two sensors) and of the receivers, K.
extern float TAmbient1;
extern float TAmbient2;
extern float TReceiver1;
extern float TReceiver2;

float get_receiver1_temp();      // K, also into TReceiver1
float get_receiver2_temp();      // K, also into TReceiver2
float get_ambient_temp();        // K, also into TAmbient1
float get_ambient_temp2();       // K, also into TAmbient2
float get_environmental_temp();  // air temperature, K
float get_pressure();            // mbar
float get_humidity();            // relative humidity as a fraction
float get_IRR_temp();            // infrared temperature, C
// 1 when SENSOR.SCL was read, 0 when it is missing or not a sensor file.
int load_sensor_calibration();
void Smooth_Env_TS(float temperature);
void Smooth_HS(float humidity_percent);

// ============================================================================
// GPS receiver
// ============================================================================

// Detects the receiver: 0 none, 1 found with a position, 2 found without.
int GPS();
void send_to_GPS(const char* text);
// 1 when a time sentence was read, 0 when the receiver is silent.
int get_GPS_data();
// Sets the real-time clock from GPS time.
void aktualisiere_GPS();
