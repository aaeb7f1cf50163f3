// Stand-ins for the positioner operations that startup and the stepper
// exercise mode call, until the positioners are built. They behave as an
// instrument whose stepper and azimuth controllers do not answer.
#include "positioners/positioners.h"

int EstablishedAziBaudrate = 38400;

// The mirror looks at the zenith until the positioner moves it, toward
// north until an azimuth positioner turns it.
float Elevation = 90.0f;
float Azimuth = 0.0f;

// Will drive the mirror to a tenth of a turn and find its zero mark.
int initialize_stepper() { return 0; }

// Will find the zero mark of the second stepper.
int initialize_stepper2() { return 0; }

// Will send one move command and wait until the stepper is idle.
int set_elevation_stepper(int, int, int) { return 0; }

// Will move the mirror to the target step position, open or closed loop.
void elevation_goto(int) {}

// Will search the azimuth controller's rate, reset and reference it.
int check_azimuth_connection() { return 0; }

float ActAzimuth = 0.0f;

// Will move the azimuth positioner and the elevation mirror to the direction.
void goto_position(float, float) {}
