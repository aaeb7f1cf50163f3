// Stand-ins for the cloud base search and the joining of the tropospheric
// and boundary-layer temperature profiles, which later work builds.
#include <limits>

#include "retrieval/retrieval.h"

// Will join the two profiles with a smooth transition; until then the
// combined profile is the tropospheric one unchanged.
void cubic_spline(float* TP, int* TPZ, int nTP, float*, int*, int, float* out, int* outZ, int* nOut) {
    const int n = nTP < 0 ? 0 : (nTP > kCombinedLevels ? kCombinedLevels : nTP);
    for (int i = 0; i < n; ++i) {
        out[i] = TP[i];
        outZ[i] = TPZ[i];
    }
    *nOut = n;
}

// Will search the profile for the infrared temperature; until then no cloud
// base is ever found, so that no cloud base record and no liquid water
// profile are made.
float Calc_Cloud_Base_Height(float, float*, int*, int) { return std::numeric_limits<float>::quiet_NaN(); }
