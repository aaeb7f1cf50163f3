// Regression retrievals: liquid water path, integrated water vapour,
// attenuation and the temperature and humidity profiles from the brightness
// temperatures of one sample, and relative from absolute humidity. Every
// sum is formed in single precision, term by term, in the order the
// instrument has always used, so that a set trained elsewhere gives the same
// values here.
#include <cmath>
#include <limits>

#include "calibration/calibration.h"
#include "core/core.h"
#include "definitions/definitions.h"
#include "engine/engine.h"
#include "retrieval/retrieval.h"
#include "sensors/sensors.h"

float IRRTemp = 0.0f;

float TCP[kCombinedLevels] = {};
int ACP[kCombinedLevels] = {};
int acpno = 0;

namespace {

constexpr int kLWPSet = 0, kIWVSet = 1, kATNSet = 2, kHPSet = 3, kTPSet = 4, kTPBSet = 5, kRHSet = 6, kLWMSet = 7;
constexpr int kLinear = 0, kQuadratic = 1;
constexpr float kPi = 3.1415927f;
constexpr float kLowElevationAirMass = 35.0f;

bool defined_type(int set) { return RT[set] == kLinear || RT[set] == kQuadratic; }

// The surface predictors a set has switched on, in their fixed order
// temperature, humidity, pressure, infrared temperature; returns how many.
int surface_predictors(int set, float* x) {
    int k = 0;
    if (TS[set]) x[k++] = SmoothTS ? SmoothEnvTemp : EnvTemp;
    if (HS[set]) x[k++] = SmoothHS ? SmoothFeuchte : Feuchte;
    if (PS[set]) x[k++] = 100.0f * Airpress;  // hPa into Pa
    if (IS[set]) x[k++] = IRRTemp;
    return k;
}

// Offset plus surface terms of row j (an angle bin or an altitude level).
float surface_value(int set, int j) {
    float x[kMaxSurfacePredictors];
    const int n = surface_predictors(set, x);
    const bool quadratic = RT[set] == kQuadratic;
    float y = OS[set][j];
    for (int k = 0; k < n; ++k) {
        y += SL[set][j][k] * x[k];
        if (quadratic) y += SQ[set][j][k] * (x[k] * x[k]);
    }
    return y;
}

// Regression value of row j with the brightness temperatures tb[].
float regression_value(int set, int j, const float* tb) {
    float y = surface_value(set, j);
    const bool quadratic = RT[set] == kQuadratic;
    const int n = bounded(RetFreqAnz[set], kMaxRetFreqs);
    for (int i = 0; i < n; ++i) {
        y += TL[set][j][i] * tb[i];
        if (quadratic) y += TQ[set][j][i] * (tb[i] * tb[i]);
    }
    return y;
}

float air_mass(float elevation) {
    return elevation > 0.0f ? 1.0f / std::sin(elevation * kPi / 180.0f) : kLowElevationAirMass;
}

// The elevation of a plain elevation or a combined angle: the azimuth
// stands in the thousands (to 0.1 degree), the elevation below 100.
float elevation_of(float g) {
    const float k = std::trunc(g / 100.0f);
    const float a = std::fabs(k / 10.0f);
    return g >= 0.0f ? g - 1000.0f * a : g + 1000.0f * a;
}

// A path product: the regression of the angle bin nearest the elevation,
// interpolated in air mass towards the neighbouring bin on the elevation's
// side.
float path_value(int set, const float* tb, float angle) {
    const float e = elevation_of(angle);
    if (!std::isfinite(e)) return std::numeric_limits<float>::quiet_NaN();
    const int bins = bounded(RetAngAnz[set], kMaxRetRows);
    int i0 = 0, i1 = 0;
    if (bins >= 2) {
        const float* angs = RetAngs[set];
        for (int j = 1; j < bins; ++j)
            if (std::fabs(angs[j] - e) < std::fabs(angs[i0] - e)) i0 = j;
        const int last = bins - 1;
        if (i0 == 0 && e >= angs[0]) {
            i1 = 0;
        } else if (i0 == last && e <= angs[last]) {
            i1 = last;
        } else if (e < angs[i0]) {
            i1 = i0 + 1;
        } else {
            i1 = i0;
            i0 = i0 - 1;
        }
    }
    const float y0 = regression_value(set, i0, tb);
    if (i0 >= i1) return y0;
    const float y1 = regression_value(set, i1, tb);
    const float m0 = air_mass(RetAngs[set][i0]);
    const float span = air_mass(RetAngs[set][i1]) - m0;
    // Two bins at the same angle: nothing to interpolate between.
    if (span == 0.0f) return y0;
    return y0 + (y1 - y0) * (air_mass(e) - m0) / span;
}

int profile(int set, float* out, const float* tb) {
    if (!defined_type(set)) return RT[set];
    const int levels = bounded(RetAltAnz[set], kMaxRetRows);
    for (int j = 0; j < levels; ++j) out[j] = regression_value(set, j, tb);
    return RT[set];
}

// A boundary-layer profile: the surface terms of each level, then every
// frequency at every scan angle with the angle-resolved coefficients.
void boundary_layer_profile(int set, float* out, const float* tb, const float (*C)[kMaxBLAltitudes][kMaxBLScanAngles],
                            const float (*Q)[kMaxBLAltitudes][kMaxBLScanAngles]) {
    const int levels = bounded(RetAltAnz[set], kMaxBLAltitudes);
    const int frequencies = bounded(RetFreqAnz[set], kMaxBLFrequencies);
    const int angles = bounded(RetAngAnz[set], kMaxBLScanAngles);
    const bool quadratic = RT[set] == kQuadratic;
    for (int j = 0; j < levels; ++j) out[j] = surface_value(set, j);
    for (int f = 0; f < frequencies; ++f) {
        for (int j = 0; j < levels; ++j) {
            for (int a = 0; a < angles; ++a) {
                const float t = tb[f * angles + a];
                out[j] += C[f][j][a] * t;
                if (quadratic) out[j] += Q[f][j][a] * (t * t);
            }
        }
    }
}

}  // namespace

float LWP(float* tb, float angle, int secondSet) {
    const int set = secondSet ? kLWMSet : kLWPSet;
    if (!defined_type(set)) return 0.0f;
    return path_value(set, tb, angle) * 1000.0f;
}

float IWV(float* tb, float angle) {
    if (!defined_type(kIWVSet)) return 0.0f;
    return path_value(kIWVSet, tb, angle);
}

void Attenuation(float* tb, float* att) {
    const int n = bounded(ATNFreqAnz, kATNChannels);
    if (!ViaTmr) {
        // One regression row of set 2 per attenuation frequency.
        if (!defined_type(kATNSet)) return;
        for (int i = 0; i < n && i < kMaxRetRows; ++i) att[i] = regression_value(kATNSet, i, tb);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float f = ATNFreqs[i];
        const float h = 0.024f * f;
        const float Tc = (2.7f - h) + h * h / 3.0f / 2.7f;  // cosmic background
        const float Tmr = calc_Tmr(f) - h;
        if (Tmr > tb[i]) {
            const float r = (Tmr - Tc) / (Tmr - tb[i]);
            att[i] = r > 1.0f ? 10.0f * std::log10(r) : 0.0f;
        } else {
            att[i] = 100.0f;
        }
    }
}

int HumidityProfile(float* out, float* tb) { return profile(kHPSet, out, tb); }
int RelativeHumidityProfile(float* out, float* tb) { return profile(kRHSet, out, tb); }
int Temperature_Profile_Trop(float* out, float* tb) { return profile(kTPSet, out, tb); }

int Temperature_Profile_BL(float* out, float* tb) {
    if (defined_type(kTPBSet)) boundary_layer_profile(kTPBSet, out, tb, TL_BL, TQ_BL);
    return RT[kTPBSet];
}

void Humidity_Profile_BL(float* out, float* tb) {
    if (defined_type(kHPSet)) boundary_layer_profile(kHPSet, out, tb, TL_BLH, TQ_BLH);
    const int levels = bounded(RetAltAnz[kHPSet], kMaxBLAltitudes);
    for (int j = 0; j < levels; ++j)
        if (out[j] < 0.0f) out[j] = 0.0f;
}

float calc_relative_humidity(float absHum, float T) {
    if (!(T >= 100.0f)) return 0.0f;
    const float t = T - 273.16f;
    const float es = 610.78f * std::exp(17.081f * t / (t + 234.175f));  // Pa, over water
    float rh = 0.1f * absHum * 461.92f * (t + 273.16f) / es;
    if (rh > 100.0f) rh = 100.0f;
    if (rh < 0.0f) rh = 0.0f;
    return rh;
}

float temperature_at(int z, const float* T, const int* Z, int n) {
    if (z <= Z[0]) return T[0];
    for (int i = 0; i + 1 < n; ++i) {
        if (z >= Z[i + 1]) continue;
        const int dz = Z[i + 1] - Z[i];
        if (dz <= 0) return T[i];
        return T[i] + (T[i + 1] - T[i]) * static_cast<float>(z - Z[i]) / static_cast<float>(dz);
    }
    return T[n - 1];
}
