// Stand-ins for the azimuth positioner on COM3, until it is built. They
// behave as an instrument without one.
#include "positioners/positioners.h"

int EstablishedAziBaudrate = 38400;

// Toward north until an azimuth positioner turns it.
float Azimuth = 0.0f;
float PositionerAzimuth = 0.0f, RadiometerAzimuth = 0.0f;

// Will search the azimuth controller's rate, reset and reference it.
int check_azimuth_connection() { return 0; }
void start_azimuth_movement(float) {}
void wait_for_azimuth(float) {}
void position_azimuth(float) {}
float get_azimuth_position() { return PositionerAzimuth; }
void referenz_fahrt() {}
