// Stand-ins for the elevation stepper and pointing, until they are built.
// They behave as an instrument whose stepper does not answer.
#include "positioners/positioners.h"

// The mirror looks at the zenith until the positioner moves it.
float Elevation = 90.0f;
int stepwait = 0, step2wait = 0;
int EncoderOffset = 0;
float Elevation2 = 90.0f, Elevation2Soll = 90.0f;

// Will drive the mirror to a tenth of a turn and find its zero mark.
int initialize_stepper() { return 0; }
// Will find the zero mark of the second stepper.
int initialize_stepper2() { return 0; }
// Will send one move command and wait until the stepper is idle.
int set_elevation_stepper(int, int, int) { return 0; }
int set_elevation_stepper2(int, int, int) { return 0; }
// Will move the mirror to the target step position, open or closed loop.
void elevation_goto(int) {}
void elevation2_goto(float) {}
int calibrate_elevation_stepper() { return 0; }
void get_EL_AZ(int) {}
void get_steppos(int* steps, float, float) { *steps = 0; }
int get_encoder_data() { return 0; }
int get_encoder2_data() { return 0; }

float ActAzimuth = 0.0f;
int PositionQuery = 0;
float GotoAzi = 0.0f, GotoElev = 0.0f;
int AzimuthMotionStatus = 0;

// Will move the azimuth positioner and the elevation mirror to the direction.
void goto_position(float, float) {}
void goto_elevation(float) {}
void goto_azimuth(float) {}
