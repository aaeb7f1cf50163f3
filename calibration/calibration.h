// Calibration: the per-channel calibration parameters and their files, and
// the absolute, noise, relative and sky-tipping calibrations.
#pragma once

// ============================================================================
// Calibration data and files
// ============================================================================

// State of the calibration file found at startup: 0 not found, 1 found,
// 2 corrupted. The idle integration runs only with 1.
extern int calflag;

// 0 no valid file (defaults in place), 1 loaded and plausible, 2 a parameter
// out of range.
int load_calibration_data();
// Installs the default model of the mean radiating temperature.
void init_Tmr();
void load_Gain();
void load_Tsys();

// ============================================================================
// Absolute calibration
// ============================================================================

// The whole procedure; returns with measurementflag 0.
void absolute_calibration();
