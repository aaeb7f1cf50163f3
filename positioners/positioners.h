// Positioners: the elevation mirror stepper(s), the azimuth positioner and
// the combined pointing. The stepper geometry (StepperCount, steppos,
// StepperError, ...) is set at startup and declared with it in core/core.h.
#pragma once

// ============================================================================
// Elevation positioner
// ============================================================================

// The beam's elevation in degrees (90.0 the zenith).
extern float Elevation;

// Startup of the elevation stepper: 1 operational, 0 not.
int initialize_stepper();
// Startup of the second (elevation) stepper of the three-channel model.
int initialize_stepper2();
// One move command: 1 done, 0 timed out.
int set_elevation_stepper(int cal, int dir, int steps);
// Moves the elevation stepper to a step position.
void elevation_goto(int target);

// ============================================================================
// Azimuth positioner
// ============================================================================

// Rate at which the azimuth controller was last found (AZI.BDR).
extern int EstablishedAziBaudrate;

// Startup check of the azimuth positioner: 1 usable, 0 not.
int check_azimuth_connection();

// ============================================================================
// Pointing
// ============================================================================

// Azimuth of the beam in degrees, as the positioner last reported it.
extern float Azimuth;

// Nonzero: the host PC moves the azimuth on request ("VC8").
extern float ActAzimuth;

// Points the beam: the azimuth positioner to the azimuth and the elevation
// mirror to the elevation (degrees).
void goto_position(float azimuth, float elevation);
