// Cloud base height: the altitude at which the retrieved temperature profile
// reaches the infrared radiometer's temperature of the cloud base, and the
// combined profile it is searched in when a boundary-layer profile exists
// (boundary-layer values up to 1200 m, tropospheric values from 2000 m up, a
// natural cubic spline between). Both work in single precision on at most
// kCombinedLevels levels and keep no state.
#include <cmath>

#include "core/core.h"
#include "retrieval/retrieval.h"

namespace {

// Where the combined profile changes from the boundary-layer to the
// tropospheric profile (m).
constexpr int kBoundaryLayerTop = 1200;
constexpr int kTroposphereFrom = 2000;

// The infrared radiometer sees no cloud below this temperature (C).
constexpr float kColdestCloudBase = -80.5f;
constexpr float kKelvinOffset = 273.15f;
// Results of the limiting cases (m): the infrared temperature is colder than
// the profile (no cloud: clear sky), or at least as warm as its warmest level
// (the cloud sits on the ground, fog).
constexpr float kNoCloudBase = 10000.0f;
constexpr float kCloudOnTheGround = 0.0f;
// A cloud base up to this much colder than the base of an inversion is put
// at the inversion (K).
constexpr float kInversionBand = 2.0f;
// The fraction that marks a result as an inversion (even integer part) or
// an interpolation (odd integer part).
constexpr float kMethodMark = 0.001f;
// Altitudes far beyond any profile: a grid that gives one is broken.
constexpr double kLargestAltitude = 1.0e6;

// h truncated toward zero, its parity made even (inversion) or odd
// (interpolation), with the method's mark; no cloud base when the altitude
// cannot be one (a profile or grid holding values that are not numbers).
float marked_height(double h, bool even) {
    if (!std::isfinite(h) || std::fabs(h) > kLargestAltitude) return kNoCloudBase;
    int z = static_cast<int>(h);
    if (even && z % 2 == 1) z += 1;
    if (!even && z % 2 == 0) z += 1;
    return static_cast<float>(z) + kMethodMark;
}

}  // namespace

float minimum(float a, float b) { return a > b ? b : a; }
float maximum(float a, float b) { return a >= b ? a : b; }

void cubic_spline(float* TP, int* TPZ, int nTP, float* BL, int* BLZ, int nBL, float* out, int* outZ, int* nOut) {
    nTP = bounded(nTP, kCombinedLevels);
    nBL = bounded(nBL, kCombinedLevels);

    // The boundary-layer levels below 2000 m, then the tropospheric levels
    // from the first at or above 2000 m on, as many as there is room for.
    int n = 0;
    while (n < nBL && BLZ[n] < kTroposphereFrom) {
        outZ[n] = BLZ[n];
        out[n] = BL[n];
        ++n;
    }
    const int m = n;
    int j = 0;
    while (j < nTP && TPZ[j] < kTroposphereFrom) ++j;
    for (; j < nTP && n < kCombinedLevels; ++j) {
        outZ[n] = TPZ[j];
        out[n] = TP[j];
        ++n;
    }
    *nOut = n;

    // Knots: the levels at or below 1200 m and those at or above 2000 m, in
    // order. A level that does not lie above the knot before it (a grid with
    // a repeated altitude) is left out, so that no interval of the spline
    // has zero width.
    float x[kCombinedLevels], y[kCombinedLevels];
    int k = 0, l = -1;
    bool finite = true;
    for (int i = 0; i < n; ++i) {
        if (outZ[i] > kBoundaryLayerTop && outZ[i] < kTroposphereFrom) continue;
        const float z = static_cast<float>(outZ[i]);
        if (k > 0 && !(z > x[k - 1])) continue;
        if (!std::isfinite(out[i])) finite = false;
        x[k] = z;
        y[k] = out[i];
        if (outZ[i] <= kBoundaryLayerTop) l = k;
        ++k;
    }
    // Without a knot on either side of the transition, or with a level that
    // is not a number, the profile stays as joined.
    if (l < 0 || l + 1 >= k || !finite) return;

    // Natural cubic spline: second derivatives y2 with y2 = 0 at both ends.
    float y2[kCombinedLevels], u[kCombinedLevels];
    y2[0] = 0.0f;
    u[0] = 0.0f;
    for (int i = 1; i <= k - 2; ++i) {
        const float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const float p = sig * y2[i - 1] + 2.0f;
        y2[i] = (sig - 1.0f) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0f * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    y2[k - 1] = 0.0f;
    for (int i = k - 2; i >= 1; --i) y2[i] = y2[i] * y2[i + 1] + u[i];

    // The boundary-layer levels above 1200 m take the spline's value on the
    // interval between the last knot at or below 1200 m and the first at or
    // above 2000 m.
    const float h = x[l + 1] - x[l];
    for (int i = 0; i < m; ++i) {
        if (outZ[i] <= kBoundaryLayerTop) continue;
        const float z = static_cast<float>(outZ[i]);
        const float a = (x[l + 1] - z) / h;
        const float b = (z - x[l]) / h;
        out[i] = a * y[l] + b * y[l + 1] + ((a * a * a - a) * y2[l] + (b * b * b - b) * y2[l + 1]) * (h * h) / 6.0f;
    }
}

float Calc_Cloud_Base_Height(float irTemp, float* T, int* Z, int n) {
    n = bounded(n, kCombinedLevels);
    if (!(irTemp >= kColdestCloudBase)) return kNoCloudBase;  // also not a number
    if (n == 0) return kNoCloudBase;                           // no profile to search
    const float Tb = irTemp + kKelvinOffset;

    float Tmin = 1000.0f, Tmax = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (T[i] < Tmin) Tmin = T[i];
        if (T[i] > Tmax) Tmax = T[i];
    }
    if (Tb < Tmin) return kNoCloudBase;
    if (Tb >= Tmax) return kCloudOnTheGround;

    // The coldest level from which the temperature rises with height; top
    // is the level above it, moved up one for every later rising step.
    bool found = false;
    float Tinv = 1000.0f;
    int zBase = Z[0], top = 0;
    for (int i = 0; i + 1 < n; ++i) {
        if (!(T[i + 1] > T[i])) continue;
        found = true;
        if (T[i] < Tinv) {
            Tinv = T[i];
            zBase = Z[i];
            top = i;
        }
        top = top + 1;
    }
    // A cloud base at most 2 K colder than the inversion's base sits in the
    // inversion: half way up it.
    const float below_inversion = Tinv - Tb;
    if (found && below_inversion >= 0.0f && below_inversion < kInversionBand)
        return marked_height((static_cast<double>(zBase) + static_cast<double>(Z[top])) / 2.0, true);

    // Otherwise the first layer holding Tb, linear in it; the last layer
    // when no other does.
    int j = n - 2;
    for (int i = 0; i <= n - 3; ++i) {
        if (minimum(T[i], T[i + 1]) <= Tb && Tb <= maximum(T[i], T[i + 1])) {
            j = i;
            break;
        }
    }
    const float d = T[j + 1] - T[j];
    if (d == 0.0f) return static_cast<float>(Z[j]);
    const float z0 = static_cast<float>(Z[j]);
    const float h = z0 + (static_cast<float>(Z[j + 1]) - z0) * (Tb - T[j]) / d;
    return marked_height(h, false);
}
