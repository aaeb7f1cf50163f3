// Stand-ins for the sensor and GPS operations that startup and the
// once-per-second step call, until the sensors and the GPS receiver are
// built. They behave as an instrument without sensor readings, without a
// sensor calibration file and without a GPS receiver.
#include "sensors/sensors.h"

float TAmbient1 = 0.0f;
float TAmbient2 = 0.0f;
float TReceiver1 = 0.0f;
float TReceiver2 = 0.0f;

// Will convert housekeeping channel 3 into the receiver 1 temperature.
float get_receiver1_temp() { return TReceiver1; }

// Will convert housekeeping channel 2 into the receiver 2 temperature.
float get_receiver2_temp() { return TReceiver2; }

// Will convert housekeeping channel 8 into the ambient target temperature
// and check its plausibility.
float get_ambient_temp() { return TAmbient1; }

// Will convert housekeeping channel 7 into the second ambient temperature.
float get_ambient_temp2() { return TAmbient2; }

// Will convert housekeeping channel 4 into the air temperature.
float get_environmental_temp() { return 0.0f; }

// Will convert housekeeping channel 1 into the air pressure.
float get_pressure() { return 0.0f; }

// Will convert housekeeping channel 5 into the relative humidity.
float get_humidity() { return 0.0f; }

// Will convert housekeeping channel 6 into the infrared temperature.
float get_IRR_temp() { return 0.0f; }

// Will read the sensor offsets and gains from SENSOR.SCL.
int load_sensor_calibration() { return 0; }

// Will keep the ten-minute mean of the air temperature.
void Smooth_Env_TS(float) {}

// Will keep the ten-minute mean of the relative humidity.
void Smooth_HS(float) {}

// Will look for the receiver on COM2, read its position and set the clock.
int GPS() { return 0; }

// Will send a configuration line to the receiver.
void send_to_GPS(const char*) {}

// Will read one time sentence from the receiver.
int get_GPS_data() { return 0; }

// Will set the real-time clock from the receiver's time.
void aktualisiere_GPS() {}
