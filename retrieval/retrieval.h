// Retrievals: meteorological products from the brightness temperatures of
// one sample. The regressions read the coefficients of the retrieval sets
// that the definition loader fills (RT, TS, HS, PS, IS, RetFreqAnz, RetFreqs,
// RetAngAnz, RetAngs, RetAltAnz, OS, SL, SQ, TL, TQ and the boundary-layer
// tables, definitions/definitions.h) and keep no state of their own. The
// cloud base search finds the altitude at which a temperature profile
// reaches the infrared radiometer's temperature.
//
// Sets: 0 liquid water path, 1 integrated water vapour, 2 attenuation by
// regression, 3 absolute humidity profile (also the boundary-layer humidity
// profile), 4 tropospheric temperature profile, 5 boundary-layer
// temperature profile, 6 relative humidity profile, 7 the second liquid water
// path set (the liquid water profile's). Types: 0 linear, 1 quadratic; a set
// of another type gives no value (path products 0.0, profiles untouched).
#pragma once

// ============================================================================
// Regression retrievals
// ============================================================================

// Infrared temperature predictor of the sets whose IS flag is on (C): the
// mean of the last infrared (IRT) sample, carried by the measurement cycle;
// 0.0 until the first sample.
extern float IRRTemp;

// Liquid water path in g/m2 (the regression's kg/m2 times 1000) of the
// brightness temperatures tb[] (indexed like RetFreqs of the set) seen at
// the elevation or combined angle `angle`; set 7 when secondSet is nonzero,
// else set 0. The result is interpolated in air mass between the two angle
// bins around the elevation.
float LWP(float* tb, float angle, int secondSet);
// Integrated water vapour (kg/m2) of set 1, the same way.
float IWV(float* tb, float angle);
// Attenuation (dB) at each of the ATNFreqAnz frequencies ATNFreqs into
// att[]: from the mean radiating temperature (ViaTmr, tb[] indexed like
// ATNFreqs), or by regression over set 2 with one row per frequency (tb[]
// indexed like RetFreqs of set 2).
void Attenuation(float* tb, float* att);
// Profiles on the altitudes of their set: out[0 .. RetAltAnz - 1]; each
// returns the set's retrieval type.
int HumidityProfile(float* out, float* tb);           // g/m3, set 3
int RelativeHumidityProfile(float* out, float* tb);   // %, set 6
int Temperature_Profile_Trop(float* out, float* tb);  // K, set 4
// Boundary-layer profiles from the brightness temperatures of a scan:
// tb[f * A + a] holds frequency f at scan angle a, A = RetAngAnz of the set.
int Temperature_Profile_BL(float* out, float* tb);    // K, set 5
void Humidity_Profile_BL(float* out, float* tb);      // g/m3, set 3, none below 0
// Relative humidity (%) of absolute humidity absHum (g/m3) at temperature T
// (K): 0.0 below 100 K (or for no temperature), at most 100.0, at least 0.0.
float calc_relative_humidity(float absHum, float T);

// Temperature at altitude z (m) of a profile T (K) over the altitudes Z (n
// levels, rising), linear between the levels, the end values outside them.
float temperature_at(int z, const float* T, const int* Z, int n);

// ============================================================================
// Cloud base height
// ============================================================================

// Combined profile of the tropospheric and the boundary-layer temperature
// profiles (K), its altitudes (m) and length, written by cubic_spline.
constexpr int kCombinedLevels = 100;
extern float TCP[kCombinedLevels];
extern int ACP[kCombinedLevels];
extern int acpno;

// Joins the profile TP over TPZ (nTP levels) with the boundary-layer profile
// BL over BLZ (nBL levels) into out over outZ (*nOut levels, at most
// kCombinedLevels): the boundary-layer levels below 2000 m, then the
// tropospheric levels from 2000 m up; the boundary-layer levels between
// 1200 m and 2000 m take the value of a natural cubic spline through the
// levels at or below 1200 m and at or above 2000 m. Without a level on
// either side of that transition the joined profile stays unsmoothed.
void cubic_spline(float* TP, int* TPZ, int nTP, float* BL, int* BLZ, int nBL, float* out, int* outZ, int* nOut);
// Altitude (m) at which the profile T over Z (n levels, K, ascending) reaches
// the infrared temperature irTemp (C). An even integer part (plus 0.001)
// marks a cloud base put at a temperature inversion, an odd one (plus 0.001)
// one interpolated in the profile; a layer of constant temperature gives its
// lower altitude exactly. 10000.0 when the infrared temperature is colder
// than the profile, below -80.5 C or not a number (clear sky); 0.0 when it is
// at least as warm as the warmest level. Never a value that is not a number.
float Calc_Cloud_Base_Height(float irTemp, float* T, int* Z, int n);
// b when a > b, else a; a when a >= b, else b.
float minimum(float a, float b);
float maximum(float a, float b);
