// Positioners: the elevation mirror stepper(s), the azimuth positioner and
// the combined pointing. The stepper geometry (StepperCount, steppos,
// StepperError, ...) is set at startup and declared with it in core/core.h.
#pragma once

#include <cstdint>

// ============================================================================
// Elevation positioner
// ============================================================================

// The beam's elevation in degrees (90.0 the zenith).
extern float Elevation;

// Elevations a pointing accepts, degrees: from the nadir over the zenith to
// the nadir again (above 90 the far side). Others, and NaN, are refused with
// a line on the console.
constexpr float kLowestElevation = -90.0f;
constexpr float kHighestElevation = 270.0f;
bool elevation_in_range(float elevation);
// False for an elevation in range; true, after the console line, for one
// that is refused.
bool refuse_elevation(float elevation);

// Startup of the elevation stepper: 1 operational, 0 not.
int initialize_stepper();
// Startup of the second (elevation) stepper of the three-channel model.
int initialize_stepper2();
// One move command: 1 done, 0 timed out.
int set_elevation_stepper(int cal, int dir, int steps);
// Moves the elevation stepper to a step position.
void elevation_goto(int target);
// Finds the zero mark again (calibrations, "MT" commands): 1 ok, 0 failed.
int calibrate_elevation_stepper();
// Second elevation stepper (model code 10): one move command, and a move to
// an elevation in degrees.
int set_elevation_stepper2(int cal, int dir, int steps);
void elevation2_goto(float elevation);
// Step position to angles (Elevation, Azimuth), and an elevation on one side
// (azimuth exactly 180.0: the far side) to a step position.
void get_EL_AZ(int position);
void get_steppos(int* steps, float elevation, float azimuth);
// Encoder readings (two consecutive values that agree); -1 when the encoder
// gives no such pair, which is no reading. The first encoder's reading is
// the mirror's (reversed on model code 12, which mounts it so).
int get_encoder_data();
int get_encoder2_data();

// Motion state of each stepper: 0 idle, 1 moving, 2 the last move timed out.
extern int stepwait, step2wait;
extern int EncoderOffset;  // encoder reading at the zero mark
// Measured and commanded elevation of the second stepper.
extern float Elevation2, Elevation2Soll;
extern float Encoder2Scale;  // encoder counts per step of the second stepper

// ============================================================================
// Azimuth positioner
// ============================================================================

// Rate at which the azimuth controller was last found (AZI.BDR).
extern int EstablishedAziBaudrate;
// Trial rates of the search; element 0 becomes EstablishedAziBaudrate.
extern int AziBaudrates[6];
extern int AziFirst;             // 1 once the scale register has been read
extern float AziUebersetzung;    // positioner counts per degree
// Status bits as last read: 1 target reached, 2 and 4 ready, 8 referenced,
// 16 and 32 reported only ("MTD").
extern std::uint8_t AzimuthStatus;

// Line buffer of one controller exchange: command out, reply back in it.
constexpr int kAziLineSize = 32;
// Sends the command and CR; the reply (without CR) replaces it: 1, or 0 when
// no reply came, it came at another rate (framing error) or it was longer
// than the buffer. Serves the host link before it returns.
int communicate_with_azimuth_controller(char* buffer);
// The baud-rate search: 1 when the controller was found (COM3 then at its
// rate, AZI.BDR rewritten).
int scan_Azi_Baudrates();
void reset_azimuth();
int azimuth_check_Reference();  // 1 when the positioner is referenced
void azimuth_check_Status();    // register 0032 into AzimuthStatus

// Startup check of the azimuth positioner: 1 usable, 0 not.
int check_azimuth_connection();
// Starts a move of the positioner to the azimuth (degrees) and returns at
// once; wait_for_azimuth waits until it is there.
void start_azimuth_movement(float azimuth);
void wait_for_azimuth(float azimuth);
// Moves the positioner and waits; reads its position; the reference run.
// A target that is no angle (NaN) is refused. Waits are bounded: a
// positioner that does not get there is given up and row 23 says so.
void position_azimuth(float azimuth);
float get_azimuth_position();
void referenz_fahrt();

// Azimuth of the external positioner (degrees), added to RadiometerAzimuth
// (0.0 or 180.0: the side of the zenith the mirror looks to).
extern float PositionerAzimuth, RadiometerAzimuth;

// ============================================================================
// Pointing
// ============================================================================

// Azimuth of the beam in degrees, as the positioner last reported it.
extern float Azimuth;

// Nonzero: the host PC moves the azimuth on request ("VC8").
extern float ActAzimuth;
// Requests to the host ("GB4" reads and clears, "GB5" confirms): 1 an
// azimuth waits in GotoAzi, +2 an elevation in GotoElev (with a slave).
extern int PositionQuery;
extern float GotoAzi, GotoElev;
extern int AzimuthMotionStatus;  // 1 while an azimuth move is pending

// Points the beam: the azimuth positioner to the azimuth and the elevation
// mirror to the elevation (degrees).
void goto_position(float azimuth, float elevation);
// Only the elevation (boundary-layer scan); only the azimuth, by the host
// (sky tipping).
void goto_elevation(float elevation);
void goto_azimuth(float azimuth);
