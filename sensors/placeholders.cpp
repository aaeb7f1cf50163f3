// Stand-ins for the GPS operations that startup and the once-per-second
// step call, until the GPS receiver is built. They behave as an instrument
// without a GPS receiver.
#include "sensors/sensors.h"

// No position until a receiver gives one.
float GPSlongitude = 0.0f, GPSlatitude = 0.0f;
char GPSEastWest = 'E', GPSNorthSouth = 'N';
float QRBGPSLong = 0.0f, QRBGPSLat = 0.0f;
int GPSyear = 0, GPSmonth = 0, GPSday = 0, GPShour = 0, GPSminute = 0, GPSsecond = 0;

// Will look for the receiver on COM2, read its position and set the clock.
int GPS() { return 0; }

// Will send a configuration line to the receiver.
void send_to_GPS(const char*) {}

// Will read one time sentence from the receiver.
int get_GPS_data() { return 0; }

// Will set the real-time clock from the receiver's time.
void aktualisiere_GPS() {}
